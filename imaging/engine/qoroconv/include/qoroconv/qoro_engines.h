// The filter steps of an engine chain: geometric steps (cubic resize with an optional crop,
// B-spline resize, right-angle rotation, free trimming), colour conversions (1D tables,
// quadratic coefficients, 3D lookup table, colour matrix), sharpening (luminance unsharp mask,
// double unsharp mask, two film sharpness filters), tone processing (four Lumivex variants),
// noise reduction and skin smoothing (Dermalis).
//
// Each class is a thin adapter over one kernel operation: it takes its parameters at
// construction, prepares the kernel state where the kernel needs one, describes its output in
// FrameStart, runs the operation in FrameExecute and raises a non-zero kernel result as an engine
// exception with that code. Every class answers GetKind 4 and its own class name, keeps the input
// width and height taken in FrameStart and answers GetOutputSize with the byte size of its output
// width, height and type.
//
// FrameStart comes in three forms:
//   keep      width, height and type are taken from the description, the input and output types
//             both become its type and the description is not changed (in-place and size-keeping
//             steps);
//   convert   the description's type must be the input type the engine was made for, else 423
//             "InImageType:0x%x(d=%d) != EngineImageType:0x%x(d=%d)" (the description's type and
//             bits a sample, then the engine's); width and height are kept and the output type is
//             written into the description;
//   geometry  the resize, rotation and free trimming rules below.
//
// Only CQoroEngineResize streams rows (IsBandCapable); every other class runs in frame mode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qorofile/qoro_shared_buffer.h"
#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_engine.h"

// The kernel's prepared states, owned by the engines.
struct ResizeBandState;
struct ConvColor1DTable;
struct ConvColor3DState;
struct ConvColorMtxState;
struct YUsmState;
struct YUsmDoubleBlock;
struct LumivexState;
struct HybridLumivexState;

namespace qoro {

// What the filter classes share: kind 4, the input size, the output size and the byte size of the
// output.
class CQoroEngineFilter : public CQoroEngine {
  public:
    int GetKind() const override { return kQoroEngineFilter; }
    uint32_t GetOutputSize() const override;

  protected:
    CQoroEngineFilter() = default;
    // The keep form of FrameStart.
    void KeepFrame(const CQoroImageInfo& info);
    // The convert form of FrameStart (423).
    void ConvertFrame(CQoroImageInfo& info);
    // 402 or 403 for an input width or height of 0.
    void CheckInputSize() const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
};

// ---- Geometry ----

// Fit of the crop to the requested size (fit mode): 0 the requested size exactly; 1 inside, the
// smaller scale, the other side truncated; 2 and any other value cover, the larger scale.
class CQoroEngineResize : public CQoroEngineFilter {
  public:
    // No requested size (0 x 0) makes the output the crop; no crop (width and height 0) the
    // whole image.
    CQoroEngineResize(int32_t width, int32_t height, int32_t fitMode, int32_t cropX = 0,
                      int32_t cropY = 0, int32_t cropWidth = 0, int32_t cropHeight = 0);
    ~CQoroEngineResize() override;

    const char* GetName() const override { return "CQoroEngineResize"; }
    bool IsBandCapable() const override { return true; }
    void FrameStart(CQoroImageInfo& info) override { SetInput(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }
    void BandStart(CQoroImageInfo& info, CQoroLog* log) override;
    // 402 or 403 for an input width or height of 0.
    void BandExecute(CQoroLog* log) override;
    void BandEnd(CQoroLog* log) override;
    void* GetBandBuffer() override { return m_inRow.GetData(); }

    // Takes the input, settles crop and output size and writes the output size into the
    // description.
    virtual void SetInput(CQoroImageInfo& info);

    // The size asked for at construction.
    int32_t GetRequestedWidth() const { return m_reqWidth; }
    int32_t GetRequestedHeight() const { return m_reqHeight; }

  protected:
    int32_t m_reqWidth;
    int32_t m_reqHeight;
    int32_t m_cropX;
    int32_t m_cropY;
    int32_t m_cropWidth;
    int32_t m_cropHeight;
    int32_t m_fitMode;

  private:
    void FreeBand();

    ResizeBandState* m_band = nullptr;
    CQoroSharedBuffer m_inRow;
    CQoroSharedBuffer m_outRows;
    uint32_t m_outRowBytes = 0;
};

// Enlarging (the larger scale from 1 up) through the kernel table of the parametric cubic
// B-spline with stretch 1 and 4 taps; reducing through the cubic resize. Frame mode only.
class CQoroEngineBsplineResize : public CQoroEngineResize {
  public:
    CQoroEngineBsplineResize(int32_t width, int32_t height, double parameter, int32_t fitMode);

    const char* GetName() const override { return "CQoroEngineBsplineResize"; }
    bool IsBandCapable() const override { return false; }
    void FrameExecute(void* in, void* out) override;

  private:
    double m_parameter;
};

// Right-angle turn by a kernel turn code (0 copy, 1 quarter turn counter-clockwise, 2 half, 3
// quarter clockwise, plus 4 with a mirror). Condition 0: codes 1, 3, 5 and 7 exchange width and
// height. Condition 0x20 turns only an image taller than wide, 0x30 only one wider than tall; an
// image that fails the condition is copied. Any other condition keeps the size.
class CQoroEngineRotate : public CQoroEngineFilter {
  public:
    CQoroEngineRotate(int32_t turnCode, int32_t condition);

    const char* GetName() const override { return "CQoroEngineRotate"; }
    void FrameStart(CQoroImageInfo& info) override;
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

    // The code the frame is turned by, settled in FrameStart.
    int32_t GetTurnCode() const { return m_turnCode; }
    int32_t GetCondition() const { return m_condition; }

  private:
    int32_t m_turnCode;
    int32_t m_condition;
};

// A rotated, scaled region around a centre cut into an image of the output size. A region of
// width or height 0 becomes the whole input centred at ((width - 1) / 2, (height - 1) / 2).
class CQoroEngineFreeTrimming : public CQoroEngineFilter {
  public:
    // angle in tenths of a degree; bilinear 0 for the bicubic filter; the background is one
    // 16-bit value a channel in two 32-bit words (null: 0).
    CQoroEngineFreeTrimming(int32_t outWidth, int32_t outHeight, uint32_t regionWidth,
                            uint32_t regionHeight, uint32_t centreX, uint32_t centreY,
                            int16_t angle, int32_t bilinear, const int32_t* background);

    const char* GetName() const override { return "CQoroEngineFreeTrimming"; }
    void FrameStart(CQoroImageInfo& info) override;
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    int16_t m_angle;
    int32_t m_bilinear;
    int32_t m_background[2] = {0, 0};
    uint32_t m_regionWidth;
    uint32_t m_regionHeight;
    uint32_t m_centreX;
    uint32_t m_centreY;
};

// ---- Colour conversions (FrameStart: convert; 402, 403 at execution) ----

class CQoroEngineConvColor1D : public CQoroEngineFilter {
  public:
    CQoroEngineConvColor1D(const Table1D& table, QoroImageType inType, QoroImageType outType);
    ~CQoroEngineConvColor1D() override;

    const char* GetName() const override { return "CQoroEngineConvColor1D"; }
    void FrameStart(CQoroImageInfo& info) override { ConvertFrame(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    ConvColor1DTable* m_state = nullptr;
};

class CQoroEngineConvColorCoef : public CQoroEngineFilter {
  public:
    CQoroEngineConvColorCoef(const ColorCoef& coef, QoroImageType inType, QoroImageType outType);
    ~CQoroEngineConvColorCoef() override;

    const char* GetName() const override { return "CQoroEngineConvColorCoef"; }
    void FrameStart(CQoroImageInfo& info) override { ConvertFrame(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    ConvColor1DTable* m_state = nullptr;
};

// The prepared table is released right after the frame has been converted. A table of three
// values a point cannot feed four output channels: such an output type raises 148.
class CQoroEngineConvColor3D : public CQoroEngineFilter {
  public:
    CQoroEngineConvColor3D(const Table3D& table, QoroImageType inType, QoroImageType outType);
    ~CQoroEngineConvColor3D() override;

    const char* GetName() const override { return "CQoroEngineConvColor3D"; }
    void FrameStart(CQoroImageInfo& info) override { SetInput(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

    virtual void SetInput(CQoroImageInfo& info) { ConvertFrame(info); }

  private:
    ConvColor3DState* m_state = nullptr;
};

class CQoroEngineConvColorMtx : public CQoroEngineFilter {
  public:
    CQoroEngineConvColorMtx(const ColorMatrix& matrix, QoroImageType inType, QoroImageType outType);
    ~CQoroEngineConvColorMtx() override;

    const char* GetName() const override { return "CQoroEngineConvColorMtx"; }
    void FrameStart(CQoroImageInfo& info) override { ConvertFrame(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    ConvColorMtxState* m_state = nullptr;
};

// ---- Sharpening, tone, noise and skin (FrameStart: keep) ----

// Luminance unsharp mask in place; nothing without a state. The state is made for 0x120
// whatever the depth of the image it later sharpens.
class CQoroEngineYUsm : public CQoroEngineFilter {
  public:
    // Adopts the state (null: the engine does nothing).
    explicit CQoroEngineYUsm(YUsmState* state) : m_state(state) {}
    ~CQoroEngineYUsm() override;

    const char* GetName() const override { return "CQoroEngineYUsm"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;

  private:
    YUsmState* m_state;
};

// Double unsharp mask in place; nothing without a block.
class CQoroEngineYUsmDouble : public CQoroEngineFilter {
  public:
    explicit CQoroEngineYUsmDouble(YUsmDoubleBlock* block) : m_block(block) {}
    ~CQoroEngineYUsmDouble() override;

    const char* GetName() const override { return "CQoroEngineYUsmDouble"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;

  private:
    YUsmDoubleBlock* m_block;
};

// The four tone engines adopt a kernel tone state and release it in FrameEnd (and with
// themselves).
template <class ToneState>
class CQoroEngineToneFilter : public CQoroEngineFilter {
  public:
    explicit CQoroEngineToneFilter(ToneState* state) : m_state(state) {}
    ~CQoroEngineToneFilter() override;

    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameEnd() override;

  protected:
    ToneState* m_state;
};

class CQoroEngineLumivex : public CQoroEngineToneFilter<LumivexState> {
  public:
    using CQoroEngineToneFilter::CQoroEngineToneFilter;
    const char* GetName() const override { return "CQoroEngineLumivex"; }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }
};

// In place.
class CQoroEngineLumivexLight : public CQoroEngineToneFilter<LumivexState> {
  public:
    using CQoroEngineToneFilter::CQoroEngineToneFilter;
    const char* GetName() const override { return "CQoroEngineLumivexLight"; }
    void FrameExecute(void* in, void* out) override;
};

class CQoroEngineHybridLumivex : public CQoroEngineToneFilter<HybridLumivexState> {
  public:
    using CQoroEngineToneFilter::CQoroEngineToneFilter;
    const char* GetName() const override { return "CQoroEngineHybridLumivex"; }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }
};

// In place, with the light flag (1 leaves the skin weights unrefined).
class CQoroEngineHybridLumivexLight : public CQoroEngineToneFilter<HybridLumivexState> {
  public:
    CQoroEngineHybridLumivexLight(HybridLumivexState* state, uint8_t lightFlag)
        : CQoroEngineToneFilter(state), m_lightFlag(lightFlag) {}
    const char* GetName() const override { return "CQoroEngineHybridLumivexLight"; }
    void FrameExecute(void* in, void* out) override;

    uint8_t GetLightFlag() const { return m_lightFlag; }

  private:
    uint8_t m_lightFlag;
};

extern template class CQoroEngineToneFilter<LumivexState>;
extern template class CQoroEngineToneFilter<HybridLumivexState>;

class CQoroEngineNoiseReduction : public CQoroEngineFilter {
  public:
    CQoroEngineNoiseReduction(int32_t first, int32_t second) : m_first(first), m_second(second) {}

    const char* GetName() const override { return "CQoroEngineNoiseReduction"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    int32_t m_first;
    int32_t m_second;
};

class CQoroEngineDermalis : public CQoroEngineFilter {
  public:
    explicit CQoroEngineDermalis(int32_t parameter) : m_parameter(parameter) {}

    const char* GetName() const override { return "CQoroEngineDermalis"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;
    bool NeedsNewBuffer() const override { return true; }

  private:
    int32_t m_parameter;
};

// The film filters copy their parameter block at construction and free the copy in FrameEnd.
class CQoroEngineFilmAcutrix : public CQoroEngineFilter {
  public:
    static constexpr uint32_t kBlockBytes = 24576;
    explicit CQoroEngineFilmAcutrix(const void* block);

    const char* GetName() const override { return "CQoroEngineFilmAcutrix"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;
    void FrameEnd() override { m_block = {}; }
    bool NeedsNewBuffer() const override { return true; }

  private:
    std::vector<uint8_t> m_block;
};

class CQoroEngineFilmYMixAcutrix : public CQoroEngineFilter {
  public:
    static constexpr uint32_t kBlockBytes = 12288;
    explicit CQoroEngineFilmYMixAcutrix(const void* block);

    const char* GetName() const override { return "CQoroEngineFilmYMixAcutrix"; }
    void FrameStart(CQoroImageInfo& info) override { KeepFrame(info); }
    void FrameExecute(void* in, void* out) override;
    void FrameEnd() override { m_block = {}; }
    bool NeedsNewBuffer() const override { return true; }

  private:
    std::vector<uint8_t> m_block;
};

// ---- Factories: a new engine owned by the caller, or null as stated ----

// The engine for a profile parameter by its data type: 1 1D table, 2 coefficients, 3 3D table,
// 4 matrix (each with the parameter's in and out types), 0x700 tone, 0x701 hybrid tone (light
// flag 0), 0xA00 and 0xA01 film sharpness, 0xC00 double unsharp mask, 0xD00 unsharp mask, 0xE00
// light tone, 0xF00 noise reduction (first and second word of the data), 0x1000 skin smoothing
// (first word). Null for a null or NOP parameter, and for lens (0x800), face (0x900) and every
// other data type.
std::unique_ptr<CQoroEngine> CreateEngineForParam(const CQoroProfileParam* param);
// CreateEngineForParam of the profile's parameter of that name; null when either is null or the
// name is absent.
std::unique_ptr<CQoroEngine> CreateEngineForParamName(const CQoroProfile* profile,
                                                      const char* name);

// Null when width or height is 0.
std::unique_ptr<CQoroEngineResize> CreateResizeEngine(int32_t width, int32_t height,
                                                      int32_t fitMode);
std::unique_ptr<CQoroEngineBsplineResize> CreateBsplineResizeEngine(int32_t width, int32_t height,
                                                                    double parameter,
                                                                    int32_t fitMode);
// The crop itself as output; null when width or height is 0.
std::unique_ptr<CQoroEngineResize> CreateTrimEngine(int32_t x, int32_t y, int32_t width,
                                                    int32_t height);
// The crop scaled to the output size exactly; null when any of the four sizes is 0.
std::unique_ptr<CQoroEngineResize> CreateTrimResizeEngine(int32_t x, int32_t y, int32_t width,
                                                          int32_t height, int32_t outWidth,
                                                          int32_t outHeight);
// A turn without condition; null for code 0.
std::unique_ptr<CQoroEngineRotate> CreateTurnEngine(int32_t turnCode);
// '!' and '1' a quarter turn counter-clockwise, '#' and '3' clockwise; '!' and '#' only for an
// image taller than wide, '1' and '3' only for one wider than tall. Any other character raises
// 401.
std::unique_ptr<CQoroEngineRotate> CreateRotateEngine(char orientation);
// Null when the output width or height is 0.
std::unique_ptr<CQoroEngineFreeTrimming> CreateFreeTrimmingEngine(
    int32_t outWidth, int32_t outHeight, uint32_t regionWidth, uint32_t regionHeight,
    uint32_t centreX, uint32_t centreY, int16_t angle, int32_t bilinear, const int32_t* background);

// Null for null data; the kernel's preparation errors are raised.
std::unique_ptr<CQoroEngineConvColor1D> CreateConvColor1DEngine(const Table1D* table,
                                                                QoroImageType inType,
                                                                QoroImageType outType);
std::unique_ptr<CQoroEngineConvColorCoef> CreateConvColorCoefEngine(const ColorCoef* coef,
                                                                    QoroImageType inType,
                                                                    QoroImageType outType);
std::unique_ptr<CQoroEngineConvColor3D> CreateConvColor3DEngine(const Table3D* table,
                                                                QoroImageType inType,
                                                                QoroImageType outType);
std::unique_ptr<CQoroEngineConvColorMtx> CreateConvColorMtxEngine(const ColorMatrix* matrix,
                                                                  QoroImageType inType,
                                                                  QoroImageType outType);

// The 6,408-byte unsharp-mask record: int32 mask size at 0, int32[64] coefficients at 4, float
// gain at 260, int16[1024] level table at 264, int16[2048] gain table at 2312.
std::unique_ptr<CQoroEngineYUsm> CreateYUsmParamEngine(const void* data);
// The 4,368-byte breakpoint form: int32 mask size at 0, int32[64] coefficients at 4, float gain at
// 260, the level curve's int32 point count at 264 and its (x, y) doubles at 268, the gain curve's
// count at 2316 and points at 2320 (at most 128 points each).
std::unique_ptr<CQoroEngineYUsm> CreateYUsmEngine(const void* curves);
// The 12,816-byte double unsharp-mask record, read as 32-bit words: mask L size and 64
// coefficients, mask ML size and 64 coefficients, M power, the 1024- and 2048-entry M tables,
// H power, the two H tables.
std::unique_ptr<CQoroEngineYUsmDouble> CreateYUsmDoubleEngine(const void* data);
// The 4,160-byte tone record.
std::unique_ptr<CQoroEngineLumivex> CreateLumivexEngine(const void* data);
std::unique_ptr<CQoroEngineLumivexLight> CreateLumivexLightEngine(const void* data);
// The 32,836-byte hybrid tone record; bits 2 and 3 of its first byte choose the engine: 0 tone and
// 1 light tone (on a 4096-entry record assembled from the hybrid one), 2 hybrid tone, 3 hybrid
// light tone, which alone takes the light flag.
std::unique_ptr<CQoroEngine> CreateHybridLumivexEngine(const void* data, uint8_t lightFlag);
std::unique_ptr<CQoroEngineNoiseReduction> CreateNoiseReductionEngine(int32_t first,
                                                                      int32_t second);
std::unique_ptr<CQoroEngineDermalis> CreateDermalisEngine(int32_t parameter);
// The 24,576- and 12,288-byte film sharpness blocks, copied.
std::unique_ptr<CQoroEngineFilmAcutrix> CreateFilmAcutrixEngine(const void* data);
std::unique_ptr<CQoroEngineFilmYMixAcutrix> CreateFilmYMixAcutrixEngine(const void* data);

}  // namespace qoro
