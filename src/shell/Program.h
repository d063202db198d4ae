#pragma once

#include "CycleOperations.h"

// The program: `AUTO`, `RECOVER`, `STATUS`, `ARCHIVES`, `RESTORE` or the operator's window. Returns the
// process's exit code. `operations` wraps every attempt's operations; the shipped program passes none.
int RunProgram(int argc, char** argv, TOperationsDecorator operations = {});
