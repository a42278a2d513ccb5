/*
 * Prints a command's result: in JSON mode the body with exactly one trailing newline, otherwise
 * whatever printer writes.
 */
#include "client.h"

namespace ravlo {

errs::error client::print(std::string_view body, const std::function<errs::error()>& printer) {
    if (jsonOutput) {
        while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
        std::string line(body);
        line += '\n';
        return out(line);
    }
    if (printer) return printer();
    return nullptr;
}

}  // namespace ravlo
