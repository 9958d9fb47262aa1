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
    static int32_t size;
    static uint8_t buffer[256];
    static ZyQORO_Size imageSize{16, 16};
    static void* pointer;
    static ZyQORO_H_IMG* imageVariable;
    using namespace qoro;
    return {
        {"ZyQORO_H_IMG_GetDataSize", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetDataSize(h.As<ZyQORO_H_IMG>(), &size); }},
        {"ZyQORO_H_IMG_ExportData", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_ExportData(h.As<ZyQORO_H_IMG>(), buffer); }},
        {"ZyQORO_H_IMG_ImportData", kZyQoroMagicImg,
         [](ForeignHandle& h) {
             return ZyQORO_H_IMG_ImportData(h.As<ZyQORO_H_IMG>(), buffer, 1, &imageSize);
         }},
        {"ZyQORO_H_IMG_GetImageSize", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetImageSize(h.As<ZyQORO_H_IMG>(), &imageSize); }},
        {"ZyQORO_H_IMG_GetImagePtr", kZyQoroMagicImg,
         [](ForeignHandle& h) { return ZyQORO_H_IMG_GetImagePtr(h.As<ZyQORO_H_IMG>(), &pointer); }},
        {"ZyQORO_H_IMG_DeleteHandle", kZyQoroMagicImg,
         [](ForeignHandle& h) {
             imageVariable = h.As<ZyQORO_H_IMG>();
             return ZyQORO_H_IMG_DeleteHandle(&imageVariable);
         }},
    };
}

TEST(LumaforgeMagic, EveryHandleKindPassedToEveryOtherKindsExportIs3001) {
    for (const auto& row : Rows()) {
        for (uint32_t magic : kAllMagics) {
            if (magic == row.ownMagic) continue;
            ForeignHandle handle(magic);
            EXPECT_EQ(row.call(handle), ZYQORO_E_MAGIC) << row.name << " given magic 0x" << std::hex
                                                        << magic;
        }
    }
}

}  // namespace
