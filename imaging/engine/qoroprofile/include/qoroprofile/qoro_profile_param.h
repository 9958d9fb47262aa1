// One named, typed parameter of a profile: the image layouts it converts from and to, a NOP flag
// and a block of typed data (a 1D table, colour coefficients, a 3D lookup table, a colour matrix
// or the record of a tone, sharpening, noise or skin engine). The chain builders make one engine
// per parameter from its data type (CreateEngineForParam).
//
// A CQoroProfileParam owns its implementation, which owns its header and its data. A parameter
// without implementation is invalid: IsNop answers true for it and every other operation but
// IsValid raises 706. Pointers handed out by GetData and the typed getters stay owned by the
// implementation.
#pragma once

#include <cstdint>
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
    kQoroErrParamWrongType = 705,
    kQoroErrParamInvalid = 706,
    kQoroErrProfileDuplicateName = 712,
    kQoroErrProfileNoOpenUnit = 714,
    kQoroErrParamNopRequired = 718,
    kQoroErrProfileNullParam = 719,
    kQoroErrProfileInvalidParam = 720,
    kQoroErrProfileEmptyName = 726,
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
class CQoroProfileParamImp {
  public:
    CQoroProfileParamImp(const CQoroProfileParamImp&) = delete;
    CQoroProfileParamImp& operator=(const CQoroProfileParamImp&) = delete;
    virtual ~CQoroProfileParamImp();

    virtual uint32_t GetDataType() const { return m_dataType; }
    virtual void* GetData() const { return m_data; }

    CQoroParamHeader& GetHeader() { return *m_header; }
    const CQoroParamHeader& GetHeader() const { return *m_header; }

  protected:
    explicit CQoroProfileParamImp(uint32_t dataType);
    void SetDataType(uint32_t dataType) { m_dataType = dataType; }
    // The record the kind owns (the base never frees it).
    void SetData(void* data) { m_data = data; }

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

}  // namespace qoro
