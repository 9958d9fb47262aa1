// Which build of the engine's stream and tag classes a translation unit sees.
//
// The classes are compiled twice from the same sources: once for the engine (namespace qoro,
// failures thrown as CQoroException with the engine's codes) and once for the image set-up
// library (QORO_SETUP_BUILD=1, namespace presetta::qoro, failures thrown and returned as 32-bit
// codes whose high byte names their family). A translation unit uses one build only; the set-up
// library's code includes "qorofile/setup_build.h", which selects it.
#pragma once

#include <cstdint>
#include <string>

#ifndef QORO_SETUP_BUILD
#define QORO_SETUP_BUILD 0
#endif

#if QORO_SETUP_BUILD
#define QORO_FILE_NS presetta::qoro
#else
#define QORO_FILE_NS qoro
#include "qorotool/qoro_exception.h"
#endif

namespace QORO_FILE_NS {

constexpr bool kSetupBuild = QORO_SETUP_BUILD != 0;

// The code of one condition in this build: the engine's code or the set-up library's.
constexpr int QoroCode(int engine, uint32_t setup) {
    return kSetupBuild ? int(setup) : engine;
}

// What a failing low-level operation throws, and its code.
#if QORO_SETUP_BUILD
using CQoroFailure = uint32_t;
inline int FailureCode(uint32_t failure) {
    return int(failure);
}
#else
using CQoroFailure = CQoroException;
inline int FailureCode(const CQoroException& failure) {
    return failure.GetCode();
}
#endif

// Throws the condition's code; the engine's exception carries the raising file and line.
[[noreturn]] void QoroFail(int engine, uint32_t setup, const char* file, int line);
// The same with a file name as the engine exception's message.
[[noreturn]] void QoroFailNamed(int engine, uint32_t setup, const std::string& name);

}  // namespace QORO_FILE_NS

#define QORO_FAIL(engine, setup) ::QORO_FILE_NS::QoroFail((engine), (setup), __FILE__, __LINE__)
