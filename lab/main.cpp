/*
 * Hands the command line and FAMILIES to run_lab and exits with its status.
 */
#include "lab/families.h"
#include "lab/harness/run.h"

int main(int argc, char** argv)
{
    return run_lab(argc, argv, FAMILIES);
}
