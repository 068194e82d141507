/*
 * Writes a closed ring of 32-bit address cells, each pointing step bytes on and the last back to
 * start.
 */
#include "lab/ring.h"

#include <cstdint>
#include <cstring>

void link_ring(unsigned char* start, int step, int cells)
{
    for (int k = 0; k < cells; ++k) {
        const unsigned char* next = start + (k + 1) % cells * step;
        const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(next));
        std::memcpy(start + k * step, &value, sizeof value);
    }
}
