/*
 * Turns model file bytes into checked feature arrays and hands out one shared set of them. Each
 * loader clears the caller's model, fills a local one and moves it across only after the last
 * check, so the caller gets a whole model or an empty one. GetFaceModels prefers the installed set
 * and otherwise falls back to the default set, read on first need; the mutex guards only the
 * installed pointer.
 */
#include "face/face_models.h"

#include <mutex>

#include "qel/base/files.h"
#include "qel/base/module.h"

namespace qoro {

namespace {

std::int16_t ReadInt16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// n features of featureBytes each, or 0 when the size is refused.
std::size_t FeatureCount(std::size_t size, std::size_t featureBytes) {
    // 228 bytes make two histogram features of 114, while 229 are refused. The cap applies before
    // the loaders resize anything, which bounds what a large file can make them allocate.
    if (size == 0 || size % featureBytes != 0) return 0;
    const std::size_t n = size / featureBytes;
    return n <= kMaxModelFeatures ? n : 0;
}

WaveletPoint ReadPoint(const std::uint8_t* p) {
    return {ReadInt16(p), ReadInt16(p + 2), ReadInt16(p + 4), ReadInt16(p + 6)};
}

// A model file's bytes; none when it cannot be read (the loader then refuses it).
std::vector<std::uint8_t> ModelBytes(const std::filesystem::path& path) {
    return qel::readWholeFile(path).value_or(std::vector<std::uint8_t>());
}

}  // namespace

bool HasHistEvaluator(std::uint8_t type, std::uint8_t variant) {
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 5:
            return variant <= 2;
        case 3:
        case 4:
            return variant == 1 || variant == 2;
        case 6:
            return variant == 0 || variant == 3;
        default:
            return false;
    }
}

bool IsValidWaveletPoint(const WaveletPoint& point) {
    if (point.level < 1 || point.level > 3 || point.channel < 0 || point.channel > 1) return false;
    // Level 3 allows 0..31, level 2 allows 0..15 and level 1 allows 0..7. The level check has to
    // come first, since a level above 3 would give a negative shift count.
    const int limit = 31 >> (3 - point.level);
    return point.row >= 0 && point.row <= limit && point.column >= 0 && point.column <= limit;
}

bool LoadFaceHistModel(std::span<const std::uint8_t> bytes, FaceHistModel* model) {
    *model = {};
    const std::size_t n = FeatureCount(bytes.size(), kHistFeatureBytes);
    if (n == 0) return false;
    FaceHistModel loaded;
    loaded.descriptors.resize(n);
    loaded.thresholds.resize(n);
    loaded.tables.resize(n);
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        loaded.descriptors[i] = {p[0], p[1], p[2], p[3]};
        if (!HasHistEvaluator(p[0], p[1])) return false;
    }
    // p carries on where the descriptor loop stopped, at 4 x n; the three loops together consume n
    // x 114 bytes, exactly the size FeatureCount accepted.
    for (std::size_t i = 0; i < n; ++i)
        for (auto& t : loaded.thresholds[i]) t = static_cast<std::int8_t>(*p++);
    for (std::size_t i = 0; i < n; ++i)
        for (auto& s : loaded.tables[i]) s = static_cast<std::int8_t>(*p++);
    *model = std::move(loaded);
    return true;
}

bool LoadWaveletPairModel(std::span<const std::uint8_t> bytes, WaveletPairModel* model) {
    *model = {};
    const std::size_t n = FeatureCount(bytes.size(), kWaveletFeatureBytes);
    if (n == 0) return false;
    WaveletPairModel loaded;
    loaded.records.resize(n);
    loaded.thresholds.resize(n);
    loaded.tables.resize(n);
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < n; ++i, p += 16) {
        loaded.records[i] = {ReadPoint(p), ReadPoint(p + 8)};
        if (!IsValidWaveletPoint(loaded.records[i].a) || !IsValidWaveletPoint(loaded.records[i].b))
            return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (auto& t : loaded.thresholds[i]) t = ReadInt16(p), p += 2;
    for (std::size_t i = 0; i < n; ++i)
        for (auto& s : loaded.tables[i]) s = ReadInt16(p), p += 2;
    *model = std::move(loaded);
    return true;
}

FaceModels LoadFaceModels(const std::filesystem::path& folder) {
    FaceModels models;
    // The answers can be dropped because a refused model is already empty, and one refused file
    // does not keep the others from loading.
    LoadFaceHistModel(ModelBytes(folder / "face_hist_frontal.dat"), &models.frontal);
    LoadFaceHistModel(ModelBytes(folder / "face_hist_tilted.dat"), &models.tilted);
    LoadWaveletPairModel(ModelBytes(folder / "face_wavelet_pair.dat"), &models.wavelet);
    return models;
}

std::filesystem::path DefaultFaceModelFolder() {
    const std::filesystem::path library =
        qel::moduleFileOf(reinterpret_cast<const void*>(&DefaultFaceModelFolder));
    // Drops the file name and then its folder: a library at /opt/app/lib/x.so leads to
    // /opt/app/share/qel-station/lumaforge.
    return library.parent_path().parent_path() / "share" / "qel-station" / "lumaforge";
}

namespace {

std::mutex g_modelsLock;
std::shared_ptr<const FaceModels> g_installed;

std::shared_ptr<const FaceModels> DefaultModels() {
    // Initialised once even when threads race here, so files missing at the first call are not
    // looked for again in this process.
    static const std::shared_ptr<const FaceModels> models =
        std::make_shared<const FaceModels>(LoadFaceModels(DefaultFaceModelFolder()));
    return models;
}

}  // namespace

void SetFaceModels(std::shared_ptr<const FaceModels> models) {
    std::lock_guard<std::mutex> guard(g_modelsLock);
    g_installed = std::move(models);
}

std::shared_ptr<const FaceModels> GetFaceModels() {
    {
        std::lock_guard<std::mutex> guard(g_modelsLock);
        if (g_installed) return g_installed;
    }
    // Runs after the lock is released, so reading the files does not hold up SetFaceModels.
    return DefaultModels();
}

}  // namespace qoro
