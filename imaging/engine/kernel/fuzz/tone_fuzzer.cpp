// Drives the tone family and the smoothing operations with fuzzed input: each of the six tone
// creates from a fuzzed parameter record, followed by its execute on a small 10- or 12-bit
// image, and noise reduction and skin smoothing with fuzzed parameters on a 130 x 130 picture.
// Every call must end in a result code, never in a read or write outside its buffers, an
// undefined operation or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/noise_reduction.h"
#include "kernel/ops/tone.h"

namespace {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // Fills a record from the input; the extension count is kept small so that the smoothing
    // planes stay a few kilobytes (a large one is valid, only slow).
    void Record(std::vector<uint8_t>& rec, size_t delayOffset) {
        for (auto& b : rec) b = Byte();
        const int32_t delay = static_cast<int8_t>(Byte());
        std::memcpy(rec.data() + delayOffset, &delay, 4);
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

template <typename Params, typename State, typename Create, typename Execute>
void RunTone(Input& in, Create create, Execute execute) {
    std::vector<uint8_t> rec(sizeof(Params));
    in.Record(rec, offsetof(Params, Delay));
    State* state = nullptr;
    create(reinterpret_cast<const Params*>(rec.data()), &state);
    const uint32_t w = 1 + in.Byte() % 12, h = 1 + in.Byte() % 12;
    static const QoroImageType kWords[] = {0x122, 0x124, 0x222, 0x224, 0x200124, 0x1200222, 0x120};
    const QoroImageType type = kWords[in.Byte() % 7];
    std::vector<uint16_t> src(static_cast<size_t>(w + 1) * h * 3), dst(src.size());
    for (auto& v : src) v = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    execute(src.data(), dst.data(), w, h, type, state, in.Byte());
    void* handle = state;
    DeleteKernelParam(&handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const long live = KernelLiveAllocations();
    switch (in.Byte() % 8) {
        case 0:
            RunTone<LumivexParams, LumivexState>(
                in, CreateLumivex, [](auto* s, auto* d, auto w, auto h, auto t, auto* st, uint8_t) {
                    ExecuteLumivex(s, d, w, h, t, st);
                });
            break;
        case 1:
            RunTone<LumivexParams2, LumivexState>(
                in, CreateLumivex2,
                [](auto* s, auto* d, auto w, auto h, auto t, auto* st, uint8_t) {
                    ExecuteLumivex(s, d, w, h, t, st);
                });
            break;
        case 2:
            RunTone<LumivexParams, LumivexState>(
                in, CreateLumivexLight,
                [](auto* s, auto*, auto w, auto h, auto t, auto* st, uint8_t) {
                    ExecuteLumivexLight(s, w, h, t, st);
                });
            break;
        case 3:
            RunTone<LumivexParams2, LumivexState>(
                in, CreateLumivexLight2,
                [](auto* s, auto*, auto w, auto h, auto t, auto* st, uint8_t) {
                    ExecuteLumivexLight(s, w, h, t, st);
                });
            break;
        case 4:
            RunTone<HybridLumivexParams, HybridLumivexState>(
                in, CreateHybridLumivex,
                [](auto* s, auto* d, auto w, auto h, auto t, auto* st, uint8_t) {
                    ExecuteHybridLumivex(s, d, w, h, t, st);
                });
            break;
        case 5:
            RunTone<HybridLumivexParams, HybridLumivexState>(
                in, CreateHybridLumivexLight,
                [](auto* s, auto*, auto w, auto h, auto t, auto* st, uint8_t flag) {
                    ExecuteHybridLumivexLight(s, w, h, t, st, flag);
                });
            break;
        default: {
            const uint32_t Ae = in.Word(), Scale = in.Word();
            const int32_t flag = static_cast<int32_t>(in.Word());
            std::vector<uint8_t> src(130 * 130 * 3), dst(src.size());
            for (auto& v : src) v = in.Byte();
            if (flag & 0x100)
                ExecuteDermalis(src.data(), dst.data(), 130, 130, flag);
            else
                ExecuteNoiseReduction(src.data(), dst.data(), 130, 130, Ae, Scale);
            break;
        }
    }
    if (KernelLiveAllocations() != live) __builtin_trap();
    return 0;
}
