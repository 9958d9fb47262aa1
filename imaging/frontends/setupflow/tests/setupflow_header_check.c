/* The public header compiles as C11. */
#include "setupflow/setupflow.h"

int setupflow_header_check(void) {
    IsplSetupParam param;
    IsplRedEyeResult result;
    return ISPL_SetDefaultParam(&param) + (int)sizeof(IsplRedEyeEntry) + (int)sizeof(result.count);
}
