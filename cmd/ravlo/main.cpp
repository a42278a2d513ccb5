#include <string>
#include <vector>

#include "datadir/datadir.h"
#include "entry.h"

int main(int argc, char** argv) {
    ravlo::setProgramPath(datadir::ProgramPath(argc > 0 ? argv[0] : nullptr));
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ravlo::fdWriter out(1);
    ravlo::fdWriter err(2);
    return ravlo::run(args, out, err);
}
