// The colour conversion kinds (1D table, coefficients, 3D table, matrix) and the opaque kind.
#include <cstring>

#include "qoro_param_util.h"
#include "qoroprofile/qoro_param_kinds.h"

namespace qoro {

namespace {

// Returns how many leading columns are in use: one past the last nonzero term in the longest row.
// Rows whose last nonzero terms sit at indexes 3, 9 and 0 take cols from 0 to 4, then 10, and the
// third row leaves it at 10. All-zero rows give 0.
template <class Rows>
int32_t ColsOf(const Rows& rows) {
    int32_t cols = 0;
    for (const auto& row : rows) {
        // Rows must be real arrays passed by reference, because a pointer row would make this
        // sizeof quotient meaningless.
        const int32_t terms = int32_t(sizeof row / sizeof row[0]);
        // Scanning down from the end and stopping at cols means a row can only raise the result,
        // never lower it.
        for (int32_t k = terms; k > cols; --k)
            if (row[k - 1] != 0.0) {
                cols = k;
                break;
            }
    }
    return cols;
}

// Fills every term, row by row, whatever cols says, so the stored size of a record is fixed. The
// order has to mirror WriteRows.
template <class Rows>
void ReadRows(ProfReader& in, Rows& rows) {
    for (auto& row : rows)
        for (double& term : row) term = in.Get<double>();
}

template <class Rows>
void WriteRows(ProfWriter& out, const Rows& rows) {
    for (const auto& row : rows)
        for (double term : row) out.Put<double>(term);
}

// Prints the rows transposed: one line per term index, with rows 0, 1 and 2 as R, G and B. All
// terms are listed, including the zero ones past cols.
template <class Rows>
void DumpRows(std::FILE* stream, const Rows& rows, int32_t cols) {
    const int terms = int(sizeof rows[0] / sizeof rows[0][0]);
    for (int k = 0; k < terms; ++k)
        std::fprintf(stream, "idx=[0x%04x], R,G,B=[%10.4f,%10.4f,%10.4f]\n", unsigned(k),
                     rows[0][k], rows[1][k], rows[2][k]);
    std::fprintf(stream, "cols=[0x%04lx]\n", static_cast<unsigned long>(uint32_t(cols)));
}

// The stored size of a coefficient set's rows and cols word, and of a matrix's.
constexpr uint32_t kCoefBytes = 100;
// Without the 4-byte cols word these sizes leave 96 and 240 bytes, which is 12 and 30 doubles.
// GetSize relies on them, so they must change together with the record arrays that WriteRows
// walks.
constexpr uint32_t kMatrixBytes = 244;

}  // namespace

// Counts from the terms themselves and ignores the cols field in the record, so it is right even
// when the caller never filled that field in.
int32_t CoefCols(const ColorCoef& coef) {
    return ColsOf(coef.coef);
}

int32_t MatrixCols(const ColorMatrix& matrix) {
    return ColsOf(matrix.term);
}

// ---- 1D table ----

CQoroTable1DParamImp::CQoroTable1DParamImp() : CQoroProfileParamImp(kQoroParamUnset) {}

// Copies the caller's three arrays, so they need not outlive the call. Each must hold at least as
// many entries as the input type calls for, because no length comes with the pointers.
CQoroTable1DParamImp::CQoroTable1DParamImp(const char* name, QoroImageType in, QoroImageType out,
                                           const Table1D& table)
    : CQoroProfileParamImp(kQoroParamTable1D) {
    SetHeader(GetHeader(), name, in, out);
    const uint32_t entries = ProfTypeEntries(in);
    const uint16_t* sources[3] = {table.R, table.G, table.B};
    for (int c = 0; c < 3; ++c) m_channels[c].assign(sources[c], sources[c] + entries);
    Bind();
}

// Makes a zero-filled table whose length comes from the caller rather than from the input type.
// With entries at 0 the channels stay empty and Bind leaves the object without data.
CQoroTable1DParamImp::CQoroTable1DParamImp(const char* name, QoroImageType in, QoroImageType out,
                                           uint32_t entries)
    : CQoroProfileParamImp(kQoroParamTable1D) {
    SetHeader(GetHeader(), name, in, out);
    for (auto& channel : m_channels) channel.assign(entries, 0);
    Bind();
}

CQoroTable1DParamImp::~CQoroTable1DParamImp() = default;

// Points m_table at the vectors' current storage and publishes it as the data. It must run after
// every change to m_channels, since assigning or moving a vector can change its address. The first
// channel alone decides whether a table is present.
void CQoroTable1DParamImp::Bind() {
    if (m_channels[0].empty()) {
        SetData(nullptr);
        return;
    }
    m_table = {m_channels[0].data(), m_channels[1].data(), m_channels[2].data()};
    SetData(&m_table);
}

// A null data pointer is the mark of an object with no table, so Export, GetSize and Dump all go
// through here to throw in that state.
const Table1D& CQoroTable1DParamImp::Table() const {
    if (!GetData()) QORO_THROW(kQoroErrParamInvalid);
    return m_table;
}

// Takes over the vectors without copying their entries. The three should be equally long, because
// Bind judges presence by r only and readers index all three alike.
void CQoroTable1DParamImp::Adopt(std::vector<uint16_t> r, std::vector<uint16_t> g,
                                 std::vector<uint16_t> b) {
    m_channels[0] = std::move(r);
    m_channels[1] = std::move(g);
    m_channels[2] = std::move(b);
    Bind();
}

// Copies the vectors and then binds the copy to its own storage. Copying m_table instead would
// leave the clone pointing into this object. The type is set by hand because the default
// constructor starts out unset.
std::unique_ptr<CQoroProfileParamImp> CQoroTable1DParamImp::Clone() const {
    auto copy = std::make_unique<CQoroTable1DParamImp>();
    copy->GetHeader() = GetHeader();
    copy->SetDataType(GetDataType());
    for (int c = 0; c < 3; ++c) copy->m_channels[c] = m_channels[c];
    copy->Bind();
    return copy;
}

void CQoroTable1DParamImp::Import(const void* data, uint32_t size, uint32_t* used,
                                  uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(kQoroParamTable1D);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // The old table is dropped before the rest is read, so a throw further down leaves an object
    // without data instead of a new header over old channels.
    for (auto& channel : m_channels) channel.clear();
    Bind();
    const uint32_t entries = ProfTypeEntries(GetHeader().m_inType);
    // Called for its check on the whole payload before any vector is sized; the returned byte
    // count is not needed. The 3ull keeps the product in 64 bits, where a large entry count times
    // 3 would wrap in 32.
    CountedBytes(in, 3ull * entries, 2);
    std::vector<uint16_t> channels[3];
    for (auto& channel : channels) {
        channel.resize(entries);
        in.Bytes(channel.data(), entries * 2);
    }
    // The members change only after all three channels have been read in full.
    Adopt(std::move(channels[0]), std::move(channels[1]), std::move(channels[2]));
    *used = UsedBytes(size, in);
}

// Writes the type word, the header, then the whole R, G and B channels one after another. No entry
// count is written; Import derives it again from the input type.
void CQoroTable1DParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    // Called only so that an absent table throws before anything is written to the buffer.
    Table();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    for (const auto& channel : m_channels) out.Bytes(channel.data(), Entries() * 2);
    *written = size - out.Left();
}

// Must agree with what Export writes: 4 bytes of type word, the header, and three channels of 2
// bytes per entry. A table of 256 entries adds 1536 bytes to the first two.
uint32_t CQoroTable1DParamImp::GetSize() const {
    Table();
    return 4 + HeaderSize() + 6 * Entries();
}

void CQoroTable1DParamImp::Dump(std::FILE* stream) const {
    const Table1D& table = Table();
    DumpHead(stream, "---------- 1D Table ----------\n");
    for (uint32_t i = 0; i < Entries(); ++i)
        std::fprintf(stream, "idx=[0x%04x], R,G,B=[0x%04x,0x%04x,0x%04x]\n", i, table.R[i],
                     table.G[i], table.B[i]);
}

// ---- coefficients and matrices ----

namespace {

// What tells the two row kinds apart.
template <class Record>
struct RowsKind;
// The primary template is only declared, so using a record type without a specialisation fails to
// compile.
template <>
struct RowsKind<ColorCoef> {
    static constexpr uint32_t kDataType = kQoroParamCoef;
    static constexpr uint32_t kBytes = kCoefBytes;
    static constexpr const char* kBanner = "---------- 1D Coef ----------\n";
    // Returning auto& keeps the full array type, which ColsOf and DumpRows need for their sizeof
    // arithmetic. Import fills the record through this overload; Export and Dump read through the
    // const one.
    static auto& Rows(ColorCoef& r) { return r.coef; }
    static const auto& Rows(const ColorCoef& r) { return r.coef; }
};
template <>
struct RowsKind<ColorMatrix> {
    static constexpr uint32_t kDataType = kQoroParamMatrix;
    static constexpr uint32_t kBytes = kMatrixBytes;
    static constexpr const char* kBanner = "---------- 1D Mtx ----------\n";
    static auto& Rows(ColorMatrix& r) { return r.term; }
    static const auto& Rows(const ColorMatrix& r) { return r.term; }
};

}  // namespace

template <class Record>
CQoroRowsParamImp<Record>::CQoroRowsParamImp() : CQoroProfileParamImp(kQoroParamUnset) {}

// Keeps a private copy of the record and recomputes cols in it, so whatever cols the caller passed
// in is overwritten.
template <class Record>
CQoroRowsParamImp<Record>::CQoroRowsParamImp(const char* name, QoroImageType in, QoroImageType out,
                                             const Record& rows)
    : CQoroProfileParamImp(RowsKind<Record>::kDataType), m_rows(new Record(rows)) {
    SetHeader(GetHeader(), name, in, out);
    m_rows->cols = ColsOf(RowsKind<Record>::Rows(*m_rows));
    SetData(m_rows.get());
}

template <class Record>
CQoroRowsParamImp<Record>::~CQoroRowsParamImp() = default;

// A null m_rows is the absent state, found after default construction or an Import that threw
// midway.
template <class Record>
const Record& CQoroRowsParamImp<Record>::Rows() const {
    if (!m_rows) QORO_THROW(kQoroErrParamInvalid);
    return *m_rows;
}

// Cloning an object without rows is allowed: the copy then also has no rows and a null data
// pointer. Otherwise the record is duplicated, cols included, and the copy's data points at its
// own record.
template <class Record>
std::unique_ptr<CQoroProfileParamImp> CQoroRowsParamImp<Record>::Clone() const {
    auto copy = std::make_unique<CQoroRowsParamImp>();
    copy->GetHeader() = GetHeader();
    copy->SetDataType(GetDataType());
    if (m_rows) copy->m_rows = std::make_unique<Record>(*m_rows);
    copy->SetData(copy->m_rows.get());
    return copy;
}

template <class Record>
void CQoroRowsParamImp<Record>::Import(const void* data, uint32_t size, uint32_t* used,
                                       uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(RowsKind<Record>::kDataType);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // Rows and data pointer are cleared together, so a failed read cannot leave the data pointer
    // aimed at a freed record.
    m_rows.reset();
    SetData(nullptr);
    auto rows = std::make_unique<Record>();
    ReadRows(in, RowsKind<Record>::Rows(*rows));
    // The word still has to be consumed, or the reported used size would come out 4 bytes short.
    in.Get<int32_t>();  // the stored cols; recomputed below
    rows->cols = ColsOf(RowsKind<Record>::Rows(*rows));
    m_rows = std::move(rows);
    SetData(m_rows.get());
    *used = UsedBytes(size, in);
}

// Writes the type word, the header, all terms row by row and cols last. Rows() comes before the
// writer, so an absent record throws with the buffer untouched.
template <class Record>
void CQoroRowsParamImp<Record>::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    const Record& rows = Rows();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    WriteRows(out, RowsKind<Record>::Rows(rows));
    out.Put<int32_t>(rows.cols);
    *written = size - out.Left();
}

template <class Record>
uint32_t CQoroRowsParamImp<Record>::GetSize() const {
    Rows();
    return 4 + HeaderSize() + RowsKind<Record>::kBytes;
}

template <class Record>
void CQoroRowsParamImp<Record>::Dump(std::FILE* stream) const {
    const Record& rows = Rows();
    DumpHead(stream, RowsKind<Record>::kBanner);
    DumpRows(stream, RowsKind<Record>::Rows(rows), rows.cols);
}

// The member bodies live in this source file, so other units can link only against the instances
// named here. A further record type needs its own RowsKind specialisation and a line here.
template class CQoroRowsParamImp<ColorCoef>;
template class CQoroRowsParamImp<ColorMatrix>;

// ---- 3D table ----

CQoroTable3DParamImp::CQoroTable3DParamImp() : CQoroProfileParamImp(kQoroParamUnset) {}

// Copies the three axes and the grid values. The counts must not be negative, and values must hold
// three entries per grid point; CreateTable3DParam checks the signs and the null pointers
// beforehand.
CQoroTable3DParamImp::CQoroTable3DParamImp(const char* name, QoroImageType in, QoroImageType out,
                                           const Table3D& table)
    : CQoroProfileParamImp(kQoroParamTable3D), m_present(true) {
    SetHeader(GetHeader(), name, in, out);
    const int32_t counts[3] = {table.N1, table.N2, table.N3};
    const uint16_t* axes[3] = {table.axis1, table.axis2, table.axis3};
    for (int k = 0; k < 3; ++k) m_axes[k].assign(axes[k], axes[k] + counts[k]);
    // Each count is widened before multiplying, so the product is not formed in 32-bit int. A 17 x
    // 17 x 17 grid gives 3 * 4913 = 14739 values.
    const size_t values = 3 * size_t(counts[0]) * size_t(counts[1]) * size_t(counts[2]);
    m_values.assign(table.values, table.values + values);
    Bind();
}

CQoroTable3DParamImp::~CQoroTable3DParamImp() = default;

// Presence is a flag of its own here, because a table with an empty axis is still a valid table
// and its vectors cannot tell it from an absent one. The counts are taken from the vector sizes,
// so they follow the axes. Run it after any change to m_axes, m_values or m_present.
void CQoroTable3DParamImp::Bind() {
    if (!m_present) {
        SetData(nullptr);
        return;
    }
    m_table = {int32_t(m_axes[0].size()),
               m_axes[0].data(),
               int32_t(m_axes[1].size()),
               m_axes[1].data(),
               int32_t(m_axes[2].size()),
               m_axes[2].data(),
               m_values.data()};
    SetData(&m_table);
}

const Table3D& CQoroTable3DParamImp::Table() const {
    if (!m_present) QORO_THROW(kQoroErrParamInvalid);
    return m_table;
}

// Replaces the grid values and keeps the axes. The new vector must again hold 3 * N1 * N2 * N3
// entries, since Dump walks it by the axis counts. An object without a table stays without one, as
// m_present is not touched.
void CQoroTable3DParamImp::AdoptValues(std::vector<uint16_t> values) {
    m_values = std::move(values);
    Bind();
}

std::unique_ptr<CQoroProfileParamImp> CQoroTable3DParamImp::Clone() const {
    auto copy = std::make_unique<CQoroTable3DParamImp>();
    copy->GetHeader() = GetHeader();
    copy->SetDataType(GetDataType());
    copy->m_present = m_present;
    for (int k = 0; k < 3; ++k) copy->m_axes[k] = m_axes[k];
    copy->m_values = m_values;
    copy->Bind();
    return copy;
}

void CQoroTable3DParamImp::Import(const void* data, uint32_t size, uint32_t* used,
                                  uint32_t version) {
    CheckImportArgs(data, used);
    SetDataType(kQoroParamTable3D);
    ProfReader in(data, size);
    ImportHeader(in, version);
    // Clearing the flag, the vectors and the binding first means that a throw in the reads below
    // leaves an absent table, never a partly replaced one.
    m_present = false;
    for (auto& axis : m_axes) axis.clear();
    m_values.clear();
    Bind();
    std::vector<uint16_t> axes[3];
    // Every axis is stored as its own count followed by that many 16-bit entries, so the reader
    // cannot find the next axis before this one is consumed.
    for (auto& axis : axes) {
        const uint32_t count = ReadCount(in);
        const uint32_t bytes = CountedBytes(in, count, 2);
        axis.resize(count);
        in.Bytes(axis.data(), bytes);
    }
    // Each count is below 2^31, so the first product fits 64 bits; the third factor is checked
    // against the bytes left before it is multiplied in.
    uint64_t points = uint64_t(axes[0].size()) * axes[1].size();
    const uint64_t third = axes[2].size();
    // A grid point takes 6 bytes, three 16-bit values. With 6000 bytes left and a third axis of
    // 10, the limit is 6000 / 6 / 10 = 100, so 10 x 10 passes and 101 points throw. An empty third
    // axis skips the division and makes the product 0.
    if (third && points > in.Left() / 6 / third) QORO_THROW(kQoroErrProfReadPastEnd);
    points *= third;
    const uint32_t bytes = CountedBytes(in, points, 6);
    std::vector<uint16_t> values(size_t(points) * 3);
    in.Bytes(values.data(), bytes);
    // Everything has been read by now, so the members are replaced in one go and only then marked
    // present.
    for (int k = 0; k < 3; ++k) m_axes[k] = std::move(axes[k]);
    m_values = std::move(values);
    m_present = true;
    Bind();
    *used = UsedBytes(size, in);
}

void CQoroTable3DParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    Table();
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    for (const auto& axis : m_axes) {
        out.Put<uint32_t>(uint32_t(axis.size()));
        out.Bytes(axis.data(), uint32_t(axis.size() * 2));
    }
    // The values carry no count of their own; Import works it out from the three axis lengths
    // written before them.
    out.Bytes(m_values.data(), uint32_t(m_values.size() * 2));
    *written = size - out.Left();
}

// The 12 covers the three axis count words. A 2 x 2 x 2 table needs 12 bytes of axis entries and
// 48 bytes of values on top of the type word, the header and the counts.
uint32_t CQoroTable3DParamImp::GetSize() const {
    Table();
    return uint32_t(4 + HeaderSize() + 12 +
                    2 * (m_axes[0].size() + m_axes[1].size() + m_axes[2].size()) +
                    2 * m_values.size());
}

void CQoroTable3DParamImp::Dump(std::FILE* stream) const {
    const Table3D& table = Table();
    DumpHead(stream, "---------- 3D  ----------\n");
    const uint16_t* value = table.values;
    // The third axis runs fastest, so point (a, b, c) starts at 3 * ((a * N2 + b) * N3 + c) in the
    // values. The running pointer depends on this loop order.
    for (int32_t a = 0; a < table.N1; ++a)
        for (int32_t b = 0; b < table.N2; ++b)
            for (int32_t c = 0; c < table.N3; ++c, value += 3)
                std::fprintf(stream,
                             "r,g,b idx = [0x%04x,0x%04x,0x%04x], grid=[0x%04x,0x%04x,0x%04x], "
                             "val=[0x%04x,0x%04x,0x%04x]\n",
                             unsigned(a), unsigned(b), unsigned(c), table.axis1[a], table.axis2[b],
                             table.axis3[c], value[0], value[1], value[2]);
}

// ---- opaque ----

CQoroOpaqueParamImp::CQoroOpaqueParamImp(uint32_t dataType) : CQoroProfileParamImp(dataType) {}

// A null pointer or a zero size is accepted and simply leaves the payload empty.
CQoroOpaqueParamImp::CQoroOpaqueParamImp(uint32_t dataType, const char* name, QoroImageType in,
                                         QoroImageType out, const void* bytes, uint32_t size)
    : CQoroProfileParamImp(dataType) {
    SetHeader(GetHeader(), name, in, out);
    if (bytes && size) {
        const auto* first = static_cast<const uint8_t*>(bytes);
        m_bytes.assign(first, first + size);
    }
    Bind();
}

CQoroOpaqueParamImp::~CQoroOpaqueParamImp() = default;

std::unique_ptr<CQoroProfileParamImp> CQoroOpaqueParamImp::Clone() const {
    auto copy = std::make_unique<CQoroOpaqueParamImp>(GetDataType());
    copy->GetHeader() = GetHeader();
    copy->m_bytes = m_bytes;
    copy->Bind();
    return copy;
}

// Unlike the other kinds, this one does not set the data type: it keeps the one given at
// construction, because the class can stand for any type word.
void CQoroOpaqueParamImp::Import(const void* data, uint32_t size, uint32_t* used,
                                 uint32_t version) {
    CheckImportArgs(data, used);
    ProfReader in(data, size);
    ImportHeader(in, version);
    m_bytes.clear();
    Bind();
    const uint32_t count = in.Get<uint32_t>();
    // The count comes straight from the input, so it is checked before a vector of that size is
    // allocated.
    CountedBytes(in, count, 1);
    std::vector<uint8_t> bytes(count);
    in.Bytes(bytes.data(), count);
    m_bytes = std::move(bytes);
    Bind();
    *used = UsedBytes(size, in);
}

// Has no presence check, so an empty payload is exported too instead of throwing.
void CQoroOpaqueParamImp::Export(void* buffer, uint32_t size, uint32_t* written) const {
    CheckExportArgs(buffer, written);
    ProfWriter out(buffer, size);
    out.Put<uint32_t>(GetDataType());
    ExportHeader(out);
    out.Put<uint32_t>(GetDataSize());
    out.Bytes(m_bytes.data(), GetDataSize());
    *written = size - out.Left();
}

// The second 4 is the byte count that Export puts in front of the payload.
uint32_t CQoroOpaqueParamImp::GetSize() const {
    return 4 + HeaderSize() + 4 + GetDataSize();
}

void CQoroOpaqueParamImp::Dump(std::FILE* stream) const {
    // The stream is checked here because this dump prints its own banner and type line instead of
    // calling DumpHead.
    if (!stream) QORO_THROW(kQoroErrProfNullArgument);
    std::fputs("---------- Unknown ----------\n", stream);
    std::fprintf(stream, "DataType:[0x%04lx]\n", static_cast<unsigned long>(GetDataType()));
    // An empty payload prints as NOP whatever the data type is, and the header lines are left out.
    if (m_bytes.empty()) {
        std::fputs("NOP\n", stream);
        return;
    }
    DumpHeaderLines(stream);
    std::fputs("can't write data details\n", stream);
}

// ---- factories ----

CQoroProfileParam* CreateTable1DParam(const char* name, QoroImageType in, QoroImageType out,
                                      const Table1D* table) {
    CheckFactoryArgs(name, table);
    // The constructor copies from all three channels without looking at the pointers, so a missing
    // one has to be refused here.
    if (!table->R || !table->G || !table->B) QORO_THROW(kQoroErrProfNullArgument);
    return new CQoroProfileParam(new CQoroTable1DParamImp(name, in, out, *table));
}

CQoroProfileParam* CreateCoefParam(const char* name, QoroImageType in, QoroImageType out,
                                   const ColorCoef* coef) {
    CheckFactoryArgs(name, coef);
    return new CQoroProfileParam(new CQoroCoefParamImp(name, in, out, *coef));
}

CQoroProfileParam* CreateMatrixParam(const char* name, QoroImageType in, QoroImageType out,
                                     const ColorMatrix* matrix) {
    CheckFactoryArgs(name, matrix);
    return new CQoroProfileParam(new CQoroMatrixParamImp(name, in, out, *matrix));
}

CQoroProfileParam* CreateTable3DParam(const char* name, QoroImageType in, QoroImageType out,
                                      const Table3D* table) {
    CheckFactoryArgs(name, table);
    const int32_t counts[3] = {table->N1, table->N2, table->N3};
    const uint16_t* axes[3] = {table->axis1, table->axis2, table->axis3};
    // An axis pointer may be null only when its count is 0. Negative counts are refused because
    // the constructor uses them as lengths.
    for (int k = 0; k < 3; ++k)
        if (counts[k] < 0 || (counts[k] > 0 && !axes[k])) QORO_THROW(kQoroErrProfNullArgument);
    // Values may be missing only if some axis is empty, since the grid then has no points to copy.
    if (counts[0] && counts[1] && counts[2] && !table->values) QORO_THROW(kQoroErrProfNullArgument);
    return new CQoroProfileParam(new CQoroTable3DParamImp(name, in, out, *table));
}

// Builds an opaque parameter with no payload and both image types 0. There is no record to check,
// so the name is tested directly, and an empty name is refused like a null one.
CQoroProfileParam* CreateNopParam(const char* name) {
    if (!name || !*name) QORO_THROW(kQoroErrProfNullArgument);
    auto* imp = new CQoroOpaqueParamImp(kQoroParamNop, name, 0, 0, nullptr, 0);
    // The constructor has no argument for this flag, so it is set on the finished object.
    imp->GetHeader().m_nopFlag = 1;
    return new CQoroProfileParam(imp);
}

}  // namespace qoro
