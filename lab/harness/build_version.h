// Which build of xmmlab this is: the project's version (CMakeLists.txt) and
// the Git commit of its sources, marked where they were edited since
// (cmake/build_version.cmake): "0.1.0+d92804d5e1f2",
// "0.1.0+d92804d5e1f2.dirty.3f09a1c4", "0.1.0+unknown" without Git. Every
// run names it in its context (xmmlab_version); a run goes on from another
// only of the same build.
#ifndef XMMBENCH_LAB_BUILD_VERSION_H
#define XMMBENCH_LAB_BUILD_VERSION_H

const char* xmmlab_version();

#endif
