// Reads fuzzed Exif blocks into the camera set-up's Exif record and device fields: every value
// is taken only with its exact type, texts end inside their fields, and nothing reads outside
// the attribute's values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Dsc/dsc_setup.h"
#include "Dsc/model_selector.h"
#include "qorofile/qoro_tag.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Gives no model a profile but each a group derived from its name, so "X1" yields "X1-group".
class CEveryModelGrouped : public qoro::CDscModelSources {
  public:
    std::string LookupProfile(const std::string&) const override { return {}; }
    std::string LookupGroup(const std::string& model) const override { return model + "-group"; }
};

std::unique_ptr<qoro::CDscModelSources> MakeSources(const std::string&, const std::string&) {
    return std::make_unique<CEveryModelGrouped>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The upper bound of 1,048,576 bytes also keeps the cast of size to int below lossless.
    if (size == 0 || size > (1u << 20)) return 0;
    // The comma expression installs the maker once per process, before the static selector below
    // is constructed.
    static const bool installed = (qoro::SetDscModelSourcesMaker(&MakeSources), true);
    (void)installed;
    static qoro::CDscModelSelector selector("/fuzz");
    for (int mode = 0; mode < 2; ++mode) {
        qoro::CQoroExifTag tag;
        // A CQoroException ends only the read; the checks below still run on whatever the tag
        // holds after a failed import.
        try {
            tag.ReadMemory(data, static_cast<int>(size), mode);
        } catch (const qoro::CQoroException&) {
        }
        qoro::DscExifInfo info;
        qoro::ReadDscExifInfo(tag, &info);
        // Searching the whole array proves a terminator exists within it, without reading past its
        // end as strlen could.
        Require(std::memchr(info.make, 0, sizeof info.make) != nullptr);
        Require(std::memchr(info.model, 0, sizeof info.model) != nullptr);
        Require(std::memchr(info.dateTimeOriginal, 0, sizeof info.dateTimeOriginal) != nullptr);
        Require(info.hasMake == 0 || info.hasMake == 1);
        const auto fields =
            selector.BuildDeviceFields(&tag, "HubClass,8,ExBT709D,HubImageDepth,2,12");
        Require(fields.size() == 7);
        // A missing key makes at() throw std::out_of_range, which nothing here catches, so that
        // also ends the run.
        Require(fields.at("DeviceMaker").size() <= 255);
        Require(selector.Lookup(&tag, "HubClass,8,ExBT709D,HubImageDepth,2,12").empty());
    }
    return 0;
}
