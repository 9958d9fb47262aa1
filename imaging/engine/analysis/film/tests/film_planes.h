// Small planes for the film kernel tests, drawn as rows of characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qoro::film_test {

// '.' is 0, '#' is 255, a digit its value.
inline std::vector<std::int16_t> Plane(const std::vector<std::string>& rows) {
    std::vector<std::int16_t> plane;
    for (const std::string& row : rows) {
        for (char c : row) {
            plane.push_back(c == '.' ? 0 : c == '#' ? 255 : static_cast<std::int16_t>(c - '0'));
        }
    }
    return plane;
}

}  // namespace qoro::film_test
