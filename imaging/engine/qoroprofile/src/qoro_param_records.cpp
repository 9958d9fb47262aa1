// The tone, sharpening, unsharp-mask, noise and skin kinds (flat records stored byte for byte)
// and the lens and face kinds (a record with a mask of w x h entries).
#include <cstring>

#include "qoro_param_util.h"
#include "qoroprofile/qoro_param_kinds.h"

namespace qoro {

namespace {

// ---- dump pieces ----

template <class T>
void DumpIndexed(std::FILE* stream, const char* label, const T* values, long count) {
    // Prints one value per line with its index. Converting to int lets one format serve the
    // different element types of the tables.
    std::fputs(label, stream);
    for (long i = 0; i < count; ++i) std::fprintf(stream, "[%04ld]%6d\n", i, int(values[i]));
}

// Prints all values on one line and leaves that line open, which is why many labels passed in
// begin with a newline. The format must consume exactly one int. With the default, only the
// padding to six places separates the values.
template <class T>
void DumpRun(std::FILE* stream, const char* label, const T* values, long count,
             const char* format = "%6d") {
    std::fputs(label, stream);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (long i = 0; i < count; ++i) std::fprintf(stream, format, int(values[i]));
#pragma GCC diagnostic pop
}

// The wrapper type cannot be passed to a printf format itself, so each weight is unpacked with
// Get() first.
void DumpWeights(std::FILE* stream, const char* label, const PackedDouble* weight) {
    std::fprintf(stream, "%s:[0] = %f, [1] = %f, [2] = %f\n", label, weight[0].Get(),
                 weight[1].Get(), weight[2].Get());
}

void DumpToneTail(std::FILE* stream, int32_t delay, const PackedDouble& alphaSmall,
                  const PackedDouble& hinitSmall, const PackedDouble& alphaLarge,
                  const PackedDouble& hinitLarge) {
    std::fprintf(stream, "Delay\t\t: %ld\n", long(delay));
    std::fprintf(stream, "Alpha Small\t: %f\n", alphaSmall.Get());
    std::fprintf(stream, "Hinit Small\t: %f\n", hinitSmall.Get());
    std::fprintf(stream, "Alpha Large\t: %f\n", alphaLarge.Get());
    std::fprintf(stream, "Hinit Large\t: %f\n", hinitLarge.Get());
}

// The untyped pointer lets every dump function fit the one function pointer in FlatParamKind. The
// cast holds only as long as each kind pairs its function with the matching record type.
void DumpLumivex(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const LumivexData*>(record);
    std::fprintf(stream, "type:%d\n", d.type);
    DumpWeights(stream, "weight", d.weight);
    DumpIndexed(stream, "TBL:\n", d.TBL, 1024);
    std::fputs("\n", stream);
    DumpToneTail(stream, d.Delay, d.AlphaSmall, d.HinitSmall, d.AlphaLarge, d.HinitLarge);
    DumpIndexed(stream, "Lutw:\n", d.Lutw, 1024);
}

// Uses the same record type as DumpLumivex but stops after TBL. The light kind stores only the
// first part of the record, and the part that is not stored is just zero fill.
void DumpLumivexLight(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const LumivexData*>(record);
    std::fprintf(stream, "type:%d\n", d.type);
    DumpWeights(stream, "weight", d.weight);
    DumpIndexed(stream, "TBL:\n", d.TBL, 1024);
}

void DumpHybridLumivex(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const HybridLumivexData*>(record);
    std::fputs("type:", stream);
    // Writes the low eight bits of type as binary digits, highest first, so a type of 5 prints as
    // 00000101.
    for (int bit = 7; bit >= 0; --bit) std::fprintf(stream, "%d", (d.type >> bit) & 1);
    std::fputs("\n", stream);
    DumpWeights(stream, "weight", d.weight);
    DumpIndexed(stream, "TBL:\n", d.TBL, 4096);
    DumpIndexed(stream, "TBL_Skin1:\n", d.TBL_Skin1, 4096);
    DumpIndexed(stream, "TBL_Skin2:\n", d.TBL_Skin2, 4096);
    std::fprintf(stream, "AE\t\t\t: %ld\n", long(d.AE));
    std::fputs("\n", stream);
    DumpToneTail(stream, d.Delay, d.AlphaSmall, d.HinitSmall, d.AlphaLarge, d.HinitLarge);
    DumpIndexed(stream, "Lutw:\n", d.Lutw, 4096);
}

// The counts are written out because the parameters are plain pointers: 2047 entries for dirLut
// and 55 * 55 = 3025 for dirTbl. Both must fit the arrays in the two records that share this
// function.
void DumpDirections(std::FILE* stream, const uint8_t* dirLut, const uint8_t* dirTbl) {
    DumpRun(stream, "dirLut:\n", dirLut, 2047, "%06d");
    DumpRun(stream, "dirTbl:\n", dirTbl, 55 * 55, "%06d");
}

// Prints the six tables side by side, one line for each of the 80 index pairs. The first index
// follows the order of the heading, so ave[0] is Hx and ave[5] is My.
void DumpAveTables(std::FILE* stream, const uint8_t (&ave)[6][8][10]) {
    std::fputs("\nave Hx,Hy,Lx,Ly,Mx,My:\n", stream);
    for (long i = 0; i < 8; ++i)
        for (long j = 0; j < 10; ++j)
            std::fprintf(stream, "[%ld][%ld] %6d, %6d, %6d, %6d, %6d, %6d\n", i, j, ave[0][i][j],
                         ave[1][i][j], ave[2][i][j], ave[3][i][j], ave[4][i][j], ave[5][i][j]);
}

void DumpGains(std::FILE* stream, const uint8_t (&gainM)[3][512], const uint8_t (&gainH)[3][512]) {
    const char* labels[6] = {"\ngainM(R):\n", "\ngainM(G):\n", "\ngainM(B):\n",
                             "\ngainH(R):\n", "\ngainH(G):\n", "\ngainH(B):\n"};
    // The labels hold the M set in slots 0 to 2 and the H set in slots 3 to 5, hence the 3 + c in
    // the second loop.
    for (int c = 0; c < 3; ++c) DumpRun(stream, labels[c], gainM[c], 512);
    for (int c = 0; c < 3; ++c) DumpRun(stream, labels[3 + c], gainH[c], 512);
}

void DumpRgb256(std::FILE* stream, const char* name, const int16_t (&tables)[3][256]) {
    const char* channels[3] = {"R", "G", "B"};
    // The longest label built here, for "dns Dpn Gain", takes 19 bytes with its terminator. A
    // longer name would be cut off by snprintf, not written past the end.
    char label[48];
    for (int c = 0; c < 3; ++c) {
        std::snprintf(label, sizeof label, "\n%s(%s):\n", name, channels[c]);
        DumpRun(stream, label, tables[c], 256);
    }
}

// The order of the calls fixes the layout of the text output. Most labels start with a newline to
// close the line that the DumpRun before them left open.
void DumpFilmAcutrix(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const FilmAcutrixData*>(record);
    DumpDirections(stream, d.dirLut, d.dirTbl);
    std::fprintf(stream, "\nave max:\t%d", d.aveMax);
    DumpAveTables(stream, d.ave);
    DumpGains(stream, d.gainM, d.gainH);
    std::fprintf(stream, "\npad\t\t:\t%d", d.pad);
    std::fprintf(stream, "\nprg mode\t:\t%d", d.prgMode);
    DumpRun(stream, "\nlpf9\t\t:", d.lpf9, 5);
    DumpRun(stream, "\nlpf3\t\t:", d.lpf3, 3);
    DumpRgb256(stream, "gdd", d.gdd);
    DumpRgb256(stream, "dns Dpn Gain", d.dnsDpnGain);
    const char* clips[6] = {"\nclipM(R):\n", "\nclipM(G):\n", "\nclipM(B):\n",
                            "\nclipH(R):\n", "\nclipH(G):\n", "\nclipH(B):\n"};
    for (int c = 0; c < 3; ++c) DumpRun(stream, clips[c], d.clipM[c], 1024);
    for (int c = 0; c < 3; ++c) DumpRun(stream, clips[3 + c], d.clipH[c], 1024);
}

// Shares the direction, average and gain helpers with DumpFilmAcutrix, so a change in those alters
// the output of both kinds.
void DumpFilmYMixAcutrix(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const FilmYMixAcutrixData*>(record);
    DumpDirections(stream, d.dirLut, d.dirTbl);
    DumpAveTables(stream, d.ave);
    DumpGains(stream, d.gainM, d.gainH);
    DumpRun(stream, "\nmixWM:\n", d.mixWM, 512);
    DumpRun(stream, "\nmixWH:\n", d.mixWH, 512);
    DumpRun(stream, "\ngainD:\n", d.gainD, 256);
    std::fprintf(stream, "\nprg mode\t:\t%d", d.prgMode);
    std::fprintf(stream, "\nave max\t:\t%d", d.aveMax);
    std::fprintf(stream, "\nlpfLTapN\t:\t%d", d.lpfLTapN);
    std::fprintf(stream, "\nlpfLShift\t:\t%d", d.lpfLShift);
    // Prints all nine coefficients whatever lpfLTapN says; lpfH below is likewise printed with its
    // full five.
    DumpRun(stream, "\nlpfL\t\t:", d.lpfL, 9);
    std::fprintf(stream, "\nlpfHTapN\t:\t%d", d.lpfHTapN);
    std::fprintf(stream, "\nlpfHShift\t:\t%d", d.lpfHShift);
    DumpRun(stream, "\nlpfH\t\t:", d.lpfH, 5);
    std::fprintf(stream, "\nclipHL\t:\t%d", d.clipHL);
    std::fprintf(stream, "\nclipHH\t:\t%d", d.clipHH);
    DumpRgb256(stream, "gdd", d.gdd);
    DumpRun(stream, "\ngamh(Y):\n", d.gamhY, 256);
}

// Lists all 64 entries, not just the number given by size, so the output always has the same
// shape.
void DumpMask(std::FILE* stream, const char* label, int32_t size, const int32_t (&mask)[64]) {
    std::fprintf(stream, "%s:[0x%04lx]\n", label, static_cast<unsigned long>(uint32_t(size)));
    // Going through uint32_t first prevents sign extension where long has 64 bits: -1 prints as
    // 0xffffffff and not as sixteen digits.
    for (int32_t entry : mask)
        std::fprintf(stream, "0x%08lx,", static_cast<unsigned long>(uint32_t(entry)));
    std::fputs("\n", stream);
}

// The con table is twice as long as den, so the listing takes two loops. From index 1024 on, eight
// dashes fill the den column to keep the lines aligned.
void DumpLevels(std::FILE* stream, const char* label, float power, const int16_t (&den)[1024],
                const int16_t (&con)[2048]) {
    std::fprintf(stream, "%s:%f\n", label, double(power));
    for (int i = 0; i < 1024; ++i)
        std::fprintf(stream, "idx,den,con:[%08d,%08d,%08d]\n", i, den[i], con[i]);
    for (int i = 1024; i < 2048; ++i)
        std::fprintf(stream, "idx,den,con:[%08d,--------,%08d]\n", i, con[i]);
}

// The record holds two masks and two level sets, and each helper is run once per set. DumpYUsm
// does the same for a record with one of each.
void DumpYUsmDouble(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const YUsmDoubleData*>(record);
    DumpMask(stream, "MaskSize for L", d.maskSizeL, d.maskL);
    DumpMask(stream, "MaskSize for ML", d.maskSizeML, d.maskML);
    DumpLevels(stream, "M Power", d.mPower, d.mDen, d.mCon);
    DumpLevels(stream, "H Power", d.hPower, d.hDen, d.hCon);
}

void DumpYUsm(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const YUsmData*>(record);
    DumpMask(stream, "MaskSize for L", d.maskSize, d.mask);
    DumpLevels(stream, "H Power", d.hPower, d.den, d.con);
}

void DumpNoiseReduction(std::FILE* stream, const void* record) {
    const auto& d = *static_cast<const NoiseReductionData*>(record);
    std::fprintf(stream, "Ae   :%d\n", d.Ae);
    std::fprintf(stream, "Scale:%d\n", d.Scale);
}

void DumpDermalis(std::FILE* stream, const void* record) {
    std::fprintf(stream, "flag:%d\n", static_cast<const DermalisData*>(record)->flag);
}

// The caller must pass a mask of exactly w * h entries. With either side 0 the loop in DumpRun
// does not run, so a null mask is fine then.
template <class T>
void DumpMaskEntries(std::FILE* stream, int32_t w, int32_t h, const T* mask, int32_t dpm) {
    std::fprintf(stream, "\nMASK: w = %ld, h = %ld\n", long(w), long(h));
    DumpRun(stream, "", mask, long(w) * long(h), "%06d");
    std::fprintf(stream, "\nDPM: %ld\n", long(dpm));
}

constexpr const char* kTypeLine = "DataType:[0x%04lx]\n";

// Reads a mask of w x h entries of T (w and h signed words; negative ones refused).
template <class T>
std::vector<T> ReadMask(ProfReader& in, int32_t* w, int32_t* h) {
    *w = in.Get<int32_t>();
    *h = in.Get<int32_t>();
    // Must come before the conversion to unsigned: -1 times -1 would wrap to 1 in 64 bits and pass
    // as a mask with one entry.
    if (*w < 0 || *h < 0) QORO_THROW(kQoroErrProfReadPastEnd);
    // Both sides are below 2^31 here, so the product stays under 2^62 and cannot overflow.
    const uint64_t entries = uint64_t(*w) * uint64_t(*h);
    // Checks the mask against the input before the vector is allocated, so a huge w x h in a short
    // input does not lead to a huge allocation.
    const uint32_t bytes = CountedBytes(in, entries, sizeof(T));
    std::vector<T> mask(size_t(entries), T(0));
    in.Bytes(mask.data(), bytes);
    return mask;
}

// Allows a null mask when either side is 0, which matches the constructors: they copy from it only
// if there are entries. The record itself is checked first because the next test reads its fields.
template <class Record>
void CheckMaskArgs(const char* name, const Record* data) {
    CheckFactoryArgs(name, data);
    if (data->w < 0 || data->h < 0 || (data->w > 0 && data->h > 0 && !data->mask))
        QORO_THROW(kQoroErrProfNullArgument);
}

}  // namespace

// Each of these tables ties a data type to its sizes, its texts and its dump function. The first
// size is that of the record in memory, the second the number of bytes stored; for most kinds the
// two are equal.
const FlatParamKind kLumivexKind{kQoroParamLumivex,   sizeof(LumivexData),
                                 sizeof(LumivexData), "---------- LUMIVEX  ----------\n",
                                 kTypeLine,           &DumpLumivex};
// The one kind whose sizes differ: a whole LumivexData is held in memory, but only the first
// kLumivexLightBytes are read or written. The stored part must therefore stay a prefix of the
// record.
const FlatParamKind kLumivexLightKind{kQoroParamLumivexLight,
                                      sizeof(LumivexData),
                                      kLumivexLightBytes,
                                      "---------- LUMIVEX  LIGHT----------\n",
                                      kTypeLine,
                                      &DumpLumivexLight};
// Both sizes come from the record type, so a change to HybridLumivexData changes the stored format
// with it.
const FlatParamKind kHybridLumivexKind{
    kQoroParamHybridLumivex,   sizeof(HybridLumivexData),
    sizeof(HybridLumivexData), "---------- HYBRID LUMIVEX  ----------\n",
    "DataType:[0x%04x]\n",     &DumpHybridLumivex};
const FlatParamKind kFilmAcutrixKind{kQoroParamFilmAcutrix,
                                     sizeof(FilmAcutrixData),
                                     sizeof(FilmAcutrixData),
                                     "---------- ACUTRIX  ----------\n",
                                     kTypeLine,
                                     &DumpFilmAcutrix};
const FlatParamKind kFilmYMixAcutrixKind{kQoroParamFilmYMixAcutrix,
                                         sizeof(FilmYMixAcutrixData),
                                         sizeof(FilmYMixAcutrixData),
                                         "---------- YMIX ACUTRIX  ----------\n",
                                         kTypeLine,
                                         &DumpFilmYMixAcutrix};
// The dump function must be the one that casts to YUsmDoubleData. The compiler cannot check this
// pairing, since the function takes an untyped pointer.
const FlatParamKind kYUsmDoubleKind{kQoroParamYUsmDouble,
                                    sizeof(YUsmDoubleData),
                                    sizeof(YUsmDoubleData),
                                    "---------- YUSM DOUBLE  ----------\n",
                                    kTypeLine,
                                    &DumpYUsmDouble};
const FlatParamKind kYUsmKind{kQoroParamYUsm,   sizeof(YUsmData),
                              sizeof(YUsmData), "---------- YUSM ----------\n",
                              kTypeLine,        &DumpYUsm};
const FlatParamKind kNoiseReductionKind{kQoroParamNoiseReduction,
                                        sizeof(NoiseReductionData),
                                        sizeof(NoiseReductionData),
                                        "---------- NOISE REDUCTION ----------\n",
                                        kTypeLine,
                                        &DumpNoiseReduction};
const FlatParamKind kDermalisKind{kQoroParamDermalis,
                                  sizeof(DermalisData),
                                  sizeof(DermalisData),
                                  "---------- DERMALIS ----------\n",
                                  kTypeLine,
                                  &DumpDermalis};

// ---- flat kinds ----

CQoroFlatParamImp::CQoroFlatParamImp(const FlatParamKind& kind)
    : CQoroProfileParamImp(kQoroParamUnset), m_kind(kind) {}

// Reads wireBytes from record, so the pointer must refer to a full record of this kind. The bytes
// are copied and the caller keeps its own record.
CQoroFlatParamImp::CQoroFlatParamImp(const FlatParamKind& kind, const char* name, QoroImageType in,
                                     QoroImageType out, const void* record)
    : CQoroProfileParamImp(kind.dataType), m_kind(kind) {
    SetHeader(GetHeader(), name, in, out);
    // The buffer has the full record size even if fewer bytes are stored, so code that views it as
    // the whole struct stays within bounds.
    m_record.assign(kind.recordBytes, 0);
    // Only the stored part of the record belongs to the kind; the rest stays zero.
    std::memcpy(m_record.data(), record, kind.wireBytes);
    SetData(m_record.data());
}

CQoroFlatParamImp::~CQoroFlatParamImp() = default;

// Copies the header, the type and the bytes, then points the data at this object's own buffer. The
// kind is not copied, so both objects must have been built for the same one.
void CQoroFlatParamImp::CopyFrom(const CQoroFlatParamImp& other) {
    GetHeader() = other.GetHeader();
    SetDataType(other.GetDataType());
    m_record = other.m_record;
    SetData(m_record.empty() ? nullptr : m_record.data());
}

// An empty buffer means that no record is present. That is unambiguous, because a C++ struct
// always has a size of at least 1.
const uint8_t* CQoroFlatParamImp::RecordBytes() const {
    if (m_record.empty()) QORO_THROW(kQoroErrParamInvalid);
    return m_record.data();
}

void CQoroFlatParamImp::Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(m_kind.dataType);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // The old record goes first, so if the read below throws, the object is left without a record
    // and with a null data pointer.
    m_record.clear();
    SetData(nullptr);
    // Starting from a zeroed buffer of full size gives the bytes past wireBytes the same value as
    // the constructor does.
    std::vector<uint8_t> record(m_kind.recordBytes, 0);
    in.Bytes(record.data(), m_kind.wireBytes);
    m_record = std::move(record);
    SetData(m_record.data());
    *used = UsedBytes(size, in);
}

void CQoroFlatParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    const uint8_t* record = RecordBytes();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    // The bytes go out exactly as they lie in memory. Reordering or resizing a field of a flat
    // record therefore changes the stored format.
    out.Bytes(record, m_kind.wireBytes);
    *written = size - out.Left();
}

uint32_t CQoroFlatParamImp::GetSize() const {
    RecordBytes();
    return 4 + HeaderSize() + m_kind.wireBytes;
}

// The record is fetched before anything is printed, so an absent one throws without leaving a lone
// banner in the output.
void CQoroFlatParamImp::Dump(std::FILE* stream) const {
    const uint8_t* record = RecordBytes();
    DumpHead(stream, m_kind.banner, m_kind.typeFormat);
    m_kind.dumpData(stream, record);
}

// ---- lens ----

CQoroLensParamImp::CQoroLensParamImp() : CQoroProfileParamImp(kQoroParamUnset) {}

// Copying the struct also copies the caller's mask pointer. That is only temporary: Bind replaces
// it with this object's own copy, or with null if the mask is empty.
CQoroLensParamImp::CQoroLensParamImp(const char* name, QoroImageType in, QoroImageType out,
                                     const LensData& lens)
    : CQoroProfileParamImp(kQoroParamLens), m_present(true), m_lens(lens) {
    SetHeader(GetHeader(), name, in, out);
    // Widened before multiplying so that the product is not formed in 32-bit int. Neither side may
    // be negative, which CheckMaskArgs makes sure of in the factory.
    const size_t entries = size_t(lens.w) * size_t(lens.h);
    if (entries) m_mask.assign(lens.mask, lens.mask + entries);
    Bind();
}

CQoroLensParamImp::~CQoroLensParamImp() = default;

// Aims the record at the mask held here and publishes or withdraws it. It must follow every change
// to m_lens, m_mask or m_present. Presence does not depend on the mask, as a lens with a 0 x 0
// mask is still valid.
void CQoroLensParamImp::Bind() {
    m_lens.mask = m_mask.empty() ? nullptr : m_mask.data();
    SetData(m_present ? &m_lens : nullptr);
}

const LensData& CQoroLensParamImp::Lens() const {
    if (!m_present) QORO_THROW(kQoroErrParamInvalid);
    return m_lens;
}

std::unique_ptr<CQoroProfileParamImp> CQoroLensParamImp::Clone() const {
    auto copy = std::make_unique<CQoroLensParamImp>();
    copy->GetHeader() = GetHeader();
    copy->SetDataType(GetDataType());
    copy->m_present = m_present;
    // This brings along a pointer to the source's mask, which the Bind below replaces once the
    // copy has its own.
    copy->m_lens = m_lens;
    copy->m_mask = m_mask;
    copy->Bind();
    return copy;
}

void CQoroLensParamImp::Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(kQoroParamLens);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // The object counts as absent until the whole record has been read, so a throw on the way
    // cannot expose half of it.
    m_present = false;
    m_mask.clear();
    Bind();
    // The fields are collected in a local record in their stored order: weight, w, h, the mask
    // entries, then DPM. Its mask pointer stays null until Bind sets it.
    LensData lens{};
    lens.weight = in.Get<double>();
    std::vector<uint16_t> mask = ReadMask<uint16_t>(in, &lens.w, &lens.h);
    lens.DPM = in.Get<int32_t>();
    m_lens = lens;
    m_mask = std::move(mask);
    m_present = true;
    Bind();
    *used = UsedBytes(size, in);
}

void CQoroLensParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    const LensData& lens = Lens();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    out.Put<double>(lens.weight);
    out.Put<int32_t>(lens.w);
    out.Put<int32_t>(lens.h);
    // The mask has no length word, because Import computes its length as w * h. The vector must
    // therefore always match the two sides written before it.
    out.Bytes(m_mask.data(), uint32_t(m_mask.size() * 2));
    out.Put<int32_t>(lens.DPM);
    *written = size - out.Left();
}

// The 20 is the 8-byte weight plus three 4-byte words for w, h and DPM. A 3 x 2 mask adds 12
// bytes, so the part after the header takes 32.
uint32_t CQoroLensParamImp::GetSize() const {
    Lens();
    return uint32_t(4 + HeaderSize() + 20 + 2 * m_mask.size());
}

void CQoroLensParamImp::Dump(std::FILE* stream) const {
    const LensData& lens = Lens();
    DumpHead(stream, "---------- LENS  ----------\n");
    std::fprintf(stream, "L weight: %f\n", lens.weight);
    DumpMaskEntries(stream, lens.w, lens.h, m_mask.data(), lens.DPM);
}

// ---- face ----

CQoroFaceParamImp::CQoroFaceParamImp() : CQoroProfileParamImp(kQoroParamUnset) {}

// Works like the lens constructor, but with one byte per mask entry. The weights and the TBL array
// sit inside the struct and are copied with it; only the mask needs storage of its own.
CQoroFaceParamImp::CQoroFaceParamImp(const char* name, QoroImageType in, QoroImageType out,
                                     const FaceData& face)
    : CQoroProfileParamImp(kQoroParamFace), m_present(true), m_face(face) {
    SetHeader(GetHeader(), name, in, out);
    const size_t entries = size_t(face.w) * size_t(face.h);
    if (entries) m_mask.assign(face.mask, face.mask + entries);
    Bind();
}

CQoroFaceParamImp::~CQoroFaceParamImp() = default;

// Keeps the same rule as the lens version: call it after any change to the record, the mask or the
// flag, or the published pointers go stale.
void CQoroFaceParamImp::Bind() {
    m_face.mask = m_mask.empty() ? nullptr : m_mask.data();
    SetData(m_present ? &m_face : nullptr);
}

const FaceData& CQoroFaceParamImp::Face() const {
    if (!m_present) QORO_THROW(kQoroErrParamInvalid);
    return m_face;
}

// The struct copy and the mask copy must both be done before Bind, which replaces the source's
// mask pointer in the clone.
std::unique_ptr<CQoroProfileParamImp> CQoroFaceParamImp::Clone() const {
    auto copy = std::make_unique<CQoroFaceParamImp>();
    copy->GetHeader() = GetHeader();
    copy->SetDataType(GetDataType());
    copy->m_present = m_present;
    copy->m_face = m_face;
    copy->m_mask = m_mask;
    copy->Bind();
    return copy;
}

void CQoroFaceParamImp::Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(kQoroParamFace);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // Withdraws the old face before reading. The new one is built in locals and moved in only
    // after DPM, the last field, has been read.
    m_present = false;
    m_mask.clear();
    Bind();
    FaceData face{};
    for (double& weight : face.yWeight) weight = in.Get<double>();
    // Read as one block of bytes, so the entries are taken in the machine's own byte order, just
    // as Export writes them.
    in.Bytes(face.TBL, sizeof face.TBL);
    std::vector<uint8_t> mask = ReadMask<uint8_t>(in, &face.w, &face.h);
    face.DPM = in.Get<int32_t>();
    m_face = face;
    m_mask = std::move(mask);
    m_present = true;
    Bind();
    *used = UsedBytes(size, in);
}

void CQoroFaceParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    const FaceData& face = Face();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    // From here on the order is fixed by Import: three weights, TBL, w, h, the mask, DPM. The mask
    // follows w and h because its length is derived from them.
    for (double weight : face.yWeight) out.Put<double>(weight);
    out.Bytes(face.TBL, sizeof face.TBL);
    out.Put<int32_t>(face.w);
    out.Put<int32_t>(face.h);
    out.Bytes(m_mask.data(), uint32_t(m_mask.size()));
    out.Put<int32_t>(face.DPM);
    *written = size - out.Left();
}

// The 2084 is made up of 24 bytes for three weights, 2048 for the 1024 two-byte TBL entries and 12
// for w, h and DPM. The mask adds one byte per entry, so a 4 x 4 mask brings it to 2100.
uint32_t CQoroFaceParamImp::GetSize() const {
    Face();
    return uint32_t(4 + HeaderSize() + 2084 + m_mask.size());
}

void CQoroFaceParamImp::Dump(std::FILE* stream) const {
    const FaceData& face = Face();
    DumpHead(stream, "---------- FACE  ----------\n");
    std::fprintf(stream, "Y weight:[0] = %f, [1] = %f, [2] = %f\n", face.yWeight[0],
                 face.yWeight[1], face.yWeight[2]);
    DumpRun(stream, "TBL:\n", face.TBL, 1024, "%06d");
    // The entries come from the vector itself, whose length equals w * h for a present face.
    DumpMaskEntries(stream, face.w, face.h, m_mask.data(), face.DPM);
}

// ---- factories ----

namespace {

// Imp must be the class made for this Record and be constructible from a name, two image types and
// a record. The null check has to come first because data is dereferenced in the constructor call.
template <class Imp, class Record>
CQoroProfileParam* MakeFlat(const char* name, QoroImageType in, QoroImageType out,
                            const Record* data) {
    CheckFactoryArgs(name, data);
    return new CQoroProfileParam(new Imp(name, in, out, *data));
}

}  // namespace

CQoroProfileParam* CreateLumivexParam(const char* name, QoroImageType in, QoroImageType out,
                                      const LumivexData* data) {
    return MakeFlat<CQoroLumivexParamImp>(name, in, out, data);
}

// Takes the same full LumivexData as the plain kind, but only its first kLumivexLightBytes are
// kept. Whatever the caller set beyond them is lost.
CQoroProfileParam* CreateLumivexLightParam(const char* name, QoroImageType in, QoroImageType out,
                                           const LumivexData* data) {
    return MakeFlat<CQoroLumivexLightParamImp>(name, in, out, data);
}

CQoroProfileParam* CreateHybridLumivexParam(const char* name, QoroImageType in, QoroImageType out,
                                            const HybridLumivexData* data) {
    return MakeFlat<CQoroHybridLumivexParamImp>(name, in, out, data);
}

CQoroProfileParam* CreateFilmYMixAcutrixParam(const char* name, QoroImageType in, QoroImageType out,
                                              const FilmYMixAcutrixData* data) {
    return MakeFlat<CQoroFilmYMixAcutrixParamImp>(name, in, out, data);
}

// Cannot use MakeFlat, because the record points to a separate mask whose sides and pointer must
// be checked too. The mask is copied, so the caller may release it afterwards.
CQoroProfileParam* CreateLensParam(const char* name, QoroImageType in, QoroImageType out,
                                   const LensData* data) {
    CheckMaskArgs(name, data);
    return new CQoroProfileParam(new CQoroLensParamImp(name, in, out, *data));
}

// Goes through the same mask check as the lens; a face without mask entries is accepted with a
// null mask.
CQoroProfileParam* CreateFaceParam(const char* name, QoroImageType in, QoroImageType out,
                                   const FaceData* data) {
    CheckMaskArgs(name, data);
    return new CQoroProfileParam(new CQoroFaceParamImp(name, in, out, *data));
}

// Data is copied in full into the new parameter, so later changes to the caller's record do not
// reach it.
CQoroProfileParam* CreateYUsmDoubleParam(const char* name, QoroImageType in, QoroImageType out,
                                         const YUsmDoubleData* data) {
    return MakeFlat<CQoroYUsmDoubleParamImp>(name, in, out, data);
}

CQoroProfileParam* CreateYUsmParam(const char* name, QoroImageType in, QoroImageType out,
                                   const YUsmData* data) {
    return MakeFlat<CQoroYUsmParamImp>(name, in, out, data);
}

CQoroProfileParam* CreateNoiseReductionParam(const char* name, QoroImageType in, QoroImageType out,
                                             const NoiseReductionData* data) {
    return MakeFlat<CQoroNoiseReductionParamImp>(name, in, out, data);
}

CQoroProfileParam* CreateDermalisParam(const char* name, QoroImageType in, QoroImageType out,
                                       const DermalisData* data) {
    return MakeFlat<CQoroDermalisParamImp>(name, in, out, data);
}

}  // namespace qoro
