/*
 * Supplies the band calls that a format inherits unless it overrides them: each raises a
 * no-band-read or no-band-write error, so a caller that picks band access by mistake fails at
 * once.
 */
#include "qorofile/qoro_format.h"

#include "qorotool/qoro_exception.h"

namespace qoro {

CQoroFormatReader::~CQoroFormatReader() = default;

void CQoroFormatReader::BeginBands() {
    QORO_THROW(kQoroErrNoBandRead);
}
void CQoroFormatReader::ReadBand(void*) {
    QORO_THROW(kQoroErrNoBandRead);
}
void CQoroFormatReader::EndBands() {
    QORO_THROW(kQoroErrNoBandRead);
}

CQoroFormatWriter::~CQoroFormatWriter() = default;

void CQoroFormatWriter::BeginBands(const CQoroImageInfo&) {
    QORO_THROW(kQoroErrNoBandWrite);
}
void CQoroFormatWriter::WriteBand(const void*) {
    QORO_THROW(kQoroErrNoBandWrite);
}
void CQoroFormatWriter::EndBands() {
    QORO_THROW(kQoroErrNoBandWrite);
}

}  // namespace qoro
