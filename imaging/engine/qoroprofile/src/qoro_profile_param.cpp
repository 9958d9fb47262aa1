/*
 * Provides what the parameter kinds share: bounds-checked copying, the common record header, the
 * public CQoroProfileParam wrapper and the factory that picks a kind's class from its data type.
 * The wrapper forwards to its CQoroProfileParamImp and raises kQoroErrParamInvalid when it has
 * none, except in IsNop. Reading a record starts with CreateEmptyParam, whose result is then
 * filled by Import. ImportHeader and ExportHeader must agree with IdFieldLength and HeaderSize,
 * because buffers are sized from those before anything is written.
 */
#include "qoroprofile/qoro_profile_param.h"

#include <locale.h>

#include <clocale>
#include <cstring>

#include "qoroprofile/qoro_param_kinds.h"
#include "qorotool/qoro_engine_build.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

namespace {

// Part of the 48 in HeaderSize; a change here must be made there too.
constexpr uint32_t kReservedHeaderBytes = 32;

// Numbers in dumps are written with the C locale's decimal point, whatever the process set.
class CLocaleScope {
  public:
    // uselocale switches the calling thread alone, so other threads keep their locale. If
    // newlocale fails, nothing is switched and the destructor has nothing to undo.
    CLocaleScope() : m_c(newlocale(LC_ALL_MASK, "C", locale_t(0))) {
        if (m_c) m_previous = uselocale(m_c);
    }
    ~CLocaleScope() {
        if (!m_c) return;
        // The previous locale goes back first, since a locale still in use must not be freed.
        uselocale(m_previous);
        freelocale(m_c);
    }
    // A copy would free the same locale a second time.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t m_c;
    locale_t m_previous = locale_t(0);
};

}  // namespace

// Copies n bytes and returns the position after them, or raises before touching the destination. A
// zero count skips memcpy, which does not accept null pointers even then.
const void* ReadProfBytes(void* destination, const void* source, uint32_t remaining, uint32_t n) {
    if (remaining < n) QORO_THROW(kQoroErrProfReadPastEnd);
    if (n) std::memcpy(destination, source, n);
    return static_cast<const uint8_t*>(source) + n;
}

void* WriteProfBytes(void* destination, const void* source, uint32_t remaining, uint32_t n) {
    if (remaining < n) QORO_THROW(kQoroErrProfWritePastEnd);
    if (n) std::memcpy(destination, source, n);
    return static_cast<uint8_t*>(destination) + n;
}

// Reads the bytes in steps of up to 64 and drops them, so the 32 reserved header bytes take one
// step.
void ProfReader::Skip(uint32_t n) {
    uint8_t scratch[64];
    while (n) {
        const uint32_t step = n < sizeof scratch ? n : uint32_t(sizeof scratch);
        // A skip past the end raises before the first byte so that the error is the same as a
        // read of the whole run.
        if (m_left < n) QORO_THROW(kQoroErrProfReadPastEnd);
        Bytes(scratch, step);
        n -= step;
    }
}

// For use after Pos and Left were handed to code that did its own reading, as in ImportData. A
// reported use beyond what is left is refused.
void ProfReader::Advance(uint32_t n) {
    if (m_left < n) QORO_THROW(kQoroErrProfReadPastEnd);
    m_pos += n;
    m_left -= n;
}

// The counterpart for output: GetDataSize calls it with the count a parameter's Export reports.
void ProfWriter::Advance(uint32_t n) {
    if (m_left < n) QORO_THROW(kQoroErrProfWritePastEnd);
    m_pos += n;
    m_left -= n;
}

// The whole run is checked first, so a failure writes none of it. A run of 100 goes out as 64 and
// then 36.
void ProfWriter::Zeros(uint32_t n) {
    static const uint8_t zeros[64] = {};
    if (m_left < n) QORO_THROW(kQoroErrProfWritePastEnd);
    while (n) {
        const uint32_t step = n < sizeof zeros ? n : uint32_t(sizeof zeros);
        Bytes(zeros, step);
        n -= step;
    }
}

// The low four bits of the type select the count: code 0 gives 256, code 8 gives 65536, and codes
// above 8 give 1.
uint32_t ProfTypeEntries(QoroImageType type) {
    const uint32_t code = type & 0xF;
    return code <= 8 ? uint32_t(1) << (8 + code) : 1;
}

CQoroProfileParamImp::CQoroProfileParamImp(uint32_t dataType)
    : m_header(new CQoroParamHeader), m_dataType(dataType) {}

CQoroProfileParamImp::CQoroProfileParamImp(uint32_t dataType, const CQoroParamHeader& header)
    : m_header(new CQoroParamHeader(header)), m_dataType(dataType) {}

CQoroProfileParamImp::~CQoroProfileParamImp() = default;

// Rounds down to a multiple of four and adds four, which leaves room for at least one zero after
// the name. Lengths 0 to 3 give 4, and length 4 gives 8.
uint32_t CQoroProfileParamImp::IdFieldLength() const {
    return (uint32_t(m_header->m_id.size()) & ~3u) + 4;
}

// The 48 are four words (field length, in type, out type, nop flag) and the 32 reserved bytes. A
// four-character name makes 8 + 48 = 56.
uint32_t CQoroProfileParamImp::HeaderSize() const {
    return IdFieldLength() + 48;
}

void CQoroProfileParamImp::CheckImportArgs(const void* data, const uint32_t* used) {
    if (!data || !used) QORO_THROW(kQoroErrProfNullArgument);
}

void CQoroProfileParamImp::CheckExportArgs(const void* buffer, const uint32_t* written) {
    if (!buffer || !written) QORO_THROW(kQoroErrProfNullArgument);
}

// Reads both layouts: version 1 has the nop flag and the reserved bytes, while version 0 ends
// after the two types and is 36 bytes shorter.
void CQoroProfileParamImp::ImportHeader(ProfReader& in, uint32_t version) {
    const uint32_t length = in.Get<uint32_t>();
    // Checked before the string is allocated, so a wrong length word cannot ask for up to 4 GiB.
    if (in.Left() < length) QORO_THROW(kQoroErrProfReadPastEnd);
    std::string field(length, '\0');
    in.Bytes(field.data(), length);
    // Cuts the name at its first zero, which drops the padding; strnlen also copes with a field
    // that has no zero.
    field.resize(strnlen(field.data(), length));
    CQoroParamHeader& header = *m_header;
    header.m_id = std::move(field);
    header.m_inType = in.Get<uint32_t>();
    header.m_outType = in.Get<uint32_t>();
    if (version == 1) {
        header.m_nopFlag = in.Get<uint32_t>();
        in.Skip(kReservedHeaderBytes);
    } else {
        header.m_nopFlag = 0;
    }
}

// Writes the version 1 layout, whatever version the header was read from.
void CQoroProfileParamImp::ExportHeader(ProfWriter& out) const {
    const uint32_t length = IdFieldLength();
    if (out.Left() < length + 4) QORO_THROW(kQoroErrProfWritePastEnd);
    const CQoroParamHeader& header = *m_header;
    out.Put<uint32_t>(length);
    out.Bytes(header.m_id.data(), uint32_t(header.m_id.size()));
    // At least one byte long, by the rule in IdFieldLength.
    out.Zeros(length - uint32_t(header.m_id.size()));
    out.Put<uint32_t>(header.m_inType);
    out.Put<uint32_t>(header.m_outType);
    out.Put<uint32_t>(header.m_nopFlag);
    out.Zeros(kReservedHeaderBytes);
}

void CQoroProfileParamImp::DumpHeaderLines(std::FILE* stream) const {
    const CQoroParamHeader& header = *m_header;
    std::fprintf(stream, "ID length4 = [0x%04x]\n", IdFieldLength());
    std::fprintf(stream, "ID = [%s]\n", header.m_id.c_str());
    std::fprintf(stream, "InType = [0x%04lx]\n", static_cast<unsigned long>(header.m_inType));
    std::fprintf(stream, "OutTpe = [0x%04lx]\n", static_cast<unsigned long>(header.m_outType));
    std::fprintf(stream, "NopFlag = [0x%04lx]\n", static_cast<unsigned long>(header.m_nopFlag));
}

// typeFormat must hold exactly one conversion, for an unsigned long. The compiler cannot check
// this, as the warning is switched off around the call.
void CQoroProfileParamImp::DumpHead(std::FILE* stream, const char* banner,
                                    const char* typeFormat) const {
    if (!stream) QORO_THROW(kQoroErrProfNullArgument);
    std::fputs(banner, stream);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::fprintf(stream, typeFormat, static_cast<unsigned long>(m_dataType));
#pragma GCC diagnostic pop
    DumpHeaderLines(stream);
}

void CQoroProfileParamImp::Dump(std::FILE* stream) const {
    if (!stream) QORO_THROW(kQoroErrProfNullArgument);
    DumpHeaderLines(stream);
}

CQoroProfileParam::~CQoroProfileParam() = default;

// Callers of this const method still get a modifiable imp, which is how GetData can hand out
// writable data.
CQoroProfileParamImp& CQoroProfileParam::Imp() const {
    if (!m_imp) QORO_THROW(kQoroErrParamInvalid);
    return *m_imp;
}

// A parameter without an imp counts as a nop instead of raising. Otherwise just the value 1 does,
// so an imported flag of 2 is not a nop.
bool CQoroProfileParam::IsNop() const {
    return !m_imp || m_imp->GetHeader().m_nopFlag == 1;
}

void CQoroProfileParam::SetNop(bool flag) {
    CQoroProfileParamImp& imp = Imp();
    // A parameter of type kQoroParamNop can have its flag set but not cleared.
    if (!flag && imp.GetDataType() == kQoroParamNop) QORO_THROW(kQoroErrParamNopRequired);
    imp.GetHeader().m_nopFlag = flag ? 1 : 0;
}

// Points into the header's string, so it is good until the name changes or the parameter is freed.
const char* CQoroProfileParam::GetName() const {
    return Imp().GetHeader().m_id.c_str();
}

QoroImageType CQoroProfileParam::GetInType() const {
    return Imp().GetHeader().m_inType;
}

QoroImageType CQoroProfileParam::GetOutType() const {
    return Imp().GetHeader().m_outType;
}

uint32_t CQoroProfileParam::GetDataType() const {
    return Imp().GetDataType();
}

void* CQoroProfileParam::GetData() const {
    return Imp().GetData();
}

void CQoroProfileParam::Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) {
    CQoroProfileParamImp& imp = Imp();
    if (!data) QORO_THROW(kQoroErrProfNullArgument);
    imp.Import(data, size, used, version);
}

void CQoroProfileParam::Export(void* buffer, uint32_t size, uint32_t* written) const {
    const CQoroProfileParamImp& imp = Imp();
    if (!buffer || !written) QORO_THROW(kQoroErrProfNullArgument);
    imp.Export(buffer, size, written);
}

uint32_t CQoroProfileParam::GetSize() const {
    return Imp().GetSize();
}

void CQoroProfileParam::Dump(std::FILE* stream) const {
    // Fetched before the locale is switched, so a missing imp raises first. If the dump itself
    // raises, the scope's destructor still restores the locale.
    const CQoroProfileParamImp& imp = Imp();
    CLocaleScope cLocale;
    imp.Dump(stream);
}

namespace {

// The kinds the earlier build does not know: its profiles cannot hold them.
bool IsLaterKind(uint32_t dataType) {
    return dataType == kQoroParamHybridLumivex || dataType == kQoroParamFilmYMixAcutrix ||
           dataType == kQoroParamNoiseReduction || dataType == kQoroParamDermalis;
}

}  // namespace

// Returns a new parameter that the caller owns; a type it cannot make raises and does not give
// null.
CQoroProfileParam* CreateEmptyParam(uint32_t dataType) {
    // Stands before the switch, which has cases for these kinds and would otherwise create them.
    if (kTagforgeBuild && IsLaterKind(dataType)) QORO_THROW(kQoroErrParamUnknownType);
    std::unique_ptr<CQoroProfileParamImp> imp;
    switch (dataType) {
        case kQoroParamUnset:
            QORO_THROW(kQoroErrParamInvalid);
        case kQoroParamTable1D:
            imp = std::make_unique<CQoroTable1DParamImp>();
            break;
        case kQoroParamCoef:
            imp = std::make_unique<CQoroCoefParamImp>();
            break;
        case kQoroParamTable3D:
            imp = std::make_unique<CQoroTable3DParamImp>();
            break;
        case kQoroParamMatrix:
            imp = std::make_unique<CQoroMatrixParamImp>();
            break;
        case kQoroParamLumivex:
            imp = std::make_unique<CQoroLumivexParamImp>();
            break;
        case kQoroParamHybridLumivex:
            imp = std::make_unique<CQoroHybridLumivexParamImp>();
            break;
        case kQoroParamLens:
            imp = std::make_unique<CQoroLensParamImp>();
            break;
        case kQoroParamFace:
            imp = std::make_unique<CQoroFaceParamImp>();
            break;
        case kQoroParamFilmAcutrix:
            imp = std::make_unique<CQoroFilmAcutrixParamImp>();
            break;
        case kQoroParamFilmYMixAcutrix:
            imp = std::make_unique<CQoroFilmYMixAcutrixParamImp>();
            break;
        case kQoroParamYUsmDouble:
            imp = std::make_unique<CQoroYUsmDoubleParamImp>();
            break;
        case kQoroParamYUsm:
            imp = std::make_unique<CQoroYUsmParamImp>();
            break;
        case kQoroParamLumivexLight:
            imp = std::make_unique<CQoroLumivexLightParamImp>();
            break;
        case kQoroParamNoiseReduction:
            imp = std::make_unique<CQoroNoiseReductionParamImp>();
            break;
        case kQoroParamDermalis:
            imp = std::make_unique<CQoroDermalisParamImp>();
            break;
        default:
            // With the opaque bit set, an unlisted type is still accepted, and the imp is given
            // the type value so that GetDataType can report it.
            if (!(dataType & kQoroParamOpaqueBit)) QORO_THROW(kQoroErrParamUnknownType);
            imp = std::make_unique<CQoroOpaqueParamImp>(dataType);
            break;
    }
    return new CQoroProfileParam(std::move(imp));
}

// The void pointer carries no type, so this comparison is what makes the casts in the getters
// below valid. Each getter must pass the data type that belongs to the struct it casts to.
void* CQoroProfileParam::TypedData(uint32_t dataType) const {
    const CQoroProfileParamImp& imp = Imp();
    if (imp.GetDataType() != dataType) QORO_THROW(kQoroErrParamWrongType);
    return imp.GetData();
}

Table1D* CQoroProfileParam::GetTable1D() const {
    return static_cast<Table1D*>(TypedData(kQoroParamTable1D));
}

ColorCoef* CQoroProfileParam::GetCoef() const {
    return static_cast<ColorCoef*>(TypedData(kQoroParamCoef));
}

Table3D* CQoroProfileParam::GetTable3D() const {
    return static_cast<Table3D*>(TypedData(kQoroParamTable3D));
}

ColorMatrix* CQoroProfileParam::GetMatrix() const {
    return static_cast<ColorMatrix*>(TypedData(kQoroParamMatrix));
}

}  // namespace qoro
