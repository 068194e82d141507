// What xmmlab measures: one benchmark per case. A case carries everything
// the harness needs to measure it: its kernel, what the buffer must hold,
// how it is measured and the parameters its name shows.
#ifndef XMMBENCH_LAB_CASE_H
#define XMMBENCH_LAB_CASE_H

// Passes of the lab's kernels: the report's kernel macros instantiated with
// fewer passes, so that one sample is much shorter than the host's 1 ms
// interruption period (a chain call takes about 40 us, a stream call 2 us).
#define LAB_PASSES 20

#ifndef __ASSEMBLER__
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernels/kernel.h"

// An assembly kernel's type, to declare a family's kernels in one go:
// extern "C" kernel_code sweep_movdqu_ld_tp, sweep_lddqu_ld_tp;
typedef uint32_t kernel_code(void* arg);

// Prepares the work buffer at `base` for a case (lays a chain, or nothing)
// and gives its kernel's argument (null for none). Called before every
// attempt. Where the system refuses what the case needs, it says so on
// standard error and gives FIXTURE_REFUSED: the rounds then end, and the
// run with EXIT_MACHINE.
typedef std::function<void*(unsigned char* base)> fixture;
inline unsigned char refused_fixture_mark;
inline void* const FIXTURE_REFUSED = &refused_fixture_mark;

// How a case is measured (the harness says what each means).
enum class plan {
    whole,     // one run of samples
    in_parts,  // many short parts whose figures are averaged: for a cost
               // that wanders from one short stretch to the next
    brief,     // one shorter run of samples: for a family of thousands of
               // cases, each of a steady cost
    beyond_core,  // fewer, longer samples: for a working set beyond the
                  // core's own caches, in caches and memory it shares
};

// A parameter of a case, shown in its name and reported as a number.
struct param {
    const char* name;  // "offset"
    double value;
    bool bytes = false;  // a size in bytes: the console shows it as 4Ki, 2Mi
};

// A case's figure read against another case's (measured in the same run):
// reported as the counter `counter`, 1 where they agree, 0 otherwise.
struct reading {
    const char* counter;    // "forwarded"
    std::string reference;  // the other case's name
    double within;          // 0.25

    // They agree when the case's `cycles` lie within the share `within` of
    // the reference's, above or below them.
    bool agrees(double cycles, double reference_cycles) const
    {
        return std::fabs(cycles / reference_cycles - 1) <= within;
    }
};

// What a case reads back once measured (how its memory was backed, say):
// numbers reported beside the figures, and a remark for its label (or empty).
struct readings {
    std::vector<param> counters;
    std::string remark;
};

// Which of the sentinel's readings speak for a case, beside its stores,
// which always do (lab/harness/judge.h): its loads, where a neighbour on
// the load units moves the case's cost (on Zen 5 such a neighbour raised
// the sentinel's loads and an aligned load stream by the same 1-2.5%, and
// left store streams and chains where they were); its round trip, where a
// lengthened latency does (a chain). A stream is not a chain.
struct watched {
    bool loads = true;
    bool round_trip = true;
};
constexpr watched LOAD_STREAM{true, false};
constexpr watched STORE_STREAM{false, false};
constexpr watched CHAIN{false, true};

struct lab_case {
    std::string name;           // the benchmark's name, e.g. "movdqu_ld_tp/offset:1"
    kernel fn;                  // a kernel with LAB_PASSES passes
    fixture prepare = {};       // the buffer's contents and the argument
    plan how = plan::whole;
    const char* skip = nullptr; // why the case cannot run on this machine, or null
    std::vector<param> params = {};  // reported beside the figures
    std::optional<reading> against = {};  // a reference case, if any
    int bytes_per_op = 0;       // bytes one operation moves: reported as bytes
                                // per cycle and per second; 0 for none
    std::function<readings()> read_back = {};  // after the measurement, or none
    watched watch = {};         // the sentinel's readings that speak for it
};

struct cpu_state;

// A family of cases: the report's rows carry no prefix, every other
// family's cases are named "<name>/...".
struct family {
    const char* name;
    bool by_default;  // runs without a filter; the others only when one asks
    std::vector<lab_case> (*cases)(const cpu_state& cpu);  // for a processor in this state
    // The family's own flags, "--<name>_<flag>=<value>" (--mem_max_size=BYTES):
    // given `flag` ("max_size") and `value` before its cases are made, it
    // returns null when it takes them, otherwise why not. Null: no flags.
    const char* (*take_flag)(const std::string& flag, const std::string& value) = nullptr;
    std::string (*flags_help)() = nullptr;  // those flags for --help, a line or more each
};

// The argument `offset` bytes into the buffer, nothing laid.
inline fixture at_offset(int offset)
{
    return [offset](unsigned char* base) -> void* { return base + offset; };
}

// A null argument: the kernel touches no memory.
inline fixture no_argument()
{
    return [](unsigned char*) -> void* { return nullptr; };
}

// `lay` run on the buffer first, then the argument `offset` bytes into it.
inline fixture laid(void (*lay)(unsigned char* base, int offset), int offset)
{
    return [lay, offset](unsigned char* base) -> void* {
        lay(base, offset);
        return base + offset;
    };
}

// Stream loads off a 16-byte boundary cost a few tenths of a percent more
// or less from one short stretch to the next even on a quiet core: they
// are measured in parts; every other stream at one run.
inline plan stream_load_plan(int offset)
{
    return offset % 16 != 0 ? plan::in_parts : plan::whole;
}

#endif
#endif
