// The files the adjustment tool reads without a printer: test bitmaps and maintenance-data files.
//
// LoadTestBitmap checks the whole header against the file's length in 64 bits before anything
// is allocated: positive width and height, the pixel offset and every padded row inside the
// file. A size that the printers do not take is loaded without pixels (result 0, empty image)
// so that SendTestImage names it. Results: 0 loaded, 3 the file cannot be read or its header
// does not fit the file, 9 not a bitmap ('B') or not 24 bits a pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunebench {

struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, red, green, blue
};

int LoadTestBitmap(const std::filesystem::path& path, TestImage& image);
// The same checks and conversion over a whole file's bytes.
int LoadTestBitmapBytes(const std::vector<uint8_t>& file, TestImage& image);
// The sizes the printers take (width x height).
bool IsAcceptedTestImageSize(int width, int height);

// --- Maintenance-data files. ---

// The keys of a saved file's lines, in their order: PASNS, CENTR, HDVLT, PA1QJ, !CNT0..!CNT9.
const std::array<const char*, 14>& McDataFileKeys();
// The 14 lines (without line ends) for the values of those keys.
std::vector<std::string> McDataFileLines(const std::array<int, 14>& values);
// The item text of a line ("MC" lines from the fifth character, "%MC" lines from the sixth;
// a carriage return at the end is dropped); nullopt for a line of neither form.
std::optional<std::string> McDataItemOfLine(std::string_view line);

struct McLoadResult {
    int written = 0;         // items the printer took
    int failed = 0;          // items it refused ("The writing of MC went wrong.")
    bool notMcData = false;  // reading stopped at a line of neither form
    int lastWrite = -1;      // the last write's result; -1 when none was made
    bool opened = false;
};
// Reads a maintenance-data file line by line and hands each item text to write (the printer's
// result); failed is called for each refused item, notMcData once when reading stops early.
McLoadResult LoadMcDataFile(const std::filesystem::path& file,
                            const std::function<int(const std::string&)>& write,
                            const std::function<void()>& failed,
                            const std::function<void()>& notMcData);
// The same over an open stream.
McLoadResult LoadMcData(std::istream& in, const std::function<int(const std::string&)>& write,
                        const std::function<void()>& failed,
                        const std::function<void()>& notMcData);

}  // namespace tunebench
