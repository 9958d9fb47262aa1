/* The public header compiles as C11. */
#include "tagforge/tagforge.h"

int tagforge_header_check(void) {
    AutoSetupFlags flags;
    return ZyLUDR_ST_InitFlags(&flags) + (int)sizeof(CropRect) + (int)sizeof(OutputSize);
}
