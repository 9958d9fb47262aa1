/*
 * Runs the set-up of reversal film frames and keeps the results of each in arrays indexed by frame
 * number. SetImage stores and analyses a frame; GetProfile then computes its tone, combines it
 * into an averaged profile and feature block, derives the local corrections and writes everything
 * out. ChangeImage, GetExpCondProfile and ReGetProfile build on that averaged profile and raise an
 * error until it exists. GetExpCondProfile calculates in a separate work area, which lets
 * CancelExpCond write the frame's earlier records again. Bad arguments are raised as errors, while
 * some calculation results go back as codes.
 */
#include "Film/rev_setup.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "Controller/setup_corrections.h"
#include "Controller/setup_errors.h"
#include "Dsc/param_file.h"
#include "Film/Numeric/film_dumps.h"
#include "Film/film_profile_writers.h"
#include "Film/film_setup_dumps.h"
#include "Film/rev_corrections.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorosetup/setup_drivers.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

constexpr const char* kClass = "Scnrrv";
constexpr std::size_t kRevExpCondBytes = sizeof(RevExpCondData);

// Creates the object on first use and hands back the same one afterwards with its old contents, so
// callers that need a fresh object must clear it themselves. The nothrow allocation turns a lack
// of memory into the module's own error.
template <typename T>
T* Ensure(std::unique_ptr<T>& slot) {
    if (!slot) {
        slot.reset(new (std::nothrow) T());
        if (!slot) ThrowQoroError(kQoroErrExportAlloc);
    }
    return slot.get();
}

// A caller's buffer gets min(its size, the block) bytes.
void CopyOut(const void* block, std::size_t bytes, const CallerBuffer& out) {
    // A null buffer is accepted and simply receives nothing. A buffer smaller than the block gets
    // a truncated copy without any error.
    if (!out.buffer) return;
    std::memcpy(out.buffer, block, std::min<std::size_t>(bytes, out.size));
}

// CalcDcmyCoef takes the input as a run of int16 values, so this view depends on the member layout
// of DcmyInput; reordering its members would change what the calculation reads.
std::int16_t* DcmyValues(DcmyInput& input) {
    return reinterpret_cast<std::int16_t*>(&input);
}

// Moves a failure above the driver bias and leaves 0 alone. The 33 of CalcRtnUnderOver becomes 33
// + kFilmDriverBias, and the methods that raise it subtract the bias again, so the message shows
// 33.
int Biased(int code) {
    return code == 0 ? 0 : code + kFilmDriverBias;
}

}  // namespace

CReversalSetup::CReversalSetup(const char* classFolder, const char* commonFolder, std::int32_t) {
    // Each frame gets its own pixel vector up front, because StoreFrame passes m_pixels[frame] on
    // without checking or creating it.
    for (auto& p : m_pixels) p = std::make_shared<std::vector<std::uint16_t>>();
    m_tone.reset(new (std::nothrow) CRevToneProfileOne());
    m_rtnRecord.reset(new (std::nothrow) RtnRecord[kMaxFilmFrames]());
    if (!m_tone || !m_rtnRecord) ThrowQoroError(kQoroErrExportAlloc);
    if (!classFolder || !commonFolder) ThrowQoroError(kQoroErrNullArgument);
    // One buffer holds both files, the reversal parameters first and the lens parameters directly
    // behind them at byte 246,548. The kRev offsets count from the start of the buffer, so the
    // order must not change.
    m_paramArea.assign(kReversalRefParamBytes + kLensRefParamBytes, 0);
    const std::string cls = std::string(classFolder) + "/ReversalRefParam.dat";
    const std::string lens = std::string(commonFolder) + "/LensRefParam.dat";
    ReadParamFile(cls.c_str(), static_cast<std::int32_t>(kReversalRefParamBytes),
                  m_paramArea.data());
    ReadParamFile(lens.c_str(), static_cast<std::int32_t>(kLensRefParamBytes),
                  m_paramArea.data() + kReversalRefParamBytes);
}

CReversalSetup::~CReversalSetup() = default;

// The number arrives as unsigned, so one comparison also catches negative frames: -1 becomes
// 4,294,967,295, fails the test and is printed as -1 again.
void CReversalSetup::CheckFrame(const char* slot, std::uint32_t frame) const {
    if (frame >= static_cast<std::uint32_t>(kMaxFilmFrames)) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::%s no(%d) >= MAX_FRAME_NUM(%d)", slot,
                        static_cast<int>(frame), kMaxFilmFrames);
    }
}

// A count of 0 sets no roll limit, and only the fixed maximum applies. With a count of 24, frames
// 0 to 23 pass and 24 is refused.
void CReversalSetup::CheckRollFrame(const char* slot, std::uint32_t frame) const {
    CheckFrame(slot, frame);
    if (m_max_size != 0 && static_cast<std::int32_t>(frame) >= m_max_size) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::%s m_max_size(%d) <= no(%d)", slot,
                        m_max_size, static_cast<int>(frame));
    }
}

// Must run before Analyse, which reads the frame image and scan information handled here. The slot
// name only serves error messages, so a shared step reports the public method that was called.
void CReversalSetup::StoreFrame(const char* slot, int frame, const void* pixels,
                                CSetupImagePrm* image) {
    StoreFilmFrame("CReversalSetup", slot, pixels, *image, m_pixels[frame], &m_frameImage[frame]);
    FillFilmStructRecord(*image, m_scanInfo[frame], Ensure(m_structRecord[frame]));
}

void CReversalSetup::Analyse(const char* slot, int frame) {
    const int r =
        m_tone->AnalyzeImage(frame, &m_frameImage[frame], m_scanInfo[frame], m_paramArea.data());
    // The analysis codes carry the driver bias, which is taken off for the message. Every nonzero
    // code is raised, so callers may go on as if the analysis succeeded.
    if (r != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CReversalSetup::%s m_tone->AnalyzeImage(%d)", slot,
                        r - kFilmDriverBias);
    }
}

// Overwrites the frame's stored inputs at once, unlike CompareCondition, which builds into copies.
// The builder also wants a face input, and that one is thrown away here.
void CReversalSetup::RefreshCondition(int frame, const CSetupCondition& condition) {
    FaceInput unused{};
    BuildFrameCondition(condition, nullptr, kClass, &m_condition[frame], &m_dcmyInput[frame],
                        &m_contrastKeyInput[frame], &unused, &m_lumivexInput[frame]);
}

// All pointers are checked before anything is stored, so a bad argument leaves the frame as it
// was. Only the fixed maximum limits the frame number here, not the count from SetFrameCount.
int CReversalSetup::SetImage(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                             CSetupImagePrm* image) {
    CheckFrame("SetImage", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::SetImage image(%x)", 0u);
    if (!condition) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::SetImage userPrm(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::SetImage imagePrm(%x)", 0u);
    StoreFrame("SetImage", frame, pixels, image);
    FaceInput unused{};
    BuildFrameCondition(*condition, image, kClass, &m_condition[frame], &m_dcmyInput[frame],
                        &m_contrastKeyInput[frame], &unused, &m_lumivexInput[frame]);
    Analyse("SetImage", frame);
    return 0;
}

int CReversalSetup::SetFrameCount(std::int32_t count) {
    // Beyond 80 the roll's loops would index past the frame slots.
    if (count < 0 || count > kMaxFilmFrames) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::SetFrameCount n(%d)", count);
    }
    // The count is kept here for CheckRollFrame and passed on to m_tone, so both work with the
    // same roll length. The result is that of m_tone.
    m_max_size = count;
    return m_tone->SetAnalyzeSize(count);
}

int CReversalSetup::GetProfile(std::int32_t frame, CQoroProfile* profile) {
    CheckRollFrame("GetProfile", static_cast<std::uint32_t>(frame));
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetProfile profile(%x)", 0u);
    return GetProfileForm(frame, profile, nullptr);
}

// expCondData points to a CallerBuffer, not to the exposure data itself. Passing it on also makes
// GetProfileForm save the copies that CancelExpCond restores.
int CReversalSetup::GetProfileEx(std::int32_t frame, CQoroProfile* profile, void* expCondData) {
    CheckRollFrame("GetProfile", static_cast<std::uint32_t>(frame));
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetProfile profile(%x)", 0u);
    if (!expCondData) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetProfile expCondData(%x)", 0u);
    }
    return GetProfileForm(frame, profile, static_cast<const CallerBuffer*>(expCondData));
}

// Works in a fixed order: tone results for the window, the combined profile and features, the
// local corrections, and the writing last. An error on the way therefore leaves the caller's
// profile unwritten.
int CReversalSetup::GetProfileForm(std::int32_t frame, CQoroProfile* profile,
                                   const CallerBuffer* expCond) {
    RevFrameCombiner combiner;
    int start = frame, end = frame;
    combiner.SetRange(frame, kLastFilmFrame, &start, &end);
    for (int i = start; i <= end; ++i) {
        const int r = m_tone->CalToneProfile(i, &m_frameImage[i], &m_condition[i],
                                             m_structRecord[i].get(), m_paramArea.data());
        if (r == kFilmResultsReady) continue;
        // A frame past the end of the roll shortens the window to the frames before it. If frame 5
        // itself is refused, end becomes 4, and the test after the loop returns the code.
        if (r == kFilmFrameBeyondRoll) {
            end = i - 1;
            break;
        }
        if (r >= kFilmDriverBias) {
            ThrowQoroErrorF(kSetupRoutineFailed,
                            expCond ? "CReversalSetup::GetProfile m_tone->CalToneProfile(%d)"
                                    : "CReversalSetup::GetProfile getToneProfile(%d)",
                            r - kFilmDriverBias);
        }
        // Any other code below the bias goes back to the caller unchanged, before the averaged
        // profile and features of the frame are touched.
        return r;
    }
    // The window is the frame itself, so it cannot end before it.
    if (end < frame) return kFilmFrameBeyondRoll;
    *Ensure(m_aveProfile[frame]) = FilmToneProfile{};
    // Ensure clears only a newly created block, so one reused from an earlier call is zeroed here;
    // otherwise old features could show through.
    std::memset(static_cast<void*>(Ensure(m_aveFeature[frame])), 0, kRevFeatureBlockBytes);
    m_expCond[frame] = RevExpCondData{};
    // Only the Ex form starts from the exposure data that m_tone holds for the frame; the plain
    // form hands the combiner a cleared record.
    if (expCond && m_tone->ExpCond(frame)) m_expCond[frame] = *m_tone->ExpCond(frame);
    RevToneResultStore& store = m_tone->Store();
    // The list holds the window's length, the frame's place in it and the frame number. The
    // pointers given to the combiner are advanced by start to match: a window of only frame 5
    // gives {1, 0, 5}.
    const FrameSet list{end - start + 1, frame - start, frame};
    const int e = combiner.Execute(store.Profiles() + start, store.FeatureList() + start, list,
                                   m_paramArea.data(), m_aveProfile[frame].get(),
                                   m_aveFeature[frame].get(), &m_expCond[frame]);
    if (e != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CReversalSetup::GetProfile ave->Execute(%d)", e);
    }
    // The records must be cleared on every call, because CalcRevLumivex leaves its tone table
    // unwritten when both strengths are zero.
    m_dcmy[frame] = ChannelCoefSet{};
    m_contrastKey[frame] = ChannelCoefSet{};
    m_lumivexA[frame] = LumivexRecordA{};
    m_lumivexB[frame] = LumivexRecordB{};
    const int u = GetLocalProfile(frame);
    if (u != 0) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CReversalSetup::GetProfile getLocalProfile(%d)",
                        u >= kFilmDriverBias ? u - kFilmDriverBias : u);
    }
    // GetExpCondProfile overwrites the exposure data and lets its driver work on the feature
    // block, so both are saved while they still match this profile. CancelExpCond uses them up.
    if (expCond) {
        CopyOut(&m_expCond[frame], kRevExpCondBytes, *expCond);
        *Ensure(m_savedExpCond[frame]) = m_expCond[frame];
        std::memcpy(static_cast<void*>(Ensure(m_savedFeature[frame])), m_aveFeature[frame].get(),
                    kRevFeatureBlockBytes);
    }
    WriteProfile(FrameSources(frame), profile, false);
    // Here -1 is the result after a profile has been written; the callers return it as it is.
    return -1;
}

// Each step runs only if those before it returned 0. The DCMY and CONTRAST_KEY sets come first
// because CalcRtnUnderOver composes them into its curve, and it also needs the averaged profile
// and features from the combiner.
int CReversalSetup::GetLocalProfile(int frame) {
    const std::uint8_t* param = m_paramArea.data();
    int c = CalcDcmyCoef(DcmyValues(m_dcmyInput[frame]), kClass, &m_dcmy[frame]);
    if (c == 0) {
        c = CalcContrastKeyCoef(&m_contrastKeyInput[frame], param, kClass, &m_contrastKey[frame]);
    }
    if (c == 0) {
        c = CalcRtnUnderOver(m_tone->Store().Tone(frame), m_aveProfile[frame].get(), &m_dcmy[frame],
                             &m_contrastKey[frame], m_aveFeature[frame].get(), &m_rtnRecord[frame]);
    }
    if (c == 0) {
        c = CalcRevLumivex(&m_lumivexInput[frame], param, &m_lumivexA[frame], &m_lumivexB[frame]);
    }
    return Biased(c);
}

// Dereferences the frame's tone and averaged profile without a check, so it may only be called
// once GetProfileForm has got past GetLocalProfile for this frame; CalcRtnUnderOver refuses null
// for both.
CReversalSetup::ProfileSources CReversalSetup::FrameSources(int frame) {
    return ProfileSources{
        *m_tone->Store().Tone(frame), *m_aveProfile[frame], m_dcmy[frame],    m_contrastKey[frame],
        m_rtnRecord[frame],           m_lumivexA[frame],    m_lumivexB[frame]};
}

// Shared by the first writing, with update false, and by the exposure methods, which pass true to
// write into a profile again. The 12TO10_1DTBL curve is the one entry given kFilmRgb10 explicitly.
void CReversalSetup::WriteProfile(const ProfileSources& src, CQoroProfile* profile, bool update) {
    WriteFilmCurve(profile, "FILM_END", src.ave.filmEnd, update);
    WriteFilmCurve(profile, "UNDER_OVER", src.tone.underOver, update);
    WriteFilmCoef(profile, "DENSITY", src.ave.density, update);
    WriteFilmCoef(profile, "BLSL", src.tone.blsl, update);
    WriteFilmCoef(profile, "DCMY", src.dcmy, update);
    WriteFilmCurve(profile, "CONTRAST", src.ave.contrast, update);
    WriteFilmCoef(profile, "CONTRAST_KEY", src.contrastKey, update);
    WriteFilmCurve(profile, "RTN_UNDER_OVER", src.rtn.underOver, update);
    WriteFilmCoef(profile, "RANGE_ADJ", src.rtn.rangeAdj, update);
    WriteFilmCurve(profile, "12TO10_1DTBL", src.tone.to10Table, update, kFilmRgb10);
    WriteFilmLumivex(profile, src.lumivexA, src.lumivexB, update);
}

// Reports only the first difference found, in the order DCMY, CONTRAST_KEY, LUMIVEX. The new
// inputs go into the caller's struct and the condition into a scratch copy, so the comparison
// leaves the frame unchanged.
CReversalSetup::ChangeKind CReversalSetup::CompareCondition(int frame,
                                                            const CSetupCondition& condition,
                                                            FrameInputs* inputs) const {
    NegaFrameCondition scratch = m_condition[frame];
    FaceInput unused{};
    BuildFrameCondition(condition, nullptr, kClass, &scratch, &inputs->dcmy, &inputs->contrastKey,
                        &unused, &inputs->lumivex);
    // The film key stays the frame's own; it is never compared.
    inputs->lumivex.selector = m_condition[frame].filmKey;
    const LumivexInput& had = m_lumivexInput[frame];
    const LumivexInput& now = inputs->lumivex;
    if (!std::equal(inputs->dcmy.adjust, inputs->dcmy.adjust + 6, m_dcmyInput[frame].adjust)) {
        return kChangeDcmy;
    }
    if (inputs->contrastKey != m_contrastKeyInput[frame]) return kChangeContrastKey;
    // All four adjustments and both switches count as a change, although CalcRevLumivex itself
    // reads only the last two adjustments.
    if (!std::equal(now.adjustments, now.adjustments + 4, had.adjustments) ||
        now.enable != had.enable || now.onSwitch != had.onSwitch) {
        return kChangeLumivex;
    }
    return kChangeNone;
}

// Recalculates what the reported change affects, into records local to the call. With no change it
// returns 0 without calculating anything.
int CReversalSetup::GetUnitProfile(int frame, FrameInputs& in, LocalRecords* local) {
    const std::uint8_t* param = m_paramArea.data();
    int c = 0;
    if (local->kind == kChangeDcmy) {
        c = CalcDcmyCoef(DcmyValues(in.dcmy), kClass, &local->dcmy);
    } else if (local->kind == kChangeContrastKey) {
        c = CalcContrastKeyCoef(&in.contrastKey, param, kClass, &local->contrastKey);
    } else if (local->kind != kChangeLumivex) {
        return 0;
    }
    // The under/over tables do not depend on the LUMIVEX inputs, so a pure LUMIVEX change skips
    // them. The LUMIVEX records are calculated for every kind of change.
    if (c == 0 && local->kind != kChangeLumivex) {
        c = CalcRtnUnderOver(m_tone->Store().Tone(frame), m_aveProfile[frame].get(), &local->dcmy,
                             &local->contrastKey, m_aveFeature[frame].get(), &local->rtn);
    }
    if (c == 0) c = CalcRevLumivex(&in.lumivex, param, &local->lumivexA, &local->lumivexB);
    if (c != 0) return Biased(c);
    // Inputs are stored only after every step succeeded, so a failed change is still seen as a
    // change next time. A CONTRAST_KEY change that came together with a DCMY change is not stored
    // either, and the next call finds it.
    if (local->kind == kChangeDcmy) m_dcmyInput[frame] = in.dcmy;
    if (local->kind == kChangeContrastKey) m_contrastKeyInput[frame] = in.contrastKey;
    m_lumivexInput[frame] = in.lumivex;
    return 0;
}

int CReversalSetup::ChangeImage(std::int32_t frame, CSetupCondition* condition,
                                CQoroProfile* profile) {
    return ChangeImageForm(frame, condition, profile, nullptr, false);
}

int CReversalSetup::ChangeImageEx(std::int32_t frame, CSetupCondition* condition,
                                  CQoroProfile* profile, void* expCondData) {
    return ChangeImageForm(frame, condition, profile, static_cast<const CallerBuffer*>(expCondData),
                           true);
}

int CReversalSetup::ChangeImageForm(std::int32_t frame, CSetupCondition* condition,
                                    CQoroProfile* profile, const CallerBuffer* expCond,
                                    bool exForm) {
    CheckRollFrame("ChangeImage", static_cast<std::uint32_t>(frame));
    if (!condition) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ChangeImage userPrm(%x)", 0u);
    }
    if (!profile) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ChangeImage profile(%x)", 0u);
    // The plain form passes null on purpose, so a missing buffer is an error only when the caller
    // used the Ex method.
    if (exForm && !expCond) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ChangeImage expCondData(%x)", 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::ChangeImage m_aveProfile[%d](%x)", frame,
                        0u);
    }
    FrameInputs inputs{};
    auto local = std::make_unique<LocalRecords>();
    local->kind = CompareCondition(frame, *condition, &inputs);
    const int r = GetUnitProfile(frame, inputs, local.get());
    // Codes above the bias come from the calculations and are reported without it; any other
    // nonzero code is raised as the error code itself.
    if (r > kFilmDriverBias) {
        ThrowQoroErrorF(kSetupRoutineFailed, "CReversalSetup::ChangeImage getUnitProfile(%d)",
                        r - kFilmDriverBias);
    }
    if (r != 0) ThrowQoroErrorF(r, "CReversalSetup::ChangeImage getUnitProfile");
    if (expCond) CopyOut(&m_expCond[frame], kRevExpCondBytes, *expCond);
    // 1 tells the caller that nothing differed and the profile was left alone, 0 that entries were
    // replaced. The exposure data has been copied out in both cases.
    if (local->kind == kChangeNone) return 1;
    if (local->kind == kChangeDcmy) {
        ReplaceCoefParam("DCMY", local->dcmy, profile, kFilmRgb12, kFilmRgb12);
    } else if (local->kind == kChangeContrastKey) {
        ReplaceCoefParam("CONTRAST_KEY", local->contrastKey, profile, kFilmRgb12, kFilmRgb12);
    }
    // RTN_UNDER_OVER and RANGE_ADJ are built from the DCMY and CONTRAST_KEY sets, so they are
    // replaced together with either of them.
    if (local->kind != kChangeLumivex) {
        ReplaceCurveParam("RTN_UNDER_OVER", local->rtn.underOver, profile, kFilmRgb12, kFilmRgb12);
        ReplaceCoefParam("RANGE_ADJ", local->rtn.rangeAdj, profile, kFilmRgb12, kFilmRgb12);
    }
    WriteFilmLumivex(profile, local->lumivexA, local->lumivexB, true);
    return 0;
}

void CReversalSetup::ReplaceFrame(int frame, const void* pixels, CSetupImagePrm* image) {
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::ReGetProfile m_aveProfile[%d](%x)", frame,
                        0u);
    }
    StoreFrame("ReGetProfile", frame, pixels, image);
    // No new condition comes with the replacement image, so the stored one is kept and only its
    // scan values are brought up to date.
    std::copy_n(m_scanInfo[frame], 3, m_condition[frame].scan);
    // The release has to come before the new analysis, so that it acts on the state of the old
    // image.
    m_tone->ReleaseFrame(frame);
    Analyse("ReGetProfile", frame);
}

// Repeats the analysis with new pixels under the condition already stored, and returns what
// GetProfile returns, -1 after a written profile.
int CReversalSetup::ReGetProfile(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                                 CQoroProfile* profile) {
    CheckRollFrame("ReGetProfile", static_cast<std::uint32_t>(frame));
    if (!pixels) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ReGetProfile image(%x)", 0u);
    if (!image) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ReGetProfile imagePrm(%x)", 0u);
    if (!profile) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ReGetProfile profile(%x)", 0u);
    }
    ReplaceFrame(frame, pixels, image);
    return GetProfile(frame, profile);
}

int CReversalSetup::ReGetProfileEx(std::int32_t frame, const void* pixels, CSetupImagePrm* image,
                                   CQoroProfile* profile, void* searchData, void* expCondData) {
    CheckRollFrame("ReGetProfile", static_cast<std::uint32_t>(frame));
    // Picks the name of the first missing argument in parameter order, so one message serves all
    // five.
    const char* missing = !pixels        ? "image"
                          : !image       ? "imagePrm"
                          : !profile     ? "profile"
                          : !searchData  ? "searchData"
                          : !expCondData ? "expCondData"
                                         : nullptr;
    if (missing) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::ReGetProfile %s(%x)", missing, 0u);
    }
    ReplaceFrame(frame, pixels, image);
    // The search data is taken after ReplaceFrame, so it belongs to the new image, and the caller
    // has it even if the profile then fails.
    CopySearchData(frame, searchData);
    return GetProfileEx(frame, profile, expCondData);
}

int CReversalSetup::GetFeatureData(std::int32_t frame, CSetupStruct* structure) {
    CheckRollFrame("GetFeatureData", static_cast<std::uint32_t>(frame));
    if (!structure) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetFeatureData featureData(%x)", 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::GetFeatureData m_aveProfile[%d](%x)", frame,
                        0u);
    }
    static_assert(CSetupStruct::kBlockSize == kRevFeatureBlockBytes);
    // These are the frame's own features from the tone store, not the combined block in
    // m_aveFeature. Without any, the structure gets zeros of the same size, from a temporary that
    // lives only until the end of that statement.
    if (const RevFeatureBlock* features = m_tone->Store().Features(frame)) {
        structure->SetData(features);
    } else {
        structure->SetData(std::vector<std::uint8_t>(kRevFeatureBlockBytes, 0).data());
    }
    return 0;
}

const char* CReversalSetup::GetHubClass12() {
    return "HubClass,7,StatusM,HubImageDepth,2,12";
}

const char* CReversalSetup::GetHubClass10() {
    return "HubClass,7,StatusM,HubImageDepth,2,10";
}

void CReversalSetup::CopySearchData(int frame, const void* searchData) {
    // Without a feature vector the caller's buffer stays as it was, and no error is reported.
    if (const std::uint8_t* vector = m_tone->FeatureVector(frame)) {
        CopyOut(vector, kFeatureVectorBytes, *static_cast<const CallerBuffer*>(searchData));
    }
}

int CReversalSetup::SetImageEx(std::int32_t frame, const void* pixels, CSetupCondition* condition,
                               CSetupImagePrm* image, void* searchData) {
    CheckFrame("SetImage", static_cast<std::uint32_t>(frame));
    const char* missing = !pixels       ? "image"
                          : !condition  ? "userPrm"
                          : !image      ? "imagePrm"
                          : !searchData ? "searchData"
                                        : nullptr;
    if (missing) ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::SetImage %s(%x)", missing, 0u);
    SetImage(frame, pixels, condition, image);
    CopySearchData(frame, searchData);
    return 0;
}

// The work area is zeroed, then seeded with the frame's tone. The lens plane must be set after
// that copy, because the copy brings along the stored tone's pointer; the plane here is a separate
// zeroed buffer of width times height that m_rmemLens keeps alive.
void CReversalSetup::PrepareExpCondWork(int frame) {
    RevExpCondWork& work = *Ensure(m_rmemProfile[frame]);
    std::memset(static_cast<void*>(&work), 0, sizeof work);
    if (const FrameToneBlock* tone = m_tone->Store().Tone(frame)) work.tone = *tone;
    const NegaFrameImage& f = m_frameImage[frame];
    m_rmemLens[frame].assign(static_cast<std::size_t>(f.width) * f.height, 0);
    work.tone.lens.plane = m_rmemLens[frame].data();
    work.tone.lens.planeWidth = f.width;
    work.tone.lens.planeHeight = f.height;
}

// Makes a profile from exposure data supplied by the caller. The frame's averaged profile and
// local records stay as they were, since the results go into the work area.
int CReversalSetup::GetExpCondProfile(std::int32_t frame, CSetupCondition* condition,
                                      const void* readData, CQoroProfile* profile,
                                      void* writtenData) {
    CheckRollFrame("GetExpCondProfile", static_cast<std::uint32_t>(frame));
    const char* missing = !condition     ? "userPrm"
                          : !readData    ? "RexpCondData"
                          : !profile     ? "profile"
                          : !writtenData ? "WexpCondData"
                                         : nullptr;
    if (missing) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetExpCondProfile %s(%x)", missing, 0u);
    }
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::GetExpCondProfile m_aveProfile[%d](%x)",
                        frame, 0u);
    }
    const auto& in = *static_cast<const CallerBuffer*>(readData);
    const auto& out = *static_cast<const CallerBuffer*>(writtenData);
    // Both buffers are read and written as a whole exposure block.
    if (!in.buffer || !out.buffer || in.size < kRevExpCondBytes || out.size < kRevExpCondBytes) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::GetExpCondProfile size(%u, %u)",
                        in.size, out.size);
    }
    RefreshCondition(frame, *condition);
    RevExpCondSnapshot snapshot{};
    condition->GetOption1(&snapshot.option1On, &snapshot.option1Value);
    condition->GetOption2(&snapshot.option2On, &snapshot.option2Value);
    // The third grade value has no place in the snapshot and is dropped.
    std::int16_t gradeThird = 0;
    condition->GetGradeValues(&snapshot.gradeOn, &snapshot.gradeValue1, &gradeThird);
    condition->GetFaceSwitch(&snapshot.faceSwitch);
    condition->GetModeValues(&snapshot.modeSwitch, &snapshot.mode1, &snapshot.mode2,
                             &snapshot.mode3);
    condition->GetModeExtra(&snapshot.modeExtra1, &snapshot.modeExtra2);
    condition->GetFilmKey(&snapshot.filmKey);
    std::int16_t film[9] = {}, adjust[9] = {};
    condition->GetFilmAdjustValues(film);
    condition->GetAdjustValues(adjust);
    // The nine film values are split into 0 to 2 and 3 to 8. Of the nine adjustments only 6 to 8
    // are passed on, which the driver's condition takes as the gray base values.
    std::copy_n(film, 3, snapshot.filmAdjust);
    std::copy_n(adjust + 6, 3, snapshot.adjust);
    std::copy_n(film + 3, 6, snapshot.filmAdjustRest);

    // The copy must come before the driver call, which is given the output buffer as its exposure
    // block. Bytes behind the block are copied too, as far as both buffers reach.
    std::memcpy(out.buffer, in.buffer, std::min(in.size, out.size));
    std::memcpy(&m_expCond[frame], in.buffer, kRevExpCondBytes);
    PrepareExpCondWork(frame);
    RevExpCondWork& work = *m_rmemProfile[frame];
    int r = SetupDrivers().revCalcExpCond(&m_frameImage[frame], &snapshot, m_paramArea.data(),
                                          static_cast<std::uint8_t*>(out.buffer),
                                          m_aveFeature[frame].get(), &work);
    const std::uint8_t* param = m_paramArea.data();
    // These steps follow the driver because they use its tone, profile and feature block; the DCMY
    // and CONTRAST_KEY sets are calculated here from the refreshed condition.
    if (r == 0) r = CalcDcmyCoef(DcmyValues(m_dcmyInput[frame]), kClass, &work.dcmy);
    if (r == 0) {
        r = CalcContrastKeyCoef(&m_contrastKeyInput[frame], param, kClass, &work.contrastKey);
    }
    if (r == 0) {
        r = CalcRtnUnderOver(&work.tone, &work.profile, &work.dcmy, &work.contrastKey,
                             m_aveFeature[frame].get(), &work.rtn);
    }
    if (r == 0) r = CalcRevLumivex(&m_lumivexInput[frame], param, &work.lumivexA, &work.lumivexB);
    // Failures are returned here, not raised. The profile has not been written by then, but the
    // frame's condition and exposure data already hold the new values.
    if (r != 0) return Biased(r);
    WriteProfile(ProfileSources{work.tone, work.profile, work.dcmy, work.contrastKey, work.rtn,
                                work.lumivexA, work.lumivexB},
                 profile, true);
    return 0;
}

int CReversalSetup::CancelExpCond(std::int32_t frame, CSetupCondition* condition,
                                  CQoroProfile* profile, void* expCondData) {
    CheckRollFrame("CancelExpCond", static_cast<std::uint32_t>(frame));
    const char* missing = !condition     ? "userPrm"
                          : !profile     ? "profile"
                          : !expCondData ? "expCondData"
                                         : nullptr;
    if (missing) {
        ThrowQoroErrorF(kSetupBadArgument, "CReversalSetup::CancelExpCond %s(%x)", missing, 0u);
    }
    // The work area exists only after GetExpCondProfile has prepared it, so its presence shows
    // that there is something to cancel.
    if (!m_rmemProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::CancelExpCond m_rmemProfile[%d](%x)", frame,
                        0u);
    }
    RefreshCondition(frame, *condition);
    // Each saved copy is used once and released. Without one, the current data stays in place and
    // is what the caller receives.
    if (m_savedExpCond[frame]) {
        m_expCond[frame] = *m_savedExpCond[frame];
        m_savedExpCond[frame].reset();
    }
    CopyOut(&m_expCond[frame], kRevExpCondBytes, *static_cast<const CallerBuffer*>(expCondData));
    if (m_savedFeature[frame]) {
        std::memcpy(static_cast<void*>(Ensure(m_aveFeature[frame])), m_savedFeature[frame].get(),
                    kRevFeatureBlockBytes);
        m_savedFeature[frame].reset();
    }
    // Nothing needs recalculating: GetExpCondProfile kept its curves in the work area, so the
    // frame's own records are still those of its last GetProfile.
    WriteProfile(FrameSources(frame), profile, true);
    return 0;
}

int CReversalSetup::Dump(std::int32_t kind, ...) {
    va_list args;
    va_start(args, kind);
    // The variable arguments are read completely into a struct before va_end, so the dump
    // callbacks do not touch the list.
    const FilmDumpArgs read = ReadFilmDumpArgs(kind, args);
    va_end(args);
    RunFilmDump(read, {[&](const char* p, std::int32_t f) { m_tone->DumpAnalysis(p, f); },
                       [&](const char* p, std::int32_t f) { m_tone->DumpTone(p, f); },
                       [&](const char* p, std::int32_t f) { DumpSetup(p, f); }, kRevExpCondBytes});
    return 0;
}

int CReversalSetup::DumpSetup(const char* path, std::int32_t frame) {
    CheckFrame("DumpSetup", static_cast<std::uint32_t>(frame));
    if (!m_aveProfile[frame]) {
        ThrowQoroErrorF(kSetupNotProfiled, "CReversalSetup::DumpSetup m_aveProfile[%d](%x)", frame, 0u);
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
