/*
 * Loops over writev, moving the caller's iovec array past whatever has left.
 */
#include "write_all.h"

#include <cerrno>
#include <cstddef>

bool helper_write_all(int fd, iovec* pieces, int count) noexcept {
    while (count > 0) {
        const ssize_t n = writev(fd, pieces, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(n);
        // With pieces of 4 and 6 bytes and 7 written, the first is dropped and the second moves on
        // by 3. `>=` also drops empty pieces, on which the loop would otherwise never end.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}
