// The adjustment tool's tests: the link library over emulated printers in a station root of
// their own, the application state pointed at it, message boxes and file dialogs answered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qel/printertest/emulated_printers.h"
#include "qel/ui/file_dialog.h"
#include "qel/ui/message_box.h"
#include "tunebench/app_state.h"

namespace tunebench::test {

// A bitmap file: width x height, bits a pixel, rows bottom-up, every pixel the colour (r, g, b)
// except the top row's first pixel (1, 2, 3).
inline std::vector<uint8_t> bitmapBytes(int width, int height, int bits = 24) {
    const uint32_t stride = (uint32_t(width) * uint32_t(bits) / 8 + 3) / 4 * 4;
    const uint32_t offset = bits == 24 ? 54 : 54 + 1024;
    std::vector<uint8_t> b(offset + stride * uint32_t(height), 0x40);
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    u32(2, uint32_t(b.size()));
    u32(6, 0);
    u32(10, offset);
    u32(14, 40);
    u32(18, uint32_t(width));
    u32(22, uint32_t(height));
    b[26] = 1;
    b[27] = 0;
    b[28] = uint8_t(bits);
    b[29] = 0;
    for (size_t i = 30; i < 54; ++i) b[i] = 0;
    if (bits == 24 && height > 0) {
        uint8_t* top = &b[offset + stride * uint32_t(height - 1)];
        top[0] = 3;  // blue
        top[1] = 2;
        top[2] = 1;  // red
    }
    return b;
}

inline void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class TunebenchTest : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    void SetUp() override {
        EmulatedPrinters::SetUp();
        ResetAppState(programFolder(), TUNEBENCH_ART);
        std::filesystem::create_directories(programFolder());
    }
    void TearDown() override {
        ResetAppState(programFolder(), TUNEBENCH_ART);
        EmulatedPrinters::TearDown();
    }

    std::filesystem::path programFolder() const { return root() / "tunebench"; }

    // Finds the printers (as the view's search does); the first printer's ID.
    int connectFirst() {
        int count = 0;
        EXPECT_EQ(mKRV_Init(&count), GOOD);
        int ids[8];
        mKRV_GetPrinterID(ids);
        TheApp().connected = 1;
        return ids[0];
    }

    // Creates a dialog modelessly and shows it, as its modal loop would.
    static bool open(qel::ui::Dialog& d) {
        if (!d.Create()) return false;
        d.ShowWindow(SW_SHOW);
        return true;
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& s : boxes.shown()) texts.push_back(s.text);
        return texts;
    }

    qel::ui::MessageBoxAnswers boxes;
    qel::ui::FileDialogAnswers files;
};

}  // namespace tunebench::test
