// xmmlab with its default rows and two stand-in families on request: one
// whose case runs, one whose case is skipped on every machine.
#include "lab/families.h"
#include "lab/harness/run.h"

extern "C" uint32_t lab_movdqu_ld_tp(void* arg);

namespace {

std::vector<lab_case> runs(const cpu_state&)
{
    return {{"sweep/stand_in", lab_movdqu_ld_tp, at_offset(3), plan::whole, nullptr, {{"offset", 3}}}};
}

std::vector<lab_case> skipped(const cpu_state&)
{
    return {{"wide/stand_in", nullptr, no_argument(), plan::whole, "needs a wider register file"}};
}

const family STAND_INS[] = {
    *family_named("report"),
    {"sweep", false, runs},
    {"wide", false, skipped},
};

}  // namespace

int main(int argc, char** argv)
{
    return run_lab(argc, argv, STAND_INS);
}
