#include "PausingOperations.h"
#include "Program.h"

// The program with its attempts stopped where QUILLON_PAUSE_AT says, for the tests that kill it there.
int main(int argc, char** argv) {
    return RunProgram(argc, argv, PausingDecoratorFromEnvironment());
}
