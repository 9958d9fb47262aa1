// The affine engine's line makers (nearest neighbour, bilinear, bicubic; no-rotate and rotate
// paths) and the cubic kernel with its coefficient tables. Sample arithmetic is 32-bit with
// 12 fraction bits, wrapping as 32-bit registers do, so that the fast twins agree to the bit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "iFace_CAffineEngine.h"
#include "iFace_CAffineEngine_loops.h"

namespace irisweep {

namespace {

// Turns source rows into finished output lines, copying or blending samples with 12-bit
// fixed-point weights. The separable makers read the per-axis position and index lists, where a
// negative index means background. The blending ones resample source rows horizontally into packed
// intermediate rows, then combine those vertically. The rotate makers share one stepping loop and
// hand it a per-pixel callback. Bicubic work rests on a chain that must be built in order: the
// kernel table from splineA, then, for the separable path, weight tables from that table, the
// position lists, taps, halfTaps and kernelScale. Failures travel through the object's error
// manager, which the helpers test through EngineOp before answering null or false.
constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CAffineEngine.cpp");

// The cast relies on object being the first member of iFace_CAffineEngine, so both share one
// address. Moving that member would break every line maker.
iFace_CAffineEngine* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CAffineEngine*>(object);
}

std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
    return v < low ? low : v > high ? high : v;
}

// Source row r through the source line cache, fetched by the callback when it is not held;
// null after a failure (the callback's error stands, or 5 for a cache without slots).
const std::int32_t* FetchRow(iFace_CAffineEngine* e, EngineOp& op, SourceLineFunc source,
                             void* context, std::uint32_t r) {
    iFace_CLineCache* cache = e->engine.srcCache;
    iFace_CImage* row = iFace_CLineCache_GetLine(cache, r);
    if (row == nullptr) {
        // The slot is reserved under row number r first, because the callback writes its samples
        // straight into that slot.
        row = iFace_CLineCache_ReserveLine(cache, r);
        if (row == nullptr) {
            op.fail(kErrInternal, __LINE__);
            return nullptr;
        }
        source(context, r, row);
        if (op.failed()) return nullptr;
    }
    return iFace_CImage_GetFirst(row);
}

// The output line described and its first sample; null after a failure.
std::int32_t* PrepareLine(iFace_CAffineEngine* e, EngineOp& op, iFace_CImage* line) {
    // Works on a copy, so that cutting the height to 1 for this line leaves the engine's outInfo
    // describing the whole image.
    ImageInfo info = e->engine.outInfo;
    info.height = 1;
    iFace_CImage_SetImageInfo(line, &info);
    if (op.failed()) return nullptr;
    return iFace_CImage_GetFirst(line);
}

// Writes pixels x channels samples from out onward. backColor has four entries, so channels must
// not exceed 4.
void FillBackground(const iFace_CAffineEngine* e, std::int32_t* out, std::uint32_t pixels,
                    std::uint32_t channels) {
    for (std::uint32_t x = 0; x < pixels; ++x)
        for (std::uint32_t c = 0; c < channels; ++c)
            out[x * channels + c] = static_cast<std::int32_t>(e->backColor[c]);
}

using HorizontalPass = void (*)(const iFace_CAffineEngine* e, const std::int32_t* src,
                                std::int32_t* packed);

// The intermediate line of source row r (that row resampled horizontally, packed), made when
// the intermediate cache does not hold it; null after a failure.
const std::int32_t* IntermediateRow(iFace_CAffineEngine* e, EngineOp& op, SourceLineFunc source,
                                    void* context, std::uint32_t r, HorizontalPass pass) {
    // Entries are keyed by source row, not output line. When enlarging, two output lines that both
    // lie between source rows 5 and 6 therefore share the same two resampled rows.
    iFace_CLineCache* cache = e->engine.secondCache;
    iFace_CImage* held = iFace_CLineCache_GetLine(cache, r);
    if (held != nullptr) return iFace_CImage_GetFirst(held);
    iFace_CImage* row = iFace_CLineCache_ReserveLine(cache, r);
    if (row == nullptr) {
        op.fail(kErrInternal, __LINE__);
        return nullptr;
    }
    const std::int32_t* src = FetchRow(e, op, source, context, r);
    if (src == nullptr) return nullptr;
    std::int32_t* packed = iFace_CImage_GetFirst(row);
    pass(e, src, packed);
    return packed;
}

// Blends two neighbouring columns per output column with weights that add up to 4096. Position
// 10240 (2.5) with index 2 gives w0 = 12288 - 10240 = 2048 and w1 = 10240 - 8192 = 2048, so
// samples 10 and 21 yield 15.5, rounded to 16.
void HorizontalBilinear(const iFace_CAffineEngine* e, const std::int32_t* src,
                        std::int32_t* packed) {
    const std::uint32_t C = e->engine.srcInfo.channels;
    const std::int32_t last = static_cast<std::int32_t>(e->engine.srcInfo.width) - 1;
    for (std::uint32_t x = 0; x < e->outWidth; ++x) {
        const std::int32_t xi = e->xIndices[x];
        // Outside columns are skipped without advancing packed, so the row holds inside pixels
        // back to back. The vertical pass is given the same xIndices and must skip the same
        // columns, or everything after the first gap would shift.
        if (xi < 0) continue;
        const std::int32_t p = e->xPositions[x];
        const std::int32_t* p0 = src + std::size_t(xi) * C;
        // At the last column the right neighbour is the column itself. Both weights then fall on
        // one pixel, which keeps its value and avoids a read past the row.
        const std::int32_t* p1 = src + std::size_t(std::min(xi + 1, last)) * C;
        const std::int32_t w0 = (xi + 1) * 4096 - p;
        const std::int32_t w1 = p - xi * 4096;
        for (std::uint32_t c = 0; c < C; ++c)
            *packed++ = AffineRound12(Add32(Mul32(p0[c], w0), Mul32(p1[c], w1)));
    }
}

// Uses the weights prepared in xTable, so CreateEfecientTables must have run for the current
// width, taps and positions. The signature matches HorizontalPass so that IntermediateRow can call
// it.
void HorizontalBicubic(const iFace_CAffineEngine* e, const std::int32_t* src,
                       std::int32_t* packed) {
    AffineBicubicRow(src, e->engine.srcInfo.width, e->engine.srcInfo.channels, e->xIndices,
                     e->xTable, e->outWidth, e->taps, e->halfTaps, packed);
}

// One entry of the kernel table for a tap at distance d (1/4096) from the position.
std::int32_t SplineAt(const iFace_CAffineEngine* e, std::int32_t d, std::int32_t scale,
                      bool stretched) {
    const char* name = stretched ? "iFace_CAffineEngine_CalcSplineIndex_StretchMag"
                                 : "iFace_CAffineEngine_CalcSplineIndex";
    EngineOp op(e->object.errManager, name, kFile);
    // Stretching shrinks the distance before the lookup, which widens the kernel. With 8 taps the
    // scale is 2048, so a tap 1.5 pixels away (6144) reads entry 3072, the kernel's value at 0.75.
    std::int64_t index = stretched ? (std::int64_t{d} * scale) >> 12 : d;
    // Distances beyond the table land on its last entry, which MakeSplineCurve sets to zero, so
    // far taps get no weight.
    index = std::clamp<std::int64_t>(index, 0, kSplineTableSize - 1);
    op.leave(__LINE__);
    return e->splineTable[index];
}

}  // namespace

// ---- the cubic kernel and the coefficient tables ----

EngineResult iFace_CAffineEngine_MakeSplineCurve(iFace_CAffineEngine* engine) {
    // Tabulates the cubic convolution kernel with parameter a = splineA / 4096, one entry per
    // 1/4096 of distance. It must be rebuilt when splineA changes, and before any mask or weight
    // table is made from it.
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_MakeSplineCurve", kFile);
    const std::int32_t a = engine->splineA;
    std::int32_t* table = engine->splineTable;
    for (std::int32_t i = 0; i < 4096; ++i) {
        // Each product is shifted back to 12 fraction bits before the next multiplication, which
        // keeps the powers of t below 4096 and the later products within 32 bits for a small
        // splineA.
        const std::int32_t t = i, t2 = (t * t) >> 12, t3 = (t * t2) >> 12;
        // Distances 0 to 1: (a + 2)t^3 - (a + 3)t^2 + 1, where 8192 and 12288 are 2 and 3 in
        // 1/4096. For splineA = -2048 and t = 2048 this is 768 - 2560 + 4096 = 2304, or 0.5625.
        table[i] = ((t3 * (a + 8192)) >> 12) - ((t2 * (a + 12288)) >> 12) + 4096;
    }
    for (std::int32_t i = 4096; i < 8192; ++i) {
        const std::int32_t t = i - 4096, t2 = (t * t) >> 12, t3 = (t * t2) >> 12;
        // Distances 1 to 2, with t counted from 1: a(t^3 - 2t^2 + t). For splineA = -2048 and t =
        // 2048 this gives -256 + 1024 - 1024 = -256, the negative lobe that sharpens edges.
        table[i] = ((t3 * a) >> 12) - ((t2 * 2 * a) >> 12) + ((t * a) >> 12);
    }
    // The kernel is zero from distance 2 on. The zero tail lets SplineAt look up far taps without
    // a separate test.
    std::fill(table + 8192, table + kSplineTableSize, 0);
    return op.finish(__LINE__);
}

// A smaller scale means a wider kernel: at 2048 the support grows from 2 to 4 pixels on either
// side, enough for 8 taps.
std::int32_t iFace_CAffineEngine_KernelScale(std::uint32_t taps) {
    // 5 to 7 taps stretch the kernel as the resampler's cubic kinds do, not by 4 / taps.
    switch (taps) {
        case 4:
            return 4096;
        case 5:
            return 3457;
        case 6:
            return 2906;
        case 7:
            return 2443;
        case 8:
            return 2048;
        case 16:
            return 1024;
        default:
            // Other counts use 4 / taps, truncated: 10 taps give 1638.4, stored as 1638. The test
            // for zero avoids a division by zero.
            return taps == 0 ? 4096 : static_cast<std::int32_t>(4.0 / taps * 4096.0);
    }
}

EngineResult iFace_CAffineEngine_MakeBicubicMask(iFace_CAffineEngine* engine, std::int32_t p,
                                                 std::uint32_t taps, std::uint32_t halfTaps,
                                                 std::int32_t scale, std::uint32_t size,
                                                 std::int32_t* index, std::int32_t* weight) {
    // Weighs taps consecutive pixels, starting halfTaps before the one containing p. For p =
    // 10240, 4 taps, halfTaps 1 and splineA = -2048, the taps are pixels 1 to 4 at distances 6144,
    // 2048, 2048, 6144, with weights -256, 2304, 2304, -256, which add up to 4096.
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_MakeBicubicMask", kFile);
    const bool stretched = taps != 4;
    const std::int32_t start = (p >> 12) - static_cast<std::int32_t>(halfTaps);
    const std::int32_t last = static_cast<std::int32_t>(size) - 1;
    for (std::uint32_t k = 0; k < taps; ++k) {
        const std::int32_t j = start + static_cast<std::int32_t>(k);
        // Only the index is limited, while the distance below still uses the unlimited j. Taps
        // past an edge thus repeat the border pixel but keep their own weights.
        if (index != nullptr) index[k] = Clamp(j, 0, last);
        const std::int32_t d = std::abs(j * 4096 - p);
        weight[k] = SplineAt(engine, d, scale, stretched);
    }
    // A stretched kernel covers more pixels, so its raw weights add up to more than 4096 and would
    // brighten the image. With 8 taps the sum is near 8192, and a weight of 2304 becomes about
    // 1152. The division truncates, so the new sum can miss 4096 by a few units.
    if (stretched) {
        std::int32_t sum = 0;
        for (std::uint32_t k = 0; k < taps; ++k) sum += weight[k];
        // A zero sum leaves the weights as they are, since there is nothing to divide by.
        if (sum != 0)
            for (std::uint32_t k = 0; k < taps; ++k) weight[k] = weight[k] * 4096 / sum;
    }
    return op.finish(__LINE__);
}

namespace {

// Fills one axis: entry i owns the n weights from table + i * n. No source indices are stored,
// because the users of the table limit rows and columns to the source themselves.
EngineResult MakeBicubicEfecientTables(iFace_CAffineEngine* e, std::uint32_t count,
                                       const std::int32_t* positions, const std::int32_t* indices,
                                       std::uint32_t size, std::int32_t* table) {
    EngineOp op(e->object.errManager, "iFace_CAffineEngine_MakeBicubicEfecientTables", kFile);
    const std::uint32_t n = e->taps;
    for (std::uint32_t i = 0; i < count && !op.failed(); ++i) {
        std::int32_t* w = table + std::size_t(i) * n;
        if (indices[i] < 0) {
            // Outside entries keep their n slots, so that i * n still finds the right weights for
            // later pixels, and are zeroed because a reused buffer can hold values from an earlier
            // run.
            std::fill(w, w + n, 0);
            continue;
        }
        iFace_CAffineEngine_MakeBicubicMask(e, positions[i], n, e->halfTaps, e->kernelScale, size,
                                            nullptr, w);
    }
    return op.finish(__LINE__);
}

}  // namespace

// Needs the position lists, taps, halfTaps, kernelScale and spline table in place, and must run
// again after any of them changes. With an output side of 0 it returns without touching the
// tables.
EngineResult iFace_CAffineEngine_CreateEfecientTables(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_CreateEfecientTables", kFile);
    iFace_CAffineEngine* e = engine;
    if (e->outWidth == 0 || e->outHeight == 0) return op.finish(__LINE__);
    MemManager* mm = e->object.memManager;
    const std::uint64_t xEntries = std::uint64_t{e->outWidth} * e->taps;
    const std::uint64_t yEntries = std::uint64_t{e->outHeight} * e->taps;
    // Buffers grow but do not shrink here: 1000 columns at 4 taps take 4000 entries, 8 taps force
    // a new block of 8000, and going back to 4 reuses it. The old block is freed first because its
    // contents are recomputed in full anyway.
    if (xEntries > e->xTableCapacity) {
        mm->Free(mm, e->xTable);
        e->xTable = static_cast<std::int32_t*>(
            EngineAlloc(mm, xEntries * sizeof(std::int32_t), kFile, __LINE__));
        e->xTableCapacity = static_cast<std::uint32_t>(xEntries);
    }
    if (yEntries > e->yTableCapacity) {
        mm->Free(mm, e->yTable);
        e->yTable = static_cast<std::int32_t*>(
            EngineAlloc(mm, yEntries * sizeof(std::int32_t), kFile, __LINE__));
        e->yTableCapacity = static_cast<std::uint32_t>(yEntries);
    }
    // By now the capacities may already state the new size although an allocation failed.
    // DeleteEfecientTables resets them along with the pointers, so a later call allocates again
    // instead of trusting a null table.
    if (e->xTable == nullptr || e->yTable == nullptr) {
        op.fail(kErrNoMemory, __LINE__);
        op.cleanup();
        iFace_CAffineEngine_DeleteEfecientTables(e);
        return op.leave(__LINE__);
    }
    const ImageInfo& src = e->engine.srcInfo;
    MakeBicubicEfecientTables(e, e->outWidth, e->xPositions, e->xIndices, src.width, e->xTable);
    if (!op.failed())
        MakeBicubicEfecientTables(e, e->outHeight, e->yPositions, e->yIndices, src.height,
                                  e->yTable);
    return op.finish(__LINE__);
}

// Pointers and capacities are cleared together, because CreateEfecientTables decides by capacity
// alone whether it must allocate.
void iFace_CAffineEngine_DeleteEfecientTables(iFace_CAffineEngine* engine) {
    EngineOp op(engine->object.errManager, "iFace_CAffineEngine_DeleteEfecientTables", kFile);
    MemManager* mm = engine->object.memManager;
    mm->Free(mm, engine->xTable);
    mm->Free(mm, engine->yTable);
    engine->xTable = nullptr;
    engine->yTable = nullptr;
    engine->xTableCapacity = 0;
    engine->yTableCapacity = 0;
    op.leave(__LINE__);
}

// ---- no-rotate path ----

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_NearestNeighbor(
    iFace_IObject* engine, SourceLineFunc source, void* context, std::uint32_t y,
    iFace_CImage* line) {
    EngineOp op(engine->errManager,
                "iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_NearestNeighbor", kFile);
    iFace_CAffineEngine* e = Self(engine);
    std::int32_t* out = PrepareLine(e, op, line);
    if (out == nullptr) return op.finish(__LINE__);
    const std::uint32_t C = e->engine.outInfo.channels;
    // One list entry settles the row for the whole line. A negative one fills the line with
    // background and asks the previous stage for nothing. y must be below outHeight.
    const std::int32_t r = e->yIndices[y];
    if (r < 0) {
        FillBackground(e, out, e->outWidth, C);
        return op.finish(__LINE__);
    }
    const std::int32_t* src = FetchRow(e, op, source, context, std::uint32_t(r));
    if (src == nullptr) return op.finish(__LINE__);
    for (std::uint32_t x = 0; x < e->outWidth; ++x, out += C) {
        const std::int32_t xi = e->xIndices[x];
        if (xi < 0) {
            FillBackground(e, out, 1, C);
            continue;
        }
        for (std::uint32_t c = 0; c < C; ++c) out[c] = src[std::size_t(xi) * C + c];
    }
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bilinear(iFace_IObject* engine,
                                                                         SourceLineFunc source,
                                                                         void* context,
                                                                         std::uint32_t y,
                                                                         iFace_CImage* line) {
    // Blends two intermediate rows, so samples are rounded twice, once per axis.
    EngineOp op(engine->errManager, "iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bilinear",
                kFile);
    iFace_CAffineEngine* e = Self(engine);
    std::int32_t* out = PrepareLine(e, op, line);
    if (out == nullptr) return op.finish(__LINE__);
    const std::uint32_t C = e->engine.outInfo.channels;
    const std::int32_t r0 = e->yIndices[y];
    if (r0 < 0) {
        FillBackground(e, out, e->outWidth, C);
        return op.finish(__LINE__);
    }
    const std::int32_t lastRow = static_cast<std::int32_t>(e->engine.srcInfo.height) - 1;
    const std::int32_t* rows[2] = {};
    for (std::int32_t k = 0; k < 2; ++k) {
        // On the last source row both entries are that same row, so the two weights together give
        // its value unchanged.
        rows[k] = IntermediateRow(e, op, source, context, std::uint32_t(std::min(r0 + k, lastRow)),
                                  HorizontalBilinear);
        if (rows[k] == nullptr) return op.finish(__LINE__);
    }
    const std::int32_t fy = e->yPositions[y];
    // The weights add up to 4096: for fy = 13312 (3.25) and r0 = 3 they are 16384 - 13312 = 3072
    // and 13312 - 12288 = 1024.
    const std::int32_t weights[2] = {(r0 + 1) * 4096 - fy, fy - r0 * 4096};
    AffineVerticalPass(rows, weights, 2, e->xIndices, e->outWidth, C, e->backColor, out);
    return op.finish(__LINE__);
}

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bicubic(iFace_IObject* engine,
                                                                        SourceLineFunc source,
                                                                        void* context,
                                                                        std::uint32_t y,
                                                                        iFace_CImage* line) {
    EngineOp op(engine->errManager, "iFace_CAffineEngine_IEngine_Impl_MakeLine_NoRotate_Bicubic",
                kFile);
    iFace_CAffineEngine* e = Self(engine);
    std::int32_t* out = PrepareLine(e, op, line);
    if (out == nullptr) return op.finish(__LINE__);
    const std::uint32_t C = e->engine.outInfo.channels;
    const std::int32_t r0 = e->yIndices[y];
    if (r0 < 0) {
        FillBackground(e, out, e->outWidth, C);
        return op.finish(__LINE__);
    }
    const std::int32_t lastRow = static_cast<std::int32_t>(e->engine.srcInfo.height) - 1;
    const std::uint32_t n = e->taps;
    // Sixteen slots match the largest tap count SetInterpolation accepts; raising that limit means
    // enlarging this array too.
    const std::int32_t* rows[16] = {};
    for (std::uint32_t j = 0; j < n; ++j) {
        // The offset r0 - halfTaps + j must match the one in MakeBicubicMask, so that row j meets
        // weight j of yTable. At r0 = 0 with 4 taps and halfTaps 1, rows -1, 0, 1, 2 become 0, 0,
        // 1, 2.
        const std::int32_t r = Clamp(r0 - std::int32_t(e->halfTaps) + std::int32_t(j), 0, lastRow);
        // Earlier pointers in rows stay in use until the vertical pass, so the intermediate cache
        // must be able to hold all n rows at once.
        rows[j] = IntermediateRow(e, op, source, context, std::uint32_t(r), HorizontalBicubic);
        if (rows[j] == nullptr) return op.finish(__LINE__);
    }
    AffineVerticalPass(rows, e->yTable + std::size_t(y) * n, n, e->xIndices, e->outWidth, C,
                       e->backColor, out);
    return op.finish(__LINE__);
}

// ---- rotate path ----

namespace {

// Steps the fixed-point source position along output line y and hands every inside pixel to
// `pixel` (sx, sy, its C output samples, whether the row changed since the last inside pixel);
// outside pixels get the background. pixel answers false after a failure.
template <class Pixel>
EngineResult RotateLine(iFace_IObject* engine, const char* name, std::uint32_t y,
                        iFace_CImage* line, Pixel&& pixel) {
    EngineOp op(engine->errManager, name, kFile);
    iFace_CAffineEngine* e = Self(engine);
    std::int32_t* out = PrepareLine(e, op, line);
    if (out == nullptr) return op.finish(__LINE__);
    std::int32_t startX = 0, startY = 0, stepX = 0, stepY = 0;
    iFace_CAffineEngine_CalcSrcPixelInterval(e, y, &startX, &startY, &stepX, &stepY);
    const std::uint32_t C = e->engine.outInfo.channels;
    // The limits are exclusive: at width 640 the bound is 2621440, and position 2621439 still
    // belongs to column 639.
    const std::int64_t width = std::int64_t{e->engine.srcInfo.width} * 4096;
    const std::int64_t height = std::int64_t{e->engine.srcInfo.height} * 4096;
    // Carried in 64 bits, so that a long line of large steps cannot wrap back inside.
    std::int64_t sx = startX, sy = startY;
    // No source row is -1, so the first inside pixel is reported as a new row and the callback
    // loads its pointers before using them.
    std::int32_t rememberedRow = -1;
    for (std::uint32_t x = 0; x < e->outWidth; ++x, out += C, sx += stepX, sy += stepY) {
        if (sx < 0 || sx >= width || sy < 0 || sy >= height) {
            FillBackground(e, out, 1, C);
            continue;
        }
        const std::int32_t row = static_cast<std::int32_t>(sy >> 12);
        // Narrowing to 32 bits keeps the value because the position was just found inside, and
        // source sides stay below kAffineSideLimit.
        if (!pixel(op, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), out,
                   row != rememberedRow))
            return op.finish(__LINE__);
        // Outside pixels do not change the remembered row, so a line that leaves the source and
        // comes back on the same row goes on with the pointers it has.
        rememberedRow = row;
    }
    return op.finish(__LINE__);
}

}  // namespace

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_NearestNeighbor(iFace_IObject* engine,
                                                                              SourceLineFunc source,
                                                                              void* context,
                                                                              std::uint32_t y,
                                                                              iFace_CImage* line) {
    iFace_CAffineEngine* e = Self(engine);
    const std::uint32_t C = e->engine.outInfo.channels;
    // Lives outside the callback so that consecutive pixels on one source row share a single
    // fetch.
    const std::int32_t* src = nullptr;
    return RotateLine(
        engine, "iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_NearestNeighbor", y, line,
        [&](EngineOp& op, std::int32_t sx, std::int32_t sy, std::int32_t* out, bool newRow) {
            if (newRow) {
                src = FetchRow(e, op, source, context, std::uint32_t(sy >> 12));
                if (src == nullptr) return false;
            }
            // The shift picks the pixel that contains the position, without rounding to the next:
            // 10240 (2.5) reads column 2.
            const std::int32_t* p = src + std::size_t(sx >> 12) * C;
            for (std::uint32_t c = 0; c < C; ++c) out[c] = p[c];
            return true;
        });
}

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bilinear(iFace_IObject* engine,
                                                                       SourceLineFunc source,
                                                                       void* context,
                                                                       std::uint32_t y,
                                                                       iFace_CImage* line) {
    iFace_CAffineEngine* e = Self(engine);
    const std::uint32_t C = e->engine.outInfo.channels;
    const std::int32_t lastColumn = std::int32_t(e->engine.srcInfo.width) - 1;
    const std::int32_t lastRow = std::int32_t(e->engine.srcInfo.height) - 1;
    const std::int32_t* rows[2] = {};
    return RotateLine(
        engine, "iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bilinear", y, line,
        [&](EngineOp& op, std::int32_t sx, std::int32_t sy, std::int32_t* out, bool newRow) {
            const std::int32_t y0 = sy >> 12;
            // The row pair depends on y0 alone, but the vertical weights change with sy inside a
            // row and are worked out for each inside pixel below. Both rows must stay cached while
            // the pair is in use.
            if (newRow) {
                rows[0] = FetchRow(e, op, source, context, std::uint32_t(y0));
                if (rows[0] == nullptr) return false;
                rows[1] =
                    FetchRow(e, op, source, context, std::uint32_t(std::min(y0 + 1, lastRow)));
                if (rows[1] == nullptr) return false;
            }
            const std::int32_t x0 = sx >> 12;
            const std::int32_t x1 = std::min(x0 + 1, lastColumn);
            AffineBilinearPixel(rows[0] + std::size_t(x0) * C, rows[0] + std::size_t(x1) * C,
                                rows[1] + std::size_t(x0) * C, rows[1] + std::size_t(x1) * C,
                                (x0 + 1) * 4096 - sx, sx - x0 * 4096, (y0 + 1) * 4096 - sy,
                                sy - y0 * 4096, C, out);
            return true;
        });
}

EngineResult iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bicubic(iFace_IObject* engine,
                                                                      SourceLineFunc source,
                                                                      void* context,
                                                                      std::uint32_t y,
                                                                      iFace_CImage* line) {
    iFace_CAffineEngine* e = Self(engine);
    const std::uint32_t C = e->engine.outInfo.channels;
    const std::uint32_t n = e->taps;
    const ImageInfo& src = e->engine.srcInfo;
    const std::int32_t* rows[16] = {};
    std::int32_t columns[16], rowIndex[16], wx[16], wy[16];
    return RotateLine(
        engine, "iFace_CAffineEngine_IEngine_Impl_MakeLine_Rotate_Bicubic", y, line,
        [&](EngineOp& op, std::int32_t sx, std::int32_t sy, std::int32_t* out, bool newRow) {
            // Both masks are made per pixel, since sx and sy can move at each step and no table
            // could be prepared per column or row as on the separable path.
            iFace_CAffineEngine_MakeBicubicMask(e, sx, n, e->halfTaps, e->kernelScale, src.width,
                                                columns, wx);
            iFace_CAffineEngine_MakeBicubicMask(e, sy, n, e->halfTaps, e->kernelScale, src.height,
                                                rowIndex, wy);
            if (op.failed()) return false;
            // rowIndex follows from sy >> 12, so the row pointers stay right until the row
            // changes, even though wy does not.
            if (newRow) {
                for (std::uint32_t j = 0; j < n; ++j) {
                    rows[j] = FetchRow(e, op, source, context, std::uint32_t(rowIndex[j]));
                    if (rows[j] == nullptr) return false;
                }
            }
            for (std::uint32_t c = 0; c < C; ++c) {
                std::int32_t total = 0;
                for (std::uint32_t j = 0; j < n; ++j) {
                    // Zero weights add nothing, so skipping them saves multiplications without
                    // changing the result.
                    if (wy[j] == 0) continue;
                    std::int32_t s = 0;
                    for (std::uint32_t k = 0; k < n; ++k)
                        if (wx[k] != 0)
                            s = Add32(s, Mul32(rows[j][std::size_t(columns[k]) * C + c], wx[k]));
                    // The row sum is rounded back to sample scale before the vertical weight is
                    // applied; two 12-bit weights in a row would otherwise overflow 32 bits much
                    // sooner. With all samples 100 and weights adding up to 4096, s is 409600,
                    // rounds to 100, and total ends at 409600 again.
                    total = Add32(total, Mul32(wy[j], AffineRound12(s)));
                }
                out[c] = AffineRound12(total);
            }
            return true;
        });
}

}  // namespace irisweep
