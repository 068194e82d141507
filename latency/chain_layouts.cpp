#include "chain_layouts.h"

#include <cstdint>
#include <cstring>

#include "driver/kernel.h"

namespace {

void store_cell(unsigned char* cell, const unsigned char* target)
{
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    std::memcpy(cell, &value, sizeof value);
}

// Limit of the misaligned forward chains: ample for the WINDOW_SIZE bytes a
// chain kernel walks from any offset up to 63, whatever its step.
constexpr int MISALIGNED_LIMIT = 15360;

}  // namespace

void link_forward(unsigned char* start, const unsigned char* limit, int step)
{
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
    link_forward(base + offset, base + (offset == 0 ? BUFFER_SIZE : MISALIGNED_LIMIT));
}

void lay_same_address(unsigned char* base, int /*offset*/)
{
    link_to_base(base);
}

void lay_forward_32(unsigned char* base, int offset)
{
    link_forward(base + offset, base + MISALIGNED_LIMIT, 32);
}

void lay_forward_64(unsigned char* base, int offset)
{
    link_forward(base + offset, base + MISALIGNED_LIMIT, 64);
}
