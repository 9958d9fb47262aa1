// The red-eye exports: the caller's DIB as 8-bit RGB through the red-eye object, the result
// written back, the active corrections reported in the library's own records.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "engine.h"
#include "red_eye_provider.h"
#include "state.h"

namespace setupflow {

namespace {

// What an export does with the red-eye object.
enum class RedEyeOp { Automatic, Manual, Deletion, Undo, Report };

// Borrows the caller's rectangles without copying them, so they must stay valid until the run
// returns.
struct OpArgs {
    RedEyeOp op;
    const IsplRedEyeEntry* entry = nullptr;    // Manual
    std::span<const IsplRedEyeEntry> entries;  // Deletion
};

// The object's failure as a result code: its low four bits 3, else its stage bits.
int mapRedEyeResult(int code) {
    if (code == 0) return 0;
    // Tested before the stage bits and wins over them: 0x2003 gives ISPL_E_RED_EYE_3, while 0x2001
    // gives ISPL_E_RED_EYE_DETECT.
    if ((code & 0xF) == 3) return ISPL_E_RED_EYE_3;
    switch (code & 0xF000) {
        case 0x1000:
            return ISPL_E_RED_EYE_IMAGE;
        case 0x2000:
            return ISPL_E_RED_EYE_DETECT;
        case 0x3000:
            return ISPL_E_RED_EYE_CONVERT;
        case 0x4000:
            return ISPL_E_RED_EYE_CORRECT;
        default:
            return ISPL_E_RED_EYE_OTHER;
    }
}

// Touching edges count as inside: with r.x 10 and r.width 20, a box at 15 of width 15 ends at 30
// and passes, while width 16 ends at 31 and fails. The sums are 64-bit so that large caller values
// cannot overflow.
bool boxInside(const int32_t box[4], const IsplRedEyeEntry& r) {
    return box[0] >= r.x && box[1] >= r.y && int64_t{box[0]} + box[2] <= int64_t{r.x} + r.width &&
           int64_t{box[1]} + box[3] <= int64_t{r.y} + r.height;
}

// A node is covered when one rectangle holds every eye box it has (kinds play no part); a node
// without eyes is covered by the first rectangle.
bool covered(const RedEyeFace& face, std::span<const IsplRedEyeEntry> entries) {
    // An eye is present when either coordinate is non-zero, so a point on the image's left or top
    // edge still counts.
    const bool left = face.leftX != 0 || face.leftY != 0;
    const bool right = face.rightX != 0 || face.rightY != 0;
    if (!left && !right) return !entries.empty();
    // Both eyes must lie in the same rectangle: two rectangles holding one eye each do not cover
    // the face.
    return std::any_of(entries.begin(), entries.end(), [&](const IsplRedEyeEntry& r) {
        return (!left || boxInside(face.leftBox, r)) && (!right || boxInside(face.rightBox, r));
    });
}

// The record keeps each eye's point next to its box, while RedEyeFace puts both points first, so
// the fields are reordered and cannot be copied as one block.
IsplRedEyeRecord recordOf(const RedEyeFace& f) {
    return {f.leftX,  f.leftY,  f.leftBox[0],  f.leftBox[1],  f.leftBox[2],  f.leftBox[3],
            f.rightX, f.rightY, f.rightBox[0], f.rightBox[1], f.rightBox[2], f.rightBox[3]};
}

// Carries one export call from reading the image to filling the result. Its buffers last for that
// call; the base image, the last written image, the undo count and the records live in IsplState
// and link one call to the next.
class RedEyeRun {
  public:
    RedEyeRun(IsplState& s, const RedEyeProvider& p) : m_s(s), m_p(p) {}

    // Steps 2 to 6 of the shared frame.
    int Run(void* image, const OpArgs& args, IsplRedEyeResult* out) {
        // Must come first, because ReadSource takes the size from the image itself.
        if (!image) return ZYQORO_E_NULL;
        if (const int r = ReadSource(image, args.op)) return r;
        // The output buffer has the source's byte count, since every operation writes an image of
        // the same size and format.
        m_work.assign(m_source.size(), 0);
        const RedEyeImage source{m_sourcePixels, m_size.width, m_size.height, kRedEyeRgb};
        if (const int r = mapRedEyeResult(Operate(source, args))) return r;
        // The order matters: undo state and result are updated only after the caller's image has
        // been replaced, so a failure up to here leaves both as they were.
        if (const int r = WriteBack(image)) return r;
        UpdateUndo(args.op);
        if (out) Fill(args.op, out);
        return 0;
    }

  private:
    // The caller's image as raw RGB; the base instead when a rebuild is given the image that the
    // front end wrote last (its corrections are in the list already).
    int ReadSource(void* image, RedEyeOp op) {
        const EngineTable& e = Engine();
        m_size = DibSizeOf(image);
        const size_t dibBytes = DibBytes(m_size);
        const ZyQORO_Size size{static_cast<uint32_t>(m_size.width),
                               static_cast<uint32_t>(m_size.height)};
        ZyQORO_H_IMG* raw = nullptr;
        if (const int r = e.dibToRaw(image, &size, &raw)) return r;
        int32_t n = 0;
        int r = e.imageDataSize(raw, &n);
        // A negative size is taken as 0, because the cast to size_t would turn it into a huge
        // allocation.
        if (r == 0) {
            m_source.assign(static_cast<size_t>(std::max(n, 0)), 0);
            r = e.imageExport(raw, m_source.data());
        }
        // Released before r is looked at, so a failed size query or export does not leak the raw
        // image.
        e.imageDelete(&raw);
        if (r) return r;
        // The sizes are compared first, so memcmp reads equal lengths on both sides. One changed
        // byte in the caller's DIB makes it a new image, which then becomes the base.
        const bool lastWritten = dibBytes != 0 && m_s.redEyeWritten.size() == dibBytes &&
                                 std::memcmp(m_s.redEyeWritten.data(), image, dibBytes) == 0 &&
                                 m_s.redEyeBase.size() == m_source.size();
        // Points into m_source or into the state's redEyeBase, so neither vector may be resized
        // until Operate is done. A report keeps the image as given, since it does not rebuild from
        // the list.
        m_sourcePixels = m_source.data();
        if (!lastWritten)
            m_s.redEyeBase = m_source;
        else if (op != RedEyeOp::Report)
            m_sourcePixels = m_s.redEyeBase.data();
        return 0;
    }

    // Returns the object's own code, which Run maps. Whatever the operation, the finished image
    // ends up in m_work.
    int Operate(const RedEyeImage& source, const OpArgs& args) {
        void* object = m_s.redEye;
        int32_t lastRun = 0, nodes = 0;
        m_result = m_work.data();
        switch (args.op) {
            case RedEyeOp::Automatic:
            case RedEyeOp::Manual: {
                // The source may be the uncorrected base, so the active corrections in the list
                // are first applied into this buffer; the new removal then works on top of them.
                // Passing the source directly would lose the earlier corrections from the output.
                std::vector<uint8_t> between(m_source.size(), 0);
                void* head = m_p.getRedEyeCorrectInfoData(object, &lastRun, &nodes);
                if (const int r = m_p.makeRemovalImage(object, &source, head, between.data()))
                    return r;
                const RedEyeImage rebuilt{between.data(), source.width, source.height, kRedEyeRgb};
                if (args.op == RedEyeOp::Automatic)
                    return m_p.removalRedEye(object, &rebuilt, m_work.data());
                const IsplRedEyeEntry& at = *args.entry;
                return m_p.removalRedEyeManual(object, &rebuilt, at.x, at.y, at.width, at.height, 0,
                                               m_work.data());
            }
            case RedEyeOp::Deletion: {
                void* head = m_p.getRedEyeCorrectInfoData(object, &lastRun, &nodes);
                void* node = head;
                // Stops at the end of the list or after the reported node count, whichever comes
                // first.
                for (int32_t i = 0; node && i < nodes; ++i, node = m_p.nodeNext(node)) {
                    uint8_t* active = m_p.nodeActive(node);
                    // The node stays in the list and is only switched off, so the rebuild below
                    // leaves its correction out and Fill skips it.
                    if (*active == 1 && covered(*m_p.nodeFace(node), args.entries)) *active = 0;
                }
                return m_p.makeRemovalImage(object, &source, head, m_work.data());
            }
            case RedEyeOp::Undo:
                // The count is the one UpdateUndo gathered, so the nodes of several manual
                // corrections can be taken back in one step.
                return m_p.cancelRedEyeRemoval(object, &source, m_s.undoCount, m_work.data());
            case RedEyeOp::Report:
                return m_p.removalRedEye(object, &source, m_work.data());
        }
        // Each operation has returned above; this only gives the function a value after the
        // switch.
        return 0;
    }

    // Overwrites the caller's DIB in place and keeps a copy of its bytes, by which the next
    // ReadSource recognises the image.
    int WriteBack(void* image) {
        const EngineTable& e = Engine();
        const ZyQORO_Size size{static_cast<uint32_t>(m_size.width),
                               static_cast<uint32_t>(m_size.height)};
        ZyQORO_H_IMG* dib = nullptr;
        if (const int r = e.rawToDib(m_result, &size, &dib)) return r;
        const int r = e.imageExport(dib, image);
        // Freed before the export's result is checked, so both outcomes release it.
        e.imageDelete(&dib);
        if (r) return r;
        const auto* bytes = static_cast<const uint8_t*>(image);
        // Copied from the caller's buffer after the export, so the later comparison covers the
        // whole DIB and not only its pixels.
        m_s.redEyeWritten.assign(bytes, bytes + DibBytes(m_size));
        return 0;
    }

    int32_t LastRunCount() {
        int32_t lastRun = 0, nodes = 0;
        m_p.getRedEyeCorrectInfoData(m_s.redEye, &lastRun, &nodes);
        return lastRun;
    }

    // An automatic run replaces the count and a manual one adds to it: two manual corrections of
    // one node each, starting from 0, leave 2 for the undo. An undo resets both fields, so it
    // cannot be repeated.
    void UpdateUndo(RedEyeOp op) {
        switch (op) {
            case RedEyeOp::Automatic:
            case RedEyeOp::Report:  // a report is an automatic removal all the same
                m_s.undoKind = UndoKind::Automatic;
                m_s.undoCount = LastRunCount();
                break;
            case RedEyeOp::Manual:
                m_s.undoKind = UndoKind::Manual;
                m_s.undoCount += LastRunCount();
                break;
            case RedEyeOp::Deletion:
                m_s.undoKind = UndoKind::Deletion;
                m_s.undoCount += LastRunCount();
                break;
            case RedEyeOp::Undo:
                m_s.undoKind = UndoKind::None;
                m_s.undoCount = 0;
                break;
        }
    }

    void Fill(RedEyeOp op, IsplRedEyeResult* out) {
        out->count = 0;
        // The records belong to the library state and are zeroed by the next red-eye export, so
        // the caller must copy what it wants to keep.
        out->records = m_s.redEyeRecords;
        int written = 0;
        // A report lists the faces of the last run; the other operations list the corrections
        // still active, including those of earlier calls. Both stop at kRedEyeRecords and drop the
        // rest.
        if (op == RedEyeOp::Report) {
            int32_t faces = 0;
            const RedEyeFace* face = m_p.getRedEyeInfoData(m_s.redEye, &faces);
            for (int32_t i = 0; face && i < faces && written < kRedEyeRecords; ++i)
                m_s.redEyeRecords[written++] = recordOf(face[i]);
        } else {
            int32_t lastRun = 0, nodes = 0;
            void* node = m_p.getRedEyeCorrectInfoData(m_s.redEye, &lastRun, &nodes);
            for (int32_t i = 0; node && i < nodes && written < kRedEyeRecords;
                 ++i, node = m_p.nodeNext(node))
                if (*m_p.nodeActive(node) == 1)
                    m_s.redEyeRecords[written++] = recordOf(*m_p.nodeFace(node));
        }
        out->count = written;
    }

    IsplState& m_s;
    const RedEyeProvider& m_p;
    DibSize m_size{};
    std::vector<uint8_t> m_source, m_work;
    uint8_t* m_sourcePixels = nullptr;
    uint8_t* m_result = nullptr;
};

// Step 1 of the shared frame, then the run; the result is left in the status word.
int redEyeExport(void* image, const OpArgs& args, IsplRedEyeResult* out) {
    IsplState& s = State();
    // Cleared before any check, so a failing call also empties records handed out earlier; the
    // caller's result struct itself is not touched then.
    std::memset(s.redEyeRecords, 0, sizeof s.redEyeRecords);
    s.status = 0;
    const RedEyeProvider* p = InstalledRedEyeProvider();
    int result = 0;
    if (!s.initialised)
        result = ISPL_E_NOT_INITIALISED;
    else if (!s.redEye || !p)
        result = ISPL_E_RED_EYE_OBJECT;
    else
        result = Guarded([&]() -> int { return RedEyeRun(s, *p).Run(image, args, out); });
    return s.status = result;
}

// The checks of a manual rectangle: 0 or 1108.
int checkRedEyeRect(const void* image, const IsplRedEyeEntry& r) {
    State().status = 0;
    const DibSize size = DibSizeOf(image);
    // The far edge may equal the image size: in an image 100 wide, x 90 with width 10 is accepted,
    // and width 11 reaches 101 and is refused.
    const bool outside = r.width < 2 || r.height < 2 || r.x < 0 || r.y < 0 ||
                         r.x > size.width - 1 || r.y > size.height - 1 ||
                         int64_t{r.x} + r.width > size.width ||
                         int64_t{r.y} + r.height > size.height;
    // The error also goes into the status word, where ISPL_RedEyeManual picks it up through
    // PublicStatus.
    return outside ? State().status = ISPL_E_RED_EYE_RECT : 0;
}

}  // namespace
}  // namespace setupflow

using namespace setupflow;

ISPL_API int ISPL_RedEyeAutoRemoval(void* image, IsplRedEyeResult* out) {
    return redEyeExport(image, {RedEyeOp::Automatic, nullptr, {}}, out);
}

ISPL_API int ISPL_RedEyeManualRemoval(void* image, const IsplRedEyeEntry* entry,
                                      IsplRedEyeResult* out) {
    // Checked here because Operate dereferences the entry without a test.
    if (!entry) return State().status = ZYQORO_E_NULL;
    return redEyeExport(image, {RedEyeOp::Manual, entry, {}}, out);
}

ISPL_API int ISPL_RedEyeDeleteRemoval(void* image, int count, const IsplRedEyeEntry* entries,
                                      IsplRedEyeResult* out) {
    // A null list or a count of 0 or less becomes an empty span: no correction is switched off,
    // but the image is still rebuilt and written back.
    const size_t n = entries && count > 0 ? static_cast<size_t>(count) : 0;
    return redEyeExport(image, {RedEyeOp::Deletion, nullptr, {entries, n}}, out);
}

ISPL_API int ISPL_RedEyeUndoRemoval(void* image, IsplRedEyeResult* out) {
    return redEyeExport(image, {RedEyeOp::Undo, nullptr, {}}, out);
}

// Detects and corrects like an automatic removal, but on the image as given and without rebuilding
// earlier corrections first.
ISPL_API int ISPL_RedEyeProc(void* image, IsplRedEyeResult* out) {
    return redEyeExport(image, {RedEyeOp::Report, nullptr, {}}, out);
}

ISPL_API int ISPL_RedEye(void* image, int, int, int, IsplRedEyeResult* out) {
    IsplState& s = State();
    s.status = 0;
    s.undoCount = 0;
    return StorePublic(ISPL_RedEyeAutoRemoval(image, out));
}

ISPL_API int ISPL_RedEyeManual(void* image, int, int, int, int count,
                               const IsplRedEyeEntry* entries, IsplRedEyeResult* out) {
    IsplState& s = State();
    s.status = 0;
    // Starts the count anew for this call, so that the manual corrections below add up and one
    // undo covers them together.
    s.undoCount = 0;
    if (count <= 0) return 0;
    // The rectangle check reads the image size, so a null image has to be refused before the loop.
    if (!image || !entries) return StorePublic(ZYQORO_E_NULL);
    const std::span<const IsplRedEyeEntry> all(entries, static_cast<size_t>(count));
    for (size_t i = 0; i < all.size(); ++i) {
        const IsplRedEyeEntry& entry = all[i];
        if (checkRedEyeRect(image, entry)) break;
        if (entry.kind == 0) {
            // Each correction is written to the image at once, so when a later entry stops the
            // loop the earlier ones stay. Each success also refills out, which finally describes
            // the list after the last one.
            if (ISPL_RedEyeManualRemoval(image, &entry, out)) break;
        } else if (entry.kind == 1) {
            if (i + 1 < all.size()) continue;
            // Only the call's deletion rectangles: those just corrected are not dropped again.
            const int r = Guarded([&]() -> int {
                std::vector<IsplRedEyeEntry> deletions;
                std::copy_if(all.begin(), all.end(), std::back_inserter(deletions),
                             [](const IsplRedEyeEntry& e) { return e.kind == 1; });
                return ISPL_RedEyeDeleteRemoval(image, static_cast<int>(deletions.size()),
                                                deletions.data(), out);
            });
            // Building the list can fail before the deletion export has set a status, so the
            // result is stored here as well.
            if (r) {
                s.status = r;
                break;
            }
        } else {
            s.status = ISPL_E_RED_EYE_KIND;
        }
    }
    return PublicStatus();
}

// Goes back one step only: after a successful undo the kind is None, and a second call returns
// ISPL_E_NO_UNDO.
ISPL_API int ISPL_RedEyeUndo(void* image, int, int, int, IsplRedEyeResult* out) {
    IsplState& s = State();
    s.status = 0;
    if (s.undoKind == UndoKind::None) return s.status = ISPL_E_NO_UNDO;
    // A deletion switched nodes off and added none, so removing the last nodes could not take it
    // back. It is refused, and the pending undo is dropped with it.
    if (s.undoKind == UndoKind::Deletion) {
        s.undoKind = UndoKind::None;
        s.undoCount = 0;
        return s.status = ISPL_E_NO_UNDO;
    }
    return StorePublic(ISPL_RedEyeUndoRemoval(image, out));
}
