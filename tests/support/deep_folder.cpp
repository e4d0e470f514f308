#include "tests/support/deep_folder.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Each folder is made through the "\\?\" form, which has no classic length limit; the
// path handed back keeps the form base was given in.
std::string deep_folder_make(const std::string& base, size_t length) {
  if (base.size() + 2 > length) abort();
  std::string path = base;
  while (path.size() < length) {
    size_t left = length - path.size() - 1;
    size_t n = left <= 200 ? left : (left - 200 < 2 ? 100 : 200);
    path += "\\" + std::string(n, 'd');
    std::wstring wide = L"\\\\?\\";
    for (char c : path) wide += c == '/' ? L'\\' : (wchar_t)(unsigned char)c;
    if (!CreateDirectoryW(wide.c_str(), nullptr)) abort();
  }
  return path;
}

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string deep_folder_make(const std::string& base, size_t length) {
  if (base.size() + 2 > length) abort();
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) abort();
  std::string path = base;
  while (path.size() < length) {
    // Each step adds "/" and a name of up to 200 bytes; the last one takes what is left,
    // never leaving a remainder too short for a separator and a name.
    size_t left = length - path.size() - 1;
    size_t n = left <= 200 ? left : (left - 200 < 2 ? 100 : 200);
    std::string name(n, 'd');
    if (mkdirat(dir, name.c_str(), 0755) != 0) abort();
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) abort();
    close(dir);
    dir = next;
    path += "/" + name;
  }
  close(dir);
  return path;
}
#endif
