/*
 * Hands the command line to LedgerhouseMain and returns its result as exit code.
 */
#include "ledgerhouse/LedgerhouseMng.h"

int main(int argc, char** argv) {
    return ledgerhouse::LedgerhouseMain(argc, argv);
}
