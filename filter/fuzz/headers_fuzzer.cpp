// The filter's job over fuzzed page headers and pixel data: whatever a header says (its size and
// its paper), the filter places or refuses the page and never reads or writes outside its buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "rastertodune/filter_job.h"

namespace {

class FuzzSource : public rastertodune::RasterSource {
  public:
    FuzzSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool readHeader(rastertodune::PageHeader& h) override {
        if (m_size - m_at < 16 || m_pages++ == 2) return false;
        auto u16 = [&](size_t o) { return unsigned(m_data[m_at + o]) << 8 | m_data[m_at + o + 1]; };
        h = {};
        h.width = int(u16(0));
        h.height = int(u16(2));
        h.bytesPerLine = u16(4) * 3 + m_data[m_at + 6] % 8;
        h.bitsPerColor = m_data[m_at + 7] % 2 ? 16 : 8;
        h.rgb = m_data[m_at + 8] % 4 != 0;
        h.numCopies = unsigned(m_data[m_at + 9]) << 24 | m_data[m_at + 10];
        h.pageSize[0] = u16(11);  // the chosen paper, in points
        h.pageSize[1] = u16(13);
        m_at += 16;
        return true;
    }
    size_t readPixels(uint8_t* buffer, size_t length) override {
        const size_t n = std::min(length, m_size - m_at);
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return n;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    int m_pages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    FuzzSource source(data, size);
    rastertodune::FilterOptions options;
    if (size > 0) options.resize = int(data[0] % 41) - 20;
    volatile std::sig_atomic_t canceled = 0;
    rastertodune::runJob(source, options, sink, sink, canceled);
    return 0;
}
