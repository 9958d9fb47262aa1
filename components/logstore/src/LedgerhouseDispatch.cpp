// The member tables of the dual interfaces: names and DISPIDs in declaration order, a
// property's get and put under one DISPID.
#include "ledgerhouse/LedgerhouseDispatch.h"

namespace ledgerhouse {

namespace {
// Each row of the tables below pairs a DISPID with one of these masks, the kinds of call that its
// function may answer. kMethod stands for a plain method call alone; the rows for methods use
// kCall.
constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
// Both assignment forms are in the mask, so a late-bound plain assignment and an assignment by
// reference reach the same put_ function.
constexpr WORD kPut = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
// A method may also be called as a property get by late-bound callers.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
}  // namespace

// Defines the overload of dispatchNames that belongs to interface I; the DispatchTag argument has
// no other use than to pick it. The array is static because the function hands back a view of it,
// which must outlive the call. The entries are taken as variable arguments, since the commas
// between the braced pairs would otherwise split them into separate macro parameters.
#define LH_NAMES(I, ...)                                           \
    qel::DispatchMembers dispatchNames(DispatchTag<I>) {           \
        static const qel::DispatchMember kNames[] = {__VA_ARGS__}; \
        return kNames;                                             \
    }
// Builds the matching call table, again as a static array behind a view. A name table has one
// entry per name, while this one has one row per function, so a property that can be read and
// written takes two rows with the same DISPID.
#define LH_ROWS(I, ...)                                            \
    std::span<const DispatchRow<I>> dispatchRows(DispatchTag<I>) { \
        static const DispatchRow<I> kRows[] = {__VA_ARGS__};       \
        return kRows;                                              \
    }

// The two tables of an interface must agree on their DISPIDs. In IZOPLedgerhouseWrite, for
// example, LogLevel is one name with DISPID 3 but has two rows, get_LogLevel under kGet and
// put_LogLevel under kPut. WriteBinary therefore has DISPID 4 although it is the fifth function
// declared. A member added in the middle would shift the numbers that existing callers may hold,
// so new ones belong at the end.
LH_NAMES(IZOPLedgerhouseMng, {1, "OpenDatabase"}, {2, "CloseDatabase"}, {3, "DatabaseFileName"})
LH_ROWS(IZOPLedgerhouseMng, {1, kCall, &invokeVia<&IZOPLedgerhouseMng::OpenDatabase>},
        {2, kCall, &invokeVia<&IZOPLedgerhouseMng::CloseDatabase>},
        {3, kGet, &invokeVia<&IZOPLedgerhouseMng::get_DatabaseFileName>})

LH_NAMES(IZOPLedgerhouseWrite, {1, "WriteLog"}, {2, "UpdateSendFlag"}, {3, "LogLevel"},
         {4, "WriteBinary"})
LH_ROWS(IZOPLedgerhouseWrite, {1, kCall, &invokeVia<&IZOPLedgerhouseWrite::WriteLog>},
        {2, kCall, &invokeVia<&IZOPLedgerhouseWrite::UpdateSendFlag>},
        {3, kGet, &invokeVia<&IZOPLedgerhouseWrite::get_LogLevel>},
        {3, kPut, &invokeVia<&IZOPLedgerhouseWrite::put_LogLevel>},
        {4, kCall, &invokeVia<&IZOPLedgerhouseWrite::WriteBinary>})

LH_NAMES(IZOPLedgerhouseWriteEx, {1, "WriteLogEx"}, {2, "WriteBinaryEx"})
LH_ROWS(IZOPLedgerhouseWriteEx, {1, kCall, &invokeVia<&IZOPLedgerhouseWriteEx::WriteLogEx>},
        {2, kCall, &invokeVia<&IZOPLedgerhouseWriteEx::WriteBinaryEx>})

LH_NAMES(IZOPLedgerhouseRead, {1, "ReadLog"}, {2, "Query"}, {3, "StartDateTime"},
         {4, "EndDateTime"}, {5, "SelectLogLevel"}, {6, "SortOrder"}, {7, "SelectCategory"},
         {8, "RecordNum"}, {9, "ReadBinary"})
LH_ROWS(IZOPLedgerhouseRead, {1, kCall, &invokeVia<&IZOPLedgerhouseRead::ReadLog>},
        {2, kCall, &invokeVia<&IZOPLedgerhouseRead::Query>},
        {3, kGet, &invokeVia<&IZOPLedgerhouseRead::get_StartDateTime>},
        {3, kPut, &invokeVia<&IZOPLedgerhouseRead::put_StartDateTime>},
        {4, kGet, &invokeVia<&IZOPLedgerhouseRead::get_EndDateTime>},
        {4, kPut, &invokeVia<&IZOPLedgerhouseRead::put_EndDateTime>},
        {5, kGet, &invokeVia<&IZOPLedgerhouseRead::get_SelectLogLevel>},
        {5, kPut, &invokeVia<&IZOPLedgerhouseRead::put_SelectLogLevel>},
        {6, kGet, &invokeVia<&IZOPLedgerhouseRead::get_SortOrder>},
        {6, kPut, &invokeVia<&IZOPLedgerhouseRead::put_SortOrder>},
        {7, kGet, &invokeVia<&IZOPLedgerhouseRead::get_SelectCategory>},
        {7, kPut, &invokeVia<&IZOPLedgerhouseRead::put_SelectCategory>},
        {8, kGet, &invokeVia<&IZOPLedgerhouseRead::get_RecordNum>},
        {9, kCall, &invokeVia<&IZOPLedgerhouseRead::ReadBinary>})

LH_NAMES(IZOPLedgerhouseReadEx, {1, "ReadBinaryEx"})
LH_ROWS(IZOPLedgerhouseReadEx, {1, kCall, &invokeVia<&IZOPLedgerhouseReadEx::ReadBinaryEx>})

LH_NAMES(IZOPLedgerhouseMaintenance, {1, "Expire"}, {2, "MaxRecord"}, {3, "RecordCnt"})
LH_ROWS(IZOPLedgerhouseMaintenance, {1, kCall, &invokeVia<&IZOPLedgerhouseMaintenance::Expire>},
        {2, kGet, &invokeVia<&IZOPLedgerhouseMaintenance::get_MaxRecord>},
        {2, kPut, &invokeVia<&IZOPLedgerhouseMaintenance::put_MaxRecord>},
        {3, kGet, &invokeVia<&IZOPLedgerhouseMaintenance::get_RecordCnt>})

LH_NAMES(IZOPErrInfo, {1, "GetDay"}, {2, "GetTime"}, {3, "ComCategory"}, {4, "ErrorLevel"},
         {5, "ErrorCode"}, {6, "ErrorString"}, {7, "ErrorCodeEx"}, {8, "ErrorStringEx"})
LH_ROWS(IZOPErrInfo, {1, kCall, &invokeVia<&IZOPErrInfo::GetDay>},
        {2, kCall, &invokeVia<&IZOPErrInfo::GetTime>},
        {3, kGet, &invokeVia<&IZOPErrInfo::get_ComCategory>},
        {4, kGet, &invokeVia<&IZOPErrInfo::get_ErrorLevel>},
        {5, kGet, &invokeVia<&IZOPErrInfo::get_ErrorCode>},
        {6, kGet, &invokeVia<&IZOPErrInfo::get_ErrorString>},
        {7, kGet, &invokeVia<&IZOPErrInfo::get_ErrorCodeEx>},
        {8, kGet, &invokeVia<&IZOPErrInfo::get_ErrorStringEx>})

LH_NAMES(IZOPLanguage, {1, "LanguageCode"})
LH_ROWS(IZOPLanguage, {1, kGet, &invokeVia<&IZOPLanguage::get_LanguageCode>},
        {1, kPut, &invokeVia<&IZOPLanguage::put_LanguageCode>})

}  // namespace ledgerhouse
