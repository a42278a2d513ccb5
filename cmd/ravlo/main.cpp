#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "datadir/datadir.h"
#include "entry.h"
#include "errs/errs.h"
#include "shell_terminal.h"

namespace {

// A failure that escapes the commands ends the run like any other: one line and status 5.
constexpr int escapedFailureStatus = 5;

// Running out of memory: the line is written without allocating.
void reportOutOfMemory() {
    static constexpr char line[] = "ravlo: out of memory\n";
    (void)!::write(2, line, sizeof line - 1);
}

// An operating-system failure reads as the system's own lower-case text.
template <class Code>
std::string causeOf(const Code& code, bool fromSystem) {
    return fromSystem ? errs::text(errs::FromErrno(code.value())) : code.message();
}

// Writes the line for a failure that escaped (no thread or descriptor to be had, out of
// memory, ...) and returns the status.
int reportEscaped(std::exception_ptr escaped) {
    std::string cause;
    try {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::bad_alloc&) {
            reportOutOfMemory();
            return escapedFailureStatus;
        } catch (const std::system_error& e) {
            const auto& category = e.code().category();
            cause = causeOf(e.code(), category == std::generic_category() || category == std::system_category());
        } catch (const boost::system::system_error& e) {
            const auto& category = e.code().category();
            cause = causeOf(e.code(), category == boost::system::generic_category() ||
                                          category == boost::system::system_category());
        } catch (const std::exception& e) {
            cause = e.what();
        } catch (...) {
            cause = "unknown failure";
        }
        const std::string line = "ravlo: " + cause + "\n";
        (void)!::write(2, line.data(), line.size());
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
    }
    return escapedFailureStatus;
}

// The same for a failure on another thread, or where no exception may pass; the terminal comes
// back first when the shell holds it raw.
[[noreturn]] void onTerminate() {
    ravlo::restoreRawTerminal();
    if (std::exception_ptr current = std::current_exception()) std::_Exit(reportEscaped(current));
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(onTerminate);
    try {
        ravlo::setProgramPath(datadir::ProgramPath(argc > 0 ? argv[0] : nullptr));
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        ravlo::fdWriter out(1);
        ravlo::fdWriter err(2);
        return ravlo::run(args, out, err);
    } catch (...) {
        return reportEscaped(std::current_exception());
    }
}
