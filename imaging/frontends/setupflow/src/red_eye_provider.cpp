/*
 * Keeps the installed provider in one pointer, constant-initialised to null before any static
 * constructor installs one.
 */
#include "red_eye_provider.h"

namespace setupflow {

namespace {
const RedEyeProvider* g_provider = nullptr;
}

const RedEyeProvider* InstalledRedEyeProvider() {
    return g_provider;
}

void InstallRedEyeProvider(const RedEyeProvider* provider) {
    g_provider = provider;
}

}  // namespace setupflow
