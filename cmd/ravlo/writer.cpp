/*
 * Writes a whole buffer to a file descriptor and gives write failures a common context.
 */
#include <cerrno>
#include <unistd.h>

#include "client.h"

namespace ravlo {

errs::error fdWriter::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errs::FromErrno(errno);
        }
        // A write may take just part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return nullptr;
}

errs::error writeOutput(writer& out, std::string_view data) {
    if (errs::error e = out.write(data)) return errs::Context("write output", e);
    return nullptr;
}

}  // namespace ravlo
