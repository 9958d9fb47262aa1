/* The exported face header compiles as C. */
#include "irisweep/irisweep_faces.h"

typedef char face_info_is_44_bytes[sizeof(t_FaceInfo) == 44 ? 1 : -1];
