/*
 * Carries the common frame handling of filter steps: KeepFrame sets a step up for an image whose
 * size and type it leaves as they are, while ConvertFrame refuses an unexpected type and hands on
 * a new one. CheckInputSize stops a step whose input has no width or height.
 */
#include <cstdio>

#include "qoroconv/qoro_engines.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

uint32_t CQoroEngineFilter::GetOutputSize() const {
    return CalcImageByteSize(m_outWidth, m_outHeight, GetOutType());
}

void CQoroEngineFilter::KeepFrame(const CQoroImageInfo& info) {
    m_width = m_outWidth = info.m_width;
    m_height = m_outHeight = info.m_height;
    SetInType(info.m_type);
    SetOutType(info.m_type);
}

void CQoroEngineFilter::ConvertFrame(CQoroImageInfo& info) {
    if (info.m_type != GetInType()) {
        // Four hexadecimal words and four small numbers always fit.
        char message[128];
        std::snprintf(message, sizeof message,
                      "InImageType:0x%x(d=%d) != EngineImageType:0x%x(d=%d)", info.m_type,
                      QoroTypeDepthBits(info.m_type), GetInType(), QoroTypeDepthBits(GetInType()));
        ThrowQoroErrorAt(kQoroErrImageTypeMismatch, -1, message, __FILE__, __LINE__);
    }
    m_width = m_outWidth = info.m_width;
    m_height = m_outHeight = info.m_height;
    // info leaves with the output type, so a following step sees the converted image; both types
    // must be set before this call.
    info.m_type = GetOutType();
}

void CQoroEngineFilter::CheckInputSize() const {
    if (m_width == 0) QORO_THROW(kQoroErrInputWidthZero);
    if (m_height == 0) QORO_THROW(kQoroErrInputHeightZero);
}

}  // namespace qoro
