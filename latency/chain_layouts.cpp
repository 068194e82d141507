/*
 * Lays the latency rows' pointer chains: each 4-byte cell gets the low 32 bits of the address it
 * leads to, either step bytes on or the buffer base.
 */
#include "chain_layouts.h"

#include <cstdint>
#include <cstring>

#include "kernels/kernel.h"

namespace {

void store_cell(unsigned char* cell, const unsigned char* target)
{
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    std::memcpy(cell, &value, sizeof value);
}

}  // namespace

void link_forward(unsigned char* start, const unsigned char* limit, int step)
{
    // A cell is written every 4 bytes whatever the step, so a walk entering at any multiple of 4
    // from start finds its cells laid.
    for (unsigned char* a = start; a < limit; a += 4)
        store_cell(a, a + step);
}

void link_to_base(unsigned char* base)
{
    for (unsigned char* a = base; a < base + BUFFER_SIZE; a += 4)
        store_cell(a, base);
}

void lay_forward(unsigned char* base, int offset)
{
    // Offset 0 lays the whole buffer; any other offset stops at MISALIGNED_LIMIT.
    link_forward(base + offset, base + (offset == 0 ? BUFFER_SIZE : MISALIGNED_LIMIT));
}

void lay_same_address(unsigned char* base, int /*offset*/)
{
    link_to_base(base);
}
