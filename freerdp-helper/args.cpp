/*
 * Turns the lines on a descriptor into an argv-style list and passes it to FreeRDP's command-line
 * parser. helper_read_argument_list pulls lines through read_line, which reuses one growing
 * buffer, and keeps its own copy of each argument. The caller releases a returned list with
 * helper_free_argument_list. Parsing is bracketed by holding log output back and routing it to
 * standard error again.
 */
#include "args.h"

#include "output.h"
#include "stdin_reader.h"

#include <freerdp/client.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kProgramName = "ravlo-freerdp-helper";

enum class line_result { line, done, abandoned };

// Reads one raw line (with its "\n") into *buffer. `done` at the end of input when nothing was
// read, or when the buffer cannot be had (the list then ends without an error).
line_result read_line(int fd, char** buffer, size_t* capacity) {
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(malloc(128));
        if (*buffer == nullptr) return line_result::done;
        *capacity = 128;
    }
    size_t length = 0;
    for (;;) {
        char c = 0;
        size_t got = 0;
        const helper_input_status status = helper_read_input(fd, &c, 1, &got);
        if (status == helper_input_status::abandoned) return line_result::abandoned;
        if (status != helper_input_status::data) {
            // Input that ends without a line break still yields its last line; the following call
            // then reports the end.
            if (length == 0) return line_result::done;
            break;
        }
        // Room is kept for this character and the closing NUL: a 128-byte buffer doubles once
        // length reaches 127.
        if (length + 2 > *capacity) {
            char* grown = static_cast<char*>(realloc(*buffer, *capacity * 2));
            // The old block is still in *buffer after a failed realloc, so the caller's free
            // releases it.
            if (grown == nullptr) return line_result::done;
            *buffer = grown;
            *capacity *= 2;
        }
        (*buffer)[length++] = c;
        if (c == '\n') break;
    }
    (*buffer)[length] = '\0';
    return line_result::line;
}

}  // namespace

void helper_free_argument_list(char** argv, int argc) {
    if (argv == nullptr) return;
    for (int i = 0; i < argc; ++i) free(argv[i]);
    free(argv);
}

int helper_read_argument_list(int fd, char*** argv_out, int* argc_out) {
    *argv_out = nullptr;
    *argc_out = 0;
    size_t capacity = 16;
    char** argv = static_cast<char**>(calloc(capacity, sizeof(char*)));
    if (argv == nullptr) return HELPER_ARGS_OUT_OF_MEMORY;
    int argc = 0;
    argv[argc] = strdup(kProgramName);
    if (argv[argc] == nullptr) {
        // argc is still 0 here, so this frees the array alone.
        helper_free_argument_list(argv, argc);
        return HELPER_ARGS_OUT_OF_MEMORY;
    }
    ++argc;

    char* line = nullptr;
    size_t line_capacity = 0;
    line_result got;
    while ((got = read_line(fd, &line, &line_capacity)) == line_result::line) {
        // Cuts at the first "\r" or "\n", so a line of just "\r\n" becomes empty and ends the
        // list.
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') break;
        // Slots added by realloc are not zeroed; argc, not a null entry, marks the end of the
        // list.
        if (static_cast<size_t>(argc) == capacity) {
            char** grown = static_cast<char**>(realloc(argv, capacity * 2 * sizeof(char*)));
            if (grown == nullptr) {
                free(line);
                helper_free_argument_list(argv, argc);
                return HELPER_ARGS_OUT_OF_MEMORY;
            }
            argv = grown;
            capacity *= 2;
        }
        argv[argc] = strdup(line);
        if (argv[argc] == nullptr) {
            free(line);
            helper_free_argument_list(argv, argc);
            return HELPER_ARGS_OUT_OF_MEMORY;
        }
        ++argc;
    }
    free(line);
    if (got == line_result::abandoned) {
        helper_free_argument_list(argv, argc);
        return HELPER_ARGS_ABANDONED;
    }
    *argv_out = argv;
    *argc_out = argc;
    return 0;
}

bool helper_parse_argument_list(rdpSettings* settings, int argc, char** argv, int* parsed) {
    if (!helper_hold_back_logging()) {
        // Logging is routed back even though holding it back failed.
        helper_route_logging_to_stderr();
        return false;
    }
    *parsed = freerdp_client_settings_parse_command_line(settings, argc, argv, FALSE);
    // The parser's own status is in *parsed; the return value speaks for the log routing alone, so
    // callers need to check both.
    return helper_route_logging_to_stderr();
}
