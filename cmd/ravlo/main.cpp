#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "datadir/datadir.h"
#include "entry.h"

namespace {

// Running out of memory ends the run like any other failure: one line and status 5. The line is
// written without allocating.
constexpr int outOfMemoryStatus = 5;

void reportOutOfMemory() {
    static constexpr char line[] = "ravlo: out of memory\n";
    (void)!::write(2, line, sizeof line - 1);
}

// The same for an allocation that fails on another thread, or where no exception may pass.
[[noreturn]] void onTerminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            reportOutOfMemory();
            std::_Exit(outOfMemoryStatus);
        } catch (...) {
        }
    }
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
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
        return outOfMemoryStatus;
    }
}
