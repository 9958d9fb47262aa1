/*
 * Reads the light-source models and confidence curves from text into malloc arrays that the caller
 * then owns. Each reader switches the thread to the C numeric locale, opens the file, checks the
 * counts, allocates, and parses number by number. Results are handed over only after the last
 * number has been read; on an earlier failure the reader frees its own arrays.
 * FreeLightSourceModel releases what both readers produce.
 */
#include "Dsc/light_models.h"

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "camera/light_source_confidence.h"

namespace qoro {

namespace {

// The C locale on this thread for the life of the object.
class CNumericLocale {
  public:
    // Without the switch, a locale with a decimal comma would make fscanf stop at the point in
    // "0.5" and read 0. If newlocale fails, the thread keeps its current locale and the destructor
    // does nothing.
    CNumericLocale() : m_c(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
        if (m_c) m_previous = uselocale(m_c);
    }
    ~CNumericLocale() {
        if (!m_c) return;
        // The previous locale goes back first, because a locale object must not be freed while the
        // thread still uses it.
        uselocale(m_previous);
        freelocale(m_c);
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

  private:
    locale_t m_c;
    locale_t m_previous = static_cast<locale_t>(0);
};

// The read methods pass the handle straight to fscanf, so call them only after IsOpen has returned
// true.
class CTextFile {
  public:
    explicit CTextFile(const char* path) : m_file(path ? std::fopen(path, "r") : nullptr) {}
    ~CTextFile() {
        if (m_file) std::fclose(m_file);
    }
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;
    bool IsOpen() const { return m_file != nullptr; }
    bool Int(int32_t* value) { return std::fscanf(m_file, "%d", value) == 1; }
    bool Double(double* value) { return std::fscanf(m_file, "%lf", value) == 1; }
    bool Pair(double* x, double* y) { return std::fscanf(m_file, "%lf%lf", x, y) == 2; }

  private:
    std::FILE* m_file;
};

bool CountsFit(int32_t terms, int32_t length) {
    if (terms < 0 || terms > kLightSourceTermCap) return false;
    if (terms == 0) return true;
    if (length < 1) return false;
    // The product is taken in 64 bits, since two int32 counts can overflow 32. A product of
    // 8,388,608 passes and 8,388,609 is refused.
    return int64_t(terms) * int64_t(length) <= kLightSourceValueCap;
}

// A count of 0 still allocates one element, so a null result means only that memory ran out. Uses
// malloc to match the free calls.
template <typename T>
T* Allocate(int64_t count) {
    return static_cast<T*>(
        std::malloc(sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1)));
}

}  // namespace

int32_t ReadBoostModelFile(const char* path, LightSourceModel* model) {
    CNumericLocale locale;
    CTextFile file(path);
    if (!file.IsOpen()) return kLightModelBadNumber;
    int32_t terms = 0;
    int32_t length = 0;
    if (!file.Int(&terms) || !file.Int(&length)) return kLightModelBadNumber;
    if (!CountsFit(terms, length)) return kLightModelBadNumber;
    const int64_t values = terms == 0 ? 0 : int64_t(terms) * length;
    double* termValue = Allocate<double>(terms);
    int32_t* featureIndex = Allocate<int32_t>(terms);
    double* tables = Allocate<double>(values);
    bool ok = termValue && featureIndex && tables;
    // Once the arrays exist, only a missing or unreadable number can still fail, so the error code
    // is settled here.
    const int32_t failure = ok ? kLightModelBadNumber : kLightModelNoMemory;
    for (int32_t t = 0; ok && t < terms; ++t) {
        ok = file.Double(&termValue[t]) && file.Int(&featureIndex[t]);
        // Tables lie one after another: with length 4, value 1 of term 2 goes to index 2 x 4 + 1 =
        // 9.
        for (int32_t i = 0; ok && i < length; ++i)
            ok = file.Double(&tables[int64_t(t) * length + i]);
    }
    if (!ok) {
        std::free(termValue);
        std::free(featureIndex);
        std::free(tables);
        return failure;
    }
    // Earlier pointers are overwritten without being freed, so a model that already holds arrays
    // must go through FreeLightSourceModel first.
    model->termCount = terms;
    model->tableLength = length;
    model->termValue = termValue;
    model->featureIndex = featureIndex;
    model->tables = tables;
    return kLightModelReadOk;
}

int32_t ReadConfidenceCurveFile(const char* path, double** curveX, double** curveY,
                                int32_t* curvePoints) {
    CNumericLocale locale;
    CTextFile file(path);
    if (!file.IsOpen()) return kLightModelBadNumber;
    int32_t n = 0;
    if (!file.Int(&n)) return kLightModelBadNumber;
    *curvePoints = n;
    if (n < 2) return kLightModelBadCurve;
    if (n > kLightSourceValueCap) return kLightModelBadNumber;
    double* x = Allocate<double>(n);
    double* y = Allocate<double>(n);
    int32_t result = x && y ? kLightModelReadOk : kLightModelNoMemory;
    for (int32_t i = 0; result == kLightModelReadOk && i < n; ++i) {
        if (!file.Pair(&x[i], &y[i]))
            result = kLightModelBadNumber;
        else if (i > 0 && !(x[i] > x[i - 1]))
            result = kLightModelBadCurve;
    }
    if (result != kLightModelReadOk) {
        std::free(x);
        std::free(y);
        return result;
    }
    *curveX = x;
    *curveY = y;
    return kLightModelReadOk;
}

void FreeLightSourceModel(LightSourceModel* model) {
    std::free(model->termValue);
    std::free(model->featureIndex);
    std::free(model->tables);
    std::free(model->curveX);
    std::free(model->curveY);
    *model = LightSourceModel{};
}

}  // namespace qoro
