// Built with the program's own resources: prints the version it reads from them.
#include "FileVersion.h"

#include <cstdio>

int main() {
    std::printf("%s\n", quillon::platform::ProgramVersionText().c_str());
    return 0;
}
