// The member tables of the server's dual interfaces, for late binding (DualDispatch.h).
#pragma once

#include "ledgerhouse/DualDispatch.h"
#include "ledgerhouse/ZOPLedgerhouse.h"

namespace ledgerhouse {

#define LH_DECLARE_DISPATCH(I)                          \
    qel::DispatchMembers dispatchNames(DispatchTag<I>); \
    std::span<const DispatchRow<I>> dispatchRows(DispatchTag<I>);

LH_DECLARE_DISPATCH(IZOPLedgerhouseMng)
LH_DECLARE_DISPATCH(IZOPLedgerhouseWrite)
LH_DECLARE_DISPATCH(IZOPLedgerhouseWriteEx)
LH_DECLARE_DISPATCH(IZOPLedgerhouseRead)
LH_DECLARE_DISPATCH(IZOPLedgerhouseReadEx)
LH_DECLARE_DISPATCH(IZOPLedgerhouseMaintenance)
LH_DECLARE_DISPATCH(IZOPErrInfo)
LH_DECLARE_DISPATCH(IZOPLanguage)

#undef LH_DECLARE_DISPATCH

}  // namespace ledgerhouse
