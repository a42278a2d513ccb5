/*
 * Prints the completion script of the one shell named; an empty script is how completionScript
 * reports a name it does not know.
 */
#include "commands.h"
#include "completion_scripts.h"
#include "errs/quote.h"

namespace ravlo {

errs::error cmdCompletion(client& c, const std::vector<std::string>& args) {
    if (args.size() != 1) return newUsageError("completion 需要一个参数：bash、zsh 或 fish");
    std::string_view script = completionScript(args[0]);
    if (script.empty()) {
        return newUsageError("completion 不支持 " + errs::Quote(args[0]) + "（支持 bash、zsh、fish）");
    }
    return c.out(script);
}

}  // namespace ravlo
