// --lab_trace=FILE: every measurement of a run, one JSON object a line
// (JSON Lines), so that a run's judgement can be read afterwards and judged
// again (tests/lab/ replays recorded traces through judge()). The first
// line names the processor and the run's settings; docs/output.md gives
// every key.
#ifndef XMMBENCH_LAB_TRACE_H
#define XMMBENCH_LAB_TRACE_H

#include <cstdio>
#include <span>
#include <string>

#include "cpu_info.h"
#include "judge.h"
#include "samples.h"

// The version of the lines' layout, in the first line.
constexpr int TRACE_VERSION = 1;

// The first line: the processor, where cycles come from and the settings
// that the judgement depends on.
void trace_header(std::FILE* to, const cpu_info& cpu, const std::string& cycles_source, double tsc_hz,
                  double patience);

// What one measurement was and how it was judged.
struct traced_measurement {
    const std::string& name;  // the case
    int attempt;              // 1, 2, ...: the case's measurement in that round
    int placement;            // the buffer it ran in: 0, 1
    const char* plan;         // "whole", "in_parts", "brief", "beyond_core"
    const sentinel_readings& readings;
    const quiet_floors& floors;  // the run's, as the measurement was judged
    const figure& f;             // per operation
    const sample_agreement& samples;
    const std::vector<verdict>& against;  // every rule against it (verdicts_against); empty: quiet
    double seconds;  // how long the attempt took
    double at;       // when it began, in seconds since the run's first measurement
    double waited;   // seconds spent waiting for quiet just before it
    std::span<const figure> moments = {};  // a case beyond the core's caches: each moment's figures
};

void trace_measurement(std::FILE* to, const traced_measurement& m);

struct case_result;

// After a case's last measurement: its result, as the run reports it.
void trace_case(std::FILE* to, const std::string& name, const case_result& r);

#endif
