#include <string>
#include <vector>

#include "entry.h"

#ifdef RAVLO_HAVE_DATADIR
#include "datadir/datadir.h"
#else
#include <climits>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef RAVLO_HAVE_DATADIR
    ravlo::setProgramPath(datadir::ProgramPath(argc > 0 ? argv[0] : nullptr));
#else
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ravlo::setProgramPath(n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string());
#endif
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ravlo::fdWriter out(1);
    ravlo::fdWriter err(2);
    return ravlo::run(args, out, err);
}
