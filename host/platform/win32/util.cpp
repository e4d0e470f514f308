#include "host/platform/win32/win32_util.h"

#include <stdlib.h>
#include <string.h>

int win32_hresult_status(HRESULT hr) {
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return ZARN_ECANCELED;
  if (hr == E_OUTOFMEMORY) return ZARN_ENOMEM;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32_error_to_errno((uint32_t)HRESULT_CODE(hr));
  return ZARN_EIO;
}

int win32_final_path(HANDLE handle, PlatformWChar** out, size_t* length) {
  *out = nullptr;
  if (length) *length = 0;
  DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD need = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (need == 0) return win32_last_status();
  for (;;) {
    PlatformWChar* buf = (PlatformWChar*)malloc((size_t)need * sizeof(PlatformWChar));
    if (!buf) return ZARN_ENOMEM;
    DWORD got = GetFinalPathNameByHandleW(handle, win32_wide(buf), need, flags);
    if (got == 0) {
      int rc = win32_last_status();
      free(buf);
      return rc;
    }
    if (got < need) {
      buf[got] = 0;
      *out = buf;
      if (length) *length = got;
      return ZARN_OK;
    }
    free(buf);
    need = got + 1;  // renamed meanwhile to a longer name
  }
}

bool win32_child_name_ok(const PlatformWChar* name) {
  if (!name || !name[0]) return false;
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
  for (const PlatformWChar* p = name; *p; ++p) {
    PlatformWChar c = *p;
    if (c < 0x20) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return false;
      default: break;
    }
  }
  return true;
}

int win32_child_path(HANDLE folder, const PlatformWChar* name, PlatformWChar** out) {
  *out = nullptr;
  if (!win32_child_name_ok(name)) return ZARN_EINVAL;
  PlatformWChar* base = nullptr;
  size_t base_length = 0;
  int rc = win32_final_path(folder, &base, &base_length);
  if (rc != 0) return rc;
  size_t name_length = platform_wcslen(name);
  // A drive root already ends in its separator.
  bool sep = base_length > 0 && base[base_length - 1] != '\\';
  PlatformWChar* path =
      (PlatformWChar*)malloc((base_length + (sep ? 1 : 0) + name_length + 1) * sizeof(PlatformWChar));
  if (!path) {
    free(base);
    return ZARN_ENOMEM;
  }
  memcpy(path, base, base_length * sizeof(PlatformWChar));
  size_t at = base_length;
  if (sep) path[at++] = '\\';
  memcpy(path + at, name, (name_length + 1) * sizeof(PlatformWChar));
  free(base);
  *out = path;
  return ZARN_OK;
}

int win32_child_path_utf8(HANDLE folder, const char* name, PlatformWChar** out) {
  *out = nullptr;
  if (!name) return ZARN_EINVAL;
  PlatformWChar* wide = nullptr;
  int rc = platform_utf8_to_utf16(name, &wide);
  if (rc != 0) return rc;
  rc = win32_child_path(folder, wide, out);
  free(wide);
  return rc;
}

int win32_file_attributes(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  memset(info, 0, sizeof *info);
  if (!GetFileInformationByHandle(handle, info)) return win32_last_status();
  return ZARN_OK;
}
