// The two set-up exports: the tag handle first, then the driver of the run.
#include "exif_auto_setup.h"
#include "tagforge_frame.h"

namespace {

// The braced list fills RunArgs by position, so the order here must follow the order RunArgs
// expects.
tagforge::RunArgs MakeArgs(const char* paramDir, uint32_t rotation, const CropRect* crop,
                           const OutputSize* outSize, int outKind, const char* outputProfile,
                           const AutoSetupFlags* flags) {
    return {paramDir, rotation, crop, outSize, outKind, outputProfile, flags};
}

}  // namespace

ZYLUDR_API int ZyLUDR_B_AutoSetupWithExifTag(const void* dib, const char* paramDir,
                                             uint32_t rotation, const CropRect* crop,
                                             const OutputSize* outSize, int outKind,
                                             const char* outputProfile, const AutoSetupFlags* flags,
                                             ExifTagHandle* tag, ZyQORO_H_IMG** out) {
    // out is tested before tag because it is cleared next; a null tag or a bad handle then leaves
    // the caller with a null result, not an old pointer.
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    if (!tag) return TAGFORGE_E_NULL;
    return tagforge::Guarded([&]() -> int {
        // rawToo stays false, so a handle of kind "RAW" is refused here, although
        // ZyLUDR_T_DeleteExifTag accepts it.
        if (!tagforge::IsTagHandle(tag)) return TAGFORGE_E_TAG_HANDLE;
        return tagforge::RunAutoSetupDib(
            dib, MakeArgs(paramDir, rotation, crop, outSize, outKind, outputProfile, flags),
            tag->tag, out);
    });
}

ZYLUDR_API int ZyLUDR_R_AutoSetupWithExifTag(const uint8_t* rgb, const uint32_t* size,
                                             const char* paramDir, uint32_t rotation,
                                             const CropRect* crop, const OutputSize* outSize,
                                             int outKind, const char* outputProfile,
                                             const AutoSetupFlags* flags, ExifTagHandle* tag,
                                             ZyQORO_H_IMG** out) {
    if (!out) return TAGFORGE_E_NULL;
    *out = nullptr;
    if (!tag) return TAGFORGE_E_NULL;
    // Same order of checks as the bitmap export; only the source differs, with the samples and
    // their size pair passed on separately. The lambda captures by reference, which holds because
    // Guarded runs it before this function returns.
    return tagforge::Guarded([&]() -> int {
        if (!tagforge::IsTagHandle(tag)) return TAGFORGE_E_TAG_HANDLE;
        return tagforge::RunAutoSetupRaw(
            rgb, size, MakeArgs(paramDir, rotation, crop, outSize, outKind, outputProfile, flags),
            tag->tag, out);
    });
}
