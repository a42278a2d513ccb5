/*
 * Writes the helper's own text and control lines to standard error and sets where WinPR's log
 * messages go. Lines are passed on whole to helper_write_all without a stdio stream. The two
 * logging functions replace the root logger's appender, so the one called last decides.
 */
#include "output.h"

#include "write_all.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <winpr/wlog.h>

namespace {

// Returning TRUE reports the message as handled, although nothing is written.
BOOL drop_message(const wLogMessage*) { return TRUE; }

}  // namespace

void helper_write_text(const char* text, size_t length) noexcept {
    iovec piece{const_cast<char*>(text), length};
    helper_write_all(STDERR_FILENO, &piece, 1);
}

// Tag, space, argument and newline are handed over in one call, without a buffer to allocate. Both
// strings must be non-null, as strlen reads them.
bool helper_control_line(const char* tag, const char* argument) noexcept {
    iovec pieces[] = {{const_cast<char*>(tag), strlen(tag)},
                      {const_cast<char*>(" "), 1},
                      {const_cast<char*>(argument), strlen(argument)},
                      {const_cast<char*>("\n"), 1}};
    return helper_write_all(STDERR_FILENO, pieces, 4);
}

void helper_line(const char* format, ...) noexcept {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(copy, args);
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // The result leaves out the terminating zero: 511 characters still fit, 512 go to the heap.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        va_end(copy);
        helper_write_text(small, static_cast<size_t>(needed));
        return;
    }
    // A long line is formatted into a heap buffer so that it still leaves in a single write.
    char* big = needed < 0 ? nullptr : static_cast<char*>(malloc(static_cast<size_t>(needed) + 1));
    if (big) {
        vsnprintf(big, static_cast<size_t>(needed) + 1, format, copy);
        helper_write_text(big, static_cast<size_t>(needed));
        free(big);
    }
    va_end(copy);
}

bool helper_route_logging_to_stderr() noexcept {
    wLog* root = WLog_GetRoot();
    if (!root) return false;
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CONSOLE)) return false;
    // Fetched only after the type is set, since setting the type replaces the appender.
    wLogAppender* appender = WLog_GetLogAppender(root);
    return appender && WLog_ConfigureAppender(appender, "outputstream", const_cast<char*>("stderr"));
}

bool helper_hold_back_logging() noexcept {
    wLog* root = WLog_GetRoot();
    if (!root) return false;
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK)) return false;
    wLogAppender* appender = WLog_GetLogAppender(root);
    wLogCallbacks drop{drop_message, drop_message, drop_message, drop_message};
    return appender && WLog_ConfigureAppender(appender, "callbacks", &drop);
}
