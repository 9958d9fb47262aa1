/* The export header compiles as C. */
#include "rollout/Rollout.h"

int32_t (*const rolloutCheck)(const char*, void*) = ComDll_BootProgramWait;
