// Started by the tests under various names: prints the program path found from argv[0], the one
// found without it, and the program directory that Resolve derives (with argv[1] as the flag).
#include <cstdio>

#include "datadir/datadir.h"

int main(int argc, char** argv) {
    const std::string program = datadir::ProgramPath(argc > 0 ? argv[0] : nullptr);
    datadir::Options options;
    options.Executable = program;
    options.Flag = argc > 1 ? argv[1] : "";
    auto [resolution, err] = datadir::Resolve(options);
    std::printf("%s\n%s\n%s\n", program.c_str(), datadir::ProgramPath(nullptr).c_str(),
                err ? err->message().c_str() : resolution.ExecutableDir.c_str());
    return 0;
}
