// The event calls the transport signals overlapped transfers with.
#pragma once

#if __has_include("qel/sync/sync.h")
#include "qel/sync/sync.h"
#else
#include "qel/base/types.h"
// Stand-in until the synchronisation layer is part of the build (see sync_standin.cpp).
struct SECURITY_ATTRIBUTES;
HANDLE CreateEvent(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                   const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
#endif
