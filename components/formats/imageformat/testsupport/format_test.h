// Test support of the format components and the media control: a station root with the kit
// registered, image objects, pictures and the files of every format the components read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../library/tests/test_support.h"
#include "qel/com/bstr.h"
#include "qel/com/connection.h"
#include "qel/com/object.h"
#include "qel/com/ptr.h"
#include "qel/testsupport/temp_station_root.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPImageFormat.h"
#include "zop/ZOPInterfaces.h"

namespace zoptest {

using zopfmt::test::Bytes;
using zopfmt::test::Picture;

// Registers the error-message and list components, the image object and deformation component
// and the five format components into the test's station root; COM on the test's thread.
class FormatTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the error-message and list components and the image object and deformation
    // component into the current station root.
    static bool registerImageKit();
    qel::ComPtr<IZOPImageFormat> format(const CLSID& clsid);
    qel::ComPtr<IZOPImage> image();
    // A file path inside the test's own folder.
    std::filesystem::path file(const std::string& name) const { return root() / "files" / name; }
    std::filesystem::path write(const std::string& name, const Bytes& bytes) const;
};

inline qel::Bstr bstr(const char* s) {
    return qel::Bstr(std::string(s));
}
inline qel::Bstr bstr(const std::string& s) {
    return qel::Bstr(s);
}
inline qel::Bstr bstr(const std::filesystem::path& p) {
    return qel::Bstr(p.string());
}

// The picture at 24 bits in a new image object block (bottom-up, padded rows); bits 32 adds a
// fourth byte of 0x7F to every pixel.
void attachPicture(IZOPImage* image, const Picture& picture, int bits = 24);
// The picture of a 24- or 32-bit image object (width 0 when it holds none).
Picture pictureOf(IZOPImage* image);
// The largest difference of one sample between two pictures of one size (255 when the sizes
// differ).
int maxDifference(const Picture& a, const Picture& b);

// Files of each format, made with the format library's writers.
Bytes exifJpeg(const Picture& picture, const char* dateTimeOriginal = "2026:12:15 08:30:00",
               uint16_t flash = 0x19);
Bytes jfifJpeg(const Picture& picture);
// A JPEG whose APP1 Exif segment follows an APP0 segment (a JFIF file with Exif data).
Bytes jfifThenExif(const Picture& picture);
Bytes tiffRGB(const Picture& picture);
Bytes tiffYCC(const Picture& picture);

// The error code of a component's record.
LONG errorCode(IUnknown* component);

// An IZOPEvent sink that records the kind of each event and the thread it arrived on.
class EventRecorder : public qel::ComObject<IZOPEvent> {
  public:
    struct Seen {
        std::string kind;  // start, process, end, cancel, abort, command
        LONG processID;
        LONG value;  // progress or error code
        DWORD thread;
    };
    std::vector<Seen> seen;
    std::vector<std::string> kinds() const;
    bool finished() const {
        return !seen.empty() && (seen.back().kind == "end" || seen.back().kind == "abort");
    }

    HRESULT OnStartThread(LONG id) override { return note("start", id, 0); }
    HRESULT OnProcess(LONG id, SHORT progress) override { return note("process", id, progress); }
    HRESULT OnEndThread(LONG id) override { return note("end", id, 0); }
    HRESULT OnCancelThread(LONG id) override { return note("cancel", id, 0); }
    HRESULT OnAbortThread(LONG id, SHORT, SHORT, LONG code, BSTR, LONG, BSTR, LONG, LONG, LONG,
                          LONG, LONG, LONG) override {
        return note("abort", id, code);
    }
    HRESULT OnCommand(SHORT, LONG eventID, LONG, LONG) override {
        return note("command", 0, eventID);
    }
    HRESULT FreezeEvent(LONG, LONG) override { return S_OK; }

  private:
    HRESULT note(const char* kind, LONG id, LONG value);
};
// A new recorder advised on the source's IZOPEvent connection point.
qel::ComPtr<EventRecorder> adviseRecorder(IUnknown* source);

// A BMP file: headers, colour table, rows (bottom-up unless topDown).
struct BmpLayout {
    int32_t width = 4;
    int32_t height = 3;
    uint16_t bits = 24;
    uint32_t compression = 0;
    bool topDown = false;
    uint32_t clrUsed = 0;
    int32_t xPelsPerMeter = 2835;
    int32_t yPelsPerMeter = 2835;
};
// Pixels: for 24 and 32 bits the picture's colours; for indexed depths index (x + y) mod entries
// of a palette whose entry i is (i * 40 mod 256, 255 - i, i * 7 mod 256).
Bytes bmpFile(const BmpLayout& layout, const Picture& picture);
// The colours the indexed pattern above shows.
Picture indexedPicture(const BmpLayout& layout);

}  // namespace zoptest
