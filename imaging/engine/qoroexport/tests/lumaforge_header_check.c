/* The engine library's public header compiles as C11, its records with their C layout. */
#include "qoroexport/lumaforge.h"

/* Every prototype is usable from C: take the address of a few of each family. */
typedef int (*CreateTag)(ZyQORO_H_TAG**);
typedef int (*ResizeRaw)(const void*, const ZyQORO_Size*, ZyQORO_Size*, int32_t, ZyQORO_H_IMG**);
typedef int (*Preset)(const char*, ZyQORO_ImagePrm*, ZyQORO_UserPrm*, ZyQORO_OutputPrm*);

int lumaforge_header_check(void);
int lumaforge_header_check(void) {
    CreateTag create = ZyQORO_H_TAG_CreateHandle;
    ResizeRaw resize = ZyQORO_R_ResizeImage;
    Preset preset = ZyQORO_ST_DefaultParameter;
    return (create != 0) + (resize != 0) + (preset != 0);
}
