/* The library's header compiles as C. */
#include "presetta/presetta.h"

int presetta_header_c_check(void) {
    struct ExifParamEx record = {0};
    record.base.Flash = 255;
    return (int)sizeof record + (int)record.base.Flash;
}
