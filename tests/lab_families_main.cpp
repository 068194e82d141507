// xmmlab with stand-ins for the extra families: one that runs, one that is
// skipped on every machine.
#include "lab/lab_kernels.h"
#include "lab/lab_run.h"
#include "lab/report_cases.h"

int main(int argc, char** argv)
{
    std::vector<lab_case> cases = report_cases();
    cases.push_back({"sweep/stand_in", lab_movdqu_ld_tp, 3, nullptr, nullptr});
    cases.push_back({"wide/stand_in", nullptr, 0, nullptr, "needs a wider register file"});
    register_cases(cases);
    return run_lab(argc, argv);
}
