#include "kernel/loops/conv_color_1d_loops.h"

#include "kernel/loops/conv_rows.h"

namespace {

template <bool DEEP_IN, bool DEEP_OUT>
int Run(const void* src, void* dst, std::uint32_t width, std::uint32_t height, int inBits,
        int alignBytes, const std::uint16_t* const curves[3]) {
    const std::uint32_t lastCode = (1u << inBits) - 1;
    ForEachConvPixel<DEEP_IN, DEEP_OUT>(src, dst, width, height, alignBytes,
                                        [&](const std::uint8_t*& in, std::uint8_t*& out) {
                                            for (int k = 0; k < 3; ++k) {
                                                std::uint32_t code = LoadNextSample<DEEP_IN>(in);
                                                if (code > lastCode) code = lastCode;
                                                StoreNextSample<DEEP_OUT>(out, curves[k][code]);
                                            }
                                        });
    return 0;
}

}  // namespace

int ConvColor1DLoop8To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                        int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<false, false>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop8To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<false, true>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop16To8(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                         int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<true, false>(src, dst, width, height, inBits, alignBytes, curves);
}
int ConvColor1DLoop16To16(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                          int inBits, int alignBytes, const std::uint16_t* const curves[3]) {
    return Run<true, true>(src, dst, width, height, inBits, alignBytes, curves);
}
