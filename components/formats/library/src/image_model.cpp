/*
 * Holds packed RGB images and planar YCC images with subsampled chroma, and converts the first
 * into the second strip by strip. An RGB image either owns its pixel block or borrows the
 * caller's, while a YCC image keeps its three planes in one owned block. For a conversion,
 * initialize picks a rectangle of an RGB image, repeated copy calls write successive rows of it
 * into a YCC image, and padImage fills what the picture leaves free in the latest strip. The
 * converter carries its row position from call to call, so this order matters.
 */
#include "zopfmt/image_model.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zopfmt {

namespace {

// copyFromYCC and padImage fill with the same two values, so samples beyond the picture look alike
// whichever of them wrote them.
constexpr uint8_t kPadLuma = 165;
constexpr uint8_t kPadChroma = 128;

// rowBytes of a layout for a width, or -1 when it does not fit in 32 bits.
int64_t layoutRowBytes(int32_t width, int32_t pixelType) {
    // Working in 64 bits keeps 4 * w from overflowing, so callers can compare the result with
    // INT32_MAX. A width of 5 gives 15 bytes for kRGB, 16 for kDIB (rounded up to 4) and 24 for
    // kPixMap (20 rounded up to 8).
    const int64_t w = width;
    switch (pixelType) {
        case Image_RGB::kRGB:
            return 3 * w;
        case Image_RGB::kDIB:
            return (3 * w + 3) / 4 * 4;
        case Image_RGB::kPixMap:
            return (4 * w + 7) / 8 * 8;
        default:
            return -1;
    }
}

bool knownPixelType(int32_t t) {
    return t >= Image_RGB::kRGB && t <= Image_RGB::kPixMap;
}

}  // namespace

// Returns 0 when either argument is 0, which also keeps the remainders below from dividing by
// zero. For 12 and 8, a becomes 12 % 8 = 4, then 8 % 4 is 0, so b takes the value of a and the
// loop ends with 4.
uint32_t gcd(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return 0;
    // Subtraction form, shortened with remainders: the same value, without the long runs.
    while (a != b) {
        if (a > b) {
            a = a % b ? a % b : b;
        } else {
            b = b % a ? b % a : a;
        }
    }
    return a;
}

Image_Rational Image_Rational::reduce() const {
    const uint32_t g = gcd(numerator, denominator);
    // A zero numerator or denominator makes g 0, so such a value is returned unchanged and nothing
    // is divided by zero.
    if (g > 1) return {numerator / g, denominator / g};
    return *this;
}

// Converts to 16.16 fixed point, rounding to nearest: 1/2 gives 32768 and 1/3 gives 21845. A zero
// denominator yields 0, and values too large for int32_t are held at INT32_MAX, since casting an
// out-of-range double is undefined.
int32_t Image_Rational::fixed() const {
    if (denominator == 0) return 0;
    const double v = static_cast<double>(numerator) * 65536.0 / denominator + 0.5;
    return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

// Compares reduced forms, so 2/4 equals 1/2.
bool Image_Rational::operator==(const Image_Rational& other) const {
    const Image_Rational a = reduce();
    const Image_Rational b = other.reduce();
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

// ---- Image_RGB ----------------------------------------------------------------------------

Image_RGB::~Image_RGB() {
    // Attached pixels belong to the caller and must not be freed here.
    if (!m_attached) delete[] m_pixels;
}

// Resets the fields without freeing anything, so a caller that owns the block has to delete it
// first, as create does.
void Image_RGB::clear() {
    m_width = m_height = m_rowBytes = 0;
    m_pixels = nullptr;
    m_pixelType = kRGB;
    m_attached = 0;
}

// Bad dimensions or an attached buffer are refused with the image untouched. Past those checks the
// old block is gone, so an unknown pixel type or a failed allocation leaves an empty image.
ZopResult Image_RGB::create(int32_t width, int32_t height, int32_t pixelType) {
    if (width <= 0 || height <= 0) return kBadArgument;
    if (m_attached) return kBadState;
    delete[] m_pixels;
    clear();
    if (!knownPixelType(pixelType)) return kBadState;
    const int64_t rowBytes = layoutRowBytes(width, pixelType);
    // The row length is tested first, so the 64-bit product with height cannot overflow.
    if (rowBytes > INT32_MAX || static_cast<uint64_t>(rowBytes) * height > kMaxBlockBytes) {
        return kNoMemory;
    }
    uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes) * height];
    if (!block) return kNoMemory;
    m_width = width;
    m_height = height;
    m_rowBytes = static_cast<int32_t>(rowBytes);
    m_pixelType = pixelType;
    m_pixels = block;
    return kOk;
}

// Borrows the caller's buffer, which must outlive its use here. It works only on an image without
// pixels, so an owned block is not overwritten and lost; a refused call changes no field.
ZopResult Image_RGB::attach(uint8_t* pixels, int32_t width, int32_t height, int32_t pixelType) {
    if (width <= 0 || height <= 0) return kBadArgument;
    if (m_pixels || !knownPixelType(pixelType)) return kBadState;
    const int64_t rowBytes = layoutRowBytes(width, pixelType);
    if (rowBytes > INT32_MAX) return kBadArgument;
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_rowBytes = static_cast<int32_t>(rowBytes);
    m_pixelType = pixelType;
    m_attached = 1;
    return kOk;
}

void Image_RGB::detach() {
    clear();
}

// Zeroes the bytes between the last pixel and the end of each row. A kDIB image 5 pixels wide uses
// 15 of its 16 bytes, so one byte per row is cleared. kRGB rows have no such gap and are refused.
ZopResult Image_RGB::padding() {
    if (!m_pixels || m_pixelType == kRGB) return kBadState;
    const int32_t used = m_width * (m_pixelType == kPixMap ? 4 : 3);
    // setPixMapRowBytes can make the stride shorter than the pixels; without this exit the
    // negative difference would turn into a huge memset length.
    if (m_rowBytes <= used) return kOk;
    for (int32_t y = 0; y < m_height; ++y) {
        std::memset(m_pixels + static_cast<int64_t>(y) * m_rowBytes + used, 0, m_rowBytes - used);
    }
    return kOk;
}

void Image_RGB::setPixMapRowBytes(int32_t n) {
    if (m_pixelType == kPixMap) m_rowBytes = n & 0x3FFF;
}

// Keeps the top left pixel of each step by step block, without averaging. The caller owns the
// result.
Image_RGB* Image_RGB::decimatedBy(int32_t step) const {
    if (step <= 0 || !m_pixels || m_pixelType != kRGB || m_width < step || m_height < step) {
        return nullptr;
    }
    auto* out = new (std::nothrow) Image_RGB;
    if (!out) return nullptr;
    // Rounding up keeps a partial block at the edge: width 10 with step 4 gives 3 columns, taken
    // from 0, 4 and 8, so the last source column read stays inside the image.
    const int32_t w = (m_width + step - 1) / step;
    const int32_t h = (m_height + step - 1) / step;
    if (out->create(w, h, kRGB)) {
        delete out;
        return nullptr;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = row(y * step);
        uint8_t* dst = out->row(y);
        for (int32_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 3 * x * step, 3);
    }
    return out;
}

// Turns clockwise into a new image that the caller owns; 0 turns gives a plain copy. Odd turns
// swap width and height.
Image_RGB* Image_RGB::rotatedBy(int32_t quarterTurns) const {
    if (quarterTurns < 0 || quarterTurns > 3 || !m_pixels || m_pixelType != kRGB) return nullptr;
    auto* out = new (std::nothrow) Image_RGB;
    if (!out) return nullptr;
    const bool swap = quarterTurns & 1;
    if (out->create(swap ? m_height : m_width, swap ? m_width : m_height, kRGB)) {
        delete out;
        return nullptr;
    }
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* src = row(y);
        for (int32_t x = 0; x < m_width; ++x) {
            int32_t dx = x, dy = y;
            switch (quarterTurns) {
                case 1:
                    // In an image 3 wide and 2 high, the top right pixel (2, 0) lands at (1, 2),
                    // the bottom right of the result, which is 2 wide and 3 high.
                    dx = m_height - 1 - y, dy = x;
                    break;
                case 2:
                    dx = m_width - 1 - x, dy = m_height - 1 - y;
                    break;
                case 3:
                    dx = y, dy = m_width - 1 - x;
                    break;
                default:
                    break;
            }
            std::memcpy(out->row(dy) + 3 * dx, src + 3 * x, 3);
        }
    }
    return out;
}

// ---- Image_YCC ----------------------------------------------------------------------------

Image_YCC::Image_YCC(int16_t horizontalFactor, int16_t verticalFactor)
    : m_hf(horizontalFactor ? horizontalFactor : 1), m_vf(verticalFactor ? verticalFactor : 1) {
    std::copy(kDefaultCoefficients, kDefaultCoefficients + 3, m_coefficients);
}

Image_YCC::~Image_YCC() {
    // m_cb and m_cr point into the block that starts at m_y, so this one delete frees all three
    // planes.
    delete[] m_y;
}

// Width and height must be multiples of the sampling factors, so chroma samples cover whole groups
// of luma samples. Refused arguments leave the old planes in place, while kNoMemory leaves the
// image empty.
ZopResult Image_YCC::create(int32_t width, int32_t height) {
    if ((m_hf != 1 && m_hf != 2) || (m_vf != 1 && m_vf != 2)) return kUnsupported;
    if (width <= 0 || height <= 0 || width % m_hf || height % m_vf) return kBadArgument;
    delete[] m_y;
    m_y = m_cb = m_cr = nullptr;
    m_width = m_height = m_chromaWidth = 0;
    const uint64_t luma = static_cast<uint64_t>(width) * height;
    const int32_t chromaWidth = (width + m_hf - 1) / m_hf;
    const uint64_t chroma = static_cast<uint64_t>(chromaWidth) * ((height + m_vf - 1) / m_vf);
    if (luma + 2 * chroma > kMaxBlockBytes) return kNoMemory;
    // The planes lie back to back as Y, Cb, Cr. A 4 by 2 image with both factors 2 takes 8 + 2 + 2
    // = 12 bytes, with Cb at offset 8 and Cr at 10.
    uint8_t* block = new (std::nothrow) uint8_t[luma + 2 * chroma];
    if (!block) return kNoMemory;
    m_width = width;
    m_height = height;
    m_chromaWidth = chromaWidth;
    m_y = block;
    m_cb = block + luma;
    m_cr = m_cb + chroma;
    return kOk;
}

ZopResult Image_YCC::setCoefficients(const Image_Rational coefficients[3]) {
    if (!coefficients) return kBadArgument;
    for (int i = 0; i < 3; ++i) {
        if (coefficients[i].denominator == 0) return kInvalidValue;
        m_coefficients[i] = coefficients[i];
    }
    return kOk;
}

// The first argument is unused. A target of 1 matches the vertical factor of the 4:2:2 result;
// other values select the opposite direction. The result is nullptr if this image's factors do not
// suit the chosen conversion.
Image_YCC* Image_YCC::copy(int32_t, int32_t target) const {
    return target == 1 ? copy420to422() : copy422to420();
}

Image_YCC* Image_YCC::copy422to420() const {
    if (!m_y || m_hf != 2 || m_vf != 1) return nullptr;
    auto* out = new (std::nothrow) Image_YCC(2, 2);
    if (!out) return nullptr;
    out->m_positioning = 1;
    // create accepts only even heights for a vertical factor of 2, so an odd height grows by one
    // row. The width is already even, which lets the luma plane be copied as one run.
    if (out->create((m_width + 1) & ~1, (m_height + 1) & ~1)) {
        delete out;
        return nullptr;
    }
    std::memcpy(out->m_y, m_y, static_cast<size_t>(m_width) * m_height);
    if (out->m_height > m_height) {  // the added row repeats the last one
        std::memcpy(out->m_y + static_cast<size_t>(m_width) * m_height,
                    m_y + static_cast<size_t>(m_width) * (m_height - 1), m_width);
    }
    const int32_t cw = m_chromaWidth;
    for (int32_t r = 0; r < out->chromaHeight(); ++r) {
        // Each output chroma row is the truncated mean of two source rows, so 10 and 13 give 11.
        // With 3 source rows, output row 1 would need rows 2 and 3; the clamp makes it average row
        // 2 with itself.
        const int32_t a = 2 * r, b = std::min(2 * r + 1, m_height - 1);
        for (const auto& [src, dst] : {std::pair{m_cb, out->m_cb}, std::pair{m_cr, out->m_cr}}) {
            for (int32_t i = 0; i < cw; ++i) {
                dst[r * cw + i] = static_cast<uint8_t>((src[a * cw + i] + src[b * cw + i]) / 2);
            }
        }
    }
    return out;
}

Image_YCC* Image_YCC::copy420to422() const {
    if (!m_y || m_hf != 2 || m_vf != 2) return nullptr;
    auto* out = new (std::nothrow) Image_YCC(2, 1);
    if (!out) return nullptr;
    out->m_positioning = 2;
    if (out->create((m_width + 1) & ~1, (m_height + 1) & ~1)) {
        delete out;
        return nullptr;
    }
    std::memcpy(out->m_y, m_y, static_cast<size_t>(m_width) * m_height);
    const int32_t cw = m_chromaWidth;
    for (int32_t r = 0; r < out->m_height; ++r) {
        // Chroma row s serves output rows 2s and 2s + 1, which doubles the vertical chroma
        // resolution by repetition.
        const int32_t s = r / 2;
        for (const auto& [src, dst] : {std::pair{m_cb, out->m_cb}, std::pair{m_cr, out->m_cr}}) {
            const uint8_t* c = src + s * cw;
            uint8_t* d = dst + r * cw;
            d[0] = c[0];
            // The 1:3 mix moves chroma a quarter of a sample to the left, from centered to cosited
            // places. Samples 100 and 200 become 100 and (100 + 600) / 4 = 175; the first has no
            // left neighbour and is copied.
            for (int32_t j = 1; j < cw; ++j) d[j] = static_cast<uint8_t>((c[j - 1] + 3 * c[j]) / 4);
        }
    }
    return out;
}

ZopResult Image_YCC::copyFromYCC(const Image_YCC* source, int32_t firstRow) {
    // Bands are copied between images of one subsampling only; anything else is left alone.
    if (!source || !m_y || !source->m_y || source->m_width > m_width || firstRow < 0 ||
        source->m_hf != m_hf || source->m_vf != m_vf) {
        return kOk;
    }
    // Counts the rows the source can still supply. With a 16-row band, a 40-row source and
    // firstRow 32, 8 rows are copied and 8 are padded; a firstRow past the end gives 0 and a fully
    // padded band.
    const int32_t copied = std::max(0, std::min(m_height, source->m_height - firstRow));
    for (int32_t r = 0; r < m_height; ++r) {
        uint8_t* y = m_y + static_cast<int64_t>(r) * m_width;
        int32_t from = 0;
        if (r < copied) {
            std::memcpy(y, source->m_y + static_cast<int64_t>(firstRow + r) * source->m_width,
                        source->m_width);
            from = source->m_width;
        }
        std::memset(y + from, kPadLuma, m_width - from);
        // One chroma row covers m_vf luma rows, so it is written on the first row of each group.
        if (r % m_vf) continue;
        const int64_t dst = static_cast<int64_t>(r / m_vf) * m_chromaWidth;
        int32_t cfrom = 0;
        if (r < copied) {
            const int64_t src = static_cast<int64_t>((firstRow + r) / m_vf) * source->m_chromaWidth;
            std::memcpy(m_cb + dst, source->m_cb + src, source->m_chromaWidth);
            std::memcpy(m_cr + dst, source->m_cr + src, source->m_chromaWidth);
            cfrom = source->m_chromaWidth;
        }
        std::memset(m_cb + dst + cfrom, kPadChroma, m_chromaWidth - cfrom);
        std::memset(m_cr + dst + cfrom, kPadChroma, m_chromaWidth - cfrom);
    }
    return kOk;
}

// ---- Image_ColorConverter -----------------------------------------------------------------

ZopResult Image_ColorConverter::initialize(Image_RGB* rgb, int32_t x, int32_t y, int32_t width,
                                           int32_t height) {
    if (!rgb || !rgb->pixels() || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        int64_t{x} + width > rgb->width() || int64_t{y} + height > rgb->height()) {
        return kBadArgument;
    }
    m_rgb = rgb;
    m_left = x;
    m_row = m_top = y;
    m_width = width;
    m_rowsRemaining = m_height = height;
    return kOk;
}

// Checks the target position and aims the plane pointers at it. The members change only after the
// last check, so a refused call does not use up picture rows.
ZopResult Image_ColorConverter::setup(Image_YCC* ycc, int32_t x, int32_t y, int32_t& rows) {
    if (!m_rgb) return kBadState;
    if (!ycc || !ycc->yPlane() || x < 0 || y < 0 || x % ycc->horizontalFactor() ||
        y % ycc->verticalFactor() || ycc->width() < int64_t{x} + m_width) {
        return kBadArgument;
    }
    // Limits the strip to what both the target and the picture have left. Zero is accepted and
    // converts nothing; a negative value means y lies below the target.
    rows = std::min(ycc->height() - y, m_rowsRemaining);
    if (rows < 0) return kBadArgument;
    m_ycc = ycc;
    m_hf1 = static_cast<int16_t>(ycc->horizontalFactor() - 1);
    m_vf1 = static_cast<int16_t>(ycc->verticalFactor() - 1);
    m_y = ycc->yPlane() + static_cast<int64_t>(y) * ycc->width() + x;
    // Exact because x and y are multiples of the factors. In an image 16 wide with both factors 2,
    // position (4, 2) is luma offset 36 and chroma offset 1 * 8 + 2 = 10.
    const int64_t c = static_cast<int64_t>(y / ycc->verticalFactor()) * ycc->chromaWidth() +
                      x / ycc->horizontalFactor();
    m_cb = ycc->cbPlane() + c;
    m_cr = ycc->crPlane() + c;
    m_stripX = x;
    m_stripY = y;
    m_rowsRemaining -= rows;
    return kOk;
}

// Each call goes on from the picture row where the previous one stopped, so a tall picture can be
// converted through a shorter YCC image.
ZopResult Image_ColorConverter::copy(Image_YCC* ycc, int32_t x, int32_t y) {
    int32_t rows = 0;
    if (ZopResult r = setup(ycc, x, y, rows)) return r;
    if (ycc->positioning() == 1) {
        centered(rows);
    } else {
        cosited(rows);
    }
    return kOk;
}

void Image_ColorConverter::centered(int32_t rows) {
    // With two luma rows per chroma row, source rows are taken in pairs: 5 rows make two pairs and
    // a single one. The target's remaining height is even here, so an odd count arises only at the
    // picture's bottom. The plane pointers need no advance after that row, since setup sets them
    // afresh.
    if (m_vf1) {
        for (int32_t i = 0; i + 1 < rows; i += 2) {
            m_hf1 ? centeredSquareLine() : centeredMultiLine();
            m_row += 2;
            advanceLuma(2);
            advanceChroma();
        }
        if (rows & 1) {  // the picture ends on the upper row of a pair
            m_hf1 ? centeredSingleLine() : copyLine();
            squareLinePad();
            m_row += 1;
        }
        return;
    }
    for (int32_t i = 0; i < rows; ++i) {
        m_hf1 ? centeredSingleLine() : copyLine();
        m_row += 1;
        advanceLuma(1);
        advanceChroma();
    }
}

// Relies on the position left by the last successful copy, so call it after copy and with the same
// image; another image is left untouched and still returns kOk.
ZopResult Image_ColorConverter::padImage(Image_YCC* ycc) {
    if (!ycc || ycc != m_ycc || !ycc->yPlane()) return kOk;
    const int32_t hf = ycc->horizontalFactor(), vf = ycc->verticalFactor();
    const int32_t strip = ycc->height() - m_stripY;
    if (strip <= 0) return kOk;
    const int64_t done = m_row - m_top;
    // Finds how much of this strip lies below the picture. With 20 picture rows in strips of 16,
    // the first strip gives 32 - 16 = 16, meaning it is full; the second gives 32 - 20 = 12, so 4
    // rows hold picture.
    const int64_t below = int64_t{strip} * (m_height / strip + 1) - done;
    const int32_t pictureRows =
        below >= strip ? strip
                       : std::max<int32_t>(0, strip - static_cast<int32_t>(below / vf) * vf);
    const int32_t pictureEnd = m_stripX + (m_width + hf - 1) / hf * hf;
    const int32_t width = ycc->width();
    for (int32_t r = 0; r < strip; ++r) {
        const int32_t line = m_stripY + r;
        // Picture rows are padded from the right edge, rounded up to a whole chroma sample; rows
        // below are padded from the strip's left edge, so samples left of m_stripX are kept.
        const int32_t from = r < pictureRows ? pictureEnd : m_stripX;
        if (from >= width) continue;
        std::memset(ycc->yPlane() + static_cast<int64_t>(line) * width + from, kPadLuma,
                    width - from);
        if (line % vf) continue;
        const int64_t c = static_cast<int64_t>(line / vf) * ycc->chromaWidth() + from / hf;
        const int32_t n = ycc->chromaWidth() - from / hf;
        std::memset(ycc->cbPlane() + c, kPadChroma, n);
        std::memset(ycc->crPlane() + c, kPadChroma, n);
    }
    return kOk;
}

}  // namespace zopfmt
