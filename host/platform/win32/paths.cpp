/*
 * Supplies the system's path operations as one constant table: the program's own file name, the
 * local application data folder and the file dialog. The two path lookups here return newly
 * allocated UTF-8 text.
 */
#include "host/platform/paths.h"

#include <stdlib.h>

#include "host/platform/text.h"
#include "host/platform/win32/win32_util.h"

#include <shlobj.h>

namespace {

const DWORD kModuleNameRoom = 32768;

int module_file_name(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PlatformWChar* buf = (PlatformWChar*)malloc(kModuleNameRoom * sizeof(PlatformWChar));
  if (!buf) return ZARN_ENOMEM;
  DWORD n = GetModuleFileNameW(nullptr, win32_wide(buf), kModuleNameRoom);
  int rc = ZARN_OK;
  // The result is the length without the ending zero, or the buffer size when the name was cut.
  // 32766 passes; 32767 and 32768 are refused.
  if (n == 0) {
    rc = win32_last_status();
  } else if (n >= kModuleNameRoom - 1) {
    rc = ZARN_ENAMETOOLONG;  // cut short, or as long as the buffer
  } else {
    buf[n] = 0;
    rc = platform_utf16_to_utf8(buf, out);
  }
  free(buf);
  return rc;
}

// The known folder of the user's local application data, created when missing.
int local_app_data(char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path);
  int rc = FAILED(hr) ? win32_hresult_status(hr) : platform_utf16_to_utf8((const PlatformWChar*)path, out);
  // The shell wants this buffer freed after a failure too; null is accepted.
  CoTaskMemFree(path);
  return rc;
}

const PlatformPathOps kSystemOps = {module_file_name, local_app_data, platform_file_pick};

}  // namespace

const PlatformPathOps* platform_path_ops_system(void) { return &kSystemOps; }
