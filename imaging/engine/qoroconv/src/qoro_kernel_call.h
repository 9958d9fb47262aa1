// How an engine runs a kernel operation: a non-zero result is raised unchanged, from the
// engine's own source file and line.
#pragma once

#include "qorotool/qoro_exception.h"

#define QORO_KERNEL(call)                                                                    \
    do {                                                                                     \
        if (const int kernelResult_ = (call); kernelResult_ != 0) QORO_THROW(kernelResult_); \
    } while (0)
