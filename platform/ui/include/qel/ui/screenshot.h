// Pictures of dialogs for tests and documentation: a created dialog's view (window mode, also on
// the offscreen platform) drawn into a PNG file, and the comparison of two pictures.
#pragma once

#include <filesystem>

namespace qel::ui {

class Dialog;

// Processes pending toolkit events, applies pending list changes and writes the dialog's view as
// it is drawn now. False headless (no view) or when the file cannot be written.
bool saveScreenshot(Dialog& dialog, const std::filesystem::path& png);

// The fraction of pixels (0 to 1) whose red, green or blue differ by more than channelTolerance
// between two picture files; 1 when either cannot be read or their sizes differ.
double pictureDifference(const std::filesystem::path& a, const std::filesystem::path& b,
                         int channelTolerance);

}  // namespace qel::ui
