// What the pipeline tests share: an environment pair of fresh managers, a reader and a writer
// that record their calls, and a cropping engine built on the engine interface as a real engine
// class is (line cache, source-line callback).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iFace_CImage.h"
#include "iFace_IEngine.h"
#include "iFace_IReader.h"
#include "iFace_IWriter.h"

namespace irisweep::testing {

// Managers of module 501, as the library's own runs make them; the block list must be empty
// when the test ends.
class PipelineEnv {
  public:
    PipelineEnv() : mm(CreateMemManager(501)), em(CreateErrManager(501)), env{mm, em} {}
    ~PipelineEnv() {
        EXPECT_EQ(mm->blocks, nullptr) << "blocks left on the list";
        DeleteErrManager(em);
        DeleteMemManager(mm);
    }
    PipelineEnv(const PipelineEnv&) = delete;
    PipelineEnv& operator=(const PipelineEnv&) = delete;

    std::uint32_t errorId() const { return em->current != nullptr ? em->current->id : 0; }

    MemManager* mm;
    ErrManager* em;
    EngineEnv env;
};

inline ImageInfo Info(std::uint32_t depth, std::uint32_t width, std::uint32_t height,
                      std::uint32_t channels) {
    return ImageInfo{depth, width, height, channels, 0, 1, 0};
}

// What the recording reader and writer saw, kept by the test.
struct CallRecord {
    std::vector<std::string> calls;  // "open", "read 3", "close", "write", "check", "seek"
    std::vector<std::vector<std::int32_t>> written;  // the samples of every written image
};

// A reader of a synthetic 8-bit picture (sample value = line * 16 + index in the line, cut to
// 8 bits) with FileOpen and FileClose.
struct RecordingReader {
    iFace_IObject object;
    iFace_IReader reader;
    CallRecord* record;
    std::uint32_t failAtLine;  // UINT32_MAX: never
};

// A writer with FileOpen, FileClose, CheckImageInfo, SeekHead and WriteImage.
struct RecordingWriter {
    iFace_IObject object;
    iFace_IWriter writer;
    CallRecord* record;
};

RecordingReader* NewRecordingReader(const EngineEnv* env, const ImageInfo& info,
                                    CallRecord* record);
RecordingWriter* NewRecordingWriter(const EngineEnv* env, CallRecord* record);

// Cuts the window (x, y, width, height) out of its source. It holds `cacheLines` source lines
// and counts the source lines it asked for; failAtLine makes that output line fail with error 5.
struct CropEngine {
    iFace_IObject object;
    iFace_IEngine engine;
    std::uint32_t x, y, width, height;
    std::uint32_t cacheLines;
    std::uint32_t failAtLine;
    std::uint32_t sourceRequests;
    std::uint32_t infoChanges;
};

CropEngine* NewCropEngine(const EngineEnv* env, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height);

inline iFace_IObject* Obj(void* object) {
    return static_cast<iFace_IObject*>(object);
}

// A folder of its own for one test's files, removed with everything in it at the end.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Runs one engine list from a reader to a writer (either may be a file class that opens itself)
// and answers the error id, 0 on success.
std::uint32_t RunList(const EngineEnv* env, iFace_IObject* reader, iFace_IObject* writer);

}  // namespace irisweep::testing
