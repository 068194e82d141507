/*
 * Keeps the fixed table of case families and finds one by name with a linear strcmp scan,
 * returning the first match or null.
 */
#include "lab/families.h"

#include <cstring>

// Each family's cases, in lab/families/<name>.cpp.
std::vector<lab_case> report_cases(const cpu_state& cpu);
std::vector<lab_case> sweep_cases(const cpu_state& cpu);
std::vector<lab_case> split_cases(const cpu_state& cpu);
std::vector<lab_case> wide_cases(const cpu_state& cpu);
std::vector<lab_case> forward_cases(const cpu_state& cpu);
std::vector<lab_case> chain_cases(const cpu_state& cpu);
std::vector<lab_case> window_cases(const cpu_state& cpu);
std::vector<lab_case> mem_cases(const cpu_state& cpu);
const char* mem_take_flag(const std::string& flag, const std::string& value);
std::string mem_flags_help();

namespace {

// report is the only entry with by_default set, and mem the only one with flag handling; the
// others leave take_flag and flags_help at their null defaults.
const family LIST[] = {
    {"report", true, report_cases},
    {"sweep", false, sweep_cases},
    {"split", false, split_cases},
    {"wide", false, wide_cases},
    {"forward", false, forward_cases},
    {"chain", false, chain_cases},
    {"window", false, window_cases},
    {"mem", false, mem_cases, mem_take_flag, mem_flags_help},
};

}  // namespace

// The span covers the whole array, so families are listed and searched in this table's order.
const std::span<const family> FAMILIES = LIST;

const family* family_named(const char* name)
{
    for (const family& f : FAMILIES)
        if (std::strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}
