// Neutral colour tables: what a station prints with until a site installs the tables measured
// for its printers. They leave colours as they are, within the tables' own arithmetic.
//
//   3D lookup-table file: "3D" and a first line, then 33 x 33 x 33 records "r,g,b,R,G,B" (red
//   grid index outermost, blue innermost). A grid index q stands for input 0 (q = 0) or
//   8 * (q - 1) + 7, the value the readers give that grid point, and the neutral record holds
//   that input value on each channel. The readers interpolate in eighths, so a neutral table maps
//   every grid value to itself and the values between within one step (1 reads as 2), and keep a
//   non-white pixel's channels below 255.
//   1D tone file: a line beginning with "1D", then 256 lines "i,R,G,B"; the neutral one has
//   R = G = B = i.
//
// Lines end with CR LF. The writers replace nothing: a file that exists is left as it is.
#pragma once

#include <filesystem>
#include <string>

namespace qelkit {

std::string Neutral3dTableText();
std::string Neutral1dTableText();

enum class WriteOutcome { Written, Kept, Failed };
// Writes text to path unless a file is there; mode 0660. Failed: error names the file.
WriteOutcome WriteNewFile(const std::filesystem::path& path, const std::string& text,
                          std::string* error);

}  // namespace qelkit
