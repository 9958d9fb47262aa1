// The negative-film controller's data files over fuzzed bytes: the first six bytes are the
// initial values file, the rest the balance tables file. Every construction either succeeds with
// tables that the file covers or raises one of the readers' codes; never a fault or an
// allocation the file does not bound.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "Controller/setup_film_param.h"
#include "Film/nega_setup.h"
#include "qorotool/qoro_exception.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        const auto root = std::filesystem::temp_directory_path() /
                          ("qoro-nega-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        const std::vector<std::uint8_t> ref(qoro::kNegaRefParamBytes, 0);
        const std::vector<std::uint8_t> lens(qoro::kLensRefParamBytes, 0);
        const std::vector<std::uint8_t> ae(qoro::kNegaAeParamBytes, 0);
        Write(root / "NegaRefParam.dat", ref.data(), ref.size());
        Write(root / "LensRefParam.dat", lens.data(), lens.size());
        Write(root / "NegaAeParam.dat", ae.data(), ae.size());
        return root;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::span<const std::uint8_t> rest =
        size > 6 ? std::span<const std::uint8_t>(data + 6, size - 6)
                 : std::span<const std::uint8_t>();
    qoro::NegaAwbParam awb;
    if (awb.Parse(rest)) {
        const qoro::NegaAwbTables& t = awb.Tables();
        Require(t.count0 >= 0 && t.count1 >= 0 && t.count2 >= 0 && t.count3 >= 0);
        const std::size_t bytes = std::size_t(t.count0) * 24 + std::size_t(t.count1) * 200 +
                                  std::size_t(t.count2) * 40 + std::size_t(t.count3) * 848;
        Require(bytes <= rest.size());
    }
    const auto& folder = Folder();
    Write(folder / "NegaSetupInitPrm.dat", data, size < 6 ? size : 6);
    Write(folder / "NegaAwbParam.dat", rest.data(), rest.size());
    try {
        qoro::CNegaSetup setup(folder.c_str(), folder.c_str(), 2, "Scnrng");
        Require(setup.InitPrm().rangeNumTone >= 1 && setup.InitPrm().rangeNumTone <= 80);
    } catch (const qoro::CQoroException& e) {
        Require(e.GetCode() == 11 || e.GetCode() == 621);
    }
    return 0;
}
