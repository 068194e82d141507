// The files a second interrupt removes (remove_if_killed in platform.h),
// shared by each system's handler of interrupts.
#ifndef XMMBENCH_KILLED_FILES_H
#define XMMBENCH_KILLED_FILES_H

// Calls `remove` on each file handed to remove_if_killed and not taken back:
// from an interrupt's handler, so it touches nothing that allocates.
void remove_killed_files(void (*remove)(const char* path));

#endif
