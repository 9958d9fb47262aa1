/*
 * Sets up a roll of negative film: it stores each scanned frame, has the tone object analyse it,
 * and turns the results into the parameters of a CQoroProfile. The constructor loads the class and
 * common parameter files; SetImage then fills a frame's slot, SetFrameCount gives the roll size,
 * and GetProfile picks a window of frames, computes their tone results, combines them and adds the
 * frame's local corrections. The combined records, work image, face mask and exposure data stay in
 * per-frame slots. ChangeImage, ReGetProfile and the exposure-condition calls rework a profile
 * from those slots and raise kSetupNotProfiled when the records they build on are absent.
 */
#include "Film/nega_setup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Controller/setup_film_param.h"
#include "Controller/setup_tone_frame.h"
#include "Dsc/param_file.h"
#include "Film/Numeric/film_dumps.h"
#include "Film/film_profile_writers.h"
#include "Film/film_setup_dumps.h"
#include "qel/base/files.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr QoroImageType kRgb12 = 0x124;
constexpr QoroImageType kRgb10 = 0x122;
constexpr int kPixelCopyFailed = 40;
constexpr int kMinSide = 10;
// With sides of 10 to 1000 pixels, the sizes, half sizes and crop values all fit the 16-bit fields
// of NegaFrameImage.
constexpr int kMaxSide = 1000;
constexpr std::size_t kMaxClassName = 259;
// Byte offset of the film record inside FilmStructRecord; the frame code sits at offset 0.
constexpr std::size_t kStructFilmRecordAt = 24580;

// The whole file; a failure raises the file code of the step that failed.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    // The size limit is the largest 64-bit value, so length alone is no reason to fail here. A
    // step that is neither open nor read is reported as a close failure.
    qel::FileReadStep step{};
    auto bytes = qel::readWholeFile(path, std::numeric_limits<std::uint64_t>::max(), &step);
    if (!bytes) {
        ThrowQoroErrorF(step == qel::FileReadStep::open   ? kQoroErrFileOpen
                        : step == qel::FileReadStep::read ? kQoroErrFileRead
                                                          : kQoroErrFileClose,
                        "%s", path.c_str());
    }
    return std::move(*bytes);
}

void ReadFixed(const std::string& path, std::size_t size, std::uint8_t* out) {
    ReadParamFile(path.c_str(), static_cast<std::int32_t>(size), out);
}

// A caller's buffer gets min(its size, the block) bytes.
void CopyOut(const void* block, std::size_t bytes, const CallerBuffer& out) {
    // A null buffer is skipped and a short one gets only the front of the block: the 81-byte
    // feature vector copied to a buffer of size 40 delivers its first 40 bytes. The caller is not
    // told that the data was cut.
    if (!out.buffer) return;
    std::memcpy(out.buffer, block, std::min<std::size_t>(bytes, out.size));
}
void CopyOut(const ExpCondData& data, const CallerBuffer& out) {
    CopyOut(&data, sizeof data, out);
}

// The narrowing loses nothing for values that passed the side check of StoreFilmFrame, since none
// of them exceeds 1000.
std::int16_t FilmFrameValue(int v) {
    return static_cast<std::int16_t>(v);
}

}  // namespace

// Reads four little-endian counts, then the tables, whose file order differs from the order in
// memory. An entry of table 3 is two halves of 424 bytes, each made of 4 + 140 + 280 bytes. The
// file holds the 4-byte heads of both halves entry by entry, then the 140-byte parts half by half,
// then tables 0 to 2 whole, and last the 280-byte parts. False means a negative count or a file
// too short for its counts; bytes after the last part are ignored.
bool NegaAwbParam::Parse(std::span<const std::uint8_t> file) {
    constexpr std::size_t kEntry[4] = {24, 200, 40, 848};
    constexpr std::size_t kHalf1 = 140, kHalf2 = 280, kHalf = 424;
    std::size_t at = 0;
    const auto take32 = [&](std::int32_t* v) {
        // The subtraction cannot wrap, because the position moves only after a check that the
        // bytes are there.
        if (file.size() - at < 4) return false;
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(file[at + i]) << (8 * i);
        *v = static_cast<std::int32_t>(bits);
        at += 4;
        return true;
    };
    const auto takeBytes = [&](std::uint8_t* out, std::size_t n) {
        if (file.size() - at < n) return false;
        // An empty table may have a null data pointer, which memcpy must not be given even for a
        // length of zero.
        if (n != 0) std::memcpy(out, file.data() + at, n);
        at += n;
        return true;
    };
    std::int32_t counts[4] = {};
    for (std::int32_t& c : counts) {
        // A negative count must stop here: the later conversion to size_t would turn it into a
        // huge one.
        if (!take32(&c) || c < 0) return false;
    }
    // Every table must fit in what the file holds, which also bounds the allocations.
    std::size_t need = 0;
    for (int t = 0; t < 4; ++t) {
        const std::size_t n = static_cast<std::size_t>(counts[t]);
        // Dividing the limit, rather than multiplying the count, keeps the test itself from
        // overflowing.
        if (n > (std::numeric_limits<std::size_t>::max() / 2) / kEntry[t]) return false;
        need += n * kEntry[t];
    }
    // This compares with the whole file, its 16 header bytes included, so it is a first bound
    // only. With one entry in each table the need is 24 + 200 + 40 + 848 = 1112 bytes and the file
    // needs 1128; one of 1120 bytes passes here and fails in a later takeBytes.
    if (need > file.size()) return false;
    for (int t = 0; t < 4; ++t) {
        m_table[t].assign(static_cast<std::size_t>(counts[t]) * kEntry[t], 0);
    }
    const std::size_t n3 = static_cast<std::size_t>(counts[3]);
    std::uint8_t* entries = m_table[3].data();
    // For entry 1 the two heads go to bytes 848 and 848 + 424 = 1272 of table 3.
    for (std::size_t e = 0; e < n3; ++e) {
        if (!takeBytes(entries + e * 848, 4) || !takeBytes(entries + e * 848 + kHalf, 4)) {
            return false;
        }
    }
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::size_t e = 0; e < n3; ++e) {
            if (!takeBytes(entries + e * 848 + half * kHalf + 4, kHalf1)) return false;
        }
    }
    for (int t = 0; t < 3; ++t) {
        if (!takeBytes(m_table[t].data(), m_table[t].size())) return false;
    }
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::size_t e = 0; e < n3; ++e) {
            if (!takeBytes(entries + e * 848 + half * kHalf + 4 + kHalf1, kHalf2)) return false;
        }
    }
    // The record only points into the m_table vectors, so it is filled after they have their final
    // size; resizing one later would leave its pointer dangling.
    m_tables = NegaAwbTables{counts[0], m_table[0].data(), counts[1], m_table[1].data(),
                             counts[2], m_table[2].data(), counts[3], m_table[3].data()};
    return true;
}

// Both outputs are zeroed first, so whatever the image's getters do not write reads as zero. The
// code and the film record are placed by byte offset, not through the record's members.
void FillFilmStructRecord(const CSetupImagePrm& image, std::int32_t scan[3],
                          FilmStructRecord* record) {
    std::fill(scan, scan + 3, 0);
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    image.GetScanInfo(scan);
    std::int16_t code = 0;
    image.GetFrameCode(&code);
    auto* bytes = reinterpret_cast<std::uint8_t*>(record);
    ByteStore(bytes).Field(code);
    image.GetFilmRecord(bytes + kStructFilmRecordAt);
}

// Spreads one user condition over the inputs of the separate correction steps. The image may be
// null when only the condition changes; the frame then keeps the scan values it already had.
void BuildFrameCondition(const CSetupCondition& condition, const CSetupImagePrm* image,
                         const std::string& className, NegaFrameCondition* frame, DcmyInput* dcmy,
                         std::int16_t* contrastKey, FaceInput* face, LumivexInput* lumivex) {
    // The scan values are saved before the record is reset, since without an image there is no
    // other source to restore them from.
    std::int32_t scan[3];
    std::copy_n(frame->scan, 3, scan);
    *frame = NegaFrameCondition{};
    if (image) image->GetScanInfo(scan);
    std::copy_n(scan, 3, frame->scan);
    std::uint8_t gradeSwitch = 0;
    std::int16_t grade1 = 0, grade2 = 0;
    condition.GetGradeValues(&gradeSwitch, &grade1, &grade2);
    frame->gradeValue2 = grade2;
    std::int16_t film[9] = {}, adjust[9] = {};
    condition.GetFilmAdjustValues(film);
    condition.GetAdjustValues(adjust);
    // For this class the three film and adjustment fields stay zero. The first six adjustment
    // values still reach the dcmy input below, whatever the class.
    if (className != "Scnrbw") {
        std::copy_n(film, 3, frame->filmAdjust);
        std::copy_n(adjust + 6, 3, frame->adjust);
        std::copy_n(film + 3, 6, frame->filmAdjustRest);
    }
    condition.GetFilmKey(&frame->filmKey);
    std::uint8_t option = 0;
    condition.GetOption1(&option, &frame->option1Value);
    // Only a switch value of exactly 1 counts as on; 2, for example, gives 0. GetExpCondProfile
    // hands its driver the option switches unnormalised instead.
    frame->option1On = option == 1 ? 1 : 0;
    condition.GetOption2(&option, &frame->option2Value);
    frame->option2On = option == 1 ? 1 : 0;
    frame->gradeOn = gradeSwitch == 1 ? 1 : 0;
    frame->gradeValue1 = grade1;

    *dcmy = DcmyInput{};
    // The nine adjustment values are split: 0 to 5 feed the dcmy input, while 6 to 8 went into the
    // frame condition above.
    std::copy_n(adjust, 6, dcmy->adjust);
    condition.GetAdjustExtra(contrastKey);
    // Face and lumivex corrections are both selected by the film key, so it has to be read before
    // this point.
    face->selector = frame->filmKey;
    condition.GetFaceSwitch(&face->enable);
    *lumivex = LumivexInput{};
    lumivex->selector = frame->filmKey;
    condition.GetModeValues(&lumivex->enable, &lumivex->onSwitch, &lumivex->adjustments[0],
                            &lumivex->adjustments[1]);
    condition.GetModeExtra(&lumivex->adjustments[2], &lumivex->adjustments[3]);
}

// Loads the parameter files, checks the window numbers and creates the tone object for the mode. A
// missing or unusable file raises, so a constructed object has its parameters complete. The mode
// is fixed for the object's life as far as the tone object goes, and ChooseCombiner branches on
// the same values.
CNegaSetup::CNegaSetup(const char* classFolder, const char* commonFolder, std::int32_t mode,
                       const char* className)
    : m_mode(mode), m_className(className ? className : "") {
    if (m_className.size() > kMaxClassName) {
        ThrowQoroErrorF(kSetupUnknownClass, "%s", m_className.substr(0, kMaxClassName).c_str());
    }
    // Filling with 0xFF bytes makes the 16-bit group start and end -1, which ChooseCombiner takes
    // as a frame that has not been grouped yet.
    std::memset(static_cast<void*>(m_group), 0xFF, sizeof m_group);
    // Each slot starts with an empty but existing buffer, because StoreFilmFrame looks into it
    // without testing for null.
    for (auto& p : m_pixels) p = std::make_shared<std::vector<std::uint16_t>>();
    // A null folder becomes an empty string first, since building a std::string from a null
    // pointer is undefined; the check after these lines then raises.
    const std::string cls = classFolder ? classFolder : "";
    const std::string common = commonFolder ? commonFolder : "";
    if (!classFolder || !commonFolder) ThrowQoroError(kQoroErrNullArgument);
    // One block holds three parameter sets one after another: the negative reference, the lens
    // reference and the exposure parameters. ToneInputs and GetExpCondProfile find the later sets
    // by adding the same sizes, so the order here must match theirs.
    m_paramArea.assign(kNegaRefParamBytes + kLensRefParamBytes + kNegaAeParamBytes, 0);
    ReadFixed(cls + "/NegaRefParam.dat", kNegaRefParamBytes, m_paramArea.data());
    ReadFixed(common + "/LensRefParam.dat", kLensRefParamBytes,
              m_paramArea.data() + kNegaRefParamBytes);
    std::uint8_t init[6] = {};
    ReadFixed(cls + "/NegaSetupInitPrm.dat", sizeof init, init);
    const std::string awbPath = cls + "/NegaAwbParam.dat";
    if (!m_awb.Parse(ReadWholeFile(awbPath))) {
        ThrowQoroErrorF(kQoroErrFileRead, "%s", awbPath.c_str());
    }
    ReadFixed(cls + "/NegaAeParam.dat", kNegaAeParamBytes,
              m_paramArea.data() + kNegaRefParamBytes + kLensRefParamBytes);
    ByteLoad io(init);
    io.Field(m_initPrm.rangeNumTone);
    io.Field(m_initPrm.rangeNumResembleParts);
    io.Field(m_initPrm.rangeNumResembleAll);
    // The tone window is a full frame count and includes the frame itself, hence 1 to 80. The two
    // values checked next are half widths, hence 0 to 79, where 0 leaves just the frame.
    if (m_initPrm.rangeNumTone == 0 || m_initPrm.rangeNumTone > kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CNegaSetup rangeNumTone=%d",
                        m_initPrm.rangeNumTone);
    }
    if (m_initPrm.rangeNumResembleParts > kLastFilmFrame) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CNegaSetup rangeNumResembleParts=%d",
                        m_initPrm.rangeNumResembleParts);
    }
    if (m_initPrm.rangeNumResembleAll > kLastFilmFrame) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CNegaSetup rangeNumResembleAll=%d",
                        m_initPrm.rangeNumResembleAll);
    }
    CToneProfile* tone = nullptr;
    // Mode 0 profiles a frame from its own analysis, mode 2 from a window of frames, and any other
    // value from the whole roll.
    if (mode == 0) {
        tone = new (std::nothrow) CToneProfileOne();
    } else if (mode == 2) {
        tone = new (std::nothrow) CToneProfilePart(m_initPrm.rangeNumTone);
    } else {
        tone = new (std::nothrow) CToneProfileAll();
    }
    if (!tone) ThrowQoroError(kQoroErrExportAlloc);
    m_tone.reset(tone);
}

CNegaSetup::~CNegaSetup() = default;

// The frame is compared as unsigned, so a negative number fails as well: -1 becomes 4294967295,
// well above 80. The message prints it signed again.
void CNegaSetup::CheckFrame(const char* slot, std::uint32_t frame) const {
    if (frame >= static_cast<std::uint32_t>(kMaxFilmFrames)) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::%s no(%d) >= MAX_FRAME_NUM(%d)", slot,
                        static_cast<int>(frame), kMaxFilmFrames);
    }
}

void CNegaSetup::CheckRollFrame(const char* slot, std::uint32_t frame) const {
    CheckFrame(slot, frame);
    // While the roll size is 0 only the limit of 80 applies. With a size of 24, frame 23 passes
    // and frame 24 raises.
    if (m_max_size != 0 && static_cast<std::int32_t>(frame) >= m_max_size) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::%s m_max_size(%d) <= no(%d)", slot,
                        m_max_size, static_cast<int>(frame));
    }
}

// Copies the caller's pixels into the slot's buffer and describes them in a NegaFrameImage. A size
// outside the limits raises before anything is stored, while an unusable crop is quietly replaced
// by the whole frame. The caller must supply width x height x 3 samples of 16 bits; only the image
// parameters say how many there are.
void StoreFilmFrame(const char* owner, const char* slot, const void* pixels,
                    const CSetupImagePrm& image,
                    std::shared_ptr<std::vector<std::uint16_t>>& buffer, NegaFrameImage* out) {
    std::uint32_t w = 0, h = 0;
    image.GetImageSize(&w, &h);
    if (w < kMinSide || w > kMaxSide || h < kMinSide || h > kMaxSide) {
        ThrowQoroErrorF(kSetupBadArgument, "%s::%s GetImageSize w(%d), h(%d)", owner, slot,
                        static_cast<int>(w), static_cast<int>(h));
    }
    std::int32_t rect[4] = {};
    image.GetCropRect(rect);
    auto x = static_cast<std::uint32_t>(rect[0]), y = static_cast<std::uint32_t>(rect[1]);
    auto cw = static_cast<std::uint32_t>(rect[2]), ch = static_cast<std::uint32_t>(rect[3]);
    // Compared unsigned, so a negative corner or size fails as well.
    const bool keep = x <= w - kMinSide && y <= h - kMinSide && cw >= kMinSide && cw <= w &&
                      ch >= kMinSide && ch <= h && x + cw <= w && y + ch <= h;
    // For a 600 x 400 frame, a crop at x 500 with width 200 ends at 700, beyond 600, so the crop
    // becomes 0, 0, 600, 400. The sums cannot wrap, because corner and size were each bounded
    // first.
    if (!keep) {
        x = y = 0;
        cw = w;
        ch = h;
    }
    const std::size_t samples = static_cast<std::size_t>(w) * h * 3;
    try {
        // The memory is reused only when this slot is its sole owner. If someone else still shares
        // it, a new buffer is made and the old pixels stay unchanged for that holder.
        if (buffer.use_count() != 1 || buffer->empty()) {
            buffer = std::make_shared<std::vector<std::uint16_t>>(samples);
        } else {
            buffer->resize(samples);
        }
    } catch (const std::bad_alloc&) {
        ThrowQoroError(kPixelCopyFailed);
    }
    // At 600 x 400 this copies 720,000 samples, or 1,440,000 bytes.
    std::memcpy(buffer->data(), pixels, samples * sizeof(std::uint16_t));
    std::int32_t dpm = 0;
    image.GetResolution(&dpm);
    *out = NegaFrameImage{buffer->data(),        FilmFrameValue(w),
                          FilmFrameValue(h),     FilmFrameValue(cw),
                          FilmFrameValue(ch),    FilmFrameValue(w / 2),
                          FilmFrameValue(h / 2), FilmFrameValue(x),
                          FilmFrameValue(y),     dpm};
    if (dpm == 0) {
        ThrowQoroErrorF(kSetupBadArgument, "%s::%s GetResolution dpm(%d)", owner, slot, dpm);
    }
}

// Refreshes what a slot knows from the image alone: pixels, roll mode, link value, scan values and
// structure record. The frame image points into the slot's buffer, so its pixel pointer holds only
// until the next store into the same slot.
void CNegaSetup::StoreFrame(const char* slot, int frame, const void* pixels,
                            CSetupImagePrm* image) {
    StoreFilmFrame("CNegaSetup", slot, pixels, *image, m_pixels[frame], &m_frameImage[frame]);
    image->GetRollMode(&m_group[frame].rollMode);
    image->GetFrameLink(&m_group[frame].frameLink);
    if (!m_structRecord[frame]) m_structRecord[frame] = std::make_unique<FilmStructRecord>();
    FillFilmStructRecord(*image, m_scanInfo[frame], m_structRecord[frame].get());
}

// AnalyzeImage reports a driver's code raised by 690; the bias is taken off for the message, so a
// result of 693 is shown as 3.
void CNegaSetup::Analyse(const char* slot, int frame) {
    const int r =
        m_tone->AnalyzeImage(frame, &m_frameImage[frame], m_scanInfo[frame], m_paramArea.data());
    if (r != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CNegaSetup::%s m_tone->AnalyzeImage(%d)", slot,
                        r - kFilmDriverBias);
    }
}

// The order matters: Analyse reads the frame image and scan values that StoreFrame has just
// written. Failures are raised, so the only value returned is 0.
int CNegaSetup::SetImage(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                         CSetupImagePrm* image) {
    CheckFrame("SetImage", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage image(%x)", 0u);
    if (!condition) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage userPrm(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage imagePrm(%x)", 0u);
    StoreFrame("SetImage", frame, pixels, image);
    BuildFrameCondition(*condition, image, m_className, &m_condition[frame], &m_dcmyInput[frame],
                        &m_contrastKeyInput[frame], &m_faceInput[frame], &m_lumivexInput[frame]);
    Analyse("SetImage", frame);
    return 0;
}

// Returns what SetAnalyzeSize reports, the first frame below the count that has no analysis, or
// the count itself when all have one. For a roll of 24 with frame 5 not yet set the answer is 5.
int CNegaSetup::SetFrameCount(std::int32_t count) {
    // Beyond 80 the roll's loops would index past the frame slots.
    if (count < 0 || count > kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetFrameCount n(%d)", count);
    }
    m_max_size = count;
    return m_tone->SetAnalyzeSize(count);
}

// Finds the last frame of the run beginning at s and tells whether its frames stand alone. The end
// is never below s, which GroupFrames relies on to move forward. With links 3, 3, 1 at frames 4 to
// 6 of a longer roll, extend stops at 5, frame 6 closes the run, and the result is 6 with single
// false.
CNegaSetup::GroupEnd CNegaSetup::FindGroupEnd(int s) const {
    const int n = m_max_size;
    const auto link = [&](int i) { return m_group[i].frameLink; };
    // The last frame of the roll has no successor to look at; leaving here also keeps the reads of
    // s + 1 below inside the roll.
    if (s + 1 >= n) return {s, true};
    const auto extend = [&](int e) {
        while (e + 1 < n && link(e + 1) == 3) ++e;
        return e;
    };
    if (link(s) == 2 && link(s + 1) == 3) {
        const int e = extend(s + 1);
        if (e + 1 < n && link(e + 1) == 1) return {e + 1, true};
        return {e, false};
    }
    if (link(s) == 3 && link(s + 1) == 3) {
        const int e = extend(s + 1);
        if (e + 1 < n && link(e + 1) == 1) return {e + 1, false};
        return {e, true};
    }
    if (link(s) == 3 && link(s + 1) == 1) return {s + 1, false};
    return {s, true};
}

// Gives the frames of the roll their group kind. A single frame with roll mode 3 is enough to make
// the whole roll one group from 0 to n - 1; otherwise the roll is cut into runs by FindGroupEnd.
void CNegaSetup::GroupFrames() {
    const int n = std::min(m_max_size, kMaxFilmFrames);
    const bool wholeRoll =
        std::any_of(m_group, m_group + n, [](const FrameGroup& g) { return g.rollMode == 3; });
    if (wholeRoll) {
        for (int i = 0; i < n; ++i) {
            m_group[i].groupKind = kFrameRoll;
            m_group[i].groupStart = 0;
            m_group[i].groupEnd = static_cast<std::int16_t>(n - 1);
        }
        return;
    }
    for (int s = 0; s < n;) {
        const GroupEnd g = FindGroupEnd(s);
        for (int i = s; i <= g.end; ++i) {
            m_group[i].groupKind = g.single ? kFrameAlone : kFrameLinked;
            // A frame that stands alone keeps the start and end it had, -1 after construction, so
            // ChooseCombiner calls for grouping again each time such a frame is asked for.
            if (!g.single) {
                m_group[i].groupStart = static_cast<std::int16_t>(s);
                m_group[i].groupEnd = static_cast<std::int16_t>(g.end);
            }
        }
        s = g.end + 1;
    }
}

// Picks how the results of several frames are merged and sets the inclusive range of frames to
// use. Mode 0 uses the frame alone, mode 2 a window, and the other modes the roll or linked group
// where there is one, else a window.
std::unique_ptr<FrameCombiner> CNegaSetup::ChooseCombiner(int frame, int* start, int* end) {
    std::unique_ptr<FrameCombiner> combiner;
    std::uint16_t half = 0;
    if (m_mode == 0) {
        combiner = std::make_unique<SingleFrameCombiner>();
    } else if (m_mode == 2) {
        half = m_initPrm.rangeNumResembleParts;
    } else {
        if (m_group[frame].groupEnd == -1 && m_group[frame].groupStart == -1) GroupFrames();
        const FrameGroup& g = m_group[frame];
        if (g.groupKind == kFrameRoll || g.groupKind == kFrameLinked) {
            *start = g.groupStart;
            *end = g.groupEnd;
            // Roll and group combiners leave the range alone in SetRange, so it is set here and
            // the function returns before that call.
            if (g.groupKind == kFrameRoll) return std::make_unique<RollCombiner>();
            return std::make_unique<GroupCombiner>();
        }
        half = m_initPrm.rangeNumResembleAll;
    }
    if (!combiner) combiner = std::make_unique<WindowCombiner>(half);
    // The window is clamped to 0..79, not to the roll: half width 3 gives 0..4 for frame 1 and
    // 7..13 for frame 10. GetProfileForm cuts the end when a frame turns out to lie beyond the
    // roll.
    combiner->SetRange(frame, kLastFilmFrame, start, end);
    return combiner;
}

// The inputs are pointers into this object's own slots and parameter block, so they follow the
// current contents and must not outlive a new store into the frame.
FilmToneInputs CNegaSetup::ToneInputs(int frame) {
    return FilmToneInputs{&m_frameImage[frame],
                          &m_condition[frame],
                          m_structRecord[frame].get(),
                          m_paramArea.data(),
                          m_paramArea.data() + kNegaRefParamBytes,
                          &m_awb.Tables(),
                          m_paramArea.data() + kNegaRefParamBytes + kLensRefParamBytes};
}

// Lists the results of the range and lets the combiner write the frame's combined profile,
// features and exposure data. The results must already exist for the listed frames; GetProfileForm
// computes them just before and skips the same linked frames that the compact form leaves out.
void CNegaSetup::Combine(int frame, FrameCombiner& combiner, int start, int end, bool compact) {
    std::vector<FilmToneProfile*> profiles;
    std::vector<FilmToneResult*> features;
    // For frame 10 in 7..13 this is 7 entries, position 3, frame 10.
    FrameSet list{end - start + 1, frame - start, frame};
    if (!compact) {
        for (int i = start; i <= end; ++i) {
            profiles.push_back(m_tone->ToneProfile(i));
            features.push_back(m_tone->Features(i));
        }
    } else {
        int k = 0, position = 0;
        for (int i = start; i <= end; ++i) {
            // Linked frames are dropped and the others copied into a gapless list. If 8 and 9 are
            // linked in 7..13, the list holds 7, 10, 11, 12 and 13, and frame 10 moves to position
            // 1. The frame itself is not dropped, as the compact form is used only when it stands
            // alone.
            if (m_group[i].groupKind == kFrameLinked) continue;
            if (!m_listProfile[k]) m_listProfile[k] = std::make_unique<FilmToneProfile>();
            if (!m_listFeature[k]) m_listFeature[k] = std::make_unique<FilmToneResult>();
            *m_listProfile[k] = *m_tone->ToneProfile(i);
            *m_listFeature[k] = *m_tone->Features(i);
            if (i == frame) position = k;
            profiles.push_back(m_listProfile[k].get());
            features.push_back(m_listFeature[k].get());
            ++k;
        }
        // Both the position and the frame number become the place in the compact list, since roll
        // numbers no longer match it.
        list = FrameSet{k, position, position};
    }
    const int e =
        combiner.Execute(profiles.data(), features.data(), list, m_paramArea.data(),
                         m_aveProfile[frame].get(), m_aveFeature[frame].get(), &m_expCond[frame]);
    if (e != 0) ThrowQoroErrorF(kSetupRoutineFailed, "CNegaSetup::GetProfile ave->Execute(%d)", e);
}

int CNegaSetup::GetProfile(std::int32_t frame, CQoroProfile* profile) {
    CheckRollFrame("GetProfile", static_cast<std::uint32_t>(frame));
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetProfile profile(%x)", 0u);
    return GetProfileForm(frame, profile, nullptr);
}

int CNegaSetup::GetProfileEx(std::int32_t frame, CQoroProfile* profile, void* expCondData) {
    CheckRollFrame("GetProfile", static_cast<std::uint32_t>(frame));
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetProfile profile(%x)", 0u);
    if (!expCondData) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetProfile expCondData(%x)", 0u);
    }
    return GetProfileForm(frame, profile, static_cast<const CallerBuffer*>(expCondData));
}

// Computes the tone results of the range, combines them, adds the local corrections and writes the
// profile. Returns -1 when the profile was written; any other value comes from CalToneProfile,
// such as the number of a window frame that was never set, and then the profile is left unwritten.
// A null exposure buffer selects the plain form.
int CNegaSetup::GetProfileForm(std::int32_t frame, CQoroProfile* profile,
                               const CallerBuffer* expCond) {
    m_tone->OnProfileStart(frame);
    int start = frame, end = frame;
    std::unique_ptr<FrameCombiner> combiner = ChooseCombiner(frame, &start, &end);
    m_tone->OnRangeReady(frame);
    bool compact = false;
    for (int i = start; i <= end; ++i) {
        // In mode 1 a frame that stands alone is not combined with linked neighbours, so their
        // results are not computed here either.
        if (m_mode == 1 && m_group[frame].groupKind == kFrameAlone &&
            m_group[i].groupKind == kFrameLinked) {
            compact = true;
            continue;
        }
        const int r = m_tone->CalToneProfile(i, ToneInputs(i));
        if (r == kFilmResultsReady) continue;
        // The window may reach past the roll. With 12 frames, frame 10 and a half width of 3,
        // frame 12 reports 81 and the range 7..13 becomes 7..11.
        if (r == kFilmFrameBeyondRoll) {
            end = i - 1;
            break;
        }
        if (r >= kFilmDriverBias) {
            ThrowQoroErrorF(kSetupRoutineFailed,
                            expCond ? "CNegaSetup::GetProfile m_tone->CalToneProfile(%d)"
                                    : "CNegaSetup::GetProfile getToneProfile(%d)",
                            r - kFilmDriverBias);
        }
        // Codes below the driver bias are returned rather than raised, so the caller can set the
        // frame named by the number and ask again.
        return r;
    }
    if (!m_aveProfile[frame]) m_aveProfile[frame] = std::make_unique<FilmToneProfile>();
    *m_aveProfile[frame] = FilmToneProfile{};
    if (!m_aveFeature[frame]) m_aveFeature[frame] = std::make_unique<FilmToneResult>();
    *m_aveFeature[frame] = FilmToneResult{};
    // The exposure data starts from zero, or from the frame's own data in the extended form. It
    // has to be set before Combine, because SingleFrameCombiner leaves it as it is.
    m_expCond[frame] = ExpCondData{};
    if (expCond && m_tone->ExpCond(frame)) m_expCond[frame] = *m_tone->ExpCond(frame);
    Combine(frame, *combiner, start, end, compact);

    m_dcmy[frame] = ChannelCoefSet{};
    m_contrastKey[frame] = ChannelCoefSet{};
    m_faceMask[frame] = {};
    m_face[frame] = FaceRecord{};
    m_lumivexA[frame] = LumivexRecordA{};
    m_lumivexB[frame] = LumivexRecordB{};
    const int u = GetLocalProfile(frame);
    if (u != 0) {
        // GetLocalProfile returns driver codes with the bias but kSetupNoWorkMemory without it, so
        // the bias is removed only where it was added.
        ThrowQoroErrorF(kSetupRoutineFailed, "CNegaSetup::GetProfile getLocalProfile(%d)",
                        u >= kFilmDriverBias ? u - kFilmDriverBias : u);
    }
    if (expCond) {
        CopyOut(m_expCond[frame], *expCond);
        // This copy lets CancelExpCond restore the exposure data after GetExpCondProfile has
        // overwritten it.
        if (!m_savedExpCond[frame]) m_savedExpCond[frame] = std::make_unique<ExpCondData>();
        *m_savedExpCond[frame] = m_expCond[frame];
    }
    WriteProfile(FrameSources(frame), profile, false);
    m_tone->OnProfileEnd(frame);
    return -1;
}

int CNegaSetup::BuildWorkImage(int frame) {
    return BuildWorkImageWith(frame, m_dcmy[frame], m_contrastKey[frame]);
}

// Renders the stored frame through its tone block and combined profile with the given
// coefficients. The result stays in the frame's slot, where GetUnitProfile can use it again. The
// frame must have been profiled. Returns 0, kSetupNoWorkMemory, or a code with the driver bias.
int CNegaSetup::BuildWorkImageWith(int frame, const ChannelCoefSet& dcmy,
                                   const ChannelCoefSet& contrastKey) {
    const NegaFrameImage& f = m_frameImage[frame];
    NegaWorkImage& work = m_workImage[frame];
    work.width = f.width;
    work.height = f.height;
    try {
        m_workPixels[frame].assign(static_cast<std::size_t>(f.width) * f.height * 3, 0);
    } catch (const std::bad_alloc&) {
        return kSetupNoWorkMemory;
    }
    // Taken after the assign, which may have moved the pixels.
    work.pixels = m_workPixels[frame].data();
    const FilmFrameImage kernelFrame = KernelFrameImage(f);
    const SetupCode r = ApplyToneToFrame(&kernelFrame, m_tone->ToneBlock(frame),
                                         m_aveProfile[frame].get(), &dcmy, &contrastKey, &work);
    return r == kSetupOk ? 0 : r + kFilmDriverBias;
}

// The steps depend on each other: the dcmy and contrast-key coefficients go into the work image,
// and the face and lumivex calculations read that image. The first failure ends the run.
int CNegaSetup::GetLocalProfile(int frame) {
    SetupCode c = CalcDcmyCoef(reinterpret_cast<std::int16_t*>(&m_dcmyInput[frame]),
                               m_className.c_str(), &m_dcmy[frame]);
    if (c != 0) return c + kFilmDriverBias;
    c = CalcContrastKeyCoef(&m_contrastKeyInput[frame], m_paramArea.data(), m_className.c_str(),
                            &m_contrastKey[frame]);
    if (c != 0) return c + kFilmDriverBias;
    const int w = BuildWorkImage(frame);
    if (w != 0) return w;
    const NegaWorkImage& work = m_workImage[frame];
    try {
        m_faceMask[frame].assign(static_cast<std::size_t>(work.width) * work.height, 0);
    } catch (const std::bad_alloc&) {
        return kSetupNoWorkMemory;
    }
    // The face record only borrows the mask; m_faceMask owns it and must keep its size while the
    // record is in use.
    m_face[frame].mask = m_faceMask[frame].data();
    c = CalcFaceRecord(&work, &m_faceInput[frame], m_paramArea.data(), &m_dcmy[frame],
                       &m_face[frame], m_aveFeature[frame].get(), &m_expCond[frame]);
    if (c == 0) {
        c = CalcLumivexRecords(&work, &m_lumivexInput[frame], m_paramArea.data(), &m_dcmy[frame],
                               &m_lumivexA[frame], &m_lumivexB[frame], m_aveFeature[frame].get(),
                               &m_expCond[frame]);
    }
    if (c != 0) {
        // The mask is freed and the pointer cleared together, so the record is not left pointing
        // at released memory.
        m_faceMask[frame] = {};
        m_face[frame].mask = nullptr;
        return c + kFilmDriverBias;
    }
    return 0;
}

namespace {

// Gathers the face record and the resolution into one FaceData and passes it on with the enabled
// flag. The builder receives it as an untyped pointer, so its cast must name the same type as the
// block handed over at the end.
void WriteFace(CQoroProfile* profile, const FaceRecord& face, std::int32_t dpm, bool update) {
    FaceData faceData{};
    std::copy_n(face.face, 3, faceData.yWeight);
    std::copy_n(face.table, 1024, faceData.TBL);
    faceData.w = face.width;
    faceData.h = face.height;
    faceData.mask = face.mask;
    faceData.DPM = dpm;
    WriteFilmTyped(
        profile, "FACE", update, face.enabled != 0,
        [](const void* d) {
            return std::unique_ptr<CQoroProfileParam>(
                CreateFaceParam("FACE", kRgb10, kRgb10, static_cast<const FaceData*>(d)));
        },
        &faceData);
}

}  // namespace

// Dereferences the tone block and the combined profile, so both must exist for the frame.
CNegaSetup::ProfileSources CNegaSetup::FrameSources(int frame) {
    return ProfileSources{*m_tone->ToneBlock(frame),
                          *m_aveProfile[frame],
                          m_dcmy[frame],
                          m_contrastKey[frame],
                          m_face[frame],
                          m_lumivexA[frame],
                          m_lumivexB[frame],
                          m_frameImage[frame].resolution};
}

// Writes the full parameter set, both for a frame's regular records and for the exposure-condition
// work area. End curve, gray balance, density and contrast come from the combined profile;
// under/over, lens, BLSL, range adjustment and the 12-to-10 table come from the frame's own tone
// block.
void CNegaSetup::WriteProfile(const ProfileSources& src, CQoroProfile* profile, bool update) {
    const FilmToneProfile& ave = src.ave;
    const FrameToneBlock& tone = src.tone;
    const std::int32_t dpm = src.dpm;
    WriteFilmCurve(profile, "FILM_END", ave.filmEnd, update);
    WriteFilmCoef(profile, "GRAY_BALANCE", ave.grayBalance, update);
    WriteFilmCurve(profile, "UNDER_OVER", tone.underOver, update);
    LensData lens{tone.lens.weight, tone.lens.planeWidth, tone.lens.planeHeight,
                  reinterpret_cast<std::uint16_t*>(tone.lens.plane), dpm};
    WriteFilmTyped(
        profile, "LENS", update, tone.lens.enabled != 0,
        [](const void* d) {
            return std::unique_ptr<CQoroProfileParam>(
                CreateLensParam("LENS", kRgb12, kRgb12, static_cast<const LensData*>(d)));
        },
        &lens);
    WriteFilmCoef(profile, "DENSITY", ave.density, update);
    WriteFilmCoef(profile, "BLSL", tone.blsl, update);
    WriteFilmCoef(profile, "DCMY", src.dcmy, update);
    WriteFilmCurve(profile, "CONTRAST", ave.contrast, update);
    WriteFilmCoef(profile, "CONTRAST_KEY", src.contrastKey, update);
    WriteFilmCoef(profile, "RANGE_ADJ", tone.rangeAdj, update);
    WriteFilmCurve(profile, "12TO10_1DTBL", tone.to10Table, update, kRgb10);

    WriteFace(profile, src.face, dpm, update);
    WriteFilmLumivex(profile, src.lumivexA, src.lumivexB, update);
}

int CNegaSetup::ReGetProfile(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                             CQoroProfile* profile) {
    CheckRollFrame("ReGetProfile", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile image(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile imagePrm(%x)", 0u);
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile profile(%x)", 0u);
    ReplaceFrame(frame, pixels, image);
    return GetProfile(frame, profile);
}

// Swaps the pixels of a frame that already has a profile, keeping its user condition. The old tone
// results must be released before a new profile is asked for, or CalToneProfile would report them
// as ready and the old picture would shape the new profile.
void CNegaSetup::ReplaceFrame(int frame, const void* pixels, CSetupImagePrm* image) {
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::ReGetProfile m_aveProfile[%d](%x)", frame,
                        0u);
    }
    StoreFrame("ReGetProfile", frame, pixels, image);
    // The condition holds its own copy of the scan values, which StoreFrame does not touch.
    std::copy_n(m_scanInfo[frame], 3, m_condition[frame].scan);
    m_tone->ReleaseFrame(frame);
    Analyse("ReGetProfile", frame);
}

int CNegaSetup::GetFeatureData(std::int32_t frame, CSetupStruct* structure) {
    CheckRollFrame("GetFeatureData", static_cast<std::uint32_t>(frame));
    if (!structure) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetFeatureData analyzeData(%x)", 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::GetFeatureData m_aveProfile[%d](%x)", frame,
                        0u);
    }
    // The image is zeroed, so the bytes behind the stored features are 0, and so is the whole
    // image when the frame has no feature block.
    std::vector<std::uint8_t> image(kNegaFeatureImageBytes, 0);
    if (const FilmToneResult* features = m_tone->Features(frame)) {
        StoreFilmToneResult(*features, std::span<std::uint8_t, kFilmToneResultStoredBytes>(
                                           image.data(), kFilmToneResultStoredBytes));
    }
    structure->SetData(image.data());
    return 0;
}

const char* CNegaSetup::GetHubClass12() {
    return "HubClass,5,Korra,HubImageDepth,2,12";
}

const char* CNegaSetup::GetHubClass10() {
    return "HubClass,5,Korra,HubImageDepth,2,10";
}

// Fills the inputs from the new condition and names the first difference in the order dcmy,
// contrast key, face, lumivex. Only one kind is reported per call: if face and lumivex both
// differ, this call gives face, and once that input is stored the next call gives lumivex.
CNegaSetup::ChangeKind CNegaSetup::CompareCondition(int frame, const CSetupCondition& condition,
                                                    FrameInputs* inputs) const {
    // A scratch copy takes the frame condition, so the comparison leaves the stored one unchanged.
    NegaFrameCondition scratch = m_condition[frame];
    BuildFrameCondition(condition, nullptr, m_className, &scratch, &inputs->dcmy,
                        &inputs->contrastKey, &inputs->face, &inputs->lumivex);
    // The film key stays the frame's own; it is never compared.
    inputs->face.selector = m_condition[frame].filmKey;
    inputs->lumivex.selector = m_condition[frame].filmKey;
    const LumivexInput& had = m_lumivexInput[frame];
    const LumivexInput& now = inputs->lumivex;
    if (!std::equal(inputs->dcmy.adjust, inputs->dcmy.adjust + 6, m_dcmyInput[frame].adjust)) {
        return kChangeDcmy;
    }
    if (inputs->contrastKey != m_contrastKeyInput[frame]) return kChangeContrastKey;
    if (inputs->face.enable != m_faceInput[frame].enable) return kChangeFace;
    if (!std::equal(now.adjustments, now.adjustments + 4, had.adjustments) ||
        now.enable != had.enable || now.onSwitch != had.onSwitch) {
        return kChangeLumivex;
    }
    return kChangeNone;
}

// Recomputes just the records that the change touches, into the local set. The frame's stored
// inputs are updated only after every step has succeeded, so a failed change is found as a
// difference again on the next call.
int CNegaSetup::GetUnitProfile(int frame, FrameInputs& in, LocalRecords* local) {
    // Face and lumivex changes reuse the work image while one exists; a dcmy or contrast-key
    // change builds it anew, as its pixels depend on those coefficients.
    const auto needWork = [&] {
        return m_workImage[frame].pixels == nullptr ? BuildWorkImage(frame) : 0;
    };
    const auto allocMask = [&](bool copyProfileMask) {
        const NegaWorkImage& work = m_workImage[frame];
        const std::size_t bytes = static_cast<std::size_t>(work.width) * work.height;
        local->face.width = work.width;
        local->face.height = work.height;
        try {
            local->mask.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // The refresh path gets no work image to find a mask in, so it starts from the profile's
        // mask, provided the size still matches. The pointer is taken after the copy, which may
        // replace the storage.
        if (copyProfileMask && m_faceMask[frame].size() == bytes) local->mask = m_faceMask[frame];
        local->face.mask = local->mask.data();
        return true;
    };
    const auto fail = [&](SetupCode c) {
        local->mask = {};
        local->face.mask = nullptr;
        return c + kFilmDriverBias;
    };
    const std::uint8_t* param = m_paramArea.data();
    const NegaWorkImage* work = &m_workImage[frame];
    SetupCode c = kSetupOk;
    switch (local->kind) {
        case kChangeDcmy:
        case kChangeContrastKey: {
            if (local->kind == kChangeDcmy) {
                c = CalcDcmyCoef(reinterpret_cast<std::int16_t*>(&in.dcmy), m_className.c_str(),
                                 &local->dcmy);
            } else {
                c = CalcContrastKeyCoef(&in.contrastKey, param, m_className.c_str(),
                                        &local->contrastKey);
            }
            if (c != 0) return c + kFilmDriverBias;
            const int w = BuildWorkImageWith(frame, local->dcmy, local->contrastKey);
            if (w != 0) return w;
            if (!allocMask(true)) return kSetupNoWorkMemory;
            // The refresh calls work from the stored exposure data, whereas the full calculations
            // in the other cases take the work image and the combined features.
            c = RefreshFaceRecord(&in.face, param, &local->dcmy, &m_expCond[frame], &local->face);
            if (c == 0) {
                c = RefreshLumivexRecords(&in.lumivex, param, &local->dcmy, &m_expCond[frame],
                                          &local->lumivexA, &local->lumivexB);
            }
            if (c != 0) return fail(c);
            if (local->kind == kChangeDcmy) {
                m_dcmyInput[frame] = in.dcmy;
            } else {
                m_contrastKeyInput[frame] = in.contrastKey;
            }
            m_faceInput[frame] = in.face;
            m_lumivexInput[frame] = in.lumivex;
            return 0;
        }
        case kChangeFace: {
            if (const int w = needWork(); w != 0) return w;
            if (!allocMask(false)) return kSetupNoWorkMemory;
            c = CalcFaceRecord(work, &in.face, param, &local->dcmy, &local->face,
                               m_aveFeature[frame].get(), &m_expCond[frame]);
            if (c != 0) return fail(c);
            m_faceInput[frame] = in.face;
            return 0;
        }
        case kChangeLumivex: {
            if (const int w = needWork(); w != 0) return w;
            c = CalcLumivexRecords(work, &in.lumivex, param, &local->dcmy, &local->lumivexA,
                                   &local->lumivexB, m_aveFeature[frame].get(), &m_expCond[frame]);
            if (c != 0) return c + kFilmDriverBias;
            m_lumivexInput[frame] = in.lumivex;
            return 0;
        }
        default:
            return 0;
    }
}

int CNegaSetup::ChangeImage(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile) {
    return ChangeImageForm(frame, condition, profile, nullptr, false);
}

int CNegaSetup::ChangeImageEx(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                              void* expCondData) {
    return ChangeImageForm(frame, condition, profile, static_cast<const CallerBuffer*>(expCondData),
                           true);
}

// Common body of both forms. The extra flag is needed because a null exposure pointer is an error
// in the extended form but normal in the plain one. Returns 0 when parameters were replaced and 1
// when the condition held no difference.
int CNegaSetup::ChangeImageForm(std::int32_t frame, CSetupCondition* condition,
                                CQoroProfile* profile, const CallerBuffer* expCond, bool exForm) {
    CheckRollFrame("ChangeImage", static_cast<std::uint32_t>(frame));
    if (!condition) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ChangeImage userPrm(%x)", 0u);
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ChangeImage profile(%x)", 0u);
    if (exForm && !expCond) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ChangeImage expCondData(%x)", 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::ChangeImage m_aveProfile[%d](%x)", frame,
                        0u);
    }
    FrameInputs inputs{};
    auto local = std::make_unique<LocalRecords>();
    local->kind = CompareCondition(frame, *condition, &inputs);
    const int r = GetUnitProfile(frame, inputs, local.get());
    if (r > kFilmDriverBias) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CNegaSetup::ChangeImage getUnitProfile(%d)",
                        r - kFilmDriverBias);
    }
    // What remains is a code without the driver bias, such as kSetupNoWorkMemory, and it is raised
    // under its own number.
    if (r != 0) ThrowQoroErrorF(r, "CNegaSetup::ChangeImage getUnitProfile");
    if (expCond) CopyOut(m_expCond[frame], *expCond);
    const std::int32_t dpm = m_frameImage[frame].resolution;
    switch (local->kind) {
        case kChangeDcmy:
            ReplaceCoefParam("DCMY", local->dcmy, profile, kRgb12, kRgb12);
            break;
        case kChangeContrastKey:
            ReplaceCoefParam("CONTRAST_KEY", local->contrastKey, profile, kRgb12, kRgb12);
            break;
        default:
            break;
    }
    // A dcmy or contrast-key change rewrites both the face and the lumivex parameters besides its
    // own; a face or lumivex change rewrites only its own.
    if (local->kind != kChangeNone && local->kind != kChangeLumivex) {
        WriteFace(profile, local->face, dpm, true);
    }
    if (local->kind != kChangeNone && local->kind != kChangeFace) {
        WriteFilmLumivex(profile, local->lumivexA, local->lumivexB, true);
    }
    return local->kind == kChangeNone ? 1 : 0;
}

void CNegaSetup::CopySearchData(int frame, const CallerBuffer& searchData) {
    // Without a feature vector the caller's buffer keeps its old content.
    if (const std::uint8_t* vector = m_tone->FeatureVector(frame)) {
        CopyOut(vector, kFeatureVectorBytes, searchData);
    }
}

int CNegaSetup::SetImageEx(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                           CSetupImagePrm* image, void* searchData) {
    // The arguments are checked here ahead of SetImage, so a null search buffer raises before the
    // frame is stored.
    CheckFrame("SetImage", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage image(%x)", 0u);
    if (!condition) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage userPrm(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage imagePrm(%x)", 0u);
    if (!searchData) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::SetImage searchData(%x)", 0u);
    SetImage(frame, pixels, condition, image);
    CopySearchData(frame, *static_cast<const CallerBuffer*>(searchData));
    return 0;
}

// All pointers are checked before ReplaceFrame; left to GetProfileEx, a null exposure buffer would
// be noticed only after the old frame was gone. The search data comes from the new analysis.
int CNegaSetup::ReGetProfileEx(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                               CQoroProfile* profile, void* searchData, void* expCondData) {
    CheckRollFrame("ReGetProfile", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile image(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile imagePrm(%x)", 0u);
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile profile(%x)", 0u);
    if (!searchData) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile searchData(%x)", 0u);
    }
    if (!expCondData) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::ReGetProfile expCondData(%x)", 0u);
    }
    ReplaceFrame(frame, pixels, image);
    CopySearchData(frame, *static_cast<const CallerBuffer*>(searchData));
    return GetProfileEx(frame, profile, expCondData);
}

// Prepares a work area in which an alternative profile can be computed without changing the
// frame's regular records. It needs an existing frame image; width and height set the size of both
// planes.
void CNegaSetup::PrepareExpCondWork(int frame, CQoroProfile* profile) {
    if (!m_rmemProfile[frame]) m_rmemProfile[frame] = std::make_unique<ExpCondWork>();
    ExpCondWork& work = *m_rmemProfile[frame];
    std::memset(static_cast<void*>(&work), 0, sizeof work);
    const NegaFrameImage& f = m_frameImage[frame];
    const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
    if (const FrameToneBlock* tone = m_tone->ToneBlock(frame)) work.tone = *tone;
    m_rmemLens[frame].assign(pixels, 0);
    // The copied tone block still carries the pointer to the frame's own lens plane. It is
    // redirected to a cleared plane of this work area, so the two do not share memory.
    work.tone.lens.plane = m_rmemLens[frame].data();
    work.tone.lens.planeWidth = f.width;
    work.tone.lens.planeHeight = f.height;
    work.face.width = f.width;
    work.face.height = f.height;
    m_rmemMask[frame].assign(pixels, 0);
    // The mask of the profile's FACE data is the frame's own while that parameter is in force.
    if (profile->Find("FACE") && !profile->IsNop("FACE") && m_faceMask[frame].size() == pixels) {
        m_rmemMask[frame] = m_faceMask[frame];
    }
    work.face.mask = m_rmemMask[frame].data();
}

// Builds a profile from exposure data supplied by the caller and returns the driver's version of
// that data in the second buffer. The regular coefficient, face and lumivex records are left as
// they were, which is what CancelExpCond writes back. Driver failures are returned with the bias
// of 690, while bad arguments are raised.
int CNegaSetup::GetExpCondProfile(std::int32_t frame, CSetupCondition* condition,
                                  const void* readData, CQoroProfile* profile, void* writtenData) {
    CheckRollFrame("GetExpCondProfile", static_cast<std::uint32_t>(frame));
    const char* missing = !condition     ? "userPrm"
                          : !readData    ? "RexpCondData"
                          : !profile     ? "profile"
                          : !writtenData ? "WexpCondData"
                                         : nullptr;
    if (missing) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetExpCondProfile %s(%x)", missing, 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::GetExpCondProfile m_aveProfile[%d](%x)",
                        frame, 0u);
    }
    const auto& in = *static_cast<const CallerBuffer*>(readData);
    const auto& out = *static_cast<const CallerBuffer*>(writtenData);
    // Both buffers are read as a whole exposure block.
    if (!in.buffer || !out.buffer || in.size < sizeof(ExpCondData) ||
        out.size < sizeof(ExpCondData)) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::GetExpCondProfile size(%u, %u)", in.size,
                        out.size);
    }
    // Unlike ChangeImage, this stores the new inputs at once, so later comparisons are made
    // against them.
    BuildFrameCondition(*condition, nullptr, m_className, &m_condition[frame], &m_dcmyInput[frame],
                        &m_contrastKeyInput[frame], &m_faceInput[frame], &m_lumivexInput[frame]);
    const NegaFrameCondition& c = m_condition[frame];
    ExpCondSnapshot snapshot{};
    condition->GetOption1(&snapshot.option1On, &snapshot.option1Value);
    condition->GetOption2(&snapshot.option2On, &snapshot.option2Value);
    std::uint8_t grade = 0;
    condition->GetGradeValues(&grade, &snapshot.gradeValue1, &snapshot.gradeValue2);
    snapshot.gradeOn = grade;
    snapshot.faceSwitch = m_faceInput[frame].enable;
    snapshot.filmKey = c.filmKey;
    const LumivexInput& l = m_lumivexInput[frame];
    snapshot.modeSwitch = l.enable;
    snapshot.mode1 = l.onSwitch;
    snapshot.mode2 = l.adjustments[0];
    snapshot.mode3 = l.adjustments[1];
    snapshot.modeExtra1 = l.adjustments[2];
    snapshot.modeExtra2 = l.adjustments[3];

    // The driver works on the output buffer in place, so the input is copied there first. The
    // frame's own exposure data is replaced too; the copy kept by GetProfileEx is what can bring
    // it back.
    std::memcpy(out.buffer, in.buffer, std::min(in.size, out.size));
    std::memcpy(&m_expCond[frame], in.buffer, sizeof(ExpCondData));
    PrepareExpCondWork(frame, profile);
    ExpCondWork& work = *m_rmemProfile[frame];
    auto* written = static_cast<std::uint8_t*>(out.buffer);
    SetupCode r = SetupDrivers().filmCalcExpCond(
        &m_frameImage[frame], &snapshot, m_structRecord[frame].get(), m_paramArea.data(),
        m_paramArea.data() + kNegaRefParamBytes, written, out.size, &work);
    if (r != 0) return r + kFilmDriverBias;
    ExpCondData data;
    // The block is copied into a local object because the caller's buffer need not be aligned for
    // ExpCondData.
    std::memcpy(&data, written, sizeof data);
    r = CalcDcmyCoef(reinterpret_cast<std::int16_t*>(&m_dcmyInput[frame]), m_className.c_str(),
                     &work.dcmy);
    if (r == 0) {
        r = CalcContrastKeyCoef(&m_contrastKeyInput[frame], m_paramArea.data(), m_className.c_str(),
                                &work.contrastKey);
    }
    if (r == 0)
        r = RefreshFaceRecord(&m_faceInput[frame], m_paramArea.data(), &work.dcmy, &data,
                              &work.face);
    if (r == 0) {
        r = RefreshLumivexRecords(&m_lumivexInput[frame], m_paramArea.data(), &work.dcmy, &data,
                                  &work.lumivexA, &work.lumivexB);
    }
    if (r != 0) return r + kFilmDriverBias;
    WriteProfile(ProfileSources{work.tone, work.profile, work.dcmy, work.contrastKey, work.face,
                                work.lumivexA, work.lumivexB, m_frameImage[frame].resolution},
                 profile, true);
    return 0;
}

// Takes back a GetExpCondProfile: it restores the saved exposure data and writes the frame's
// regular records into the profile without running the drivers. It raises when the frame has no
// exposure-condition work area.
int CNegaSetup::CancelExpCond(std::int32_t frame, CSetupCondition* condition, CQoroProfile* profile,
                              void* expCondData) {
    CheckRollFrame("CancelExpCond", static_cast<std::uint32_t>(frame));
    if (!condition) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CancelExpCond userPrm(%x)", 0u);
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CancelExpCond profile(%x)", 0u);
    if (!expCondData) {
        ThrowQoroErrorF(kSetupBadArgument, "CNegaSetup::CancelExpCond expCondData(%x)", 0u);
    }
    if (!m_rmemProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::CancelExpCond m_rmemProfile[%d](%x)", frame,
                        0u);
    }
    BuildFrameCondition(*condition, nullptr, m_className, &m_condition[frame], &m_dcmyInput[frame],
                        &m_contrastKeyInput[frame], &m_faceInput[frame], &m_lumivexInput[frame]);
    if (m_savedExpCond[frame]) {
        m_expCond[frame] = *m_savedExpCond[frame];
        // The saved copy serves once. A second cancel finds none and keeps the current exposure
        // data, until GetProfileEx saves a new copy.
        m_savedExpCond[frame].reset();
    }
    CopyOut(m_expCond[frame], *static_cast<const CallerBuffer*>(expCondData));
    WriteProfile(FrameSources(frame), profile, true);
    return 0;
}

int CNegaSetup::Dump(std::int32_t kind, ...) {
    va_list args;
    va_start(args, kind);
    // The variable arguments are read out completely before the dump runs, so va_end is already
    // done if a dump raises.
    const FilmDumpArgs read = ReadFilmDumpArgs(kind, args);
    va_end(args);
    RunFilmDump(read,
                {[&](const char* p, std::int32_t f) { m_tone->DumpAnalysis(p, f); },
                 [&](const char* p, std::int32_t f) { m_tone->DumpTone(p, f); },
                 [&](const char* p, std::int32_t f) { DumpSetup(p, f); }, sizeof(ExpCondData)});
    return 0;
}

// Writes the combined records of a profiled frame as text; the frame is limited by the 80 slots
// only, not by the roll size.
int CNegaSetup::DumpSetup(const char* path, std::int32_t frame) {
    CheckFrame("DumpSetup", static_cast<std::uint32_t>(frame));
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CNegaSetup::DumpSetup m_aveProfile[%d](%x)", frame, 0u);
    }
    const FilmToneProfile& ave = *m_aveProfile[frame];
    WriteTextDump(path, [&](CQoroIOStream& s) {
        DumpFilmEndTables(s, ave);
        DumpGrayBalanceDensity(s, ave);
        DumpContrastCoef(s, ave);
    });
    return 0;
}

}  // namespace qoro
