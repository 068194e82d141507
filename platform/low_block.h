// Placing a block in the low 4 GiB of the address space on a system that
// hands out blocks wherever it likes unless asked for an address. Kept apart
// from the system calls so that it can be tried with any allocator.
#ifndef XMMBENCH_LOW_BLOCK_H
#define XMMBENCH_LOW_BLOCK_H

#include <cstddef>
#include <cstdint>

constexpr uint64_t LOW_LIMIT = uint64_t{1} << 32;  // a low block ends at or below this

// Asks for `size` bytes at `at` (0: wherever the system likes); null when
// refused.
typedef void* (*block_alloc)(uintptr_t at, std::size_t size);
// Gives back a block that `block_alloc` returned.
typedef void (*block_free)(void* block);

// Tries `alloc` at 0 (the system's own choice), then at `step`, 2 * `step`,
// ... for as long as a block there would end at or below LOW_LIMIT, and
// returns the first block that does end there. Blocks placed higher are
// given back at once. Null when no attempt succeeds.
void* place_low_block(std::size_t size, uintptr_t step, block_alloc alloc, block_free release);

// Tries `alloc` at the highest multiple of `align` from which `size` bytes
// end at or below LOW_LIMIT, then at each lower multiple down to `align`,
// and returns the first block placed exactly where asked (so aligned, and
// low). A block placed elsewhere is given back at once. Null when no
// attempt succeeds. From the top down, so that the low addresses the system
// hands out on its own (a program's, its heap's) stay free.
void* place_low_aligned(std::size_t size, uintptr_t align, block_alloc alloc, block_free release);

// `block` with every page of its `size` bytes written once, with zeros, so
// that each is a page of the process's own: a page never written may read
// as the system's one zero page, mapped at every such address (Linux maps
// it so, and Wine on it), and a load stream over such a block would read
// one physical page through all of its pages, which costs more (on Zen 5,
// 2-5% more a 16-byte load; docs/measuring.md). Null stays null.
unsigned char* own_pages(void* block, std::size_t size);

#endif
