#include "lab_run.h"
#include "report_cases.h"
#include "sweep_cases.h"

int main(int argc, char** argv)
{
    register_cases(report_cases());
    register_cases(sweep_cases());
    return run_lab(argc, argv);
}
