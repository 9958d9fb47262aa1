/*
 * Owns a chain of engines, a reader and the steps added after it, and runs it once over an image.
 * When every engine can work in bands, the chain is linked and driven from its first engine;
 * otherwise whole frames pass through two work buffers, a holding the current image and b
 * receiving the next. In frame mode one image description goes through the start calls in chain
 * order, so each engine sees what the one before it wrote.
 */
#include "qoroconv/qoro_converter.h"

#include <algorithm>
#include <vector>

#include "qel/clock/clock.h"
#include "qoroconv/qoro_engines.h"
#include "qoroconv/qoro_raw_ptr_writer.h"
#include "qorofile/qoro_shared_buffer.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

using Chain = std::vector<CQoroEngine*>;

double SecondsSince(uint64_t start) {
    return double(qel::Clock::now() - start) / 1000.0;
}

// Needs a chain that is not empty, since the first engine is called directly. The links must be
// set before the start call.
void RunBands(const Chain& chain, CQoroImageInfo& info, CQoroLog& log) {
    for (size_t i = 1; i < chain.size(); ++i) chain[i - 1]->SetNext(chain[i]);
    const uint64_t start = qel::Clock::now();
    log.Write("[BandStart]\n");
    chain[0]->StartBandChain(info, &log);
    log.Write("[BandExecute]\nNo print...\n");
    chain[0]->ExecuteBandChain(&log);
    log.Write("[BandEnd]\n");
    chain[0]->EndBandChain(&log);
    log.Printf("\nTotal       : %2.3f\n", SecondsSince(start));
}

// The reader and a first filter that reduces the image stream into a work buffer when both can.
bool WantsPrePass(const Chain& chain) {
    // FrameStart settles the output sizes, so this is asked only after the start loop. Equal sizes
    // give no pre-pass.
    return chain.size() > 2 && chain[1]->GetOutputSize() < chain[0]->GetOutputSize() &&
           chain[0]->IsBandCapable() && chain[1]->IsBandCapable();
}

void RunFrames(const Chain& chain, CQoroImageInfo& info, CQoroLog& log) {
    const uint64_t start = qel::Clock::now();
    for (CQoroEngine* engine : chain) engine->TimedFrameStart(info, &log);

    // Buffer 0 is A, buffer 1 is B; "current" holds the image the next in-place step works on.
    uint32_t size[2] = {0, 0};
    int current = 0;
    size_t first = 0;
    const bool prePass = WantsPrePass(chain);
    bool prePassIntoB = false;
    if (prePass) {
        if (chain[1]->NeedsNewBuffer()) {
            size[1] = chain[1]->GetOutputSize();
            current = 1;
            prePassIntoB = true;
        } else {
            size[0] = chain[1]->GetOutputSize();
        }
        first = 2;
    }
    // Replays the buffer changes of the execution loop to find the largest image each buffer
    // holds. With output sizes 100, 30 and 30, only the last two steps needing a new buffer, the
    // buffers take 100 and 30 bytes; after a pre-pass, 30 and 30.
    for (size_t i = first; i < chain.size(); ++i) {
        const uint32_t bytes = chain[i]->GetOutputSize();
        if (chain[i]->NeedsNewBuffer()) current = 1 - current;
        size[current] = std::max(size[current], bytes);
    }
    if (size[0] == 0 && size[1] == 0) QORO_THROW(kQoroErrNoWorkBuffer);

    // Dropped on every way out, an engine's exception included.
    CQoroSharedBuffer a(size[0]);
    CQoroSharedBuffer b(size[1]);

    if (prePass) {
        CQoroRawPtrWriterFast writer(prePassIntoB ? b.GetData() : a.GetData());
        // The writer lives only in this block, so the filter must not keep a link to it. Declared
        // after the writer, the guard clears the link first, also when the run throws.
        struct Unlink {
            CQoroEngine* filter;
            ~Unlink() { filter->SetNext(nullptr); }
        } unlink{chain[1]};
        RunBands({chain[0], chain[1], &writer}, info, log);
        if (prePassIntoB) a.Swap(b);
    }
    for (size_t i = first; i < chain.size(); ++i) {
        chain[i]->TimedFrameExecute(a.GetData(), b.GetData(), &log);
        if (chain[i]->NeedsNewBuffer()) a.Swap(b);
    }
    a.Release();
    b.Release();

    for (CQoroEngine* engine : chain) engine->TimedFrameEnd(&log);
    log.Printf("\nTotal : %2.3f\n", SecondsSince(start));
}

}  // namespace

struct CQoroConverter::Record {
    CQoroLog log;
    Chain chain;
    bool hasReader = false;
    bool converted = false;
};

CQoroConverter::CQoroConverter() : m_record(new Record) {}

CQoroConverter::~CQoroConverter() {
    for (auto it = m_record->chain.rbegin(); it != m_record->chain.rend(); ++it) delete *it;
}

// Takes ownership at once: a rejected engine is deleted before the throw, so the caller must not
// touch it again. A chain that is not empty thus begins with its only reader.
void CQoroConverter::AddEngine(CQoroEngine* engine) {
    if (!engine) return;
    const bool reader = (engine->GetKind() & kQoroEngineReader) != 0;
    if (m_record->chain.empty() && !reader) {
        delete engine;
        QORO_THROW(kQoroErrFirstNotReader);
    }
    if (reader && m_record->hasReader) {
        delete engine;
        QORO_THROW(kQoroErrSecondReader);
    }
    try {
        m_record->chain.push_back(engine);
    } catch (...) {
        delete engine;
        throw;
    }
    if (reader) m_record->hasReader = true;
}

void CQoroConverter::AddProfile(const CQoroProfile* profile) {
    if (!profile) return;
    const int32_t count = profile->GetCount();
    for (int32_t i = 0; i < count; ++i)
        if (const CQoroProfileParam* param = profile->GetAt(i))
            AddEngine(CreateEngineForParam(param));
}

void CQoroConverter::Convert() {
    CQoroImageInfo info;
    Convert(info);
}

void CQoroConverter::Convert(CQoroImageInfo& info) {
    Record& r = *m_record;
    if (r.converted) QORO_THROW(kQoroErrConverterRunTwice);
    // Set before the run, so neither a failed run nor one with an empty chain can be repeated.
    // Some engines give up their prepared state during a run and could not serve a second.
    r.converted = true;
    if (r.chain.empty()) return;
    const bool allBands = std::all_of(r.chain.begin(), r.chain.end(),
                                      [](const CQoroEngine* e) { return e->IsBandCapable(); });
    if (allBands)
        RunBands(r.chain, info, r.log);
    else
        RunFrames(r.chain, info, r.log);
}

CQoroLog* CQoroConverter::GetLog() {
    return &m_record->log;
}

int32_t CQoroConverter::GetEngineCount() const {
    return int32_t(m_record->chain.size());
}

const CQoroEngine* CQoroConverter::GetEngineAt(int32_t index) const {
    if (index < 0 || index >= GetEngineCount()) return nullptr;
    return m_record->chain[size_t(index)];
}

}  // namespace qoro
