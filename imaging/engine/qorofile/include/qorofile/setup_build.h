// The image set-up library's build of the engine's stream and Exif tag classes
// (namespace presetta::qoro; every failure a 32-bit code, see qoro_file_build.h).
#pragma once

#ifdef QORO_FILE_NS
#error "a translation unit uses one build of the tag classes only"
#endif
#define QORO_SETUP_BUILD 1
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag.h"
#include "qorofile/qoro_tag_io.h"
