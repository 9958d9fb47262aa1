// Folder change notifications: a waitable handle that becomes signalled when something changed
// in a folder.
//
//   HANDLE h = FindFirstChangeNotificationA("/data/in", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
//   ... WaitForSingleObject(h, 0) == WAIT_OBJECT_0: something changed; look at the folder ...
//   FindNextChangeNotification(h);   // re-arm: not signalled until the next change
//   FindCloseChangeNotification(h);
//
// The handle is a kernel object (qel/base/handle.h) that waits only report on: it stays
// signalled from the first change after creation or after the last FindNextChangeNotification
// until the next FindNextChangeNotification. No change is lost: a change that happens after the
// folder was looked at but before FindNextChangeNotification signals the handle again at once.
// Changes are seen when a wait polls the handle (it needs polling, as the changes come from any
// process); each poll is one non-blocking read of the process's inotify descriptor, so
// WaitForSingleObject(h, 0) is cheap and may be called in a tight loop.
//
// What counts as a change, by filter bit:
//   FILE_NOTIFY_CHANGE_FILE_NAME   a file created, deleted, or renamed within, into or out of it
//   FILE_NOTIFY_CHANGE_DIR_NAME    the same for folders
//   FILE_NOTIFY_CHANGE_ATTRIBUTES  attributes (permissions, owner) changed; SECURITY the same
//   FILE_NOTIFY_CHANGE_SIZE        a file written; LAST_WRITE: written or closed after writing
//   FILE_NOTIFY_CHANGE_LAST_ACCESS a file read
//   FILE_NOTIFY_CHANGE_CREATION    a file or folder created
// Only the folder's own entries count; with watchSubtree TRUE its subfolders at any depth too
// (subfolders created later included). A lost event queue (overflow) signals every handle.
// When the folder itself is deleted or moved away, the handle is signalled and the next
// FindNextChangeNotification fails (ERROR_FILE_NOT_FOUND), so the caller drops the handle.
//
// All handles of a process share one inotify descriptor (the per-user instance limit is small);
// the number of handles is bounded only by the kernel's watch limit.
#pragma once

#include "qel/base/types.h"

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001u;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002u;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x00000004u;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x00000008u;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x00000010u;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020u;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x00000040u;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x00000100u;

// A handle, or INVALID_HANDLE_VALUE (not NULL) with GetLastError: ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND for a missing folder, ERROR_DIRECTORY for a file, ERROR_INVALID_PARAMETER
// for a NULL path or a filter without any known bit, ERROR_TOO_MANY_OPEN_FILES when the kernel's
// limits are reached.
HANDLE FindFirstChangeNotificationA(LPCSTR path, BOOL watchSubtree, DWORD filter);

// Re-arms the handle. FALSE with ERROR_INVALID_HANDLE for a handle that is no change
// notification, ERROR_FILE_NOT_FOUND once the watched folder is gone.
BOOL FindNextChangeNotification(HANDLE handle);

// Closes the handle (FALSE with ERROR_INVALID_HANDLE for any other handle).
BOOL FindCloseChangeNotification(HANDLE handle);
