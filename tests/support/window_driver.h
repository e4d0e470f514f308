// The SDL video driver the window tests open real windows with: the system's own.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/support/files.h"

#if defined(_WIN32)
inline constexpr char kTestWindowDriver[] = "windows";
#else
inline constexpr char kTestWindowDriver[] = "x11";
#endif

// True when the tests run with that driver chosen and, where it needs one, a display server.
inline bool test_window_display(void) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!driver || strcmp(driver, kTestWindowDriver) != 0) return false;
#if defined(_WIN32)
  return true;
#else
  return getenv("DISPLAY") != nullptr;
#endif
}

#if !defined(_WIN32)
// The CPU driver's shared library as its manifest names it (the first manifest listed in
// VK_ICD_FILENAMES, else the system's), or "": a sanitizer build's child preloads it.
inline std::string test_cpu_driver_library(void) {
  const char* listed = getenv("VK_ICD_FILENAMES");
  std::string path = listed && *listed ? listed : "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  path = path.substr(0, path.find(':'));  // the first of a list
  std::string manifest;
  if (!file_get(path, &manifest)) return "";
  const std::string key = "\"library_path\"";
  size_t at = manifest.find(key);
  if (at == std::string::npos) return "";
  size_t open = manifest.find('"', manifest.find(':', at + key.size()));
  size_t close = open == std::string::npos ? open : manifest.find('"', open + 1);
  if (close == std::string::npos) return "";
  return manifest.substr(open + 1, close - open - 1);
}
#endif
