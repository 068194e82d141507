/*
 * Places a block wholly below LOW_LIMIT through any allocator the caller passes in.
 * place_low_block steps up from 0, and place_low_aligned steps down from the top aligned multiple;
 * both give back misplaced blocks. own_pages writes zeros over a block's pages.
 */
#include "low_block.h"

#include <cstring>

void* place_low_block(std::size_t size, uintptr_t step, block_alloc alloc, block_free release)
{
    for (uint64_t at = 0; at + size <= LOW_LIMIT; at += step) {
        void* block = alloc(static_cast<uintptr_t>(at), size);
        if (!block)
            continue;
        // Added in 64 bits, so a block ending at 4 GiB cannot wrap on 32-bit systems.
        if (reinterpret_cast<uintptr_t>(block) + uint64_t{size} <= LOW_LIMIT)
            return block;
        release(block);
    }
    return nullptr;
}

void* place_low_aligned(std::size_t size, uintptr_t align, block_alloc alloc, block_free release)
{
    // Without this guard, LOW_LIMIT - size would wrap for a size above 4 GiB.
    if (size > LOW_LIMIT - align)
        return nullptr;
    for (uint64_t at = (LOW_LIMIT - size) / align * align; at >= align; at -= align) {
        void* block = alloc(static_cast<uintptr_t>(at), size);
        if (!block)
            continue;
        if (reinterpret_cast<uintptr_t>(block) == at)
            return block;
        release(block);
    }
    return nullptr;
}

unsigned char* own_pages(void* block, std::size_t size)
{
    if (block)
        std::memset(block, 0, size);
    return static_cast<unsigned char*>(block);
}
