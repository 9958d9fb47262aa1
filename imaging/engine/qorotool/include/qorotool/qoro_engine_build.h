// Which build of the engine a translation unit belongs to.
//
// The engine is built twice. The engine library (Lumaforge) carries the later build; the
// Exif-driven set-up library (Tagforge) carries its own, earlier build, whose camera and sRGB
// set-up, structure builders, sharpness routine, input profiles, Scnrref hub and service differ.
// The sources where the two differ are compiled a second time with QORO_TAGFORGE_BUILD=1 into the
// TagforgeEngine* object libraries; every other source is compiled once and linked into both.
// Both builds use the same class names and the namespace qoro: they never meet in one binary
// (each library is loaded by name, with hidden visibility, into its own local scope).
#pragma once

#ifndef QORO_TAGFORGE_BUILD
#define QORO_TAGFORGE_BUILD 0
#endif

namespace qoro {

inline constexpr bool kTagforgeBuild = QORO_TAGFORGE_BUILD != 0;

}  // namespace qoro
