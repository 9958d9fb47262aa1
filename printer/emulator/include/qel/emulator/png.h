// Writes a packed 8-bit RGB picture (top row first) as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::emulator {

bool writePng(const std::filesystem::path& file, int width, int height, const uint8_t* rgb,
              std::string* error);

// Reads a PNG written by writePng back (8-bit RGB); false on any other form.
bool readPng(const std::filesystem::path& file, int& width, int& height, std::vector<uint8_t>& rgb);

}  // namespace qel::emulator
