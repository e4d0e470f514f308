// Status codes for the system's own error numbers.
//
// Two maps, each the only one of its kind: the C runtime's errno values (the Windows
// runtime's numbers are the project's own, so a Win32 build passes them through; other
// systems number theirs differently and are mapped in one place), and the Windows system
// error codes that the file layer meets, as one fixed table that every platform builds.
#pragma once

#include <stdint.h>

// The status code for a failed call's errno value; 5 when the call left errno at 0.
int platform_status_from_errno(int runtime_errno);

// platform_status_from_errno(errno), for the C runtime call that just failed.
int platform_last_status(void);

// Windows system errors the file layer names.
enum : uint32_t {
  PLATFORM_WIN_ERROR_FILE_NOT_FOUND = 2,
  PLATFORM_WIN_ERROR_ACCESS_DENIED = 5,
  PLATFORM_WIN_ERROR_INVALID_HANDLE = 6,
  PLATFORM_WIN_ERROR_NOT_ENOUGH_MEMORY = 8,
  PLATFORM_WIN_ERROR_OUTOFMEMORY = 14,
  PLATFORM_WIN_ERROR_SHARING_VIOLATION = 32,
  PLATFORM_WIN_ERROR_NOT_SUPPORTED = 50,
  PLATFORM_WIN_ERROR_INVALID_PARAMETER = 87,
  PLATFORM_WIN_ERROR_OPERATION_ABORTED = 995,
};

// The status code for a Windows system error; 5 for every code the table does not list.
int win32_error_to_errno(uint32_t win_error);
