#include "qoroprofile/qoro_profile_param.h"

#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroProfileParamImp::CQoroProfileParamImp(uint32_t dataType)
    : m_header(new CQoroParamHeader), m_dataType(dataType) {}

CQoroProfileParamImp::~CQoroProfileParamImp() = default;

CQoroProfileParam::~CQoroProfileParam() = default;

CQoroProfileParamImp& CQoroProfileParam::Imp() const {
    if (!m_imp) QORO_THROW(kQoroErrParamInvalid);
    return *m_imp;
}

bool CQoroProfileParam::IsNop() const {
    return !m_imp || m_imp->GetHeader().m_nopFlag == 1;
}

void CQoroProfileParam::SetNop(bool flag) {
    CQoroProfileParamImp& imp = Imp();
    if (!flag && imp.GetDataType() == kQoroParamNop) QORO_THROW(kQoroErrParamNopRequired);
    imp.GetHeader().m_nopFlag = flag ? 1 : 0;
}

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
