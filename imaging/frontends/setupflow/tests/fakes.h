// The test doubles: a recording fake of the engine's 29 entries (images with real pixels, so that
// conversions and write-backs can be checked) and a fake red-eye object whose corrections mark
// the pixels of their eye boxes, so that a correction applied twice shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "red_eye_provider.h"
#include "setupflow/setupflow.h"
#include "state.h"

namespace setupflow::test {

struct FakeEngine {
    std::vector<std::string> calls;            // names without "ZyQORO_", with details
    std::map<std::string, int> failWith;       // entry name (without prefix) -> its result
    std::vector<int32_t> failingProfileKinds;  // GetDataSize fails for these kinds
    int liveImages = 0;
    // What the set-up entries were handed.
    ZyQORO_Size autoSetupSize{};
    ZyQORO_ImagePrm autoImagePrm{};
    ZyQORO_UserPrm autoUserPrm{};
    ZyQORO_OutputPrm autoOutputPrm{};
    int32_t exifSize = -1;
    std::string renderedProfile;
    int renderedKinds = 0;
    std::vector<std::string> Named(const std::string& prefix) const;
};
FakeEngine& Fake();
EngineTable FakeEngineTable();

// A fake red-eye object: RemovalRedEye corrects the faces set in faces, RemovalRedEyeManual one
// face whose left eye box is the rectangle; a correction adds 10 to the green of its boxes.
struct FakeRedEye {
    struct Node {
        Node* next = nullptr;
        RedEyeFace face{};
        uint8_t active = 1;
    };
    std::vector<RedEyeFace> faces;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<RedEyeFace> lastFaces;
    int32_t lastRun = 0;
    int failWith = 0;  // the next operation's result
    bool refuseCreate = false;
    int created = 0, destroyed = 0;
    std::vector<std::string> calls;
    void Link();
};
FakeRedEye& FakeEyes();
const RedEyeProvider& FakeRedEyeProvider();
RedEyeFace FaceAt(int32_t x, int32_t y, int32_t w, int32_t h);

// A packed 24-bit bottom-up DIB; pixel (x, y) counts y from the top row.
std::vector<uint8_t> Dib(int32_t width, int32_t height, uint8_t r = 90, uint8_t g = 120,
                         uint8_t b = 150);
uint8_t* DibPixel(std::vector<uint8_t>& dib, int32_t x, int32_t y);  // blue, green, red

// A fresh library state over the fakes, parameter folder "/kit/Param", initialised by Init.
class SetupflowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    IsplSetupParam Defaults() const;
    FakeEngine& engine() { return Fake(); }
};

}  // namespace setupflow::test
