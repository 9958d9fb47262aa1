/*
 * Supplies the failure calls in two forms chosen at build time: a setup build throws CQoroFailure
 * with the setup code, while other builds raise the engine code with the source position or the
 * name.
 */
#include "qorofile/qoro_file_build.h"

namespace QORO_FILE_NS {

#if QORO_SETUP_BUILD

void QoroFail(int, uint32_t setup, const char*, int) {
    throw CQoroFailure(setup);
}
void QoroFailNamed(int, uint32_t setup, const std::string&) {
    throw CQoroFailure(setup);
}

#else

void QoroFail(int engine, uint32_t, const char* file, int line) {
    ThrowQoroErrorAt(engine, -1, "", file, line);
}
void QoroFailNamed(int engine, uint32_t, const std::string& name) {
    ThrowQoroErrorF(engine, "%s", name.c_str());
}

#endif

}  // namespace QORO_FILE_NS
