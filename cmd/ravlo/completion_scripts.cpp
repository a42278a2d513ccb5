// The completion scripts that `ravlo-cli completion <shell>` prints, byte for byte.
#include "completion_scripts.h"

namespace ravlo {
namespace {

// The first two tests look at the word before the cursor, the third at its position; everything
// else completes file names. The command words repeat the table in dispatch.cpp, so a new command
// must be added there and in all three scripts.
constexpr std::string_view kBashScript = R"(# ravlo-cli bash 补全：source <(ravlo-cli completion bash)
_ravlo_cli_complete() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local prev="${COMP_WORDS[COMP_CWORD-1]}"
  if [[ "$prev" == "completion" ]]; then
    COMPREPLY=($(compgen -W "bash zsh fish" -- "$cur"))
    return 0
  fi
  if [[ "$prev" == "sftp" ]]; then
    COMPREPLY=($(compgen -W "ls read write" -- "$cur"))
    return 0
  fi
  if [[ "$COMP_CWORD" -le 1 ]]; then
    COMPREPLY=($(compgen -W "status hosts sessions open close exec sftp shell completion help" -- "$cur"))
    return 0
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _ravlo_cli_complete ravlo-cli
)";

// The text starts right after the opening parenthesis because compinit looks for the #compdef tag
// on a file's first line. CURRENT counts the program name as 1, so 2 is the command word; later
// positions are chosen by that word, not by the one before the cursor as in bash.
constexpr std::string_view kZshScript = R"(#compdef ravlo-cli
# ravlo-cli zsh 补全：source <(ravlo-cli completion zsh)
_ravlo_cli() {
  local -a commands
  commands=(status hosts sessions open close exec sftp shell completion help)
  if (( CURRENT == 2 )); then
    _describe 'command' commands
    return
  fi
  case "${words[2]}" in
    completion)
      _values 'shell' bash zsh fish
      ;;
    sftp)
      _values 'action' ls read write
      ;;
    *)
      _files
      ;;
  esac
}
if [[ "${zsh_eval_context[-1]}" == (loadautofunc|shfunc) ]]; then _ravlo_cli "$@"; else compdef _ravlo_cli ravlo-cli; fi
)";

// The -n conditions decide which line applies: the first while no subcommand has been typed, the
// others after the subcommand they name.
constexpr std::string_view kFishScript = R"(# ravlo-cli fish 补全：ravlo-cli completion fish | source
complete -c ravlo-cli -f -n '__fish_use_subcommand' -a 'status hosts sessions open close exec sftp shell completion help'
complete -c ravlo-cli -f -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'
complete -c ravlo-cli -f -n '__fish_seen_subcommand_from sftp' -a 'ls read write'
)";

}  // namespace

// The views point at constants that last for the whole run, so callers may keep them.
std::string_view completionScript(std::string_view shell) {
    if (shell == "bash") return kBashScript;
    if (shell == "zsh") return kZshScript;
    if (shell == "fish") return kFishScript;
    return {};
}

}  // namespace ravlo
