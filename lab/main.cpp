#include "lab_run.h"
#include "report_cases.h"

int main(int argc, char** argv)
{
    register_cases(report_cases());
    return run_lab(argc, argv);
}
