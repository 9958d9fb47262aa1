// The chain runner: holds the steps of one image operation and runs them once.
//
// The first step added must be a reader and is the only reader (411, 412; the offered engine is
// deleted). Convert runs the chain in band mode when every step streams rows, else in frame mode
// with two work buffers used in turn, each sized to the largest image it must hold. In frame
// mode a reader and a first filter that reduces the image and both stream rows first run as a
// band chain straight into a work buffer, so that a large source image is never held whole.
// Every step is timed on the station clock and the run is logged in memory (GetLog).
//
// Band mode logs "[BandStart]\n", "<name>\n" per step, "[BandExecute]\nNo print...\n",
// "[BandEnd]\n", "<name>\n" per step and "\nTotal       : <s>\n"; frame mode logs
// "FrameStart::<name> : <s>\n" per step, the FrameExecute and FrameEnd lines likewise and
// "\nTotal : <s>\n"; seconds as "%2.3f".
#pragma once

#include <memory>

#include "qorotool/qoro_engine.h"
#include "qorotool/qoro_image_type.h"
#include "qorotool/qoro_log.h"

namespace qoro {

class CQoroProfile;

class CQoroConverter {
  public:
    CQoroConverter();
    CQoroConverter(const CQoroConverter&) = delete;
    CQoroConverter& operator=(const CQoroConverter&) = delete;
    // Deletes the steps from the last to the first, then the log.
    virtual ~CQoroConverter();

    // Takes the engine (null is ignored); see above for 411 and 412.
    void AddEngine(CQoroEngine* engine);
    void AddEngine(std::unique_ptr<CQoroEngine> engine) { AddEngine(engine.release()); }

    // Adds the engine that CreateEngineForParam makes for each parameter of the profile, in
    // profile order; a null profile, a null parameter or a parameter without an engine (NOP,
    // lens and face data) adds nothing.
    void AddProfile(const CQoroProfile* profile);

    // Runs the chain once with a description of its own; a second run raises 421.
    void Convert();
    // Runs the chain once with the caller's fresh description, which afterwards describes the
    // image handed to the last step (after a frame-mode pre-pass: the first filter's output).
    void Convert(CQoroImageInfo& info);

    // Chain builders may write their own lines into it.
    CQoroLog* GetLog();

    // The steps added so far, reader first; null outside. They stay the converter's.
    int32_t GetEngineCount() const;
    const CQoroEngine* GetEngineAt(int32_t index) const;

  private:
    struct Record;
    std::unique_ptr<Record> m_record;
};

}  // namespace qoro
