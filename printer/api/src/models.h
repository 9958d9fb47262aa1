// What the printer models differ in: the paper-remain tables, the default sharpness and the
// paper widths that allow a divided print.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pressgate {

struct RemainColumn {
    const int16_t* values;  // the leading values; the rows after them hold 0
    size_t count;
};

struct RemainTable {
    const int16_t* bounds;  // lower bound of each row's take-up diameter, 1/10 mm
    size_t rows;
    RemainColumn media[8];  // by media code; code 0 and codes without a column give 0
};

extern const RemainTable kBrioRemainTable;
extern const RemainTable kCorvoDuneRemainTable;
extern const RemainTable kEbroRemainTable;
extern const RemainTable kEbroARemainTable;

// The row whose bound is at or below the diameter and whose next bound is above it; a diameter
// below 0 or at or beyond the last bound takes the last row, which holds 0 everywhere.
uint16_t RemainPrints(const RemainTable& table, int diameter, int media);

}  // namespace pressgate
