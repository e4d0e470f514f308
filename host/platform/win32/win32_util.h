// What the Windows calls of this folder share: handles inside PlatformHandle values, the
// one error map for GetLastError and HRESULT values, and paths below held folders.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stddef.h>

#include "host/common/status.h"
#include "host/platform/errors.h"
#include "host/platform/file.h"

static_assert(sizeof(wchar_t) == sizeof(PlatformWChar), "wide strings are UTF-16");

inline PlatformHandle win32_handle(HANDLE h) { return (PlatformHandle)(uintptr_t)h; }
inline HANDLE win32_os_handle(PlatformHandle h) { return (HANDLE)(uintptr_t)h; }
// None and INVALID_HANDLE_VALUE are never handles of this interface.
inline bool win32_handle_ok(PlatformHandle h) {
  return h != PLATFORM_HANDLE_NONE && h != (PlatformHandle)(uintptr_t)INVALID_HANDLE_VALUE;
}

inline const wchar_t* win32_wide(const PlatformWChar* s) { return (const wchar_t*)s; }
inline wchar_t* win32_wide(PlatformWChar* s) { return (wchar_t*)s; }

// The status of the Windows call that just failed.
inline int win32_last_status(void) { return win32_error_to_errno((uint32_t)GetLastError()); }

// A failed COM result: cancelled 105, out of memory 12, a Windows error through the map,
// anything else 5.
int win32_hresult_status(HRESULT hr);

// The path of a held file or folder as the system names it now ("\\?\C:\..." or
// "\\?\UNC\..."), a new string the caller frees; 2 when it has no name any more.
int win32_final_path(HANDLE handle, PlatformWChar** out, size_t* length);

// A single child name is one component: not empty, not "." or "..", no separator, no ':'
// (a named stream) and none of the characters Windows refuses in names.
bool win32_child_name_ok(const PlatformWChar* name);

// The held folder's path, a backslash and name (a new string the caller frees).
int win32_child_path(HANDLE folder, const PlatformWChar* name, PlatformWChar** out);
// The same for a UTF-8 name.
int win32_child_path_utf8(HANDLE folder, const char* name, PlatformWChar** out);

// The by-handle and basic information of an open file.
int win32_file_attributes(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);
