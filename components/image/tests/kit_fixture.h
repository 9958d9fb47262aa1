// The fixture of the image components' tests: a fresh station root with the kit's modules
// registered, COM initialised on the test's thread, and helpers that make and read pictures.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/com/bstr.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/testsupport.h"
#include "qel/testsupport/temp_station_root.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPInterfaces.h"

// Gives each image test a COM apartment, a set of registered modules and short helpers around the
// picture interface. A derived fixture passes its module names to the constructor, and SetUp
// registers them before the test body creates an object. The helpers report failures through
// EXPECT and still return a value, so a test goes on after a failed call.
class KitTest : public qel::test::StationRootTest {
  protected:
    // The modules a test needs registered, besides the error-message component.
    explicit KitTest(std::vector<std::string> modules) : m_modules(std::move(modules)) {}

    // COM comes up first and registration follows, so a test body can call CoCreateInstance at
    // once.
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        std::vector<std::string> names = {"Faultdesk"};
        names.insert(names.end(), m_modules.begin(), m_modules.end());
        ASSERT_TRUE(qel::test::registerComponents(names));
    }
    // Runs after the locals of the test body are gone, so interface pointers held there are
    // released while COM is still up. A pointer kept as a fixture member would outlive this call.
    void TearDown() override { CoUninitialize(); }

    static qel::ComPtr<IZOPImage> newImage() {
        qel::ComPtr<IZOPImage> image;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage,
                                   image.out()),
                  S_OK);
        return image;
    }

    // A 24 or 32-bit picture whose pixel (x, y) is (r, g, b) = pixel(x, y).
    template <class F>
    static qel::ComPtr<IZOPImage> picture(LONG w, LONG h, LONG bits, F pixel) {
        // Any depth other than 24 gets the 32-bit canvas.
        auto image = newImage();
        if (bits == 24)
            EXPECT_EQ(image->CreateCanvas24(w, h, 0, 0, 0), S_OK);
        else
            EXPECT_EQ(image->CreateCanvas32(w, h, 0, 0, 0, 0), S_OK);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                auto [r, g, b] = pixel(x, y);
                EXPECT_EQ(image->SetPixel(x, y, r, g, b), S_OK);
            }
        return image;
    }

    struct RGB {
        BYTE r, g, b;
        // Lets EXPECT_EQ compare whole pixels.
        bool operator==(const RGB&) const = default;
    };
    static RGB pixelOf(IZOPImage* image, LONG x, LONG y) {
        RGB c{};
        EXPECT_EQ(image->GetPixel(x, y, &c.r, &c.g, &c.b), S_OK) << x << "," << y;
        return c;
    }
    static LONG width(IZOPImage* image) {
        // Starts at -1, which no picture has as a width, so a getter that writes nothing shows up
        // in the comparison.
        LONG v = -1;
        image->get_ImageWidth(&v);
        return v;
    }
    static LONG height(IZOPImage* image) {
        LONG v = -1;
        image->get_ImageHeight(&v);
        return v;
    }
    static LONG errorCode(IUnknown* object) {
        qel::ComPtr<IZOPErrInfo> info;
        EXPECT_EQ(object->QueryInterface(IID_IZOPErrInfo, info.out()), S_OK);
        LONG code = -1;
        // Without the error interface the code stays -1.
        if (info) info->get_ErrorCode(&code);
        return code;
    }
    static SHORT errorLevel(IUnknown* object) {
        qel::ComPtr<IZOPErrInfo> info;
        EXPECT_EQ(object->QueryInterface(IID_IZOPErrInfo, info.out()), S_OK);
        SHORT level = -1;
        if (info) info->get_ErrorLevel(&level);
        return level;
    }
    static std::string text(IZOPImage* image, HRESULT (IZOPImage::*get)(BSTR*)) {
        BSTR s = nullptr;
        EXPECT_EQ((image->*get)(&s), S_OK);
        std::string t = qel::utf8FromBstr(s);
        // The getter hands over the string, so it is freed here once its text has been copied.
        SysFreeString(s);
        return t;
    }

  private:
    std::vector<std::string> m_modules;
};
