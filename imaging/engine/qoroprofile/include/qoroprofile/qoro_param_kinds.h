// The parameter kinds: one implementation class per data type, and the factories that make a
// parameter of a kind from a caller's record (each deep-copies the record; the caller keeps its
// own). Every factory raises 725 for a null or empty name or a null record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qoroprofile/qoro_param_records.h"
#include "qoroprofile/qoro_profile_param.h"

namespace qoro {

// Data type 1. Each channel holds ProfTypeEntries(InType) entries.
class CQoroTable1DParamImp : public CQoroProfileParamImp {
  public:
    // Empty, to be imported.
    CQoroTable1DParamImp();
    // A copy of the caller's three channels.
    CQoroTable1DParamImp(const char* name, QoroImageType in, QoroImageType out,
                         const Table1D& table);
    // Channels of entries zero entries each.
    CQoroTable1DParamImp(const char* name, QoroImageType in, QoroImageType out, uint32_t entries);
    ~CQoroTable1DParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

    // Takes three channels of the same length in place of the present ones.
    void Adopt(std::vector<uint16_t> r, std::vector<uint16_t> g, std::vector<uint16_t> b);
    uint32_t Entries() const { return uint32_t(m_channels[0].size()); }

  private:
    const Table1D& Table() const;
    void Bind();

    std::vector<uint16_t> m_channels[3];
    Table1D m_table{};
};

// Data type 3.
class CQoroTable3DParamImp : public CQoroProfileParamImp {
  public:
    CQoroTable3DParamImp();
    // A copy of the caller's counts, axes and values.
    CQoroTable3DParamImp(const char* name, QoroImageType in, QoroImageType out,
                         const Table3D& table);
    ~CQoroTable3DParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

    // Takes the values (3 x N1 x N2 x N3 of them) in place of the present ones.
    void AdoptValues(std::vector<uint16_t> values);

  private:
    const Table3D& Table() const;
    void Bind();

    bool m_present = false;
    std::vector<uint16_t> m_axes[3];
    std::vector<uint16_t> m_values;
    Table3D m_table{};
};

// Data types 2 and 4: three rows of terms and cols, stored field by field (rows of doubles,
// then the cols word, which is recomputed from the terms whenever the data is set).
template <class Record>
class CQoroRowsParamImp : public CQoroProfileParamImp {
  public:
    CQoroRowsParamImp();
    CQoroRowsParamImp(const char* name, QoroImageType in, QoroImageType out, const Record& rows);
    ~CQoroRowsParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

  private:
    const Record& Rows() const;
    std::unique_ptr<Record> m_rows;
};

using CQoroCoefParamImp = CQoroRowsParamImp<ColorCoef>;
using CQoroMatrixParamImp = CQoroRowsParamImp<ColorMatrix>;
extern template class CQoroRowsParamImp<ColorCoef>;
extern template class CQoroRowsParamImp<ColorMatrix>;

// Data type 0x10000000 (NOP) and any code with bit 28: raw bytes the engine does not read.
class CQoroOpaqueParamImp : public CQoroProfileParamImp {
  public:
    explicit CQoroOpaqueParamImp(uint32_t dataType);
    // A named parameter over a copy of size bytes.
    CQoroOpaqueParamImp(uint32_t dataType, const char* name, QoroImageType in, QoroImageType out,
                        const void* bytes, uint32_t size);
    ~CQoroOpaqueParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

    uint32_t GetDataSize() const { return uint32_t(m_bytes.size()); }

  private:
    void Bind() { SetData(m_bytes.empty() ? nullptr : m_bytes.data()); }
    std::vector<uint8_t> m_bytes;
};

// What tells one flat kind from another: its code, its record's size in memory and on the wire
// (the light tone stores only the head of its record) and its dump.
struct FlatParamKind {
    uint32_t dataType;
    uint32_t recordBytes;
    uint32_t wireBytes;
    const char* banner;
    const char* typeFormat;
    void (*dumpData)(std::FILE* stream, const void* record);
};

// A kind whose record is stored byte for byte.
class CQoroFlatParamImp : public CQoroProfileParamImp {
  public:
    ~CQoroFlatParamImp() override;

    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

  protected:
    explicit CQoroFlatParamImp(const FlatParamKind& kind);
    CQoroFlatParamImp(const FlatParamKind& kind, const char* name, QoroImageType in,
                      QoroImageType out, const void* record);
    void CopyFrom(const CQoroFlatParamImp& other);

  private:
    const uint8_t* RecordBytes() const;
    const FlatParamKind& m_kind;
    std::vector<uint8_t> m_record;
};

extern const FlatParamKind kLumivexKind;
extern const FlatParamKind kLumivexLightKind;
extern const FlatParamKind kHybridLumivexKind;
extern const FlatParamKind kFilmAcutrixKind;
extern const FlatParamKind kFilmYMixAcutrixKind;
extern const FlatParamKind kYUsmDoubleKind;
extern const FlatParamKind kYUsmKind;
extern const FlatParamKind kNoiseReductionKind;
extern const FlatParamKind kDermalisKind;

template <const FlatParamKind& Kind, class Record>
class CQoroFlatKindImp final : public CQoroFlatParamImp {
  public:
    CQoroFlatKindImp() : CQoroFlatParamImp(Kind) {}
    CQoroFlatKindImp(const char* name, QoroImageType in, QoroImageType out, const Record& record)
        : CQoroFlatParamImp(Kind, name, in, out, &record) {}
    std::unique_ptr<CQoroProfileParamImp> Clone() const override {
        auto copy = std::make_unique<CQoroFlatKindImp>();
        copy->CopyFrom(*this);
        return copy;
    }
};

using CQoroLumivexParamImp = CQoroFlatKindImp<kLumivexKind, LumivexData>;
using CQoroLumivexLightParamImp = CQoroFlatKindImp<kLumivexLightKind, LumivexData>;
using CQoroHybridLumivexParamImp = CQoroFlatKindImp<kHybridLumivexKind, HybridLumivexData>;
using CQoroFilmAcutrixParamImp = CQoroFlatKindImp<kFilmAcutrixKind, FilmAcutrixData>;
using CQoroFilmYMixAcutrixParamImp = CQoroFlatKindImp<kFilmYMixAcutrixKind, FilmYMixAcutrixData>;
using CQoroYUsmDoubleParamImp = CQoroFlatKindImp<kYUsmDoubleKind, YUsmDoubleData>;
using CQoroYUsmParamImp = CQoroFlatKindImp<kYUsmKind, YUsmData>;
using CQoroNoiseReductionParamImp = CQoroFlatKindImp<kNoiseReductionKind, NoiseReductionData>;
using CQoroDermalisParamImp = CQoroFlatKindImp<kDermalisKind, DermalisData>;

// Data type 0x800.
class CQoroLensParamImp : public CQoroProfileParamImp {
  public:
    CQoroLensParamImp();
    CQoroLensParamImp(const char* name, QoroImageType in, QoroImageType out, const LensData& lens);
    ~CQoroLensParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

  private:
    const LensData& Lens() const;
    void Bind();
    bool m_present = false;
    LensData m_lens{};
    std::vector<uint16_t> m_mask;
};

// Data type 0x900.
class CQoroFaceParamImp : public CQoroProfileParamImp {
  public:
    CQoroFaceParamImp();
    CQoroFaceParamImp(const char* name, QoroImageType in, QoroImageType out, const FaceData& face);
    ~CQoroFaceParamImp() override;

    std::unique_ptr<CQoroProfileParamImp> Clone() const override;
    void Import(const void* data, uint32_t size, uint32_t* used, uint32_t version) override;
    void Export(void* buffer, uint32_t size, uint32_t* written) const override;
    uint32_t GetSize() const override;
    void Dump(std::FILE* stream) const override;

  private:
    const FaceData& Face() const;
    void Bind();
    bool m_present = false;
    FaceData m_face{};
    std::vector<uint8_t> m_mask;
};

// Whether two colour conversions (A applied first) can be folded into one: the data types 1 to 4
// in an allowed pair, A's OutType equal to B's InType, and degrees the fold can expand exactly.
bool CanCascadeTypes(const CQoroProfileParamImp& a, const CQoroProfileParamImp& b);
// The folded implementation, ID "A+B", A's InType and B's OutType; 703 for a refused pair of the
// types 1 to 4, 704 for degrees that cannot be expanded, the lookup-table cascade's own codes
// (184 to 187); null for other data types.
std::unique_ptr<CQoroProfileParamImp> CascadeTypes(const CQoroProfileParamImp& a,
                                                   const CQoroProfileParamImp& b);

// cols of a coefficient set or matrix: over the rows, the largest index of a non-zero term + 1.
int32_t CoefCols(const ColorCoef& coef);
int32_t MatrixCols(const ColorMatrix& matrix);

CQoroProfileParam* CreateTable1DParam(const char* name, QoroImageType in, QoroImageType out,
                                      const Table1D* table);
CQoroProfileParam* CreateCoefParam(const char* name, QoroImageType in, QoroImageType out,
                                   const ColorCoef* coef);
CQoroProfileParam* CreateMatrixParam(const char* name, QoroImageType in, QoroImageType out,
                                     const ColorMatrix* matrix);
// 725 also for a negative count or a missing axis or value array.
CQoroProfileParam* CreateTable3DParam(const char* name, QoroImageType in, QoroImageType out,
                                      const Table3D* table);
// An opaque parameter of data type 0x10000000 with types 0, no data and the NOP flag set.
CQoroProfileParam* CreateNopParam(const char* name);

CQoroProfileParam* CreateLumivexParam(const char* name, QoroImageType in, QoroImageType out,
                                      const LumivexData* data);
// The light tone (0xE00): type, weights and TBL of the record are stored.
CQoroProfileParam* CreateLumivexLightParam(const char* name, QoroImageType in, QoroImageType out,
                                           const LumivexData* data);
CQoroProfileParam* CreateHybridLumivexParam(const char* name, QoroImageType in, QoroImageType out,
                                            const HybridLumivexData* data);
CQoroProfileParam* CreateFilmYMixAcutrixParam(const char* name, QoroImageType in, QoroImageType out,
                                              const FilmYMixAcutrixData* data);
// 725 also for a negative mask width or height, or a missing mask when both are above 0.
CQoroProfileParam* CreateLensParam(const char* name, QoroImageType in, QoroImageType out,
                                   const LensData* data);
CQoroProfileParam* CreateFaceParam(const char* name, QoroImageType in, QoroImageType out,
                                   const FaceData* data);
CQoroProfileParam* CreateYUsmDoubleParam(const char* name, QoroImageType in, QoroImageType out,
                                         const YUsmDoubleData* data);
CQoroProfileParam* CreateYUsmParam(const char* name, QoroImageType in, QoroImageType out,
                                   const YUsmData* data);
CQoroProfileParam* CreateNoiseReductionParam(const char* name, QoroImageType in, QoroImageType out,
                                             const NoiseReductionData* data);
CQoroProfileParam* CreateDermalisParam(const char* name, QoroImageType in, QoroImageType out,
                                       const DermalisData* data);

}  // namespace qoro
