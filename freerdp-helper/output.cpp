#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void helper_write_text(const char* text, size_t length) {
    fwrite(text, 1, length, stderr);
    fflush(stderr);
}

void helper_line(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(copy);
        helper_write_text(small, static_cast<size_t>(needed));
        return;
    }
    // Long lines (a large clipboard text in base64) are formatted into a heap buffer so that
    // the line still leaves in a single write.
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    helper_write_text(big.data(), static_cast<size_t>(needed));
}
