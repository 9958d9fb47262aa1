// The image object: creation, the block layout at every depth, pixel access, the canvases and
// conversions, metadata and copies, and the answers to bad input.
#include <cstring>
#include <functional>

#include "kit_fixture.h"
#include "qel/com/alloc.h"
#include "zop/ZOPImage.h"

namespace {

// Drives the image object through its COM interfaces and checks both its return codes and the
// memory it hands out. Pictures come from picture() for direct colour, from indexed() for colour
// tables, or from newImage() when a test fills the object itself. Most checks write through one
// call and read back through another, so a wrong row order or packing can't cancel itself out
// unseen. Two rules recur: a refused argument leaves the old picture in place, while a call that
// replaces the pixel block also drops the metadata tied to it.
class ImageTest : public KitTest {
  protected:
    ImageTest() : KitTest({"Canvasleaf"}) {}

    // An indexed picture of one index with a grey ramp colour table (entry i = (i, i, i)).
    static qel::ComPtr<IZOPImage> indexed(LONG w, LONG h, SHORT bits) {
        std::vector<BYTE> ramp(256);
        for (int i = 0; i < 256; ++i) ramp[i] = static_cast<BYTE>(i);
        auto image = newImage();
        // EXPECT is used because ASSERT returns without a value and so doesn't compile in a
        // function that returns something. The last argument fills the canvas with index 0, which
        // is black in the ramp.
        EXPECT_EQ(
            image->CreateCanvasIndex(w, h, bits, ramp.data(), ramp.data(), ramp.data(), 256, 0),
            S_OK);
        return image;
    }
    // Returns a pointer into the image's own pixel block, or null if the call failed. Fetch it
    // again after a call that replaces the block.
    static BYTE* position(IZOPImage* image, LONG x, LONG y) {
        BYTE* p = nullptr;
        EXPECT_EQ(image->GetPosition(x, y, &p), S_OK);
        return p;
    }
};

TEST_F(ImageTest, CreatedByClassIdAndByProgIdAndDescribesItself) {
    CLSID clsid{};
    // The plain ProgID and the one with a version suffix must both resolve. The class id found by
    // the second is the one used to create the object below.
    ASSERT_EQ(CLSIDFromProgID(u"Canvasleaf.ZOPImage", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZOPImage);
    ASSERT_EQ(CLSIDFromProgID(u"Canvasleaf.ZOPImage.1", &clsid), S_OK);
    qel::ComPtr<IZOPImage> image;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, image.out()),
              S_OK);
    // These interfaces all have to be reachable from the main one by QueryInterface. Each pointer
    // found is held by a ComPtr declared inside the loop, so its reference ends with that pass.
    for (const IID& iid : {IID_IZOPImageEx, IID_IZOPImageExif22, IID_IZOPErrInfo, IID_IZOPLanguage,
                           IID_IZOPComInfo, IID_IDispatch}) {
        qel::ComPtr<IUnknown> itf;
        EXPECT_EQ(image->QueryInterface(iid, reinterpret_cast<void**>(itf.out())), S_OK);
    }
    qel::ComPtr<IZOPEvent> events;  // the image object sources no events
    EXPECT_EQ(image->QueryInterface(IID_IZOPEvent, reinterpret_cast<void**>(events.out())),
              E_NOINTERFACE);

    qel::ComPtr<IZOPComInfo> info;
    ASSERT_EQ(image->QueryInterface(IID_IZOPComInfo, reinterpret_cast<void**>(info.out())), S_OK);
    GUID id{};
    EXPECT_EQ(info->get_ComCLSID(&id), S_OK);
    EXPECT_EQ(id, CLSID_ZOPImage);
    BSTR name = nullptr;
    info->get_ControlName(&name);
    EXPECT_EQ(qel::utf8FromBstr(name), "Canvasleaf.dll");
    // The getter hands over a BSTR that the caller must free, so the variable is freed here before
    // it is used for the next getter.
    SysFreeString(name);
    info->get_ControlVenderName(&name);
    EXPECT_EQ(qel::utf8FromBstr(name), "KESTOVAN");
    SysFreeString(name);

    qel::ComPtr<ISupportErrorInfo> rich;
    ASSERT_EQ(image->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(rich.out())),
              S_OK);
    // S_OK says that rich error information is offered for IZOPImage. S_FALSE is the defined "no"
    // answer of this method, so the comparison must be exact: SUCCEEDED would accept both.
    EXPECT_EQ(rich->InterfaceSupportsErrorInfo(IID_IZOPImage), S_OK);
    EXPECT_EQ(rich->InterfaceSupportsErrorInfo(IID_IZOPImageEx), S_FALSE);
}

TEST_F(ImageTest, ManyObjectsWithBlocksAreCreatedAndReleasedCleanly) {
    // AddressSanitizer reports any block or string that a release leaves behind.
    for (int i = 0; i < 10000; ++i) {
        qel::ComPtr<IZOPImage> image;
        ASSERT_EQ(CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage,
                                   image.out()),
                  S_OK);
        // Each pass gives the object a pixel block and a string, the two kinds of memory that its
        // release has to give back.
        ASSERT_EQ(image->CreateCanvas24(3, 2, 1, 2, 3), S_OK);
        qel::Bstr name("a.jpg");
        ASSERT_EQ(image->put_SourceFileName(name.get()), S_OK);
    }
}

TEST_F(ImageTest, BlockLayoutAndPixelsAtEveryDepth) {
    // Each case writes two pixels at the picture's edges and reads them back; the byte address
    // and the bits that change show the row order and the packing of the depth.
    struct Case {
        const char* name;
        SHORT bits;
        // The stride is the row length in bytes rounded up to a multiple of 4. Ten 1-bit pixels
        // need 2 bytes and take 4; three 24-bit pixels need 9 and take 12.
        LONG w, h, stride;
        LONG x, y;        // the pixel written
        BYTE value;       // index, or red for direct colour
        // Rows are stored bottom first, so the offset is (h - 1 - y) * stride plus the column's
        // byte. For 1 bit at (9, 2) in a height of 3 that is row 0, byte 9 / 8 = 1.
        LONG byteOffset;  // its byte, from the start of the pixel rows
        // Leftmost pixels take the highest bits. Column 9 is bit 1 counted from the top of its
        // byte, giving 0x80 >> 1 = 0x40, and an even 4-bit column takes the high nibble, so 0xA
        // becomes 0xA0.
        BYTE byteAfter;   // that byte afterwards (indexed) or its blue (direct)
    } cases[] = {
        {"1 bit, top left", 1, 10, 3, 4, 0, 0, 1, 2 * 4 + 0, 0x80},
        {"1 bit, bottom right", 1, 10, 3, 4, 9, 2, 1, 0 * 4 + 1, 0x40},
        {"4 bits, even column", 4, 5, 2, 4, 2, 0, 0xA, 1 * 4 + 1, 0xA0},
        {"4 bits, last column (even)", 4, 5, 2, 4, 4, 1, 0x7, 0 * 4 + 2, 0x70},
        {"8 bits, last column", 8, 5, 2, 8, 4, 0, 200, 1 * 8 + 4, 200},
        {"24 bits, bottom right", 24, 3, 2, 12, 2, 1, 9, 0 * 12 + 6, 7},
        {"24 bits, 1x1", 24, 1, 1, 4, 0, 0, 9, 0, 7},
        {"32 bits, top right", 32, 3, 2, 12, 2, 0, 9, 1 * 12 + 8, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool direct = c.bits >= 24;
        // Direct colour starts with 1 in all channels, so a write of red 9 stands out from the
        // untouched pixels. Indexed pictures start at index 0, so the byte checked later holds
        // just the bits written.
        auto image = direct ? picture(c.w, c.h, c.bits,
                                      [](LONG, LONG) {
                                          return RGB{1, 1, 1};
                                      })
                            : indexed(c.w, c.h, c.bits);
        LONG stride = 0;
        image->get_storageWidth(&stride);
        EXPECT_EQ(stride, c.stride);
        SHORT bits = 0;
        image->get_bitsPerPixel(&bits);
        EXPECT_EQ(bits, c.bits);
        BYTE* rows = nullptr;
        image->GetImageBits(&rows);
        // The top-left pixel lies in the last memory row.
        EXPECT_EQ(position(image.get(), 0, 0), rows + (c.h - 1) * c.stride);
        EXPECT_EQ(position(image.get(), c.x, c.y), rows + c.byteOffset);
        if (direct) {
            // Red comes first in the call but blue comes first in memory. The byte at the pixel's
            // offset therefore becomes 7, the last argument.
            ASSERT_EQ(image->SetPixel(c.x, c.y, c.value, 8, 7), S_OK);
            EXPECT_EQ(rows[c.byteOffset], c.byteAfter);
            EXPECT_EQ(pixelOf(image.get(), c.x, c.y), (RGB{c.value, 8, 7}));
            // The top-left pixel must keep its red of 1 unless it is the pixel written, as in the
            // 1x1 case.
            EXPECT_EQ(pixelOf(image.get(), 0, 0).r, c.x == 0 && c.y == 0 ? c.value : 1);
        } else {
            ASSERT_EQ(image->SetIndex(c.x, c.y, c.value), S_OK);
            EXPECT_EQ(rows[c.byteOffset], c.byteAfter);
            BYTE index = 0;
            ASSERT_EQ(image->GetIndex(c.x, c.y, &index), S_OK);
            EXPECT_EQ(index, c.value);
            // Through the colour table (the grey ramp).
            EXPECT_EQ(pixelOf(image.get(), c.x, c.y), (RGB{c.value, c.value, c.value}));
            EXPECT_EQ(image->SetPixel(c.x, c.y, 1, 2, 3), E_FAIL);  // direct colour only
            EXPECT_EQ(errorCode(image.get()), ZOP_ERR_INVALID_ARG);
        }
    }
}

TEST_F(ImageTest, IndicesSharingOneByteKeepEachOther) {
    auto four = indexed(2, 1, 4);
    ASSERT_EQ(four->SetIndex(0, 0, 0xC), S_OK);
    ASSERT_EQ(four->SetIndex(1, 0, 0x5), S_OK);
    // The high nibble is written again after its neighbour. The byte goes from 0xC5 to 0x35, which
    // shows that the old nibble is cleared rather than merged by OR: 0xC | 0x3 would give 0xF.
    ASSERT_EQ(four->SetIndex(0, 0, 0x3), S_OK);
    BYTE a = 0, b = 0;
    four->GetIndex(0, 0, &a);
    four->GetIndex(1, 0, &b);
    EXPECT_EQ(a, 0x3);
    EXPECT_EQ(b, 0x5);
    EXPECT_EQ(four->SetIndex(0, 0, 16), E_FAIL);  // beyond a nibble

    auto one = indexed(8, 1, 1);
    BYTE* byte = position(one.get(), 0, 0);
    // Columns 0, 2, 4 and 6 set bits 7, 5, 3 and 1, which makes 10101010, or 0xAA.
    for (LONG x = 0; x < 8; x += 2) ASSERT_EQ(one->SetIndex(x, 0, 1), S_OK);
    EXPECT_EQ(*byte, 0xAA);
    // Clearing column 2 removes 0x20 and gives 0x8A; setting column 7 then adds 0x01 and gives
    // 0x8B. The other pixels of the byte must survive both writes.
    ASSERT_EQ(one->SetIndex(2, 0, 0), S_OK);
    ASSERT_EQ(one->SetIndex(7, 0, 1), S_OK);
    EXPECT_EQ(*byte, 0x8B);
    EXPECT_EQ(one->SetIndex(0, 0, 2), E_FAIL);
}

TEST_F(ImageTest, BilinearSamplesAtTheEdges) {
    // Worked values: at (-0.5, 0) the base column is 0 with a fraction of -0.5, so blue is 200 -
    // 0.5 * (2 - 200) = 299, clamped to 255. At (1.5, 0.5) the pixel below counts for a quarter,
    // so blue is 2 + 38 / 4 = 11.5, truncated to 11.
    struct Case {
        const char* name;
        float x, y;
        RGB expected;
    } cases[] = {
        {"mean of a pair, truncated", 0.5f, 0, {15, 0, 101}},
        {"last column and row use the base pixel", 1.75f, 1.5f, {40, 40, 40}},
        {"last column mixes only vertically", 1.5f, 0.5f, {25, 10, 11}},
        {"left of the picture extrapolates, clamped", -0.5f, 0, {5, 0, 255}},
        {"exact pixel", 1, 0, {20, 0, 2}},
    };
    // Row 0: (10, 0, 200) (20, 0, 2); row 1: (0, 0, 0) (40, 40, 40) per (r, g, b).
    auto image = picture(2, 2, 24, [](LONG x, LONG y) {
        // The table is indexed by row first, hence px[y][x], while the callback receives x first.
        const RGB px[2][2] = {{{10, 0, 200}, {20, 0, 2}}, {{0, 0, 0}, {40, 40, 40}}};
        return px[y][x];
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RGB v{};
        ASSERT_EQ(image->GetPixelEx(c.x, c.y, &v.r, &v.g, &v.b), S_OK);
        EXPECT_EQ(v, c.expected) << int(v.r) << " " << int(v.g) << " " << int(v.b);
    }
    RGB v{};
    // A coordinate equal to the width is already outside. On the low side -1 is refused although
    // -0.5 was accepted above, so the lower limit lies between them. NaN needs a case of its own
    // because ordinary comparisons with it are false.
    EXPECT_EQ(image->GetPixelEx(2.0f, 0, &v.r, &v.g, &v.b), E_FAIL);
    EXPECT_EQ(image->GetPixelEx(0, -1.0f, &v.r, &v.g, &v.b), E_FAIL);
    EXPECT_EQ(image->GetPixelEx(std::numeric_limits<float>::quiet_NaN(), 0, &v.r, &v.g, &v.b),
              E_FAIL);
    // Mixing neighbours has no meaning for table indices, so an indexed picture is refused even at
    // an exact pixel.
    EXPECT_EQ(indexed(2, 2, 8)->GetPixelEx(0, 0, &v.r, &v.g, &v.b), E_FAIL);
}

TEST_F(ImageTest, CreateFromCallerRows) {
    // Two rows of two RGB pixels, stored top-down with a padded row of 8 bytes.
    const BYTE src[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    struct Case {
        const char* name;
        // colorType 0 reads the source bytes as blue, green, red and 1 as red, green, blue. orgSw
        // 0 takes the first source row as the bottom of the picture, 1 as the top. With 0 and 0
        // the top-left pixel comes from bytes 7, 8, 9 and reads as red 9, green 8, blue 7.
        SHORT colorType, orgSw;
        RGB topLeft, bottomRight;
    } cases[] = {
        {"bottom-up, as stored", 0, 0, {9, 8, 7}, {6, 5, 4}},
        {"top-down", 0, 1, {3, 2, 1}, {12, 11, 10}},
        {"top-down, red first", 1, 1, {1, 2, 3}, {10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = newImage();
        ASSERT_EQ(image->Create(const_cast<BYTE*>(src), 2, 2, 8, 24, c.colorType, c.orgSw), S_OK);
        EXPECT_EQ(pixelOf(image.get(), 0, 0), c.topLeft);
        EXPECT_EQ(pixelOf(image.get(), 1, 1), c.bottomRight);
        BITMAPINFOHEADER* header = nullptr;
        image->GetBitmapInfo(&header);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->biSize, 40u);
        EXPECT_EQ(header->biPlanes, 1);
        // Direct colour has no colour table, so the header must announce zero entries; the 8-bit
        // picture below announces a full 256.
        EXPECT_EQ(header->biClrUsed, 0u);
    }
    auto eight = newImage();
    ASSERT_EQ(eight->Create(const_cast<BYTE*>(src), 4, 2, 8, 8, 0, 0), S_OK);
    BITMAPINFOHEADER* header = nullptr;
    eight->GetBitmapInfo(&header);
    EXPECT_EQ(header->biClrUsed, 256u);
    BYTE index = 0;
    eight->GetIndex(1, 1, &index);  // bottom row = first source row
    EXPECT_EQ(index, 2);
    // Colour type 2 is outside the two accepted values. The call is made on an object that already
    // holds a picture, so that the bits-per-pixel check below can show what a refusal leaves
    // behind.
    EXPECT_EQ(eight->Create(const_cast<BYTE*>(src), 2, 2, 8, 24, 2, 0), E_FAIL);
    EXPECT_EQ(errorCode(eight.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    SHORT bits = 0;
    eight->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 8);  // a refused Create keeps the picture
}

TEST_F(ImageTest, PaletteWritesSkipEntriesBeyondTheTable) {
    auto image = indexed(2, 2, 8);
    BYTE r[6] = {1, 2, 3, 4, 5, 6}, g[6] = {11, 12, 13, 14, 15, 16},
         b[6] = {21, 22, 23, 24, 25, 26};
    // The end index is inclusive, so 250 to 260 names 11 entries while the arrays hold 6. Just
    // entries 250 to 255 exist in the table, so reading must stop after element 5; going on would
    // run past the arrays.
    ASSERT_EQ(image->SetPaletteTable(250, 260, r, g, b), S_OK);
    ASSERT_EQ(image->SetIndex(0, 0, 255), S_OK);
    EXPECT_EQ(pixelOf(image.get(), 0, 0), (RGB{6, 16, 26}));
    // Entry 249 lies directly before the range and must still hold its ramp colour.
    ASSERT_EQ(image->SetIndex(0, 0, 249), S_OK);
    EXPECT_EQ(pixelOf(image.get(), 0, 0), (RGB{249, 249, 249}));
    EXPECT_EQ(image->SetPaletteTable(-1, 2, r, g, b), E_FAIL);
    EXPECT_EQ(picture(1, 1, 24, [](LONG, LONG) { return RGB{}; })->SetPaletteTable(0, 1, r, g, b),
              E_FAIL);
}

TEST_F(ImageTest, CanvasesOfOneColour) {
    auto c24 = newImage();
    ASSERT_EQ(c24->CreateCanvas24(3, 2, 10, 20, 30), S_OK);
    EXPECT_EQ(pixelOf(c24.get(), 2, 1), (RGB{10, 20, 30}));
    auto c32 = newImage();
    ASSERT_EQ(c32->CreateCanvas32(2, 2, 10, 20, 30, 40), S_OK);
    // The fourth byte of a 32-bit pixel holds the last argument of CreateCanvas32; GetPixel has no
    // parameter for it, so it is read from memory.
    EXPECT_EQ(position(c32.get(), 1, 0)[3], 40);
    BYTE rt[2] = {255, 0}, gt[2] = {0, 255}, bt[2] = {0, 0};
    auto c1 = newImage();
    // The last two arguments are the number of table entries and the index that fills the canvas.
    // Index 1 is green here. A width of 9 puts the last column in a second byte, so the fill is
    // checked beyond the first one.
    ASSERT_EQ(c1->CreateCanvasIndex(9, 2, 1, rt, gt, bt, 2, 1), S_OK);
    EXPECT_EQ(pixelOf(c1.get(), 8, 1), (RGB{0, 255, 0}));
    EXPECT_EQ(c1->CreateCanvasIndex(9, 2, 1, rt, gt, bt, 2, 2), E_FAIL);  // index beyond 1 bit
    EXPECT_EQ(errorCode(c1.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    EXPECT_EQ(c1->CreateCanvasIndex(9, 2, 16, rt, gt, bt, 2, 0), E_FAIL);
}

TEST_F(ImageTest, ConversionsToDirectColour) {
    auto image = indexed(3, 2, 8);
    ASSERT_EQ(image->SetIndex(2, 0, 77), S_OK);
    qel::Bstr name("a.bmp");
    image->put_SourceFileName(name.get());
    // The conversion looks each index up in the colour table, so index 77 becomes (77, 77, 77).
    // The name was set beforehand to show that it goes away with the old block.
    ASSERT_EQ(image->CvColor24(), S_OK);
    SHORT bits = 0;
    image->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(pixelOf(image.get(), 2, 0), (RGB{77, 77, 77}));
    EXPECT_EQ(pixelOf(image.get(), 0, 1), (RGB{0, 0, 0}));
    EXPECT_EQ(text(image.get(), &IZOPImage::get_SourceFileName), "");  // a new block
    ASSERT_EQ(image->CvColor32(), S_OK);
    LONG stride = 0;
    image->get_storageWidth(&stride);
    // Three pixels of 4 bytes fill 12 bytes exactly. The 24-bit row before had the same stride, 9
    // rounded up to 12, so the fourth-byte check below is needed to tell the layouts apart.
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(pixelOf(image.get(), 2, 0), (RGB{77, 77, 77}));
    EXPECT_EQ(position(image.get(), 2, 0)[3], 0);

    image->put_SourceFileName(name.get());
    // S_FALSE counts as success under SUCCEEDED, so callers must compare with S_OK to learn
    // whether a reduction took place. Here depth and file name stay as they were, which shows that
    // the block was not replaced.
    for (auto convert : {&IZOPImage::CvColor8, &IZOPImage::CvColor4})
        EXPECT_EQ((image.get()->*convert)(), S_FALSE);
    EXPECT_EQ(image->CvColor1(128), S_FALSE);
    image->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(text(image.get(), &IZOPImage::get_SourceFileName), "a.bmp");
}

TEST_F(ImageTest, RGBRowsArePackedTopDown) {
    auto image = picture(3, 2, 32, [](LONG x, LONG y) {
        return RGB{BYTE(x), BYTE(y), BYTE(10 * x + y)};
    });
    BYTE* rows = nullptr;
    // The result has 3 bytes per pixel, red first, with neither the fourth byte nor row padding: 3
    // * 2 * 3 = 18 bytes. The caller owns the array and frees it with CoTaskMemFree.
    ASSERT_EQ(image->CreateRGBRowData(&rows), S_OK);
    const BYTE expected[18] = {0, 0, 0, 1, 0, 10, 2, 0, 20, 0, 1, 1, 1, 1, 11, 2, 1, 21};
    EXPECT_EQ(std::memcmp(rows, expected, sizeof expected), 0);
    CoTaskMemFree(rows);
}

TEST_F(ImageTest, RecordFieldsAreViewsOfTheAutoSetupRecord) {
    auto image = newImage();
    tagZOP_AUTOSETUPPARAM in;
    // A fill that is not zero makes each byte of the record count in the comparison below,
    // including fields this test doesn't name.
    std::memset(&in, 0x5A, sizeof in);
    // Flash is a 16-bit value kept as two bytes, low byte first, so 0x19 followed by 0x00 reads as
    // 0x0019.
    in.ExifParam[ZOP_EXIFPARAM_FLASH] = 0x19;
    in.ExifParam[ZOP_EXIFPARAM_FLASH + 1] = 0x00;
    in.SetupType = 3;
    ASSERT_EQ(image->put_AutoSetupParam(&in), S_OK);
    SHORT flash = 0;
    image->get_Flash(&flash);
    EXPECT_EQ(flash, 0x19);
    qel::ComPtr<IZOPImageEx> ex;
    ASSERT_EQ(image->QueryInterface(IID_IZOPImageEx, reinterpret_cast<void**>(ex.out())), S_OK);
    SHORT setupType = 0;
    ex->get_SetupType(&setupType);
    EXPECT_EQ(setupType, 3);
    // These two setters write into the record stored above, and the whole-record getter must show
    // both changes.
    image->put_AutosetupParamFlg(7);
    image->put_BrightnessValueChild(-5);

    tagZOP_AUTOSETUPPARAM out;
    // This fill differs from the 0x5A of the input, so bytes the getter leaves alone can be told
    // from bytes it copies.
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(image->get_AutoSetupParam(&out), S_OK);
    const BYTE* o = reinterpret_cast<const BYTE*>(&out);
    EXPECT_EQ(o[470], 0xEE);  // the padding stays the caller's
    EXPECT_EQ(o[471], 0xEE);
    EXPECT_EQ(out.AutosetupParamFlg, 7);
    LONG child = 0;
    std::memcpy(&child, out.ExifParam + ZOP_EXIFPARAM_BRIGHTNESS_CHILD, 4);
    EXPECT_EQ(child, -5);
    // The expected record gets the same two changes as the object. The comparison then runs in two
    // pieces, bytes 0 to 469 and 472 to 511, because the padding at 470 and 471 differs on
    // purpose.
    in.AutosetupParamFlg = 7;
    std::memcpy(in.ExifParam + ZOP_EXIFPARAM_BRIGHTNESS_CHILD, &child, 4);
    EXPECT_EQ(std::memcmp(o, &in, 470), 0);
    EXPECT_EQ(std::memcmp(o + 472, reinterpret_cast<const BYTE*>(&in) + 472, 40), 0);

    // Replacing the block clears the record: zero, Flash 255.
    ASSERT_EQ(image->CreateCanvas24(1, 1, 0, 0, 0), S_OK);
    image->get_Flash(&flash);
    EXPECT_EQ(flash, 255);
    ex->get_SetupType(&setupType);
    EXPECT_EQ(setupType, 0);
    LONG flag = -1;
    image->get_AutosetupParamFlg(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(ImageTest, CopyCarriesPixelsPaletteAndAllMetadata) {
    auto src = indexed(3, 2, 4);
    BYTE r[2] = {200, 100}, g[2] = {1, 2}, b[2] = {3, 4};
    // Entries 14 and 15 are set, both ends included. Index 15 therefore takes the second element
    // of each array, (100, 2, 4), which the copy must show at (2, 1).
    ASSERT_EQ(src->SetPaletteTable(14, 15, r, g, b), S_OK);
    ASSERT_EQ(src->SetIndex(2, 1, 15), S_OK);
    qel::Bstr name("IMG_0001.JPG"), dir("/media/card/DCIM"), dcf("IMG_0001");
    src->put_SourceFileName(name.get());
    src->put_SourceFileDirectory(dir.get());
    src->put_DCFName(dcf.get());
    src->put_SourceFileFormat(ZOP_FORMAT_EXIF | ZOP_FORMAT_DCF);
    src->put_AutoSetupExecFlg(1);
    src->put_Flash(9);
    qel::ComPtr<IZOPImageEx> srcEx;
    src->QueryInterface(IID_IZOPImageEx, reinterpret_cast<void**>(srcEx.out()));
    srcEx->put_SetupType(2);

    auto dst = newImage();
    // The target starts with another size, depth and a date string. The copy must replace all of
    // them; a string the source lacks has to be cleared rather than left over.
    ASSERT_EQ(dst->CreateCanvas24(1, 1, 0, 0, 0), S_OK);
    qel::Bstr stale("stale");
    dst->put_SourcrFileDateTime(stale.get());
    // The object called is the source and the argument is the target.
    ASSERT_EQ(src->CopyZOPImage(dst.get()), S_OK);

    EXPECT_EQ(width(dst.get()), 3);
    EXPECT_EQ(height(dst.get()), 2);
    EXPECT_EQ(pixelOf(dst.get(), 2, 1), (RGB{100, 2, 4}));
    EXPECT_EQ(pixelOf(dst.get(), 0, 0), (RGB{0, 0, 0}));
    EXPECT_EQ(text(dst.get(), &IZOPImage::get_SourceFileName), "IMG_0001.JPG");
    EXPECT_EQ(text(dst.get(), &IZOPImage::get_SourceFileDirectory), "/media/card/DCIM");
    EXPECT_EQ(text(dst.get(), &IZOPImage::get_DCFName), "IMG_0001");
    EXPECT_EQ(text(dst.get(), &IZOPImage::get_SourcrFileDateTime), "");  // absent here
    ULONG format = 0;
    dst->get_SourceFileFormat(&format);
    EXPECT_EQ(format, ZOP_FORMAT_EXIF | ZOP_FORMAT_DCF);
    LONG exec = 0;
    dst->get_AutoSetupExecFlg(&exec);
    EXPECT_EQ(exec, 1);
    SHORT flash = 0, setupType = 0;
    dst->get_Flash(&flash);
    EXPECT_EQ(flash, 9);
    qel::ComPtr<IZOPImageEx> dstEx;
    dst->QueryInterface(IID_IZOPImageEx, reinterpret_cast<void**>(dstEx.out()));
    dstEx->get_SetupType(&setupType);
    EXPECT_EQ(setupType, 2);

    // Onto itself: nothing changes (and nothing is freed under the copy).
    ASSERT_EQ(src->CopyZOPImage(src.get()), S_OK);
    EXPECT_EQ(pixelOf(src.get(), 2, 1), (RGB{100, 2, 4}));
    EXPECT_EQ(text(src.get(), &IZOPImage::get_SourceFileName), "IMG_0001.JPG");
}

TEST_F(ImageTest, CopyOfAShortColourTableReadsOnlyItsEntries) {
    // A block from a format component: 8 bits with a colour table of 2 entries.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(40 + 8 + 4));
    std::memset(block, 0, 40 + 8 + 4);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
    header->biSize = 40, header->biWidth = 2, header->biHeight = 1, header->biPlanes = 1;
    header->biBitCount = 8, header->biClrUsed = 2;
    // A table entry is stored as blue, green, red and a reserved byte, so red of entry 1 is at 40
    // + 4 + 2.
    block[40 + 4 + 2] = 99;  // entry 1 red
    block[48 + 1] = 1;       // pixel (1, 0) is index 1
    auto src = newImage();
    // Attach takes the block over without copying it, so this test must not free it. It has to
    // come from CoTaskMemAlloc to suit the release by the object.
    ASSERT_EQ(src->Attach(header, block + 48), S_OK);
    auto dst = newImage();
    ASSERT_EQ(src->CopyZOPImage(dst.get()), S_OK);
    EXPECT_EQ(pixelOf(dst.get(), 1, 0), (RGB{99, 0, 0}));
}

TEST_F(ImageTest, AttachDetachAndDestroy) {
    auto image = newImage();
    ASSERT_EQ(image->CreateCanvas24(2, 2, 1, 2, 3), S_OK);
    BITMAPINFOHEADER* header = nullptr;
    image->GetBitmapInfo(&header);

    // This header lives on the stack. A refused Attach must not adopt it, or the object would
    // later free memory that was never allocated.
    BITMAPINFOHEADER sixteen = *header;
    sixteen.biBitCount = 16;
    BYTE dummy[16] = {};
    EXPECT_EQ(image->Attach(&sixteen, dummy), E_FAIL);
    EXPECT_EQ(errorCode(image.get()), ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1));
    EXPECT_EQ(errorLevel(image.get()), 2);
    EXPECT_EQ(pixelOf(image.get(), 1, 1), (RGB{1, 2, 3}));  // kept

    qel::Bstr name("x.jpg");
    image->put_SourceFileName(name.get());
    // Detach lets go of the block without freeing it, so the header pointer taken earlier stays
    // valid and can be attached elsewhere below.
    ASSERT_EQ(image->Detach(), S_OK);
    EXPECT_EQ(text(image.get(), &IZOPImage::get_SourceFileName), "");
    // The variable starts non-null so that the check proves the call wrote null; bits starts at -1
    // for the same reason.
    BITMAPINFOHEADER* none = header;
    image->GetBitmapInfo(&none);
    EXPECT_EQ(none, nullptr);
    SHORT bits = -1;
    image->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(width(image.get()), 2);  // the last values stay

    // The caller now owns the block; another object adopts and frees it.
    auto other = newImage();
    // Without a colour table the pixel rows follow directly after the 40-byte header.
    ASSERT_EQ(other->Attach(header, reinterpret_cast<BYTE*>(header) + 40), S_OK);
    EXPECT_EQ(pixelOf(other.get(), 0, 0), (RGB{1, 2, 3}));
    ASSERT_EQ(other->Destroy(), S_OK);
    other->get_bitsPerPixel(&bits);
    EXPECT_EQ(bits, 0);
}

TEST_F(ImageTest, BadInputIsRefusedWithoutHarm) {
    using Call = std::function<HRESULT(IZOPImage*)>;
    BYTE v = 0, r = 0, g = 0, b = 0;
    BYTE buf[16] = {};
    struct Case {
        const char* name;
        Call call;
        HRESULT result;
        // For coordinates and sizes the second part of the code is the argument's position,
        // counted from 1: a bad x in GetPixel gives 1, a bad y gives 2. Calls on the wrong kind of
        // picture carry no position, and a null out pointer or record records no error at all.
        LONG code;  // recorded error, or 0 for none
    } cases[] = {
        {"GetPixel left of the picture",
         [&](IZOPImage* i) { return i->GetPixel(-1, 0, &r, &g, &b); }, E_FAIL,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"GetPixel below the picture", [&](IZOPImage* i) { return i->GetPixel(0, 4, &r, &g, &b); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2)},
        {"SetPixel right of the picture", [](IZOPImage* i) { return i->SetPixel(5, 0, 1, 1, 1); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"GetIndex on direct colour", [&](IZOPImage* i) { return i->GetIndex(0, 0, &v); }, E_FAIL,
         ZOP_ERR_INVALID_ARG},
        {"SetIndex on direct colour", [](IZOPImage* i) { return i->SetIndex(0, 0, 0); }, E_FAIL,
         ZOP_ERR_INVALID_ARG},
        {"null out pointer", [](IZOPImage* i) { return i->get_ImageWidth(nullptr); }, E_FAIL, 0},
        {"null record", [](IZOPImage* i) { return i->put_AutoSetupParam(nullptr); }, E_FAIL, 0},
        {"null string put", [](IZOPImage* i) { return i->put_DCFName(nullptr); }, E_FAIL,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"null header", [&](IZOPImage* i) { return i->Attach(nullptr, buf); }, E_FAIL,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"null source rows", [](IZOPImage* i) { return i->Create(nullptr, 2, 2, 8, 24, 0, 0); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"zero width", [&](IZOPImage* i) { return i->Create(buf, 0, 2, 8, 24, 0, 0); }, E_FAIL,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2)},
        {"negative height", [&](IZOPImage* i) { return i->Create(buf, 2, -2, 8, 24, 0, 0); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 3)},
        {"negative canvas width", [](IZOPImage* i) { return i->CreateCanvas24(-1, 2, 0, 0, 0); },
         E_FAIL, ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
        {"copy to a non-image", [](IZOPImage* i) { return i->CopyZOPImage(nullptr); }, E_FAIL,
         ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh picture for each row keeps an error recorded by one call from showing up in the
        // next, which matters for the rows that expect code 0.
        auto image = picture(4, 4, 24, [](LONG, LONG) { return RGB{1, 2, 3}; });
        EXPECT_EQ(c.call(image.get()), c.result);
        EXPECT_EQ(errorCode(image.get()), c.code);
        EXPECT_EQ(pixelOf(image.get(), 3, 3), (RGB{1, 2, 3}));  // the picture is untouched
    }

    // Blocks beyond 2 GiB are memory that is not there: the old block is gone, as after any
    // failed block-replacing call.
    struct Huge {
        const char* name;
        Call call;
    } huge[] = {
        {"canvas", [](IZOPImage* i) { return i->CreateCanvas24(40000, 20000, 0, 0, 0); }},
        {"32-bit canvas wider than 32-bit rows",
         [](IZOPImage* i) { return i->CreateCanvas32(0x7FFFFFFF, 1, 0, 0, 0, 0); }},
        {"indexed canvas",
         [](IZOPImage* i) {
             return i->CreateCanvasIndex(70000, 70000, 8, nullptr, nullptr, nullptr, 0, 0);
         }},
    };
    for (const Huge& c : huge) {
        SCOPED_TRACE(c.name);
        auto image = picture(1, 1, 24, [](LONG, LONG) { return RGB{}; });
        EXPECT_EQ(c.call(image.get()), E_FAIL);
        EXPECT_EQ(errorCode(image.get()), ZOP_ERR_NO_MEMORY);
        // Running out of memory is recorded at level 1, while the refused argument in the Attach
        // test is level 2.
        EXPECT_EQ(errorLevel(image.get()), 1);
        SHORT bits = -1;
        image->get_bitsPerPixel(&bits);
        // Unlike the refused arguments above, the failure here comes after the old block was given
        // up, so the object reports a depth of 0.
        EXPECT_EQ(bits, 0);
    }
}

TEST_F(ImageTest, LateBoundPropertiesAndMethods) {
    auto image = newImage();
    qel::ComPtr<IDispatch> d;
    ASSERT_EQ(image->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.out())), S_OK);
    qel::Variant cx = qel::Variant::fromI4(3), cy = qel::Variant::fromI4(2);
    VARIANT red, green, blue;
    VariantInit(&red), VariantInit(&green), VariantInit(&blue);
    // Colour channels travel as unsigned bytes and sizes as 32-bit integers, matching the
    // parameter types of the direct interface.
    red.vt = green.vt = blue.vt = VT_UI1;
    red.bVal = 10, green.bVal = 20, blue.bVal = 30;
    ASSERT_EQ(qel::invokeById(d.get(), DISPID_ZOPIMAGE_CreateCanvas24, DISPATCH_METHOD,
                              {cx, cy, red, green, blue}),
              S_OK);
    qel::Variant w;
    ASSERT_EQ(qel::invokeById(d.get(), DISPID_ZOPIMAGE_ImageWidth, DISPATCH_PROPERTYGET, {}, &w),
              S_OK);
    EXPECT_EQ(w.vt, VT_I4);
    EXPECT_EQ(w.lVal, 3);
    ASSERT_EQ(qel::invokeById(d.get(), DISPID_ZOPIMAGE_SourceFileName, DISPATCH_PROPERTYPUT,
                              {qel::Variant::fromUtf8("a.jpg")}),
              S_OK);
    qel::Variant name;
    ASSERT_EQ(
        qel::invokeById(d.get(), DISPID_ZOPIMAGE_SourceFileName, DISPATCH_PROPERTYGET, {}, &name),
        S_OK);
    std::string text;
    ASSERT_TRUE(qel::variantToUtf8(name, &text));
    EXPECT_EQ(text, "a.jpg");
    BYTE r = 0, g = 0, b = 0;
    VARIANT pr, pg, pb;
    VariantInit(&pr), VariantInit(&pg), VariantInit(&pb);
    // Out parameters are passed by reference: each VARIANT holds the address of a local byte,
    // which Invoke fills. The locals must therefore outlive the call.
    pr.vt = pg.vt = pb.vt = VT_BYREF | VT_UI1;
    pr.byref = &r, pg.byref = &g, pb.byref = &b;
    ASSERT_EQ(qel::invokeById(d.get(), DISPID_ZOPIMAGE_GetPixel, DISPATCH_METHOD,
                              {qel::Variant::fromI4(2), qel::Variant::fromI4(1), pr, pg, pb}),
              S_OK);
    EXPECT_EQ((RGB{r, g, b}), (RGB{10, 20, 30}));
    // Raw memory does not travel in a VARIANT.
    EXPECT_EQ(qel::invokeById(d.get(), DISPID_ZOPIMAGE_GetImageBits, DISPATCH_METHOD, {}),
              DISP_E_TYPEMISMATCH);
    LPOLESTR member = const_cast<LPOLESTR>(u"AutoSetupExecFlg");
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &member, 1, 0, &id), S_OK);
    // Scripts and compiled clients may store this number instead of the name, so the test pins the
    // value itself.
    EXPECT_EQ(id, 38);
}

}  // namespace
