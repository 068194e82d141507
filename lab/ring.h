// Ring chains, for the lab's chain kernels (RING_CHAIN_KERNEL in
// lab/shapes.inc): cells that lead round and round the same addresses, and
// the cursor that carries the walk from one call to the next.
#ifndef XMMBENCH_LAB_RING_H
#define XMMBENCH_LAB_RING_H

#include "kernels/kernel.h"

// Steps a pass of a chain of `width`-byte steps over the window: one lap of
// its ring (lay_ring).
#define RING_STEPS(width) (WINDOW_SIZE / (width))

// The chain family times each chain with passes of its family's length and
// with passes this many times longer (and this many times fewer, the same
// steps a call): where every step depends on the one before it, a step's
// figure does not depend on the length of a pass.
#define LONG_PASS 4

#ifndef __ASSEMBLER__
#include <memory>

#include "lab/case.h"

// For k = 0 .. cells - 1: the cell at start + k * step points `step` bytes
// further on, the last one back to start. Cells are written as
// latency/chain_layouts.h says; no other byte is touched.
void link_ring(unsigned char* start, int step, int cells);

// A ring of `step`-byte steps over the WINDOW_SIZE bytes from `offset`: a
// pass of RING_STEPS(step) steps walks the same cells as the report's
// forward chain (16 bytes a step) from the same offset, and comes back to
// its start.
template <int step>
void lay_ring(unsigned char* base, int offset)
{
    link_ring(base + offset, step, RING_STEPS(step));
}

// The fixture of a ring chain kernel: `lay` run on the buffer, then the
// case's own cursor (which lives as long as the case) pointed at the
// walk's start, `offset` bytes into the buffer. The kernel's argument is the
// cursor.
inline fixture ring(void (*lay)(unsigned char* base, int offset), int offset)
{
    auto cursor = std::make_shared<unsigned char*>();
    return [lay, offset, cursor](unsigned char* base) -> void* {
        lay(base, offset);
        *cursor = base + offset;
        return cursor.get();
    };
}

// Where the walk behind a ring chain kernel's argument stands.
inline unsigned char* walk_of(void* cursor)
{
    return *static_cast<unsigned char**>(cursor);
}

#endif
#endif
