// The geometric steps: cubic resize with crop (frame and band), B-spline resize, right-angle
// rotation and free trimming.
#include <algorithm>
#include <cstring>

#include "kernel/ops/free_trimming.h"
#include "kernel/ops/resize.h"
#include "kernel/ops/rotate.h"
#include "qoro_kernel_call.h"
#include "qoroconv/qoro_engines.h"

namespace qoro {

// Stores the request as given. Zero sizes are resolved in SetInput, once the input image is known.
CQoroEngineResize::CQoroEngineResize(int32_t width, int32_t height, int32_t fitMode, int32_t cropX,
                                     int32_t cropY, int32_t cropWidth, int32_t cropHeight)
    : m_reqWidth(width),
      m_reqHeight(height),
      m_cropX(cropX),
      m_cropY(cropY),
      m_cropWidth(cropWidth),
      m_cropHeight(cropHeight),
      m_fitMode(fitMode) {}

CQoroEngineResize::~CQoroEngineResize() {
    FreeBand();
}

// Settles crop, request and output size in that order, as each falls back on the one before, then
// turns info into the output's description. The resolved values stay in the members, so a second
// call for the same input size gives the same result.
void CQoroEngineResize::SetInput(CQoroImageInfo& info) {
    m_width = info.m_width;
    m_height = info.m_height;
    SetInType(info.m_type);
    // Just a pair of zeros stands for the whole image; a single zero is kept as given.
    if (m_cropWidth == 0 && m_cropHeight == 0) {
        m_cropWidth = m_width;
        m_cropHeight = m_height;
    }
    // With no size asked for, the output is the crop at its own scale, which is how
    // CreateTrimEngine cuts without resizing.
    if (m_reqWidth == 0 && m_reqHeight == 0) {
        m_reqWidth = m_cropWidth;
        m_reqHeight = m_cropHeight;
    }
    m_outWidth = m_reqWidth;
    m_outHeight = m_reqHeight;
    // A positive crop is required because its sides are the divisors below.
    if (m_fitMode != 0 && m_cropWidth > 0 && m_cropHeight > 0) {
        // reqW / cropW against reqH / cropH, compared exactly.
        const int64_t scaleW = int64_t(m_reqWidth) * m_cropHeight;
        // The 64-bit products cannot overflow, and comparing them avoids rounding two quotients.
        const int64_t scaleH = int64_t(m_reqHeight) * m_cropWidth;
        // Mode 1 fits inside the request and other non-zero modes cover it. For a 4000x3000 crop
        // and a 1000x1000 request, scaleW is 3000000 and scaleH 4000000: mode 1 keeps the width
        // and sets the height to 3000 * 1000 / 4000 = 750, while mode 2 keeps the height and sets
        // the width to 4000 * 1000 / 3000 = 1333, rounded down.
        const bool widthRule = m_fitMode == 1 ? scaleW > scaleH : scaleW < scaleH;
        if (widthRule)
            m_outWidth = int32_t(int64_t(m_cropWidth) * m_reqHeight / m_cropHeight);
        else
            m_outHeight = int32_t(int64_t(m_cropHeight) * m_reqWidth / m_cropWidth);
    }
    info.m_width = m_outWidth;
    info.m_height = m_outHeight;
    SetOutType(info.m_type);
}

void CQoroEngineResize::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteResize(in, m_width, m_height, out, m_outWidth, m_outHeight, GetInType(),
                              m_cropX, m_cropY, m_cropWidth, m_cropHeight));
}

// SetInput must run first, since the band and the row buffers are sized from what it works out.
// Any band from an earlier start is freed before m_band is overwritten, and the base class gets
// info last, when it describes the output.
void CQoroEngineResize::BandStart(CQoroImageInfo& info, CQoroLog* log) {
    SetInput(info);
    FreeBand();
    int maxRows = 0;
    QORO_KERNEL(CreateResizeBand(m_width, m_height, m_outWidth, m_outHeight, GetInType(), m_cropX,
                                 m_cropY, m_cropWidth, m_cropHeight, &m_band, &maxRows));
    m_outRowBytes = CalcImageByteSize(m_outWidth, 1, GetOutType());
    m_inRow = CQoroSharedBuffer(CalcImageByteSize(m_width, 1, GetInType()));
    // Holds the most rows the kernel reports for one call, so BandExecute can take them together.
    // A negative count is raised to zero, as its unsigned form would ask for a huge buffer.
    m_outRows = CQoroSharedBuffer(uint32_t(std::max(maxRows, 0)) * m_outRowBytes);
    CQoroEngine::BandStart(info, log);
}

// Feeds the kernel the one row in m_inRow. That may yield no output row, one or several, and the
// rest of the chain runs once for each row produced.
void CQoroEngineResize::BandExecute(CQoroLog* log) {
    CheckInputSize();
    int rows = 0;
    QORO_KERNEL(ExecuteResizeBand(m_inRow.GetData(), m_outRows.GetData(), &rows, m_band));
    const auto* produced = static_cast<const uint8_t*>(m_outRows.GetData());
    for (int i = 0; i < rows; ++i) {
        // The target is asked for anew for every row, because the following step has to consume
        // one before the next is written.
        if (void* next = NextBandBuffer())
            std::memcpy(next, produced + size_t(i) * m_outRowBytes, m_outRowBytes);
        CQoroEngine::BandExecute(log);
    }
}

void CQoroEngineResize::BandEnd(CQoroLog* log) {
    FreeBand();
    CQoroEngine::BandEnd(log);
}

// Called from the destructor, BandStart and BandEnd, so it may well find no band to free.
void CQoroEngineResize::FreeBand() {
    if (m_band) DeleteResizeBand(&m_band);
    m_inRow.Release();
    m_outRows.Release();
}

CQoroEngineBsplineResize::CQoroEngineBsplineResize(int32_t width, int32_t height, double parameter,
                                                   int32_t fitMode)
    : CQoroEngineResize(width, height, fitMode), m_parameter(parameter) {}

void CQoroEngineBsplineResize::FrameExecute(void* in, void* out) {
    // The larger of the two axis ratios decides. A 100x100 crop going to 150x80 gives 1.5 and uses
    // the table; 80x90 gives 0.9 and goes to the plain resize. A ratio of exactly 1.0 also uses
    // the table.
    const double scale =
        std::max(double(m_outWidth) / m_cropWidth, double(m_outHeight) / m_cropHeight);
    if (scale < 1.0) {
        CQoroEngineResize::FrameExecute(in, out);
        return;
    }
    auto table = std::make_unique<ResizeKernelTable>();
    QORO_KERNEL(CreateBsplineTable(float(m_parameter), table.get()));
    QORO_KERNEL(ExecuteResizeTable(in, m_width, m_height, out, m_outWidth, m_outHeight, GetInType(),
                                   m_cropX, m_cropY, m_cropWidth, m_cropHeight, table.get(), 1.0f,
                                   4));
}

CQoroEngineRotate::CQoroEngineRotate(int32_t turnCode, int32_t condition)
    : m_turnCode(turnCode), m_condition(condition) {}

// Decides whether the sides are exchanged, which FrameExecute's output buffer depends on, and may
// cancel the turn altogether.
void CQoroEngineRotate::FrameStart(CQoroImageInfo& info) {
    m_width = m_outWidth = info.m_width;
    m_height = m_outHeight = info.m_height;
    SetInType(info.m_type);
    SetOutType(info.m_type);
    bool exchange = false;
    switch (m_condition) {
        case 0:
            // With no condition the turn code holds as it is: odd codes exchange the sides, even
            // ones keep them.
            exchange = (m_turnCode & 1) != 0;
            break;
        case 0x20:
            // Turns just an image that is higher than wide; the case below turns just one that is
            // wider than high. A square image meets neither condition.
            exchange = m_width < m_height;
            break;
        case 0x30:
            exchange = m_height < m_width;
            break;
        default:
            return;
    }
    // An unmet condition cancels the turn. Condition 0 is left out because an even code, such as
    // 2, exchanges nothing and must still reach the kernel.
    if (m_condition != 0 && !exchange) m_turnCode = 0;
    if (exchange) std::swap(m_outWidth, m_outHeight);
    info.m_width = m_outWidth;
    info.m_height = m_outHeight;
}

void CQoroEngineRotate::FrameExecute(void* in, void* out) {
    QORO_KERNEL(ExecuteRotate(in, out, m_width, m_height, GetInType(), m_turnCode));
}

CQoroEngineFreeTrimming::CQoroEngineFreeTrimming(int32_t outWidth, int32_t outHeight,
                                                 uint32_t regionWidth, uint32_t regionHeight,
                                                 uint32_t centreX, uint32_t centreY, int16_t angle,
                                                 int32_t bilinear, const int32_t* background)
    : m_angle(angle),
      m_bilinear(bilinear),
      m_regionWidth(regionWidth),
      m_regionHeight(regionHeight),
      m_centreX(centreX),
      m_centreY(centreY) {
    m_outWidth = outWidth;
    m_outHeight = outHeight;
    // Reads as many bytes as m_background holds; without a pointer the member keeps its initial
    // value.
    if (background) std::memcpy(m_background, background, sizeof m_background);
}

void CQoroEngineFreeTrimming::FrameStart(CQoroImageInfo& info) {
    m_width = info.m_width;
    m_height = info.m_height;
    SetInType(info.m_type);
    SetOutType(info.m_type);
    // One zero side is enough to select the whole image, and the given centre is then replaced
    // too. The centre is a pixel index rounded down: a width of 5 or of 6 gives 2.
    if (m_regionWidth == 0 || m_regionHeight == 0) {
        m_regionWidth = uint32_t(m_width);
        m_regionHeight = uint32_t(m_height);
        m_centreX = (uint32_t(m_width) - 1) / 2;
        m_centreY = (uint32_t(m_height) - 1) / 2;
    }
    info.m_width = m_outWidth;
    info.m_height = m_outHeight;
}

void CQoroEngineFreeTrimming::FrameExecute(void* in, void* out) {
    // One 16-bit value a channel, as the two words hold them.
    uint16_t background[4];
    // Splits each 32-bit word into two channels in memory order: on a little-endian machine the
    // word 0x00020001 gives 1, then 2.
    std::memcpy(background, m_background, sizeof background);
    QORO_KERNEL(ExecuteFreeTrimming(in, uint32_t(m_width), uint32_t(m_height), out,
                                    uint32_t(m_outWidth), uint32_t(m_outHeight), m_regionWidth,
                                    m_regionHeight, m_centreX, m_centreY, GetInType(), m_angle,
                                    m_bilinear, background));
}

// ---- Factories ----

std::unique_ptr<CQoroEngineResize> CreateResizeEngine(int32_t width, int32_t height,
                                                      int32_t fitMode) {
    if (width == 0 || height == 0) return nullptr;
    return std::make_unique<CQoroEngineResize>(width, height, fitMode);
}

std::unique_ptr<CQoroEngineBsplineResize> CreateBsplineResizeEngine(int32_t width, int32_t height,
                                                                    double parameter,
                                                                    int32_t fitMode) {
    if (width == 0 || height == 0) return nullptr;
    return std::make_unique<CQoroEngineBsplineResize>(width, height, parameter, fitMode);
}

std::unique_ptr<CQoroEngineResize> CreateTrimEngine(int32_t x, int32_t y, int32_t width,
                                                    int32_t height) {
    if (width == 0 || height == 0) return nullptr;
    // The zero request makes SetInput take the crop's size for the output, so nothing is scaled.
    return std::make_unique<CQoroEngineResize>(0, 0, 0, x, y, width, height);
}

std::unique_ptr<CQoroEngineResize> CreateTrimResizeEngine(int32_t x, int32_t y, int32_t width,
                                                          int32_t height, int32_t outWidth,
                                                          int32_t outHeight) {
    if (width == 0 || height == 0 || outWidth == 0 || outHeight == 0) return nullptr;
    // Fit mode 0 gives exactly the asked size, so the proportions change when the two shapes
    // differ.
    return std::make_unique<CQoroEngineResize>(outWidth, outHeight, 0, x, y, width, height);
}

std::unique_ptr<CQoroEngineRotate> CreateTurnEngine(int32_t turnCode) {
    if (turnCode == 0) return nullptr;
    return std::make_unique<CQoroEngineRotate>(turnCode, 0);
}

std::unique_ptr<CQoroEngineRotate> CreateRotateEngine(char orientation) {
    switch (orientation) {
        case '!':
        case '#':
        case '1':
        case '3':
            // The low bits hold the turn code and the 0x30 bits the condition: '!' is 0x21, so
            // code 1 under 0x20, and '3' is 0x33, so code 3 under 0x30. Both codes are odd, as the
            // exchange of sides in FrameStart supposes.
            return std::make_unique<CQoroEngineRotate>(orientation & ~0x30, orientation & 0x30);
        default:
            // An unknown character is an error, not a step to leave out, so it does not return
            // null.
            QORO_THROW(kQoroErrOrientation);
    }
}

std::unique_ptr<CQoroEngineFreeTrimming> CreateFreeTrimmingEngine(
    int32_t outWidth, int32_t outHeight, uint32_t regionWidth, uint32_t regionHeight,
    uint32_t centreX, uint32_t centreY, int16_t angle, int32_t bilinear,
    const int32_t* background) {
    // Just the output size is required here, as FrameStart fills in an empty region.
    if (outWidth == 0 || outHeight == 0) return nullptr;
    return std::make_unique<CQoroEngineFreeTrimming>(outWidth, outHeight, regionWidth, regionHeight,
                                                     centreX, centreY, angle, bilinear, background);
}

}  // namespace qoro
