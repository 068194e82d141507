// A program holding every kernel of the extra families, for reading them
// back with the disassembler.
#include "lab/sweep_cases.h"

int main()
{
    return sweep_cases().empty();
}
