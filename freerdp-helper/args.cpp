#include "args.h"

#include "output.h"

#include <freerdp/client.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kProgramName = "ravlo-freerdp-helper";

// Reads one raw line (with its "\n") into *buffer. Returns false at the end of input when
// nothing was read, or when the buffer cannot be had (the list then ends without an error).
bool read_line(FILE* in, char** buffer, size_t* capacity) {
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(malloc(128));
        if (*buffer == nullptr) return false;
        *capacity = 128;
    }
    size_t length = 0;
    for (;;) {
        const int c = fgetc(in);
        if (c == EOF) {
            if (length == 0) return false;
            break;
        }
        if (length + 2 > *capacity) {
            char* grown = static_cast<char*>(realloc(*buffer, *capacity * 2));
            if (grown == nullptr) return false;
            *buffer = grown;
            *capacity *= 2;
        }
        (*buffer)[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    (*buffer)[length] = '\0';
    return true;
}

}  // namespace

void helper_free_argument_list(char** argv, int argc) {
    if (argv == nullptr) return;
    for (int i = 0; i < argc; ++i) free(argv[i]);
    free(argv);
}

int helper_read_argument_list(FILE* in, char*** argv_out, int* argc_out) {
    *argv_out = nullptr;
    *argc_out = 0;
    size_t capacity = 16;
    char** argv = static_cast<char**>(calloc(capacity, sizeof(char*)));
    if (argv == nullptr) return HELPER_ARGS_OUT_OF_MEMORY;
    int argc = 0;
    argv[argc] = strdup(kProgramName);
    if (argv[argc] == nullptr) {
        helper_free_argument_list(argv, argc);
        return HELPER_ARGS_OUT_OF_MEMORY;
    }
    ++argc;

    char* line = nullptr;
    size_t line_capacity = 0;
    while (read_line(in, &line, &line_capacity)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') break;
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
    *argv_out = argv;
    *argc_out = argc;
    return 0;
}

bool helper_parse_argument_list(rdpSettings* settings, int argc, char** argv, int* parsed) {
    if (!helper_hold_back_logging()) {
        helper_route_logging_to_stderr();
        return false;
    }
    *parsed = freerdp_client_settings_parse_command_line(settings, argc, argv, FALSE);
    return helper_route_logging_to_stderr();
}
