// Planted by the layer check's own test into a platform library: a platform source that reaches
// up into the print manager must make scripts/check-layers.py fail.
#include "../../station/manager/include/pressdeck/utilities.h"
