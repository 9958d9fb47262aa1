// The paper-remain tables of the printer models: how many prints a ribbon has left at a given
// diameter of its take-up spool, per media code. The printer objects estimate the prints left
// from them; the printer emulator turns the ribbon it has left into the take-up diameter a
// printer with that ribbon reports.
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

// The table of the printer object of a printer kind; null for the kinds without one.
const RemainTable* RemainTableOfKind(int kind);

// The row whose bound is at or below the diameter and whose next bound is above it; a diameter
// below 0 or at or beyond the last bound takes the last row, which holds 0 everywhere.
uint16_t RemainPrints(const RemainTable& table, int diameter, int media);

}  // namespace pressgate
