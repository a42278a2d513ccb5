// Steps shared by the commands: the exchange with a decoded answer, and writing a remote text.
#pragma once

#include <optional>
#include <string>

#include "client.h"
#include "cliapi/records.h"

namespace ravlo {

// One call; a 2xx answer is decoded into `answer` before anything is printed. The result holds
// the answer's body, or the call's error, or "decode <noun>: <reason>".
template <class Answer>
callResult fetch(client& c, const std::string& method, const std::string& path,
                 const std::optional<requestBody>& body, const std::string& noun, Answer& answer) {
    callResult r = c.call(method, path, body);
    if (r.err) return r;
    if (errs::error e = cliapi::Decode(r.body, answer)) return {"", errs::Context("decode " + noun, e)};
    return r;
}

// Writes a remote text (command output, file content) to stdout completely, with a line feed
// added when it does not end in one; an empty text writes nothing.
inline errs::error writeRemoteText(client& c, std::string text) {
    if (text.empty()) return nullptr;
    if (text.back() != '\n') text += '\n';
    return c.out(text);
}

}  // namespace ravlo
