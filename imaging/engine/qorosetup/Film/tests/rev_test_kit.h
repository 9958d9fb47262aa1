// Fixtures of the reversal-film tests: a reference area whose tables a test fills, a data folder
// with the controller's two files, and a controller over it with fake drivers.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Film/rev_records.h"
#include "Film/rev_setup.h"
#include "Film/tests/nega_test_kit.h"

namespace qoro::test {

template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The reference area of set t (both sets are written the same unless a test says otherwise).
struct RtnArea {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kRevReferenceAreaBytes, 0);

    void Enabled(int t, std::int16_t v) { Put(bytes, kRtnEnabled + 2 * t, v); }
    void Limits(int t, std::int32_t a, std::int32_t b) {
        Put(bytes, kRtnLimits + 8 * t, a);
        Put(bytes, kRtnLimits + 8 * t + 4, b);
    }
    void Scale(int t, std::int32_t v) { Put(bytes, kRtnScale + 4 * t, v); }
    void Offset(int t, int c, int n, std::int16_t v) {
        Put(bytes, kRtnOffsets + 2 * ((t * 3 + c) * kRtnOffsetLevels + n), v);
    }
    void Level(int t, int v, std::int16_t first) {
        Put(bytes, kRtnLevelTable + 4 * (t * kRtnLevels + v), first);
    }
    void Output(int t, int j, std::int16_t p, std::int16_t q) {
        Put(bytes, kRtnOutputTable + 4 * (t * kRtnOutputs + j), p);
        Put(bytes, kRtnOutputTable + 4 * (t * kRtnOutputs + j) + 2, q);
    }
    void AllOutputs(int t, std::int16_t p, std::int16_t q) {
        for (int j = 0; j < kRtnOutputs; ++j) Output(t, j, p, q);
    }
    // Unit scale and limits 0..2 in both sets.
    RtnArea() {
        for (int t = 0; t < 2; ++t) {
            Scale(t, 10000);
            Limits(t, 0, 20000);
        }
    }
};

// The class folder "Scnrrv" with "ReversalRefParam.dat" and the common folder with
// "LensRefParam.dat".
struct RevFolders {
    std::filesystem::path root;
    std::filesystem::path cls;
    std::filesystem::path common;
    std::vector<std::uint8_t> reference = std::vector<std::uint8_t>(kReversalRefParamBytes, 0);

    RevFolders() {
        root = std::filesystem::temp_directory_path() /
               ("rev_setup_" + std::to_string(::getpid()) + "_" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        cls = root / "Scnrrv";
        common = root / "Common";
        std::filesystem::create_directories(cls);
        std::filesystem::create_directories(common);
        Put<std::int16_t>(reference, kRevContrastKeyPivot, 1066);
        Write();
        WriteBytes(common / "LensRefParam.dat", std::vector<std::uint8_t>(kLensRefParamBytes, 0));
    }
    ~RevFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void Write() const { WriteBytes(cls / "ReversalRefParam.dat", reference); }
    std::unique_ptr<CReversalSetup> Make(int mode = 0) const {
        return std::make_unique<CReversalSetup>(cls.c_str(), common.c_str(), mode);
    }
};

struct RevRoll {
    FakeFilmDrivers drivers;
    RevFolders folders;
    std::unique_ptr<CReversalSetup> setup;
    FakeImagePrm image;
    FakeCondition condition;
    std::vector<std::uint16_t> pixels;

    explicit RevRoll(int mode = 0) {
        setup = folders.Make(mode);
        pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 400);
    }
    void Set(int frame) { setup->SetImage(frame, pixels.data(), &condition, &image); }
    void SetAll(int from, int to) {
        for (int i = from; i <= to; ++i) Set(i);
    }
};

}  // namespace qoro::test
