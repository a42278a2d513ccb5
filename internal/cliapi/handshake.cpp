/*
 * Loads the handshake in stages, file read, decoding, then value checks, and returns at the first
 * stage that fails.
 */
#include "handshake.h"

#include "files/read.h"

namespace cliapi {

std::pair<Handshake, errs::error> ReadHandshake(const std::string& path) {
    auto [content, readErr] = files::ReadRegularFile(path);
    if (readErr) return {{}, readErr};
    Handshake h;
    if (errs::error e = Decode(content, h)) return {{}, errs::Context("cliapi: decode handshake", e)};
    // A missing or null version keeps the field's initial 0, so it is refused here as well.
    if (h.Version != 1) {
        return {{}, errs::New("cliapi: handshake version " + std::to_string(h.Version) + " is not supported")};
    }
    if (h.Port < 1 || h.Port > 65535) return {{}, errs::New("cliapi: handshake port is invalid")};
    if (h.Token.empty()) return {{}, errs::New("cliapi: handshake token is empty")};
    return {h, nullptr};
}

}  // namespace cliapi
