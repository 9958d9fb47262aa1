/*
 * Turns the text of a labels file into a list of faces, or into one message naming the first bad
 * line. ParseLabels cuts the text into lines and drops comments, Fields splits a line, and
 * ParseFace checks the fields in order with SafePicture, Number and Landmark. Those three answer
 * only true or false; the wording of the reason is left to ParseFace, and ParseLabels puts the
 * line number before it. The result is all or nothing, since one bad line empties the list.
 */
#include "train/labels.h"

#include <charconv>
#include <cmath>

namespace irisweep::train {
namespace {

constexpr double kMaxCoordinate = 65535.0;

// The fields are views into the caller's text, so they hold only while it lives. Counting '\r' as
// a blank lets files with CRLF line ends parse.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool Number(std::string_view text, double* out) {
    if (text.empty() || text[0] == '+' || text[0] == '-') return false;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), *out, std::chars_format::fixed);
    // The whole field must be consumed, so "12px" fails, and so does "1e3", because the fixed
    // format leaves the exponent unread. from_chars also accepts "inf" and "nan", which isfinite
    // turns away.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out) &&
           *out >= 0 && *out <= kMaxCoordinate;
}

// A relative path that stays inside the folder it is read from.
bool SafePicture(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // With no slash left, slash is the path's size, so the last part is checked too. "a/../b" is
    // refused at its second part, while "a..b" passes because only whole parts are compared.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// A second comma, as in "10:5,6,7", stays in the y text and makes Number fail. On false, *out may
// already hold some values.
bool Landmark(std::string_view text, LabelLandmark* out) {
    const std::size_t colon = text.find(':'), comma = text.find(',');
    if (colon == std::string_view::npos || comma == std::string_view::npos || comma < colon)
        return false;
    const std::string_view cls = text.substr(0, colon);
    const auto [end, ec] = std::from_chars(cls.data(), cls.data() + cls.size(), out->featureClass);
    return !cls.empty() && ec == std::errc() && end == cls.data() + cls.size() &&
           out->featureClass >= 0 && out->featureClass <= kMaxLandmarkClass &&
           Number(text.substr(colon + 1, comma - colon - 1), &out->point.x) &&
           Number(text.substr(comma + 1), &out->point.y);
}

// One face line's fields; the reason in *error.
bool ParseFace(const std::vector<std::string_view>& f, LabelledFace* face, std::string* error) {
    if (f.size() < 9) {
        *error = "a face needs a picture, a box and two eyes (9 fields), found " +
                 std::to_string(f.size());
        return false;
    }
    if (!SafePicture(f[0])) {
        *error = "picture \"" + std::string(f[0]) + "\" is not a plain relative path";
        return false;
    }
    face->picture = std::string(f[0]);
    double v[8];
    for (int i = 0; i < 8; ++i)
        if (!Number(f[1 + i], &v[i])) {
            *error = "field " + std::to_string(i + 2) + " (\"" + std::string(f[1 + i]) +
                     "\") is not a number from 0 to 65535";
            return false;
        }
    if (v[2] <= 0 || v[3] <= 0) {
        *error = "the box has no area";
        return false;
    }
    *face = {face->picture, v[0], v[1], v[2], v[3], {v[4], v[5]}, {v[6], v[7]}, {}};
    std::uint64_t seen = 0;
    for (std::size_t i = 9; i < f.size(); ++i) {
        LabelLandmark landmark{};
        if (!Landmark(f[i], &landmark)) {
            *error = "landmark \"" + std::string(f[i]) + "\" is not CLASS:X,Y (class 0 to 63)";
            return false;
        }
        // Landmark has limited the class to 0..63, which keeps the shift inside the 64 bits; class
        // 10 sets bit 10, and a second 10 finds it set.
        const std::uint64_t bit = std::uint64_t{1} << landmark.featureClass;
        if (seen & bit) {
            *error = "class " + std::to_string(landmark.featureClass) + " appears twice";
            return false;
        }
        seen |= bit;
        face->landmarks.push_back(landmark);
    }
    return true;
}

}  // namespace

bool ParseLabels(std::string_view text, std::vector<LabelledFace>* faces, std::string* error) {
    faces->clear();
    std::size_t start = 0, number = 0;
    while (start < text.size()) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        const std::size_t newline = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, newline - start);
        start = newline + 1;
        std::string reason;
        // Measured before the comment is cut, so an overlong comment is refused as well.
        if (line.size() > kMaxLabelLine) {
            reason = "longer than " + std::to_string(kMaxLabelLine) + " bytes";
        } else {
            line = line.substr(0, std::min(line.find('#'), line.size()));
            const auto fields = Fields(line);
            if (fields.empty()) continue;
            // Tested only on lines with fields, so comments and blank lines may still follow the
            // last allowed face.
            if (faces->size() >= kMaxLabelledFaces) {
                reason = "more than " + std::to_string(kMaxLabelledFaces) + " faces";
            } else {
                LabelledFace face;
                if (ParseFace(fields, &face, &reason)) {
                    faces->push_back(std::move(face));
                    continue;
                }
            }
        }
        *error = "line " + std::to_string(number) + ": " + reason;
        faces->clear();
        return false;
    }
    return true;
}

}  // namespace irisweep::train
