// Reads a built program back with binutils' disassembler and says what the
// kernels inside it must be, instruction by instruction and byte for byte.
#ifndef XMMBENCH_TESTS_KERNEL_CODE_H
#define XMMBENCH_TESTS_KERNEL_CODE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/kernel.h"

enum class conv { sysv, win64, cdecl32 };

struct insn {
    std::string text;  // objdump's Intel syntax, blanks folded, jump targets as <symbol+0xN>
    int length;        // bytes
    bool operator==(const insn&) const = default;
};

inline void PrintTo(const insn& i, std::ostream* os)
{
    *os << '"' << i.text << "\" (" << i.length << " bytes)";
}

struct listed {
    uint64_t address;
    insn code;
};

// Every symbol's instructions, as `objdump -d -M intel` lists them.
std::map<std::string, std::vector<listed>> disassemble(const std::string& objdump,
                                                       const std::string& binary);

// The symbol a kernel named `name` has under the convention.
std::string symbol_of(conv a, const std::string& name);

// Entry to `ret`, for the three kernel shapes.
std::vector<insn> stream_listing(conv a, const std::string& name, const std::string& op, bool store,
                                 int passes);
std::vector<insn> chain_listing(conv a, const std::string& name, const std::string& op, int passes);
// A round trip's steps move edx into XMM0 with `to_xmm` and back with
// `to_gpr` (MOVD or VMOVD).
std::vector<insn> round_trip_listing(conv a, const std::string& name, int passes,
                                     const std::string& to_xmm = "movd", const std::string& to_gpr = "movd",
                                     int steps = OPS_PER_PASS);

// xmmlab's own shapes: every transfer at the argument; the 256/512-bit
// streams, `op` on YMM (32 bytes) or ZMM (64 bytes); and the ring chains,
// `op` on XMM (16), YMM or ZMM, whose argument is the chain's cursor.
std::vector<insn> same_address_listing(conv a, const std::string& name, const std::string& op, bool store,
                                       int passes);
std::vector<insn> wide_stream_listing(conv a, const std::string& name, const std::string& op, int width,
                                      bool store, int passes);
// The window family's streams: blocks of eight `width`-byte transfers (16:
// XMM, 32: YMM, 64: ZMM), register k at width*k mod `window`; over a window
// larger than a block the walking register moves on by a block after each
// and back to the argument after the window's last.
std::vector<insn> window_stream_listing(conv a, const std::string& name, const std::string& op, int width,
                                        bool store, int window, int passes);
std::vector<insn> ring_chain_listing(conv a, const std::string& name, const std::string& op, int width, int steps,
                                     int passes);
// The sentinel's round trip: XMM0 stored at the argument and loaded back
// from there, step after step.
std::vector<insn> stored_and_loaded_listing(conv a, const std::string& name, int passes);

// The forward family's shape: the two addresses read from the argument, then
// steps of a load with `load` and a store with `store` (and, with a
// `second` displacement, another store there), x86-64 only.
std::vector<insn> forward_listing(conv a, const std::string& name, const std::string& load,
                                  const std::string& store, int second, int passes);

// The mem family's shapes (64-bit only), their counts and bounds read from
// the walk their argument points at: a stream over 2 KiB rounds that wraps
// from the walk's end to its start, `fence` ending it with SFENCE; a chase of
// 256-step rounds from the walk's cursor.
std::vector<insn> mem_stream_listing(conv a, const std::string& name, const std::string& op, bool store,
                                     bool fence);
std::vector<insn> mem_chase_listing(conv a, const std::string& name, const std::string& op);

#endif
