// One named, typed parameter of a profile: the image layouts it converts from and to, a NOP flag
// and a block of typed data (a 1D table, colour coefficients, a 3D lookup table, a colour matrix
// or the record of a tone, sharpening, noise or skin engine). The chain builders make one engine
// per parameter from its data type (CreateEngineForParam).
//
// A CQoroProfileParam owns its implementation, which owns its header and its data. A parameter
// without implementation is invalid: IsNop answers true for it, CanCascade and Cascade treat it as
// NOP, and every other operation but IsValid raises 706. Pointers handed out by GetData and the
// typed getters stay owned by the implementation until the parameter is cascaded, replaced or
// deleted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "qorotool/qoro_image_type.h"

namespace qoro {

// Data type codes (GetDataType).
enum QoroParamDataType : uint32_t {
    kQoroParamTable1D = 1,
    kQoroParamCoef = 2,
    kQoroParamTable3D = 3,
    kQoroParamMatrix = 4,
    kQoroParamLumivex = 0x700,
    kQoroParamHybridLumivex = 0x701,
    kQoroParamLens = 0x800,
    kQoroParamFace = 0x900,
    kQoroParamFilmAcutrix = 0xA00,
    kQoroParamFilmYMixAcutrix = 0xA01,
    kQoroParamYUsmDouble = 0xC00,
    kQoroParamYUsm = 0xD00,
    kQoroParamLumivexLight = 0xE00,
    kQoroParamNoiseReduction = 0xF00,
    kQoroParamDermalis = 0x1000,
    kQoroParamNop = 0x10000000,
    // Any code with this bit set is an opaque parameter.
    kQoroParamOpaqueBit = 0x10000000,
    // The data type of an empty implementation that has not been filled yet.
    kQoroParamUnset = 0xEFFFFFFF,
};

// The codes of the profile objects.
enum QoroProfileErrorCode : int {
    kQoroErrProfileNoParams = 702,
    kQoroErrCascadeTypes = 703,
    kQoroErrCascadeDegree = 704,
    kQoroErrParamWrongType = 705,
    kQoroErrParamInvalid = 706,
    kQoroErrProfReadPastEnd = 707,
    kQoroErrProfTagMagic = 708,
    kQoroErrProfTagVersion = 709,
    kQoroErrProfTagNoTags = 710,
    kQoroErrProfileReplaceAbsent = 711,
    kQoroErrProfileDuplicateName = 712,
    kQoroErrProfileNopAbsent = 713,
    kQoroErrProfileNoOpenUnit = 714,
    kQoroErrProfileNoData = 715,
    kQoroErrProfWritePastEnd = 716,
    kQoroErrParamUnknownType = 717,
    kQoroErrParamNopRequired = 718,
    kQoroErrProfileNullParam = 719,
    kQoroErrProfileInvalidParam = 720,
    kQoroErrProfileReplaceNull = 721,
    kQoroErrProfileReplaceInvalid = 722,
    kQoroErrProfTagNullData = 723,
    kQoroErrProfTagEmpty = 724,
    kQoroErrProfNullArgument = 725,
    kQoroErrProfileEmptyName = 726,
};

// Container version of the records written; version 0 records lack the NOP flag and the 32
// reserved bytes.
constexpr uint32_t kQoroProfVersion = 1;

// The bounded copies every stored form goes through. ReadProfBytes raises 707 when fewer than n
// bytes remain and returns source + n; WriteProfBytes raises 716 likewise and returns
// destination + n. remaining counts the bytes from the position to the end of the area.
const void* ReadProfBytes(void* destination, const void* source, uint32_t remaining, uint32_t n);
void* WriteProfBytes(void* destination, const void* source, uint32_t remaining, uint32_t n);

// A position in an input area and the bytes left after it; every read goes through
// ReadProfBytes.
class ProfReader {
  public:
    ProfReader(const void* data, uint32_t size)
        : m_pos(static_cast<const uint8_t*>(data)), m_left(size) {}
    void Bytes(void* destination, uint32_t n) {
        m_pos = static_cast<const uint8_t*>(ReadProfBytes(destination, m_pos, m_left, n));
        m_left -= n;
    }
    // Skips n bytes (raising 707 like a read when they are not there).
    void Skip(uint32_t n);
    // Moves past n bytes that a record's own import has already read.
    void Advance(uint32_t n);
    template <class T>
    T Get() {
        T value;
        Bytes(&value, sizeof value);
        return value;
    }
    uint32_t Left() const { return m_left; }
    const uint8_t* Pos() const { return m_pos; }

  private:
    const uint8_t* m_pos;
    uint32_t m_left;
};

// A position in an output area and the bytes left after it; every write goes through
// WriteProfBytes.
class ProfWriter {
  public:
    ProfWriter(void* buffer, uint32_t size) : m_pos(static_cast<uint8_t*>(buffer)), m_left(size) {}
    void Bytes(const void* source, uint32_t n) {
        m_pos = static_cast<uint8_t*>(WriteProfBytes(m_pos, source, m_left, n));
        m_left -= n;
    }
    void Zeros(uint32_t n);
    // The position, and a move past n bytes written there by a record's own export.
    uint8_t* Pos() const { return m_pos; }
    void Advance(uint32_t n);
    template <class T>
    void Put(T value) {
        Bytes(&value, sizeof value);
    }
    uint32_t Left() const { return m_left; }

  private:
    uint8_t* m_pos;
    uint32_t m_left;
};

// Data type 1: one curve per channel, each 2^d entries (d the bits of the InType's depth code
// 0..8, one entry for any other code): the output value for each input code.
struct Table1D {
    uint16_t* R;
    uint16_t* G;
    uint16_t* B;
};

// Data type 2: per output channel c0..c3, the coefficients of x^0..x^3; cols is the number of
// leading coefficients in use over the three rows.
struct ColorCoef {
    double coef[3][4];
    int32_t cols;
};

// Data type 3: per input axis a grid point count and its positions, then three output values a
// grid point, point (a, b, c) at ((a x N2 + b) x N3 + c) x 3.
struct Table3D {
    int32_t N1;
    uint16_t* axis1;
    int32_t N2;
    uint16_t* axis2;
    int32_t N3;
    uint16_t* axis3;
    uint16_t* values;
};

// Data type 4: per output channel ten terms x, y, z, 1, x^2, y^2, z^2, xy, yz, xz of the three
// input channels; cols as for ColorCoef.
struct ColorMatrix {
    double term[3][10];
    int32_t cols;
};

// The common header of every parameter.
struct CQoroParamHeader {
    std::string m_id;  // the parameter's name, compared byte for byte
    QoroImageType m_inType = 0;
    QoroImageType m_outType = 0;
    uint32_t m_nopFlag = 0;  // 1 = the parameter does nothing
};

// The data of one parameter kind. The base holds the header, the data type and the pointer to the
// typed data; each concrete kind owns its data record and frees it in its destructor.
//
// Stored form of a record: the data type word, the header (ID field length L, the ID padded with
// NULs to L, InType, OutType and, from container version 1, the NOP flag and 32 reserved bytes),
// then the kind's typed data.
class CQoroProfileParamImp {
  public:
    CQoroProfileParamImp(const CQoroProfileParamImp&) = delete;
    CQoroProfileParamImp& operator=(const CQoroProfileParamImp&) = delete;
    virtual ~CQoroProfileParamImp();

    // A new implementation of the same kind with a copy of the header and of the data.
    virtual std::unique_ptr<CQoroProfileParamImp> Clone() const = 0;
    // Reads the header and the typed data of a record that starts just after its data type word;
    // used receives the bytes consumed. 725 on null data or used, 707 when the record is cut.
    virtual void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) = 0;
    // Writes the whole record, data type word first; 725 on a null buffer or written, 716 when
    // the area is too small, 706 when the kind's record is missing.
    virtual void Export(void* buffer, uint32_t size, uint32_t* written) const = 0;
    // The length Export writes.
    virtual uint32_t GetSize() const = 0;
    // The text dump: banner, data type line, header lines, the kind's lines. 725 on null.
    virtual void Dump(std::FILE* stream) const;

    virtual uint32_t GetDataType() const { return m_dataType; }
    virtual void* GetData() const { return m_data; }

    CQoroParamHeader& GetHeader() { return *m_header; }
    const CQoroParamHeader& GetHeader() const { return *m_header; }

    // The header's stored length (L + 48) and its ID field length L.
    uint32_t HeaderSize() const;
    uint32_t IdFieldLength() const;

  protected:
    explicit CQoroProfileParamImp(uint32_t dataType);
    // A copy of another's header, for Clone.
    CQoroProfileParamImp(uint32_t dataType, const CQoroParamHeader& header);
    void SetDataType(uint32_t dataType) { m_dataType = dataType; }
    // The record the kind owns (the base never frees it).
    void SetData(void* data) { m_data = data; }

    // The header parts of Import and Export.
    void ImportHeader(ProfReader& in, uint32_t version);
    void ExportHeader(ProfWriter& out) const;
    // Checks the arguments of Import and Export (725).
    static void CheckImportArgs(const void* data, const uint32_t* used);
    static void CheckExportArgs(const void* buffer, const uint32_t* written);
    // The banner, "DataType:" line (with the format given) and the five header lines.
    void DumpHead(std::FILE* stream, const char* banner,
                  const char* typeFormat = "DataType:[0x%04lx]\n") const;
    void DumpHeaderLines(std::FILE* stream) const;

  private:
    std::unique_ptr<CQoroParamHeader> m_header;
    uint32_t m_dataType;
    void* m_data = nullptr;
};

class CQoroProfileParam {
  public:
    // Invalid until given an implementation.
    CQoroProfileParam() = default;
    // Takes ownership of the implementation (null leaves the parameter invalid).
    explicit CQoroProfileParam(CQoroProfileParamImp* imp) : m_imp(imp) {}
    explicit CQoroProfileParam(std::unique_ptr<CQoroProfileParamImp> imp) : m_imp(std::move(imp)) {}
    CQoroProfileParam(const CQoroProfileParam&) = delete;
    CQoroProfileParam& operator=(const CQoroProfileParam&) = delete;
    virtual ~CQoroProfileParam();

    bool IsValid() const { return m_imp != nullptr; }
    // NopFlag == 1; true without implementation.
    bool IsNop() const;
    // Stores 1 for true, 0 for false; false on a parameter of data type 0x10000000 raises 718
    // and leaves the flag set.
    void SetNop(bool flag);

    // The ID; an empty text when the header holds none.
    const char* GetName() const;
    QoroImageType GetInType() const;
    QoroImageType GetOutType() const;
    uint32_t GetDataType() const;
    void* GetData() const;

    // Slots of the implementation; Import raises 725 on null data, Export on a null buffer or
    // written pointer.
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version);
    void Export(void* buffer, uint32_t size, uint32_t* written) const;
    uint32_t GetSize() const;
    void Dump(std::FILE* stream) const;

    // True when other is null, invalid or NOP, or this one is invalid or NOP, else whether the
    // two data types and image types can be folded into one parameter.
    bool CanCascade(const CQoroProfileParam* other) const;
    // Appends other behind this parameter (this one applied first): nothing changes for a null,
    // invalid or NOP other; an invalid or NOP parameter becomes a copy of other; else the pair is
    // folded into one parameter, 703 when it cannot be. Returns this parameter.
    CQoroProfileParam* Cascade(const CQoroProfileParam* other);

    // Each raises 705 for a parameter of another data type.
    Table1D* GetTable1D() const;
    ColorCoef* GetCoef() const;
    Table3D* GetTable3D() const;
    ColorMatrix* GetMatrix() const;

    // The implementation, null for an invalid parameter.
    CQoroProfileParamImp* GetImp() const { return m_imp.get(); }

  private:
    CQoroProfileParamImp& Imp() const;
    void* TypedData(uint32_t dataType) const;

    std::unique_ptr<CQoroProfileParamImp> m_imp;
};

// An empty parameter of the kind the data type names, to be filled by Import: no ID, types 0,
// data type 0xEFFFFFFF until imported (the opaque kind takes its code at once). 706 for
// 0xEFFFFFFF itself, 717 for a code neither listed nor carrying bit 28. The Tagforge build also
// refuses the kinds it does not know with 717 (0x701, 0xA01, 0xF00, 0x1000), so that a profile
// holding one cannot be imported there.
CQoroProfileParam* CreateEmptyParam(uint32_t dataType);

// The number of entries of a 1D table channel for an image type: 2^(8 + depth code) for depth
// codes 0..8, else 1.
uint32_t ProfTypeEntries(QoroImageType type);

}  // namespace qoro
