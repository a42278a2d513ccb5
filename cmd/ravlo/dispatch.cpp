/*
 * Finds the function for a command word and runs it. Leading `--json` words are taken off and
 * recorded in the client before the lookup, so the command starts with the mode already set.
 */
#include <map>
#include <string_view>

#include "commands.h"
#include "entry.h"
#include "errs/quote.h"

namespace ravlo {

command lookupCommand(const std::string& word) {
    // One line per command word.
    static const std::map<std::string_view, command> table = {
        {"help", cmdHelp},
        {"shell", cmdShell},
        {"completion", cmdCompletion},
        {"status", cmdStatus},
        {"hosts", cmdHosts},
        {"sessions", cmdSessions},
        {"open", cmdOpen},
        {"close", cmdClose},
        {"exec", cmdExec},
        {"sftp", cmdSftp},
    };
    auto it = table.find(word);
    return it == table.end() ? nullptr : it->second;
}

errs::error dispatch(client& c, const std::string& word, std::vector<std::string> words) {
    size_t skip = 0;
    // Only the leading run is taken: from "--json --json ls" two words go, while in "ls --json"
    // the option stays for the command to judge.
    while (skip < words.size() && words[skip] == "--json") {
        c.jsonOutput = true;
        ++skip;
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(skip));
    // A null pointer from the lookup means an unknown word and falls through to the usage error.
    if (command cmd = lookupCommand(word)) return cmd(c, words);
    return newUsageError("unknown command " + errs::Quote(word));
}

errs::error cmdHelp(client& c, const std::vector<std::string>&) {
    return c.out(usageText());
}

}  // namespace ravlo
