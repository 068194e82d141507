// Reads a built program back with binutils' disassembler and says what the
// kernels inside it must be, instruction by instruction and byte for byte.
#ifndef XMMBENCH_TESTS_KERNEL_CODE_H
#define XMMBENCH_TESTS_KERNEL_CODE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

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
std::vector<insn> round_trip_listing(conv a, const std::string& name, int passes);

// The extra families' shapes: every transfer at the argument; and the
// 256/512-bit streams and chains, `op` on YMM (32 bytes) or ZMM (64 bytes).
std::vector<insn> same_address_listing(conv a, const std::string& name, const std::string& op, bool store,
                                       int passes);
std::vector<insn> wide_stream_listing(conv a, const std::string& name, const std::string& op, int width,
                                      bool store, int passes);
std::vector<insn> wide_chain_listing(conv a, const std::string& name, const std::string& op, int width,
                                     int passes);


// The mem family's shapes (64-bit only), their counts and bounds read from
// the walk their argument points at: a stream over 2 KiB rounds that wraps
// from the walk's end to its start, `fence` ending it with SFENCE; a chase of
// 256-step rounds from the walk's cursor.
std::vector<insn> mem_stream_listing(conv a, const std::string& name, const std::string& op, bool store,
                                     bool fence);
std::vector<insn> mem_chase_listing(conv a, const std::string& name, const std::string& op);

#endif
