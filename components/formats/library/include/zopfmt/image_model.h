// Pixel buffers of the format library: rationals for colour coefficients, interleaved 8-bit RGB
// images in three layouts, planar YCbCr images with optional 2:1 chroma subsampling, and the
// abstract strip converter between the two.
//
// Chroma samples carry the offset 128 (128 is no colour). Operations that can fail return a
// library result code; operations that make a new object return it (owned by the caller) or null.
#pragma once

#include <cstdint>

#include "zopfmt/result.h"

namespace zopfmt {

// Greatest common divisor; 0 when either argument is 0.
uint32_t gcd(uint32_t a, uint32_t b);

struct Image_Rational {
    uint32_t numerator = 0;
    uint32_t denominator = 0;  // 0 marks an unusable value

    Image_Rational reduce() const;
    // 16.16 fixed point, rounded; 0 for a zero denominator; limited to the int32 range.
    int32_t fixed() const;
    // Equal when the reduced fractions are equal (598/2000 == 299/1000).
    bool operator==(const Image_Rational& other) const;
};

// The ITU-R BT.601 luma weights of red, green and blue, as a YCbCr image starts with them.
inline constexpr Image_Rational kDefaultCoefficients[3] = {{299, 1000}, {587, 1000}, {114, 1000}};

// Interleaved 8-bit image. Pixel types: 0 RGB (R,G,B, top row first, rowBytes 3w), 1 DIB (B,G,R,
// bottom row first, rowBytes 3w rounded up to 4), 2 PixMap (unused,R,G,B, top row first,
// rowBytes 4w rounded up to 8 unless setPixMapRowBytes replaces it).
class Image_RGB {
  public:
    enum PixelType : int32_t { kRGB = 0, kDIB = 1, kPixMap = 2 };

    Image_RGB() = default;
    ~Image_RGB();
    Image_RGB(const Image_RGB&) = delete;
    Image_RGB& operator=(const Image_RGB&) = delete;

    ZopResult create(int32_t width, int32_t height, int32_t pixelType);
    // Takes the caller's block without copying; the caller keeps ownership.
    ZopResult attach(uint8_t* pixels, int32_t width, int32_t height, int32_t pixelType);
    void detach();
    // Zeroes the bytes between the last pixel of each row and the end of the row.
    ZopResult padding();
    int32_t pixelType() const { return m_pixelType; }
    void setPixMapRowBytes(int32_t n);
    Image_RGB* decimatedBy(int32_t step) const;
    Image_RGB* rotatedBy(int32_t quarterTurns) const;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t rowBytes() const { return m_rowBytes; }
    uint8_t* pixels() const { return m_pixels; }
    bool attached() const { return m_attached != 0; }
    // First byte of picture row y (top row is 0) in any layout.
    uint8_t* row(int32_t y) const {
        const int32_t line = m_pixelType == kDIB ? m_height - 1 - y : y;
        return m_pixels + static_cast<int64_t>(line) * m_rowBytes;
    }

    // Conversions to YCbCr (colour converters): a new image or null.
    class Image_YCC* asYCC(int16_t horizontalFactor, int16_t verticalFactor) const;
    class Image_YCC* asYCCDIB(int16_t horizontalFactor, int16_t verticalFactor) const;
    class Image_YCC* asYCCPix(int16_t horizontalFactor, int16_t verticalFactor) const;

  private:
    void clear();
    Image_YCC* toYCC(int16_t hf, int16_t vf, bool roundHeight) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t* m_pixels = nullptr;
    int32_t m_rowBytes = 0;
    int32_t m_pixelType = kRGB;
    uint32_t m_attached = 0;
};

// Planar YCbCr image in one block: Y plane width x height, each chroma plane
// chromaWidth x ceil(height / verticalFactor).
class Image_YCC {
  public:
    // A factor given as 0 becomes 1.
    Image_YCC(int16_t horizontalFactor = 1, int16_t verticalFactor = 1);
    ~Image_YCC();
    Image_YCC(const Image_YCC&) = delete;
    Image_YCC& operator=(const Image_YCC&) = delete;

    ZopResult create(int32_t width, int32_t height);
    ZopResult setCoefficients(const Image_Rational coefficients[3]);
    Image_YCC* copy(int32_t kind, int32_t target) const;
    Image_YCC* copy422to420() const;
    Image_YCC* copy420to422() const;
    ZopResult copyFromYCC(const Image_YCC* source, int32_t firstRow);

    // Whole-image conversions (colour converters).
    Image_RGB* asRGB() const;
    Image_RGB* asDIB() const;
    Image_RGB* asPix() const;
    ZopResult copyFromRGB(const Image_RGB* rgb);
    ZopResult copyFromDIB(const Image_RGB* rgb);
    ZopResult copyFromPix(const Image_RGB* rgb);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int16_t horizontalFactor() const { return m_hf; }
    int16_t verticalFactor() const { return m_vf; }
    int32_t chromaWidth() const { return m_chromaWidth; }
    int32_t chromaHeight() const { return m_vf ? (m_height + m_vf - 1) / m_vf : 0; }
    int16_t positioning() const { return m_positioning; }
    void setPositioning(int16_t positioning) { m_positioning = positioning; }
    const Image_Rational* coefficients() const { return m_coefficients; }
    uint8_t* yPlane() const { return m_y; }
    uint8_t* cbPlane() const { return m_cb; }
    uint8_t* crPlane() const { return m_cr; }

  private:
    Image_RGB* toRGB(int32_t pixelType) const;
    ZopResult fromRGB(const Image_RGB* rgb, int32_t pixelType);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int16_t m_hf;
    int16_t m_vf;
    int32_t m_chromaWidth = 0;
    int16_t m_positioning = 2;
    Image_Rational m_coefficients[3];
    uint8_t* m_y = nullptr;
    uint8_t* m_cb = nullptr;
    uint8_t* m_cr = nullptr;
};

// Converts one rectangular region of an Image_RGB, strip after strip, to or from Image_YCC strips.
// Strips come in top-to-bottom order; each copy() converts as many rows as the strip holds from
// the given strip position on.
class Image_ColorConverter {
  public:
    virtual ~Image_ColorConverter() = default;

    // Binds the image and the region; kBadArgument for a null image or a region outside it.
    virtual ZopResult initialize(Image_RGB* rgb, int32_t x, int32_t y, int32_t width,
                                 int32_t height);
    // Binds the next strip at strip position (x, y); rows receives how many rows it takes.
    virtual ZopResult setup(Image_YCC* ycc, int32_t x, int32_t y, int32_t& rows);
    // setup, then converts centred (positioning 1) or co-sited.
    ZopResult copy(Image_YCC* ycc, int32_t x, int32_t y);
    // Fills the samples of the strip just converted that lie outside the picture with luma 165
    // and chroma 128 (writers run it after every strip).
    ZopResult padImage(Image_YCC* ycc);

    // Factories (colour converters): the table variant for the BT.601 coefficients, otherwise the
    // computing variant; null when memory runs out.
    static Image_ColorConverter* pix2ycc(const Image_Rational* coefficients);
    static Image_ColorConverter* dib2ycc(const Image_Rational* coefficients);
    static Image_ColorConverter* rgb2ycc(const Image_Rational* coefficients);
    static Image_ColorConverter* ycc2rgb(const Image_Rational* coefficients);
    static Image_ColorConverter* ycc2dib(const Image_Rational* coefficients);
    static Image_ColorConverter* ycc2pix(const Image_Rational* coefficients);

    // Whether this converter looks its colours up in the module's tables.
    virtual bool usesTables() const { return false; }

    int32_t currentRow() const { return m_row; }
    int32_t rowsRemaining() const { return m_rowsRemaining; }

  protected:
    virtual void centered(int32_t rows);
    virtual void squareLinePad() = 0;
    virtual void cosited(int32_t rows) = 0;
    virtual void copyLine() = 0;
    virtual void centeredSingleLine() = 0;
    virtual void centeredMultiLine() = 0;
    virtual void centeredSquareLine() = 0;

    int32_t yStride() const { return m_ycc->width(); }
    int32_t cStride() const { return m_ycc->chromaWidth(); }
    void advanceLuma(int32_t lines) { m_y += static_cast<int64_t>(lines) * yStride(); }
    void advanceChroma() {
        m_cb += cStride();
        m_cr += cStride();
    }

    Image_RGB* m_rgb = nullptr;
    int32_t m_left = 0;
    int32_t m_row = 0;
    int32_t m_width = 0;
    int32_t m_rowsRemaining = 0;
    int16_t m_hf1 = 0;  // horizontal factor - 1 of the current strip
    int16_t m_vf1 = 0;  // vertical factor - 1 of the current strip
    Image_YCC* m_ycc = nullptr;
    uint8_t* m_y = nullptr;
    uint8_t* m_cb = nullptr;
    uint8_t* m_cr = nullptr;
    // Where the current strip starts, for padImage.
    int32_t m_top = 0;
    int32_t m_height = 0;
    int32_t m_stripX = 0;
    int32_t m_stripY = 0;
};

}  // namespace zopfmt
