/*
 * Hands the process's arguments, without the program name, to the registry tool.
 */
#include <iostream>

#include "regtool.h"

int main(int argc, char** argv) {
    return qel::runRegTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                           std::cerr);
}
