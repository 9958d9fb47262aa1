// The evaluation of the red-eye removal on the real red-eye pictures: see red_eye_pictures.h.
// Apart from the pictures themselves, so that what only makes pictures needs no removal.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>

#include "irisweep/red_eye_removal.h"
#include "pictures/red_eye_pictures.h"

namespace irisweep::pictures {

// Gives the picture as the removal leaves it. The output starts as a copy of the input, so pixels
// the removal doesn't write keep their old values and later count as unchanged. The input is
// copied too, because the picture is const and the info is given a pointer to the pixels of a
// local copy.
RgbImage RemoveAutomatic(CRedEyeRemoval* removal, const RgbImage& picture) {
    RgbImage in = picture, out = picture;
    RedEyeImageInfo info{in.pixels.data(), in.width, in.height, 0x120};
    removal->RemovalRedEye(&info, out.pixels.data());
    return out;
}

// Works as RemoveAutomatic does, but on one square: its side is passed as both width and height.
RgbImage RemoveTouched(CRedEyeRemoval* removal, const RgbImage& picture, const TouchSquare& at) {
    RgbImage in = picture, out = picture;
    RedEyeImageInfo info{in.pixels.data(), in.width, in.height, 0x120};
    removal->RemovalRedEyeManual(&info, at.x, at.y, at.side, at.side, 0, out.pixels.data());
    return out;
}

namespace {

// A radius on a border goes to the upper band: 5 gives "r 5-8" and 8 gives "r 8-12". The outer
// bands are open, so a radius under 3 or over 12 is still counted.
std::string SizeOf(float radius) {
    if (radius < 5) return "r 3-5";
    if (radius < 8) return "r 5-8";
    return "r 8-12";
}

// The fixed and colour counts are out of eyes. The away counts are pixels: the touched one grows
// with each eye, the automatic one once per picture.
struct Row {
    std::int64_t eyes = 0, autoFixed = 0, touchFixed = 0, autoAway = 0, touchAway = 0;
    std::int64_t autoColour = 0, touchColour = 0;  // the colour corrected, lightness aside
    // Sums of the touched pupils' colour after (R/G; gold: the saturation) and of the
    // L* ratios after / before of the pupils each removal changed.
    double touchRatioAfter = 0, touchLight = 0, autoLight = 0;
    // The divisors of the two light sums; touchRatioAfter is divided by eyes instead.
    std::int64_t touchChanged = 0, autoChanged = 0;
};

// For example 3 of 8 gives "3/8 (38 %)", as 37.5 rounds up. A whole of 0 leaves the percentage
// out, which avoids a division by zero.
std::string Percent(std::int64_t part, std::int64_t whole) {
    std::ostringstream s;
    s << part << "/" << whole;
    if (whole > 0) s << " (" << std::lround(100.0 * double(part) / double(whole)) << " %)";
    return s.str();
}

void PrintEyeTable(const std::map<std::string, Row>& rows, std::ostream& out) {
    const auto mean = [](double sum, std::int64_t n) {
        std::ostringstream s;
        if (n > 0)
            s << std::fixed << std::setprecision(2) << sum / double(n);
        else
            s << "-";
        return s.str();
    };
    out << "| set | kind | size | eyes | automatic corrected | automatic colour corrected | "
           "touch-point corrected | touch-point colour corrected | "
           "automatic px changed > 3 px from an eye | touch-point px changed > 3 px | "
           "touch-point mean R/G (gold: saturation) after | automatic mean L* after / before | "
           "touch-point mean L* after / before |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    // Each key already holds set, kind and size with their separators, so it fills the first three
    // columns. The map's text order puts development before held-out.
    for (const auto& [key, row] : rows)
        out << "| " << key << " | " << row.eyes << " | " << Percent(row.autoFixed, row.eyes)
            << " | " << Percent(row.autoColour, row.eyes) << " | "
            << Percent(row.touchFixed, row.eyes) << " | " << Percent(row.touchColour, row.eyes)
            << " | " << row.autoAway << " | " << row.touchAway << " | "
            << mean(row.touchRatioAfter, row.eyes) << " | " << mean(row.autoLight, row.autoChanged)
            << " | " << mean(row.touchLight, row.touchChanged) << " |\n";
}

}  // namespace

// Returns 1 when the red-eye pictures or a face-free photo can't be had, else 0, whatever the
// removal's results. The eye table is already in out by the time a photo fails.
int Evaluate(const std::filesystem::path& data, PictureReader read, RemovalFactory create,
             std::ostream& out, std::ostream& progress) {
    std::string error;
    const std::vector<RedEyePicture> pictures = MakeRedEyePictures(data, read, nullptr, &error);
    if (pictures.empty()) {
        progress << "qel-redeye-pictures: cannot make the red-eye pictures: " << error << "\n";
        return 1;
    }
    // Each run gets its own removal object, so none carries state over to the next. The temporary
    // lives until the end of the full expression, long enough for the call that uses get().
    const auto removal = [&] { return std::unique_ptr<CRedEyeRemoval>(create()); };
    std::map<std::string, Row> rows;
    std::size_t done = 0;
    for (const RedEyePicture& picture : pictures) {
        progress << "[" << ++done << "/" << pictures.size() << "] " << picture.name << "\n";
        const RgbImage automatic = RemoveAutomatic(removal().get(), picture.image);
        const std::int64_t autoAway = ChangedAway(picture.image, automatic, picture.eyes);
        // A name ending in "-x2-red" gives "-x2-red" here and "red" below. Without a second dash,
        // find gives npos, which plus 1 wraps to 0 and keeps the whole tail. A name without "-x"
        // makes substr throw.
        const std::string kind = picture.name.substr(picture.name.rfind("-x"));
        const std::string kindName = kind.substr(kind.find('-', 1) + 1);
        bool first = true;
        for (const RenderedEye& eye : picture.eyes) {
            const RgbImage touched =
                RemoveTouched(removal().get(), picture.image, TouchSquareFor(eye));
            const std::string key = std::string(picture.heldOut ? "held-out" : "development") +
                                    " | " + kindName + " | " + SizeOf(eye.radius);
            Row& row = rows[key];
            ++row.eyes;
            const EyeMeasure a = MeasureEye(eye, picture.image, automatic);
            const EyeMeasure t = MeasureEye(eye, picture.image, touched);
            row.autoFixed += a.Corrected();
            row.autoColour += a.ColourCorrected();
            row.touchFixed += t.Corrected();
            row.touchColour += t.ColourCorrected();
            row.touchRatioAfter +=
                eye.colour == EyeColour::kGold ? t.saturationAfter : t.ratioAfter;
            // Pupils whose lightness stayed exactly equal are left out, so they don't pull the
            // mean towards 1. A lightness before of 0 or less is skipped as it can't be a divisor.
            // A pupil going from 40 to 30 adds 0.75.
            const auto light = [](const EyeMeasure& m, double* sum, std::int64_t* changed) {
                if (m.lightAfter == m.lightBefore || m.lightBefore <= 0) return;
                *sum += m.lightAfter / m.lightBefore;
                ++*changed;
            };
            light(a, &row.autoLight, &row.autoChanged);
            light(t, &row.touchLight, &row.touchChanged);
            row.touchAway += ChangedAway(picture.image, touched, picture.eyes);
            // The automatic removal ran once for the whole picture, so its count goes only to the
            // row of the first eye; adding it for each eye would double it on a picture with two.
            if (first) row.autoAway += autoAway;
            first = false;
        }
    }
    out << "Red eyes rendered into real pictures (colour corrected: pupil R/G from above 3 to "
           "below 1.5, gold pupils the saturation 1 - min / max of their mean colour from above "
           "1/2 to below 1/3; "
           "corrected: the colour "
           "and the lightness within 15 %; the mean L* ratios are over the pupils that changed)"
           "\n\n";
    PrintEyeTable(rows, out);

    out << "\nPictures without red eyes (automatic removal)\n\n"
           "| pictures | count | pictures changed | pixels changed |\n|---|---|---|---|\n";
    // Writes one table row for a set of pictures. The eye list passed is empty, as there is no eye
    // to leave out. Changes of 0, 12 and 5 pixels give 2 pictures and 17 pixels.
    const auto negatives = [&](const char* what, const std::vector<RgbImage>& images) {
        std::int64_t changedPictures = 0, changedPixels = 0;
        for (const RgbImage& image : images) {
            progress << what << "\n";
            const std::int64_t n = ChangedAway(image, RemoveAutomatic(removal().get(), image), {});
            changedPictures += n > 0;
            changedPixels += n;
        }
        out << "| " << what << " | " << images.size() << " | " << changedPictures << " | "
            << changedPixels << " |\n";
    };
    std::vector<RgbImage> faceFree;
    for (const std::string_view photo : kFaceFreePhotos) {
        RgbImage image = read(data / photo, &error);
        if (image.pixels.empty()) {
            progress << "qel-redeye-pictures: " << photo << ": " << error << "\n";
            return 1;
        }
        // Stored as a copy before the loop below mirrors the image in place. The loop stops at
        // half the width, or it would swap the columns back; with a width of 5, column 2 stays
        // where it is.
        faceFree.push_back(image);
        for (std::int32_t y = 0; y < image.height; ++y)
            for (std::int32_t x = 0; x < image.width / 2; ++x)
                std::swap_ranges(image.At(x, y), image.At(x, y) + 3,
                                 image.At(image.width - 1 - x, y));
        faceFree.push_back(std::move(image));
    }
    for (std::int32_t i = 0; i < kFaceFreeCrops; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "faces/lfw-nonfaces/nonface-%02d.pgm", i);
        const RgbImage crop = read(data / name, &error);
        // Unlike the photos, the crops are optional: the first one that can't be read ends the
        // list without an error, so crops numbered after a gap aren't used.
        if (crop.pixels.empty()) break;
        faceFree.push_back(PrepareSource(crop, 8, true));
    }
    negatives("face-free photos (mirrored too) and enlarged face-free crops", faceFree);
    for (const RedThing thing : kRedThings) {
        std::vector<RgbImage> images;
        // The seeds are fixed, so each run of the evaluation asks for the same three drawings of a
        // thing.
        for (std::uint64_t seed = 1; seed <= 3; ++seed)
            images.push_back(DrawRedThing(thing, 512, 384, seed));
        negatives(RedThingName(thing), images);
    }
    return 0;
}

}  // namespace irisweep::pictures
