// Every export that takes a handle refuses a handle of any other kind with 3001, before it reads
// anything else of it. One row per export: the call with the handle under test and arguments that
// would otherwise pass the checks before the magic.
#include <gtest/gtest.h>

#include <functional>

#include "export_test_util.h"

namespace {

using namespace qoro::test;

struct Row {
    const char* name;
    uint32_t ownMagic;
    std::function<int(ForeignHandle&)> call;
};

std::vector<Row> Rows() {
    // The arguments are static because the lambdas run after Rows() has returned; they also need
    // no capture, as a lambda may name a static local directly. Calls share these variables, so no
    // row may rely on what another left in them.
    static int32_t size;
    static uint8_t buffer[256];
    static ZyQORO_Size imageSize{16, 16};
    static void* pointer;
    static ZyQORO_H_IMG* imageVariable;
    static ZyQORO_H_TAG* tagVariable;
    static ZyQORO_H_PRF* profileVariable;
    static ZyQORO_H_SUP* setupVariable;
    static ZyQORO_ImagePrm imagePrm;
    static ZyQORO_UserPrm userPrm;
    static ZyQORO_OutputPrm outputPrm;
    // A chain of a single block: kind 1, four bytes of buffer, no next block.
    static ZyQORO_PrfBlock block{1, buffer, 4, nullptr};
    // Carries the right magic for a profile, so in the set-up handle rows only the set-up handle
    // is wrong. It has no real content behind the magic and serves only where the call stops
    // before using it.
    static ForeignHandle profiles(qoro::kZyQoroMagicPrf);
    // Fills the three parameter records with the "Dsc" defaults, so the set-up rows pass
    // initialised records rather than zeroed ones.
    ZyQORO_ST_DefaultParameter("Dsc", &imagePrm, &userPrm, &outputPrm);
    using namespace qoro;
    return {
        {"ZyQORO_H_TAG_GetDataSize", kZyQoroMagicTag,
         [](ForeignHandle& h) { return ZyQORO_H_TAG_GetDataSize(h.As<ZyQORO_H_TAG>(), &size); }},
        {"ZyQORO_H_TAG_ExportData", kZyQoroMagicTag,
         [](ForeignHandle& h) { return ZyQORO_H_TAG_ExportData(h.As<ZyQORO_H_TAG>(), buffer); }},
        {"ZyQORO_H_TAG_ImportData", kZyQoroMagicTag,
         [](ForeignHandle& h) { return ZyQORO_H_TAG_ImportData(h.As<ZyQORO_H_TAG>(), buffer, 8); }},
        {"ZyQORO_H_TAG_GetTagProp", kZyQoroMagicTag,
         [](ForeignHandle& h) {
             // Both out pointers may share one variable, since the row looks only at the result
             // code.
             return ZyQORO_H_TAG_GetTagProp(h.As<ZyQORO_H_TAG>(), 1, 271, &size, &size);
         }},
        {"ZyQORO_H_TAG_GetTagValue", kZyQoroMagicTag,
         [](ForeignHandle& h) {
             return ZyQORO_H_TAG_GetTagValue(h.As<ZyQORO_H_TAG>(), 1, 271, buffer);
         }},
        {"ZyQORO_H_TAG_DeleteHandle", kZyQoroMagicTag,
         [](ForeignHandle& h) {
             tagVariable = h.As<ZyQORO_H_TAG>();
             return ZyQORO_H_TAG_DeleteHandle(&tagVariable);
         }},
        {"ZyQORO_H_PRF_GetDataSize", kZyQoroMagicPrf,
         [](ForeignHandle& h) { return ZyQORO_H_PRF_GetDataSize(h.As<ZyQORO_H_PRF>(), 4, &size); }},
        {"ZyQORO_H_PRF_ExportData", kZyQoroMagicPrf,
         [](ForeignHandle& h) { return ZyQORO_H_PRF_ExportData(h.As<ZyQORO_H_PRF>(), 4, buffer); }},
        {"ZyQORO_H_PRF_ImportData", kZyQoroMagicPrf,
         [](ForeignHandle& h) { return ZyQORO_H_PRF_ImportData(h.As<ZyQORO_H_PRF>(), &block); }},
        {"ZyQORO_H_PRF_DeleteHandle", kZyQoroMagicPrf,
         [](ForeignHandle& h) {
             profileVariable = h.As<ZyQORO_H_PRF>();
             return ZyQORO_H_PRF_DeleteHandle(&profileVariable);
         }},
        {"ZyQORO_H_SUP_SetProfile", kZyQoroMagicSup,
         [](ForeignHandle& h) { return ZyQORO_H_SUP_SetProfile(h.As<ZyQORO_H_SUP>(), "a.prf", 1); }},
        {"ZyQORO_H_SUP_GetDataSize", kZyQoroMagicSup,
         [](ForeignHandle& h) { return ZyQORO_H_SUP_GetDataSize(h.As<ZyQORO_H_SUP>(), &size); }},
        {"ZyQORO_H_SUP_ExportData", kZyQoroMagicSup,
         [](ForeignHandle& h) { return ZyQORO_H_SUP_ExportData(h.As<ZyQORO_H_SUP>(), buffer); }},
        {"ZyQORO_H_SUP_ImportData", kZyQoroMagicSup,
         [](ForeignHandle& h) { return ZyQORO_H_SUP_ImportData(h.As<ZyQORO_H_SUP>(), buffer); }},
        {"ZyQORO_H_SUP_AutoSetup (set-up handle)", kZyQoroMagicSup,
         [](ForeignHandle& h) {
             return ZyQORO_H_SUP_AutoSetup(h.As<ZyQORO_H_SUP>(), &imagePrm, &userPrm, &outputPrm,
                                           buffer, &imageSize, nullptr, 0,
                                           profiles.As<ZyQORO_H_PRF>());
         }},
        {"ZyQORO_H_SUP_AutoSetup (profile handle)", kZyQoroMagicPrf,
         [](ForeignHandle& h) {
             // A genuine set-up handle is needed to reach the profile handle's check.
             ZyQORO_H_SUP* sup = nullptr;
             ZyQORO_H_SUP_CreateHandle("Dsc", "p", &sup);
             const int rc = ZyQORO_H_SUP_AutoSetup(sup, &imagePrm, &userPrm, &outputPrm, buffer,
                                                   &imageSize, nullptr, 0, h.As<ZyQORO_H_PRF>());
             // The result is held in rc so that the genuine handle can be released before
             // returning; this row runs once for each wrong magic and would otherwise leak one
             // handle every time.
             ZyQORO_H_SUP_DeleteHandle(&sup);
             return rc;
         }},
        {"ZyQORO_H_SUP_ManualSetup (set-up handle)", kZyQoroMagicSup,
         [](ForeignHandle& h) {
             return ZyQORO_H_SUP_ManualSetup(h.As<ZyQORO_H_SUP>(), &imagePrm, &userPrm, &outputPrm,
                                             profiles.As<ZyQORO_H_PRF>());
         }},
        {"ZyQORO_H_SUP_ManualSetup (profile handle)", kZyQoroMagicPrf,
         [](ForeignHandle& h) {
             // ManualSetup also looks at the profile handle only once the set-up handle has been
             // accepted, so a real one is made for each call here too.
             ZyQORO_H_SUP* sup = nullptr;
             ZyQORO_H_SUP_CreateHandle("Dsc", "p", &sup);
             const int rc = ZyQORO_H_SUP_ManualSetup(sup, &imagePrm, &userPrm, &outputPrm,
                                                     h.As<ZyQORO_H_PRF>());
             ZyQORO_H_SUP_DeleteHandle(&sup);
             return rc;
         }},
        {"ZyQORO_H_SUP_RestoreParameter", kZyQoroMagicSup,
         [](ForeignHandle& h) {
             return ZyQORO_H_SUP_RestoreParameter(h.As<ZyQORO_H_SUP>(), &imagePrm, &userPrm,
                                                  &outputPrm);
         }},
        {"ZyQORO_H_SUP_DeleteHandle", kZyQoroMagicSup,
         [](ForeignHandle& h) {
             setupVariable = h.As<ZyQORO_H_SUP>();
             return ZyQORO_H_SUP_DeleteHandle(&setupVariable);
         }},
        {"ZyQORO_H_IMG_GetDataSize", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetDataSize(h.As<ZyQORO_H_IMG>(), &size); }},
        {"ZyQORO_H_IMG_ExportData", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_ExportData(h.As<ZyQORO_H_IMG>(), buffer); }},
        {"ZyQORO_H_IMG_ImportData", kZyQoroMagicImg,
         [](ForeignHandle& h) {
             // One byte is far too few for 16 by 16 pixels, which need 768, but the count is
             // judged only after the magic and so does not hide the expected code.
             return ZyQORO_H_IMG_ImportData(h.As<ZyQORO_H_IMG>(), buffer, 1, &imageSize);
         }},
        {"ZyQORO_H_IMG_GetImageSize", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetImageSize(h.As<ZyQORO_H_IMG>(), &imageSize); }},
        {"ZyQORO_H_IMG_GetImagePtr", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetImagePtr(h.As<ZyQORO_H_IMG>(), &pointer); }},
        {"ZyQORO_H_IMG_DeleteHandle", kZyQoroMagicImg,
         [](ForeignHandle& h) {
             // Overwritten on every call, so whatever a rendering row may have left in the shared
             // variable does not matter.
             imageVariable = h.As<ZyQORO_H_IMG>();
             return ZyQORO_H_IMG_DeleteHandle(&imageVariable);
         }},
        {"ZyQORO_F_CheckSupport", kZyQoroMagicTag,
         [](ForeignHandle& h) { return ZyQORO_F_CheckSupport("x.jpg", h.As<ZyQORO_H_TAG>()); }},
        {"ZyQORO_B_RenderingEx", kZyQoroMagicPrf,
         [](ForeignHandle& h) {
             // Apart from the handle, only the address of the result variable is given. Getting
             // 3001 therefore also shows that the profile handle's magic is judged before any of
             // the null arguments is reported.
             return ZyQORO_B_RenderingEx(nullptr, nullptr, nullptr, nullptr, nullptr,
                                         h.As<ZyQORO_H_PRF>(), nullptr, nullptr, nullptr,
                                         &imageVariable);
         }},
        {"ZyQORO_R_RenderingEx", kZyQoroMagicPrf,
         [](ForeignHandle& h) {
             // The same arguments as in the row above, so both rendering exports are held to the
             // same order of checks.
             return ZyQORO_R_RenderingEx(nullptr, nullptr, nullptr, nullptr, nullptr,
                                         h.As<ZyQORO_H_PRF>(), nullptr, nullptr, nullptr,
                                         &imageVariable);
         }},
    };
}

TEST(LumaforgeMagic, EveryHandleKindPassedToEveryOtherKindsExportIs3001) {
    // The table is built once and each row runs with all the listed magics but its own. A tag row,
    // for example, gets the image, set-up and profile magics, then 0 and 0x01003252, which belong
    // to no handle kind.
    for (const auto& row : Rows()) {
        for (uint32_t magic : kAllMagics) {
            if (magic == row.ownMagic) continue;
            // A new record for each call, so nothing written to one can affect the next.
            ForeignHandle handle(magic);
            EXPECT_EQ(row.call(handle), ZYQORO_E_MAGIC) << row.name << " given magic 0x" << std::hex
                                                        << magic;
        }
    }
}

}  // namespace
