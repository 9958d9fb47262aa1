// qel-train-detectors: see train/train_tool.h.
#include <iostream>
#include <string>
#include <vector>

#include "train/train_tool.h"

// Hands the command-line arguments, without the program name, to the trainer and returns its
// result.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return irisweep::train::TrainDetectorsMain(args, std::cout, std::cerr);
}
