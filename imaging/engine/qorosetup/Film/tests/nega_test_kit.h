// Fixtures of the negative-film controller's tests: a data folder with the controller's files,
// image parameters whose every field a test sets, and a condition with a face switch and film
// adjustment values.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Common/Controller/tests/setup_test_util.h"
#include "Controller/setup_condition.h"
#include "Controller/setup_film_param.h"
#include "Film/nega_setup.h"
#include "Film/tests/film_test_drivers.h"

namespace qoro::test {

// "code message" of what the call raised, or "none".
inline std::string MessageOf(const std::function<void()>& call) {
    // RaisedBy's result tests false when nothing was raised, which gives "none". Otherwise the
    // text is the code, one space and the message, as in "621 CNegaSetup::...".
    auto raised = RaisedBy(call);
    return raised ? std::to_string(raised->code) + " " + raised->message : "none";
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Opening for output empties an existing file, so a test can replace one of the fixture's
    // files with a shorter one. Binary mode keeps the bytes from being translated.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The class and common folders of one test.
struct NegaFolders {
    std::filesystem::path root;
    std::filesystem::path cls;
    std::filesystem::path common;

    // The defaults ask for one tone frame and no resemble frames, so a single image is enough for
    // a profile.
    explicit NegaFolders(std::uint16_t tone = 1, std::uint16_t parts = 0, std::uint16_t all = 0) {
        // The process id and this object's address keep folders apart when tests run in parallel
        // or two fixtures are alive at once. The destructor removes the folder, so a copy of the
        // fixture would take it away from the original.
        root = std::filesystem::temp_directory_path() /
               ("nega_setup_" + std::to_string(::getpid()) + "_" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        cls = root / "Scnrng";
        common = root / "Common";
        std::filesystem::create_directories(cls);
        std::filesystem::create_directories(common);
        std::vector<std::uint8_t> ref(kNegaRefParamBytes, 0);
        // Low byte first: 1066 is 0x042A, so byte 44 is 0x2A and byte 45 is 0x04.
        ref[44] = 1066 & 0xFF;
        ref[45] = 1066 >> 8;
        WriteBytes(cls / "NegaRefParam.dat", ref);
        WriteBytes(common / "LensRefParam.dat", std::vector<std::uint8_t>(kLensRefParamBytes, 0));
        SetInit(tone, parts, all);
        // Sixteen zero bytes are four counts of zero, so no table entries need to follow.
        WriteBytes(cls / "NegaAwbParam.dat", std::vector<std::uint8_t>(16, 0));
        WriteBytes(cls / "NegaAeParam.dat", std::vector<std::uint8_t>(kNegaAeParamBytes, 0));
    }
    ~NegaFolders() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void SetInit(std::uint16_t tone, std::uint16_t parts, std::uint16_t all) {
        // Three 16-bit values, each low byte first, in the order tone, parts, all: a tone range of
        // 80 is written as 80, 0.
        WriteBytes(cls / "NegaSetupInitPrm.dat",
                   {std::uint8_t(tone), std::uint8_t(tone >> 8), std::uint8_t(parts),
                    std::uint8_t(parts >> 8), std::uint8_t(all), std::uint8_t(all >> 8)});
    }
    // The parameter files are read during construction, so a test must change them before calling
    // this. cls_name reaches only the controller, and the folder stays the same whatever it says.
    std::unique_ptr<CNegaSetup> Make(int mode, const char* cls_name = "Scnrng") const {
        return std::make_unique<CNegaSetup>(cls.c_str(), common.c_str(), mode, cls_name);
    }
};

// The controller reads these fields through the getters during SetImage, so a test changes a field
// before the call that should see it. The copy lengths match the arrays: 12 bytes for three 32-bit
// values, 16 for four.
class FakeImagePrm : public CSetupImagePrm {
  public:
    std::int32_t scan[3] = {1, 2, 3};
    std::uint32_t width = 10, height = 10;
    std::int32_t crop[4] = {0, 0, 0, 0};
    std::int16_t frameCode = 7;
    std::uint8_t filmRecord[164] = {};
    std::int32_t resolution = 2835;
    std::int16_t frameLink = 0;
    std::int16_t rollMode = 0;

    void SetImageSize(std::int32_t w, std::int32_t h) override {
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
    }
    void SetExifInfo(const CQoroImageTag*) override {}
    void GetScanInfo(std::int32_t values[3]) const override { std::memcpy(values, scan, 12); }
    void GetImageSize(std::uint32_t* w, std::uint32_t* h) const override {
        *w = width;
        *h = height;
    }
    void GetCropRect(std::int32_t rect[4]) const override { std::memcpy(rect, crop, 16); }
    void GetFrameCode(std::int16_t* code) const override { *code = frameCode; }
    void GetFilmRecord(void* record) const override { std::memcpy(record, filmRecord, 164); }
    void GetScanByte1(std::uint8_t* v) const override { *v = 0; }
    void GetScanByte2(std::uint8_t* v) const override { *v = 0; }
    void GetScanValue1(std::int32_t* v) const override { *v = 0; }
    void GetResolution(std::int32_t* v) const override { *v = resolution; }
    void GetScanValue2(std::int32_t* v) const override { *v = 0; }
    void GetFrameLink(std::int16_t* v) const override { *v = frameLink; }
    void GetRollMode(std::int16_t* v) const override { *v = rollMode; }
    const CQoroImageTag* GetExifInfo() const override { return nullptr; }
};

class FakeCondition : public CSetupConditionImp {
  public:
    std::uint8_t faceSwitch = 0;
    // Nine different values, so a test can tell from a stored number which position it came from.
    std::int16_t film[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    void GetFaceSwitch(std::uint8_t* v) const override { *v = faceSwitch; }
    void GetFilmAdjustValues(std::int16_t values[9]) const override {
        std::memcpy(values, film, sizeof film);
    }
};

// A controller over the fixture folders with fake film drivers and frames of one size.
struct NegaRoll {
    // Members are destroyed in reverse order, so the controller goes before its folders, and the
    // fake drivers outlive both.
    FakeFilmDrivers drivers;
    NegaFolders folders;
    std::unique_ptr<CNegaSetup> setup;
    FakeImagePrm image;
    FakeCondition condition;
    std::vector<std::uint16_t> pixels;

    explicit NegaRoll(int mode, std::uint16_t tone = 1, std::uint16_t parts = 0,
                      std::uint16_t all = 0, const char* cls = "Scnrng")
        : folders(tone, parts, all) {
        // Made in the body, once the folders' constructor has written the files the controller
        // reads.
        setup = folders.Make(mode, cls);
        Size(10, 10);
    }
    void Size(std::uint32_t w, std::uint32_t h) {
        image.width = w;
        image.height = h;
        // Three values per pixel, so 10 by 10 gives 300. The cast makes the product use size_t.
        // The assignment may move the data, so Set asks for its address on each call.
        pixels.assign(static_cast<std::size_t>(w) * h * 3, 400);
    }
    // SetImage's return value is dropped here, so a test sees a refusal only as an exception.
    void Set(int frame) { setup->SetImage(frame, pixels.data(), &condition, &image); }
    void SetAll(int from, int to) {
        for (int i = from; i <= to; ++i) Set(i);
    }
};

}  // namespace qoro::test
