#pragma once

// The program: `AUTO`, `RECOVER`, `STATUS` or the operator's window. Returns the process's exit code.
int RunProgram(int argc, char** argv);
