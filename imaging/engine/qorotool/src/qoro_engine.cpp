/*
 * Keeps each step's successor and image types in a private state and supplies the timing and chain
 * walking shared by the steps. In band mode control alternates between walkers and virtual
 * functions: StartBandChain logs the name and calls BandStart, whose base version calls
 * StartBandChain on the next step, until a step has no successor. The Timed functions do not
 * follow the links; each runs its own step alone.
 */
#include "qorotool/qoro_engine.h"

#include "qel/clock/clock.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"

namespace qoro {

struct CQoroEngine::State {
    CQoroEngine* next = nullptr;
    QoroImageType inType = kQoroTypeUnknown;
    QoroImageType outType = kQoroTypeUnknown;
};

namespace {

// Dereferences after the null check, so a caller raises 41 before it uses the log.
CQoroLog& CheckedLog(CQoroLog* log) {
    if (!log) QORO_THROW(kQoroErrNullArgument);
    return *log;
}

// Runs one frame operation and logs its time in seconds.
template <class Operation>
void Timed(const char* prefix, const CQoroEngine& engine, CQoroLog* log, Operation&& operation) {
    // Checked before the operation runs, so a null log leaves the step and the image description
    // untouched.
    CQoroLog& out = CheckedLog(log);
    const uint64_t start = qel::Clock::now();
    operation();
    const uint64_t end = qel::Clock::now();
    // Written after the operation has returned, so a step that throws leaves no line in the log.
    out.Write(prefix);
    out.Write(engine.GetName());
    // Divides the clock difference by 1000 to get seconds: a difference of 12345 prints as 12.345.
    out.Printf(" : %2.3f\n", double(end - start) / 1000.0);
}

}  // namespace

CQoroEngine::CQoroEngine() : m_state(new State) {}
CQoroEngine::~CQoroEngine() = default;

bool CQoroEngine::IsBandCapable() const {
    return false;
}
void CQoroEngine::FrameStart(CQoroImageInfo&) {}
void CQoroEngine::FrameEnd() {}
bool CQoroEngine::NeedsNewBuffer() const {
    return false;
}
uint32_t CQoroEngine::GetOutputSize() const {
    return 0;
}

void CQoroEngine::BandStart(CQoroImageInfo& info, CQoroLog* log) {
    // This call carries the chain onward; an override that neither makes it nor calls this base
    // version ends the chain at its own step.
    if (m_state->next) m_state->next->StartBandChain(info, log);
}
void CQoroEngine::BandExecute(CQoroLog* log) {
    if (m_state->next) m_state->next->ExecuteBandChain(log);
}
void CQoroEngine::BandEnd(CQoroLog* log) {
    if (m_state->next) m_state->next->EndBandChain(log);
}
void* CQoroEngine::GetBandBuffer() {
    return nullptr;
}

CQoroEngine* CQoroEngine::GetNext() const {
    return m_state->next;
}
void CQoroEngine::SetNext(CQoroEngine* next) {
    m_state->next = next;
}
QoroImageType CQoroEngine::GetInType() const {
    return m_state->inType;
}
void CQoroEngine::SetInType(QoroImageType type) {
    m_state->inType = type;
}
QoroImageType CQoroEngine::GetOutType() const {
    return m_state->outType;
}
void CQoroEngine::SetOutType(QoroImageType type) {
    m_state->outType = type;
}

void CQoroEngine::TimedFrameStart(CQoroImageInfo& info, CQoroLog* log) {
    Timed("FrameStart::", *this, log, [&] { FrameStart(info); });
}
void CQoroEngine::TimedFrameExecute(void* in, void* out, CQoroLog* log) {
    Timed("FrameExecute::", *this, log, [&] { FrameExecute(in, out); });
}
void CQoroEngine::TimedFrameEnd(CQoroLog* log) {
    Timed("FrameEnd::", *this, log, [&] { FrameEnd(); });
}

void CQoroEngine::StartBandChain(CQoroImageInfo& info, CQoroLog* log) {
    CheckedLog(log).Printf("%s\n", GetName());
    BandStart(info, log);
}
void CQoroEngine::ExecuteBandChain(CQoroLog* log) {
    BandExecute(log);
}
void CQoroEngine::EndBandChain(CQoroLog* log) {
    CheckedLog(log).Printf("%s\n", GetName());
    BandEnd(log);
}
void* CQoroEngine::FindBandBuffer() {
    return GetBandBuffer();
}
void* CQoroEngine::NextBandBuffer() {
    return m_state->next ? m_state->next->FindBandBuffer() : nullptr;
}

void* QoroNew(size_t bytes) {
    return ::operator new(bytes);
}

}  // namespace qoro
