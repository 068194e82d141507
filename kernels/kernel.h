// The kernel type and the constants shared by the C++ driver and the
// assembly kernels (this header is included by both).
#ifndef XMMBENCH_KERNEL_H
#define XMMBENCH_KERNEL_H

#define PASSES 1000        // passes of every kernel's outer loop
#define OPS_PER_PASS 768   // transfers or chain steps written out per pass
#define BUFFER_SIZE 16384  // bytes in the work buffer
#define WINDOW_SIZE 12288  // bytes one kernel call touches from its argument

#ifndef __ASSEMBLER__
#include <cstdint>

// A kernel takes one address (null where it touches no memory) and returns
// the number of operations it performed.
extern "C" {
typedef uint32_t (*kernel)(void* arg);
}

#endif
#endif
