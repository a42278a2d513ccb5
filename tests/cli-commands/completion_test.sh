#!/usr/bin/env bash
# Loads the scripts that `ravlo-cli completion <shell>` prints into real bash, zsh and fish and
# checks the candidates each offers. Usage: completion_test.sh <ravlo-cli> <zsh_complete.zsh>
set -uo pipefail
cli=$(realpath "$1")
zsh_driver=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files that file-name completion sees: two starting with "a", one directory among them.
mkdir -p "$work/files/apple"
touch "$work/files/alpha.txt" "$work/files/beta"
printf '{"version":1,"port":1,"token":"t","pid":1}' >"$work/cli.json"
# completion sends nothing to the application, so a handshake naming any port will do.
ravlo() { "$cli" --handshake "$work/cli.json" "$@"; }

passed=0
failed=0
check() {  # name, expected, actual
    if [[ "$2" == "$3" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fi
}

commands="close completion exec help hosts open sessions sftp shell status"

# --- The printed scripts: first lines, a final line feed, nothing on stderr.
for shell in bash zsh fish; do
    ravlo completion "$shell" >"$work/$shell.out" 2>"$work/$shell.err"
    check "$shell: exit status" 0 "$?"
    check "$shell: stderr" "" "$(cat "$work/$shell.err")"
    check "$shell: ends in a line feed" "0a" "$(tail -c 1 "$work/$shell.out" | od -An -tx1 | tr -d ' ')"
done
check "bash: first line" "# ravlo-cli bash 补全：source <(ravlo-cli completion bash)" "$(head -n 1 "$work/bash.out")"
check "zsh: first lines" "#compdef ravlo-cli
# ravlo-cli zsh 补全：source <(ravlo-cli completion zsh)" "$(head -n 2 "$work/zsh.out")"
check "fish: first line" "# ravlo-cli fish 补全：ravlo-cli completion fish | source" "$(head -n 1 "$work/fish.out")"
check "bash: last line registers" "complete -F _ravlo_cli_complete ravlo-cli" "$(tail -n 1 "$work/bash.out")"
check "fish: three complete lines" 3 "$(grep -c '^complete -c ravlo-cli -f -n ' "$work/fish.out")"

# --- bash: source the script as the user does, then call the function as readline would.
bash_case() {  # expected, COMP_CWORD, words...
    local expected=$1 cword=$2
    shift 2
    local got
    got=$(cd "$work/files" && bash --norc --noprofile -c '
        source <("$0" --handshake "$1" completion bash)
        cword=$2; shift 2
        COMP_WORDS=("$@"); COMP_CWORD=$cword; COMPREPLY=()
        _ravlo_cli_complete
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " " -' "$cli" "$work/cli.json" "$cword" "$@")
    check "bash: $* (word $cword)" "$expected" "$got"
}
check "bash: registered" "complete -F _ravlo_cli_complete ravlo-cli" \
    "$(bash --norc --noprofile -c 'source <("$0" --handshake "$1" completion bash); complete -p ravlo-cli' "$cli" "$work/cli.json")"
bash_case "$commands" 1 ravlo-cli ""
bash_case "sessions sftp shell status" 1 ravlo-cli s
bash_case "bash fish zsh" 2 ravlo-cli completion ""
bash_case "zsh" 2 ravlo-cli completion z
bash_case "ls read write" 2 ravlo-cli sftp ""
bash_case "read" 2 ravlo-cli sftp r
bash_case "alpha.txt apple" 3 ravlo-cli sftp ls a
bash_case "alpha.txt apple beta" 2 ravlo-cli --json ""
bash_case "bash fish zsh" 3 ravlo-cli hosts completion ""
bash_case "alpha.txt apple beta" 3 ravlo-cli exec s1 ""
bash_case "" 2 ravlo-cli hosts zz

# --- zsh: a real interactive zsh on a pseudo-terminal, TAB pressed after each line.
zsh_lines=(
    "ravlo-cli "
    "ravlo-cli s"
    "ravlo-cli completion "
    "ravlo-cli completion bash "
    "ravlo-cli sftp "
    "ravlo-cli sftp ls "
    "ravlo-cli --json "
    "ravlo-cli --json completion "
    "ravlo-cli hosts a"
)
zsh_expected="list: $commands
list: sessions sftp shell status
list: bash fish zsh
list: bash fish zsh
list: ls read write
list: ls read write
list: alpha.txt apple/ beta
list: alpha.txt apple/ beta
list: alpha.txt apple/"
zsh_run() {  # setup command; prints the driver's report
    timeout 60 zsh -f "$zsh_driver" "$work/files" "$1" "${zsh_lines[@]}" 2>&1
}
q_cli=$(printf '%q' "$cli")
q_hs=$(printf '%q' "$work/cli.json")
# Sourced after compinit, as the script's comment line says.
check "zsh, sourced" "registered: _ravlo_cli
$zsh_expected" "$(zsh_run "autoload -Uz compinit && compinit -u -d .state/dump && source <($q_cli --handshake $q_hs completion zsh)")"
# Sourced from inside a function, as plugin managers do.
check "zsh, sourced in a function" "registered: _ravlo_cli
list: $commands
buffer: ravlo-cli completion zsh " "$(timeout 60 zsh -f "$zsh_driver" "$work/files" \
    "autoload -Uz compinit && compinit -u -d .state/dump && load() { source <($q_cli --handshake $q_hs completion zsh) } && load" \
    "ravlo-cli " "ravlo-cli completion z" 2>&1)"
# Saved as a completion file in $fpath, which compinit binds by the #compdef line.
mkdir -p "$work/files/.state/fp"
ravlo completion zsh >"$work/files/.state/fp/_ravlo-cli"
check "zsh, from fpath" "registered: _ravlo-cli
$zsh_expected" "$(zsh_run "fpath=(.state/fp \$fpath) && autoload -Uz compinit && compinit -u -d .state/dump")"
# Sourcing it prints nothing and succeeds.
check "zsh: sourcing is silent" "0:" "$(cd "$work/files" && HOME="$work/files" zsh -f -c \
    'autoload -Uz compinit && compinit -u -d .state/dump2 && source <("$0" --handshake "$1" completion zsh); print -rn -- "$?:"' \
    "$cli" "$work/cli.json" 2>&1)"

# --- fish: source the script, then ask fish what it would complete.
fish_case() {  # expected, command line
    local got
    got=$(cd "$work/files" && HOME="$work/files" XDG_CONFIG_HOME="$work/files/.state" \
        XDG_DATA_HOME="$work/files/.state" fish --no-config -c '
        "$argv[1]" --handshake "$argv[2]" completion fish | source
        complete -C "$argv[3]" | string replace -r "\t.*" "" | sort | string join " "' \
        "$cli" "$work/cli.json" "$2" 2>&1)
    check "fish: '$2'" "$1" "$got"
}
fish_case "$commands" "ravlo-cli "
fish_case "sessions sftp shell status" "ravlo-cli s"
fish_case "$commands" "ravlo-cli --json "
fish_case "bash fish zsh" "ravlo-cli completion "
fish_case "bash fish zsh" "ravlo-cli completion bash "
fish_case "ls read write" "ravlo-cli sftp "
fish_case "ls read write" "ravlo-cli sftp ls "
# No line applies: fish's own file-name completion.
fish_case "alpha.txt apple/" "ravlo-cli hosts a"

echo "completion: $passed passed, $failed failed"
[[ $failed == 0 ]]
