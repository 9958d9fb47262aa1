// The library's one state for the whole process, its load and unload, and the status rule of
// the public exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "qoroexport/lumaforge.h"
#include "setupflow/setupflow.h"

namespace setupflow {

// The profile data exported from the profile handle after a set-up, one node per kind, owned
// here and handed to the rendering as a linked list.
class ProfileList {
  public:
    void Clear() {
        m_nodes.clear();
        m_data.clear();
    }
    // Throws std::bad_alloc.
    void Append(int32_t kind, std::vector<uint8_t> data);
    const ZyQORO_PrfBlock* Head() const { return m_nodes.empty() ? nullptr : &m_nodes.front(); }
    size_t Size() const { return m_nodes.size(); }

  private:
    std::vector<std::vector<uint8_t>> m_data;
    std::vector<ZyQORO_PrfBlock> m_nodes;
};

enum class UndoKind : uint8_t { None = 0, Automatic = 1, Manual = 2, Deletion = 3 };

constexpr int kRedEyeRecords = 50;

struct IsplState {
    int32_t bindError = 0;
    int32_t status = 0;
    bool initialised = false;
    bool setupDone = false;
    ZyQORO_H_SUP* setupHandle = nullptr;
    ZyQORO_H_PRF* profileHandle = nullptr;
    // An automatic set-up has filled the profile handle: the engine's camera and scanner
    // controllers refuse to write their set-up profile into one that holds parameters already,
    // so the next automatic set-up starts from a new handle.
    bool profilesFilled = false;
    ProfileList profileList;
    void* redEye = nullptr;  // the red-eye object (red_eye_provider.h)
    UndoKind undoKind = UndoKind::None;
    int32_t undoCount = 0;
    ZyQORO_ImagePrm imagePrm{};
    ZyQORO_UserPrm userPrm{};
    ZyQORO_OutputPrm outputPrm{};
    std::string paramFolder;  // the library's own folder followed by "Param"
    IsplRedEyeRecord redEyeRecords[kRedEyeRecords]{};
    // The picture as it was before the red-eye changes (raw RGB), and the packed DIB that the
    // red-eye front end last wrote back: a rebuild from the correction list given that DIB again
    // starts from the base, so no correction is applied twice.
    std::vector<uint8_t> redEyeBase;
    std::vector<uint8_t> redEyeWritten;
};

IsplState& State();

// Load: clears the state, takes the parameter folder beside the library file and binds the
// engine library (by name or path); a failed binding is kept as bindError.
void ProcessAttach(const std::filesystem::path& ownFile, const std::string& engine = "Lumaforge");
// Unload: frees the engine library.
void ProcessDetach();

// The public exports' last step: a status of 1 is stored and returned as 1011.
int PublicStatus();
// Stores a non-zero result in the status word and returns the public status.
int StorePublic(int result);

// The image convention shared by every export: width and height of the DIB header.
struct DibSize {
    int32_t width;
    int32_t height;
};
DibSize DibSizeOf(const void* dib);
// Its byte size, header and padded rows (0 for a size the engine refuses anyway).
size_t DibBytes(DibSize size);

// A wide file name (UTF-32 here) as UTF-8, of any length; a value that is no code point becomes
// U+FFFD. Null gives "".
std::string NarrowPath(const wchar_t* wide);
bool IsEmpty(const char* s);
// The result of run, or 2001 when memory ran out on the way.
template <class Run>
int Guarded(Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return ISPL_E_ALLOC;
    }
}
bool IsEmpty(const wchar_t* s);

}  // namespace setupflow
