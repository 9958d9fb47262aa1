/*
 * Runs KickstartMain and makes its result the program's exit status.
 */
#include "kickstart/Kickstart.h"

int main(int argc, char** argv) {
    return kickstart::KickstartMain(argc, argv);
}
