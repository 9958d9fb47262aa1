// A stand-in for the printer control API with two entries and without VQP_Finish, so that a
// caller's list can name an entry the library lacks.
#include "pressgate/pressgate.h"

VQP_API VqpReturnCode VQP_Init() {
    return VQP_OK;
}
VQP_API VqpDetailCode VQP_GetLastError(int) {
    return 0x01010003;
}
