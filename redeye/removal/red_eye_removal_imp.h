// CRedEyeRemovalImp: the object behind CRedEyeRemoval. It owns the log file, the faces of the
// last run, the eye edit records of the running operation and the correction list; the
// detection instance, its images and its lists live for one operation only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "correct/eye_records.h"
#include "detection/iFcomEyeMask.h"
#include "irisweep/red_eye_removal.h"
#include "removal/red_eye_log.h"

namespace irisweep {

// The fields of a QoroImageType.
struct ImageTypeDecoder {
    std::int32_t depthCode = 0;
    std::int32_t channels = 0;
    std::int32_t layout = 0;     // type & 0xFF00
    std::int32_t sequence = 0;   // type & 0xF0000
    std::int32_t alignment = 0;  // type & 0xF00000
    std::int32_t rowOrder = 0;   // type & 0xF000000

    void Decode(std::uint32_t type);
    std::int32_t GetChannels() const { return channels; }
    std::int32_t GetDepthCode() const { return depthCode; }
};

constexpr std::int32_t kLayoutRgb = 0x100;
constexpr std::int32_t kLayoutBgr = 0x200;
constexpr std::int32_t kSequencePlanes = 0x10000;

// The search area of the touch-point removal and the touched rectangle inside it.
struct TouchArea {
    std::int32_t left, top, width, height;
    std::int32_t x, y, w, h;  // the rectangle in search-area pixels
};
TouchArea CalcTouchSearchArea(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::int32_t imageWidth, std::int32_t imageHeight);
// Accepted for detection: both sides 32..10800 and long / short <= 5.859375.
bool CheckImageSizeAndAspect(const FcomImage& image);
// The number of passes of the touch-point removal for a number of tries.
std::int32_t TouchPasses(std::int32_t tries);

class CRedEyeRemovalImp final : public CRedEyeRemoval {
  public:
    CRedEyeRemovalImp(bool logging, const char* path);
    ~CRedEyeRemovalImp() override;

    std::int32_t RemovalRedEye(const RedEyeImageInfo* image, void* output) override;
    RedEyeInfoData* GetRedEyeInfoData(std::int32_t* count) override;
    std::int32_t RemovalRedEyeManual(const RedEyeImageInfo* image, std::int32_t x, std::int32_t y,
                                     std::int32_t width, std::int32_t height, std::int32_t tries,
                                     void* output) override;
    std::int32_t MakeRemovalImage(const RedEyeImageInfo* image, RedEyeCorrectInfoData* head,
                                  void* output) override;
    std::int32_t CancelRedEyeRemoval(const RedEyeImageInfo* image, std::int32_t count,
                                     void* output) override;
    RedEyeCorrectInfoData* GetRedEyeCorrectInfoData(std::int32_t* lastRunCount,
                                                    std::int32_t* nodeCount) override;

  private:
    void ReInitCRedEyeRemovalImp();
    void Log(const char* line) const;
    void Step(const char* prefix, const char* step, const char* what) const;
    // False when the image or output was missing (the result is set).
    bool CheckArguments(const RedEyeImageInfo* image, void* output, std::int32_t* result) const;
    bool SupportedType(std::uint32_t type) const;
    void PassThrough(const RedEyeImageInfo& image, void* output) const;
    void CopyRedEyeImage(const RedEyeImageInfo& image, void* output) const;
    std::int32_t IPRF_SetDetectImageInfo(const RedEyeImageInfo& image, FcomImage* out);
    FCOMError IPRF_IWDetectRedEye(const FcomImage& source);
    FCOMError IPRF_IWDetectRedEyeTPPriolity(const FcomImage& full, const FcomImage& cut,
                                            const TouchArea& area);
    FCOMError CreateInstance();
    // The end of both drivers: re-detection, masks and corner suppression on source and set.
    FCOMError DetectEyesInFaces(const char* prefix, const FcomImage& source, FcomImageSet* set);
    void ReleaseDetection(bool cutSets);
    std::int32_t IPRF_ConvertDetecteData(DetectionList* list);
    void IPRF_SetCorrectImageInfo(const RedEyeImageInfo& image, CorrectImageInfo* out) const;
    // The picture the correction measures the scene on.
    CorrectImageInfo SceneOf(const CorrectImageInfo& target) const;
    std::int32_t IPRF_IWCorrectRedEye(const CorrectImageInfo& target, const DetectionList& list,
                                      void* output);
    std::int32_t IPRF_SetDetectInfo(DetectionList* list);
    std::int32_t IPRF_SetRemovalInfo(DetectionList* list);
    // Conversion, correction and recording of a run whose eye masks are made.
    std::int32_t FinishRun(const RedEyeImageInfo& image, void* output, DetectionList* list);
    // Correction and recording of the converted detections of a run.
    std::int32_t CorrectAndRecord(const RedEyeImageInfo& image, void* output, DetectionList* list);
    // Drops the eyes whose plan corrects no pixel, and the faces left without an eye, from the
    // list and the edit records.
    void DropEyesCorrectingNothing(DetectionList* list);
    // The flash pupil inside a touched rectangle (red, or gold where it holds no red pupil).
    struct TouchedPupil {
        bool found = false, red = false;
        double x = 0, y = 0;              // its centre
        std::int64_t count = 0;           // its pixel count
        std::vector<std::size_t> pixels;  // its pixels' indices in the image
    };
    static TouchedPupil FindTouchedPupil(const RedEyeImageInfo& image, std::int32_t x,
                                         std::int32_t y, std::int32_t width, std::int32_t height);
    // Whether the run's output leaves a touched red pupil red.
    bool LeftTouchedPupilRed(const RedEyeImageInfo& image, void* output,
                             const TouchedPupil& pupil) const;
    // The eye-corner check's rejection taken back from the face whose eye boxes hold the touched
    // pupil and a flash pupil of the other eye (looked for as the touched one was, in a
    // rectangle of the touched size about its point): both are pupils, neither an eye's corner.
    void LiftCornerRejectionOfTouchedFace(const RedEyeImageInfo& image, const TouchedPupil& touched,
                                          std::int32_t width, std::int32_t height);
    // Takes back the last run's corrections and records, and the output's edits.
    void UndoLastRun(const RedEyeImageInfo& image, void* output);
    // The one-eye record of a touched pupil.
    static DetectionRecord TouchedRecord(const RedEyeImageInfo& image, const TouchedPupil& spot);
    // The touch-point removal's own eye: the pupil inside the touched rectangle, corrected as
    // one eye when the face search gave none there.
    std::int32_t CorrectTouchedEye(const RedEyeImageInfo& image, const TouchedPupil& spot,
                                   void* output, DetectionList* list);
    // The face of the last run that holds the touched pupil: each of its eyes whose red pupil
    // its correction left red takes that pupil's own plan (the other eye's pupil looked for in
    // a rectangle of the touched size about its point); the face's record stays. Without a face
    // eye on a touched pupil left red the run is taken back and the pupil corrected as the
    // touched eye.
    std::int32_t ReplanTouchedFace(const RedEyeImageInfo& image, const TouchedPupil& spot,
                                   std::int32_t width, std::int32_t height, void* output,
                                   DetectionList* list);
    // Eye `side` of face `face` of the last run takes the plan of the pupil `spot` (its node's
    // edit record too); *replanned tells whether the plan corrects something and was taken.
    std::int32_t ReplanFaceEye(const RedEyeImageInfo& image, std::int32_t face, int side,
                               const TouchedPupil& spot, bool* replanned);
    std::int32_t AppendCorrectionNode(RedEyeCorrectInfoData** node);
    std::int32_t DeleteLastCorrections(std::int32_t count);
    void ShiftEyeMasksToImage(std::int32_t dx, std::int32_t dy);
    void FreeEditRecords();

    std::unique_ptr<RedEyeLogFile> log_;
    ImageTypeDecoder decoder_;
    RedEyeInfoData* faces_ = nullptr;
    FcomInstance* instance_ = nullptr;
    FcomImageSet multiReso_{};
    FcomImageSet yImage_{};
    SFCOMEyeList redEyeList_{};
    SFCOMFaceEyeList faceEyeList_{};
    SFCOMEyeMaskList eyeMaskList_{};
    // The eye-mask list's eye scores as they were before the eye-corner check (two an item).
    std::vector<float> scoresBeforeCornerCheck_;
    std::int32_t detectionCount_ = 0;
    std::int32_t editCount_ = 0;
    std::int32_t lastRunCount_ = 0;
    EyeEditRecord* editRecords_ = nullptr;
    RedEyeCorrectInfoData* correctionHead_ = nullptr;
    RedEyeCorrectInfoData* correctionTail_ = nullptr;
    FcomImageSet cutMultiReso_{};
    FcomImageSet cutYImage_{};
    std::int32_t correctionCount_ = 0;
};

// Frees one eye edit record's four planes.
void FreeEyeEditBuffers(EyeEditRecord* record);
// A copy of a record with its own planes; false (nothing left) when memory is short.
bool CopyEyeEditRecord(const EyeEditRecord& from, EyeEditRecord* to);
// Whether a plan changes pixels: its mask has a weight somewhere.
bool CorrectsSomething(const EyeEditRecord& record);

}  // namespace irisweep
