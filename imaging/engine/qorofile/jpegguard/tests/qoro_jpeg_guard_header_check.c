/* The bridge's header compiles as C on its own. */
#include "qoro_jpeg_guard.h"

int qoro_jpeg_guard_header_check(void);
int qoro_jpeg_guard_header_check(void) {
    return (int)sizeof(struct qoro_jpeg_guard) > 0;
}
