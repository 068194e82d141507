// The outputs a second interrupt leaves unwritten (output_pending in
// platform.h), shared by each system's handler of interrupts.
#ifndef XMMBENCH_KILLED_FILES_H
#define XMMBENCH_KILLED_FILES_H

// From an interrupt's handler, so it touches nothing that allocates: calls
// `remove` on the temporary file of each output still pending, then `say`
// on the pieces of one line that ends the run: "xmmlab: interrupted again:
// ended at once, nothing written; out.json and run.trace stand as they
// were" (without the outputs where none is pending).
void settle_killed_outputs(void (*remove)(const char* path), void (*say)(const char* text));

#endif
