// The colour conversion steps: 1D tables, quadratic coefficients, 3D lookup table and colour
// matrix, each prepared at construction for one pair of image types.
#include <cstring>

#include "kernel/ops/conv_color3d.h"
#include "kernel/ops/conv_color_1d.h"
#include "kernel/ops/conv_color_mtx.h"
#include "kernel/ops/kernel_error.h"
#include "qoro_kernel_call.h"
#include "qoroconv/qoro_engines.h"

namespace qoro {

CQoroEngineConvColor1D::CQoroEngineConvColor1D(const Table1D& table, QoroImageType inType,
                                               QoroImageType outType) {
    // ConvertFrame checks the description against the types stored here and FrameExecute passes
    // them to the kernel, so they must be the pair the state is prepared for.
    SetInType(inType);
    SetOutType(outType);
    const uint16_t* curves[3] = {table.R, table.G, table.B};
    QORO_KERNEL(CreateConvColor1D(inType, outType, curves, &m_state));
}

CQoroEngineConvColor1D::~CQoroEngineConvColor1D() {
    DeleteConvColor1D(&m_state);
}

void CQoroEngineConvColor1D::FrameExecute(void* in, void* out) {
    // Width and height stay 0 until FrameStart, so a call made too early raises here instead of
    // reaching the kernel.
    CheckInputSize();
    QORO_KERNEL(ExecuteConvColor1D(in, out, uint32_t(m_width), uint32_t(m_height), GetInType(),
                                   GetOutType(), m_state));
}

CQoroEngineConvColorCoef::CQoroEngineConvColorCoef(const ColorCoef& coef, QoroImageType inType,
                                                   QoroImageType outType) {
    SetInType(inType);
    SetOutType(outType);
    ConvColorCoefParam kernelCoef{};
    // The byte count is that of the kernel's array, so the profile's coefficients must have the
    // same element type and at least as many elements.
    std::memcpy(kernelCoef.coef, coef.coef, sizeof kernelCoef.coef);
    kernelCoef.cols = coef.cols;
    QORO_KERNEL(CreateConvColorCoef(inType, outType, &kernelCoef, &m_state));
}

CQoroEngineConvColorCoef::~CQoroEngineConvColorCoef() {
    DeleteConvColor1D(&m_state);
}

void CQoroEngineConvColorCoef::FrameExecute(void* in, void* out) {
    CheckInputSize();
    // The state has the same type as that of the 1D tables, so the compiler would accept
    // ExecuteConvColor1D here too; a state made by CreateConvColorCoef belongs with this call.
    QORO_KERNEL(ExecuteConvColorCoef(in, out, uint32_t(m_width), uint32_t(m_height), GetInType(),
                                     GetOutType(), m_state));
}

CQoroEngineConvColor3D::CQoroEngineConvColor3D(const Table3D& table, QoroImageType inType,
                                               QoroImageType outType) {
    SetInType(inType);
    SetOutType(outType);
    // A profile's grid holds three values a point; four output channels would read a fourth.
    if (QoroTypeChannels(outType) == 4) QORO_THROW(kLut3dBadLayout);
    // The leading :: names the kernel's struct; plain Table3D is the profile's one in this
    // namespace. The fields are filled by position, so their order must follow the kernel's
    // declaration, and the grid only points at the profile's axes and values.
    const ::Table3D grid{table.N1, table.axis1, table.N2,    table.axis2,
                         table.N3, table.axis3, table.values};
    QORO_KERNEL(CreateConvColor3D(inType, outType, &grid, &m_state));
}

CQoroEngineConvColor3D::~CQoroEngineConvColor3D() {
    // Covers an engine that never ran or whose conversion failed. A checked call could throw, and
    // an exception leaving a destructor ends the program.
    FreeConvColor3DData(&m_state);
}

void CQoroEngineConvColor3D::FrameExecute(void* in, void* out) {
    CheckInputSize();
    QORO_KERNEL(ExecuteConvColor3D(in, out, uint32_t(m_width), uint32_t(m_height), GetInType(),
                                   GetOutType(), m_state));
    // Reached only when the conversion succeeded, since a kernel error throws above. With the
    // state gone the engine serves one frame, unlike the other three conversions, which keep
    // theirs until destruction.
    QORO_KERNEL(DeleteConvColor3D(&m_state));
}

CQoroEngineConvColorMtx::CQoroEngineConvColorMtx(const ColorMatrix& matrix, QoroImageType inType,
                                                 QoroImageType outType) {
    SetInType(inType);
    SetOutType(outType);
    ConvColorMtxParam kernelMatrix{};
    // Copies the kernel's full term array whatever cols says, so the source must be readable to
    // that size.
    std::memcpy(kernelMatrix.term, matrix.term, sizeof kernelMatrix.term);
    kernelMatrix.cols = matrix.cols;
    QORO_KERNEL(CreateConvColorMtx(inType, outType, &kernelMatrix, &m_state));
}

CQoroEngineConvColorMtx::~CQoroEngineConvColorMtx() {
    DeleteConvColorMtx(&m_state);
}

void CQoroEngineConvColorMtx::FrameExecute(void* in, void* out) {
    CheckInputSize();
    QORO_KERNEL(ExecuteConvColorMtx(in, out, uint32_t(m_width), uint32_t(m_height), GetInType(),
                                    GetOutType(), m_state));
}

// ---- Factories ----

std::unique_ptr<CQoroEngineConvColor1D> CreateConvColor1DEngine(const Table1D* table,
                                                                QoroImageType inType,
                                                                QoroImageType outType) {
    if (!table) return nullptr;
    // If the constructor throws, make_unique frees the allocation, so the caller gets a finished
    // engine or an exception.
    return std::make_unique<CQoroEngineConvColor1D>(*table, inType, outType);
}

std::unique_ptr<CQoroEngineConvColorCoef> CreateConvColorCoefEngine(const ColorCoef* coef,
                                                                    QoroImageType inType,
                                                                    QoroImageType outType) {
    if (!coef) return nullptr;
    return std::make_unique<CQoroEngineConvColorCoef>(*coef, inType, outType);
}

std::unique_ptr<CQoroEngineConvColor3D> CreateConvColor3DEngine(const Table3D* table,
                                                                QoroImageType inType,
                                                                QoroImageType outType) {
    if (!table) return nullptr;
    // A null table has already returned null whatever the output type; a four-channel output
    // raises 148 only from here.
    return std::make_unique<CQoroEngineConvColor3D>(*table, inType, outType);
}

std::unique_ptr<CQoroEngineConvColorMtx> CreateConvColorMtxEngine(const ColorMatrix* matrix,
                                                                  QoroImageType inType,
                                                                  QoroImageType outType) {
    if (!matrix) return nullptr;
    return std::make_unique<CQoroEngineConvColorMtx>(*matrix, inType, outType);
}

}  // namespace qoro
