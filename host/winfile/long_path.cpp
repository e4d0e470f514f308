#include "host/winfile/long_path.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

PlatformWChar fold(PlatformWChar c) { return (c >= 'A' && c <= 'Z') ? (PlatformWChar)(c + 32) : c; }

// Only a is folded, so b has to be lower case, and the caller must make sure that a has n units.
bool equal_fold_ascii(const PlatformWChar* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != (PlatformWChar)b[i]) return false;
  return true;
}

bool is_drive_path(const PlatformWChar* p, size_t n) {
  if (n < 3) return false;
  PlatformWChar c = p[0];
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && p[1] == ':' && p[2] == '\\';
}

bool component_ok(const PlatformWChar* c, size_t n) {
  if (n == 0) return false;
  if (c[n - 1] == ' ' || c[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    PlatformWChar ch = c[i];
    if (ch < 0x20) return false;
    switch (ch) {
      case '<': case '>': case ':': case '/': case '\\': case '|': case '?': case '*': case '"':
        return false;
      default: break;
    }
  }
  return !win_path_component_is_device(c, n);
}

// Checks the backslash-separated components of body; 0, or 22. min_components applies to
// UNC bodies (server, share and a name below the share).
int check_components(const PlatformWChar* body, size_t n, size_t min_components) {
  size_t count = 0;
  size_t start = 0;
  // Running to n inclusive checks the last component, which no backslash ends. Empty components
  // fail, so "C:\dir\" and a bare "C:\" are refused.
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || body[i] == '\\') {
      if (!component_ok(body + start, i - start)) return ZARN_EINVAL;
      ++count;
      start = i + 1;
    }
  }
  return count >= min_components ? 0 : ZARN_EINVAL;
}

}  // namespace

int win_path_component_is_device(const PlatformWChar* component, size_t length) {
  // Only the part before the first dot counts, less trailing blanks: "nul .txt" has base 3 and is
  // a device, "com10" has base 5 and is not.
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  if (base == 3) {
    return equal_fold_ascii(component, "con", 3) || equal_fold_ascii(component, "nul", 3) ||
           equal_fold_ascii(component, "prn", 3) || equal_fold_ascii(component, "aux", 3);
  }
  if (base == 4 && (equal_fold_ascii(component, "com", 3) || equal_fold_ascii(component, "lpt", 3))) {
    PlatformWChar d = component[3];
    // The three codes are superscript 1, 2 and 3, which Windows also treats as port digits.
    return (d >= '0' && d <= '9') || d == 0x00B9 || d == 0x00B2 || d == 0x00B3;
  }
  return 0;
}

int win_long_path_classify(const PlatformWChar* full, size_t n, PlatformWChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!full) return ZARN_EINVAL;
  const PlatformWChar* body;
  size_t body_len;
  bool unc;
  bool prefixed = n >= 4 && full[0] == '\\' && full[1] == '\\' && full[2] == '?' && full[3] == '\\';
  // Must precede the plain prefix case, which such a path also satisfies; otherwise "UNC\server"
  // would be judged as a drive path and refused.
  if (prefixed && n >= 8 && equal_fold_ascii(full + 4, "unc\\", 4)) {
    unc = true;
    body = full + 8;
    body_len = n - 8;
  } else if (prefixed) {
    unc = false;
    body = full + 4;
    body_len = n - 4;
  } else if (n >= 2 && full[0] == '\\' && full[1] == '\\') {
    // "\\.\name" forms land here as well and fail, because "." is not an accepted component.
    unc = true;
    body = full + 2;
    body_len = n - 2;
  } else {
    unc = false;
    body = full;
    body_len = n;
  }
  int rc;
  if (unc) {
    rc = check_components(body, body_len, 3);
  } else {
    if (!is_drive_path(body, body_len)) return ZARN_EINVAL;
    rc = check_components(body + 3, body_len - 3, 1);
  }
  if (rc != 0) return rc;
  static const char kDrivePrefix[] = "\\\\?\\";
  static const char kUncPrefix[] = "\\\\?\\UNC\\";
  const char* prefix = unc ? kUncPrefix : kDrivePrefix;
  size_t prefix_len = strlen(prefix);
  PlatformWChar* result = (PlatformWChar*)malloc((prefix_len + body_len + 1) * sizeof(PlatformWChar));
  if (!result) return ZARN_ENOMEM;
  for (size_t i = 0; i < prefix_len; ++i) result[i] = (PlatformWChar)prefix[i];
  memcpy(result + prefix_len, body, body_len * sizeof(PlatformWChar));
  result[prefix_len + body_len] = 0;
  *out = result;
  return 0;
}

int win_full_path_lexical(const PlatformWChar* path, size_t n, const PlatformWChar* current_dir,
                          PlatformWChar** out, size_t* out_length) {
  if (!out || !out_length) return ZARN_EINVAL;
  *out = nullptr;
  *out_length = 0;
  if (!path || !current_dir) return ZARN_EINVAL;
  size_t cur_len = platform_wcslen(current_dir);
  // Leaves room for an added drive or separator, a final backslash and the terminator.
  size_t cap = cur_len + n + 4;
  PlatformWChar* joined = (PlatformWChar*)malloc(cap * sizeof(PlatformWChar));
  PlatformWChar* result = (PlatformWChar*)malloc(cap * sizeof(PlatformWChar));
  if (!joined || !result) {
    free(joined);
    free(result);
    return ZARN_ENOMEM;
  }
  bool prefixed = n >= 4 && path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\';
  if (prefixed) {
    // Copied verbatim, dots included; a ".." in it is later refused by win_long_path_classify.
    memcpy(result, path, n * sizeof(PlatformWChar));
    result[n] = 0;
    free(joined);
    *out = result;
    *out_length = n;
    return 0;
  }
  // Root part (kept as is) and the rest (resolved).
  size_t root_len;
  size_t j = 0;
  if (n >= 2 && path[0] == '\\' && path[1] == '\\') {
    memcpy(joined, path, n * sizeof(PlatformWChar));
    j = n;
    // \\server\share is the root; ".." never climbs above it.
    size_t seps = 0;
    // Ends at the second separator: for "\\srv\share\a" root_len becomes 11, the length of
    // "\\srv\share".
    root_len = 2;
    while (root_len < j) {
      if (joined[root_len] == '\\' && ++seps == 2) break;
      ++root_len;
    }
  } else if (is_drive_path(path, n)) {
    memcpy(joined, path, n * sizeof(PlatformWChar));
    j = n;
    root_len = 2;
  } else if (n >= 1 && path[0] == '\\') {
    // With "D:\game" as the current folder, "\logs" becomes "D:\logs".
    joined[0] = cur_len >= 2 ? current_dir[0] : 'C';
    joined[1] = ':';
    memcpy(joined + 2, path, n * sizeof(PlatformWChar));
    j = n + 2;
    root_len = 2;
  } else {
    size_t skip = (n >= 2 && path[1] == ':') ? 2 : 0;  // "X:name" relative to the folder
    memcpy(joined, current_dir, cur_len * sizeof(PlatformWChar));
    j = cur_len;
    joined[j++] = '\\';
    memcpy(joined + j, path + skip, (n - skip) * sizeof(PlatformWChar));
    j += n - skip;
    root_len = is_drive_path(current_dir, cur_len) ? 2 : 0;
  }
  memcpy(result, joined, root_len * sizeof(PlatformWChar));
  size_t r = root_len;
  // Noted now because the loop drops separators.
  bool trailing = j > root_len && joined[j - 1] == '\\';
  size_t i = root_len;
  while (i < j) {
    while (i < j && joined[i] == '\\') ++i;
    size_t start = i;
    while (i < j && joined[i] != '\\') ++i;
    size_t len = i - start;
    if (len == 0) continue;
    if (len == 1 && joined[start] == '.') continue;
    // Cuts back to the previous backslash but never into the root, so "C:\..\a" gives "C:\a".
    if (len == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (r > root_len && result[r - 1] != '\\') --r;
      if (r > root_len) --r;
      continue;
    }
    // Inner names keep their trailing dots and are refused by the later check. "C:\a\b. " gives
    // "C:\a\b", and a last name of "..." vanishes altogether.
    if (i == j) {  // the last component loses trailing dots and blanks
      while (len > 0 && (joined[start + len - 1] == '.' || joined[start + len - 1] == ' ')) --len;
      if (len == 0) continue;
    }
    result[r++] = '\\';
    memcpy(result + r, joined + start, len * sizeof(PlatformWChar));
    r += len;
  }
  // A drive root is held as "C:" without its backslash, so an empty rest needs it back.
  if (r == root_len || trailing) result[r++] = '\\';
  result[r] = 0;
  free(joined);
  *out = result;
  *out_length = r;
  return 0;
}

int win_long_path_from_utf8(const char* utf8, const PlatformWChar* current_dir, PlatformWChar** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!utf8 || !current_dir) return ZARN_EINVAL;
  PlatformWChar* wide = nullptr;
  size_t wide_len = 0;
  int rc = platform_utf8_to_utf16_n(utf8, strlen(utf8), &wide, &wide_len);
  if (rc != 0) return rc;
  // Must run before the resolving, which knows only backslashes; "//srv/share/a" turns into a UNC
  // path.
  for (size_t i = 0; i < wide_len; ++i)
    if (wide[i] == '/') wide[i] = '\\';
  PlatformWChar* full = nullptr;
  size_t full_len = 0;
  rc = win_full_path_lexical(wide, wide_len, current_dir, &full, &full_len);
  free(wide);
  if (rc != 0) return rc;
  // The limit applies to the resolved path with its terminator, before any prefix is added.
  if (full_len + 1 >= WIN_LONG_PATH_FULL_LIMIT) {
    free(full);
    return ZARN_ENAMETOOLONG;
  }
  rc = win_long_path_classify(full, full_len, out);
  free(full);
  return rc;
}
