// One processing step of an engine chain, and the protocol the chain runner drives it by.
//
// A chain starts with a reader (it produces the image), normally ends with a writer (it delivers
// the result) and holds filters between. The runner (CQoroConverter) drives a chain in one of two
// ways:
//
// Frame mode, whole images: FrameStart on every step in order (each reads the description of its
// input from the object, records its input and output types and overwrites the object with the
// description of its output), then FrameExecute in order, then FrameEnd on every step. The in
// buffer holds the whole input image; a step whose NeedsNewBuffer is false works in it (a reader
// writes its image there, a writer reads from there), a step whose NeedsNewBuffer is true reads
// it and writes its result into the out buffer. GetOutputSize is the byte size of the image the
// step delivers, which sizes the runner's two work buffers.
//
// Band mode, row by row, when every step IsBandCapable: the steps are linked by SetNext and the
// runner calls StartBandChain, ExecuteBandChain and EndBandChain on the reader. BandStart
// prepares a step's row processing, updates the description like FrameStart and forwards to the
// next step; the step before writes exactly one input row into the buffer FindBandBuffer returns
// for its next step and then calls ExecuteBandChain on it. A filter copies each output row into
// its NextBandBuffer and calls the base BandExecute once per row. The reader drives the chain:
// once per image row it fills NextBandBuffer and calls ExecuteBandChain on its next step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorotool/qoro_image_type.h"

namespace qoro {

class CQoroLog;

// The kinds GetKind answers.
enum QoroEngineKind : int {
    kQoroEngineReader = 1,
    kQoroEngineWriter = 2,
    kQoroEngineFilter = 4,
};

class CQoroEngine {
  public:
    CQoroEngine();
    CQoroEngine(const CQoroEngine&) = delete;
    CQoroEngine& operator=(const CQoroEngine&) = delete;
    virtual ~CQoroEngine();

    virtual int GetKind() const = 0;
    // The class name, which the log shows.
    virtual const char* GetName() const = 0;
    virtual bool IsBandCapable() const;             // false
    virtual void FrameStart(CQoroImageInfo& info);  // nothing
    virtual void FrameExecute(void* in, void* out) = 0;
    virtual void FrameEnd();                 // nothing
    virtual bool NeedsNewBuffer() const;     // false
    virtual uint32_t GetOutputSize() const;  // 0
    // The base versions forward to the next step (nothing when there is none).
    virtual void BandStart(CQoroImageInfo& info, CQoroLog* log);
    virtual void BandExecute(CQoroLog* log);
    virtual void BandEnd(CQoroLog* log);
    // The row buffer the step before must write its next input row into; null in the base.
    virtual void* GetBandBuffer();

    // The following step of a band chain, not owned; null at construction.
    CQoroEngine* GetNext() const;
    void SetNext(CQoroEngine* next);
    // Types of the image received and produced, kQoroTypeUnknown until known.
    QoroImageType GetInType() const;
    void SetInType(QoroImageType type);
    QoroImageType GetOutType() const;
    void SetOutType(QoroImageType type);

    // FrameStart, FrameExecute and FrameEnd timed on the station clock, each appending
    // "<FrameStart|FrameExecute|FrameEnd>::<name> : <seconds, %2.3f>\n"; a null log raises 41.
    void TimedFrameStart(CQoroImageInfo& info, CQoroLog* log);
    void TimedFrameExecute(void* in, void* out, CQoroLog* log);
    void TimedFrameEnd(CQoroLog* log);

    // Band chain walkers. Start and End append "<name>\n" first; Execute logs nothing.
    // A null log raises 41.
    void StartBandChain(CQoroImageInfo& info, CQoroLog* log);
    void ExecuteBandChain(CQoroLog* log);
    void EndBandChain(CQoroLog* log);
    void* FindBandBuffer();
    // FindBandBuffer of the next step, null without one.
    void* NextBandBuffer();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The engine library's allocation for engines, profiles, readers and writers: the global
// allocation operator.
void* QoroNew(size_t bytes);

}  // namespace qoro
