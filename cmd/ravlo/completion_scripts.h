// The completion scripts for bash, zsh and fish.
//
// bash registers _ravlo_cli_complete with `complete -F` when sourced; fish registers its three
// `complete` lines when piped into `source`. The zsh script works both ways: saved as a file in
// $fpath (named _ravlo-cli, bound by its #compdef line) it is the body of the autoloaded function
// and completes at once; sourced (source <(ravlo-cli completion zsh)) after compinit it defines
// _ravlo_cli and registers it for ravlo-cli with compdef.
#pragma once

#include <string_view>

namespace ravlo {

// The script for "bash", "zsh" or "fish" (compared exactly); empty for any other name.
std::string_view completionScript(std::string_view shell);

}  // namespace ravlo
