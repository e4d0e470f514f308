// A private installation for the fuzz targets of the files the program reads from its own
// folder and its user data: a program folder under a fresh temporary root, wired into the
// platform path queries, with the user data loaded in portable mode (so it lives in
// "userdata" inside the program folder). Set up once per process and removed at exit.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/common/status.h"
#include "host/platform/paths.h"
#include "host/userdata/user_settings.h"
#include "tests/support/media_identity.h"

namespace fuzz_env {

inline std::string& root() {
  static std::string path;
  return path;
}
inline std::string program() { return root() + "/program"; }
inline std::string user_data() { return program() + "/userdata"; }

inline int module_file_name(char** out) {
  *out = strdup((program() + "/zarn_game").c_str());
  return *out ? 0 : ZARN_ENOMEM;
}
inline int local_app_data(char** out) {
  *out = strdup((root() + "/appdata").c_str());
  return *out ? 0 : ZARN_ENOMEM;
}
inline int file_pick(const PlatformFilePick*, char** out) {
  *out = nullptr;
  return ZARN_ECANCELED;
}
const PlatformPathOps kPathOps = {module_file_name, local_app_data, file_pick};

inline UserSettings& settings() {
  static UserSettings record;
  return record;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline void close_all() {
  user_settings_close(&settings());
  platform_path_ops_set(nullptr);
  if (!root().empty()) nftw(root().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Creates the installation on first use; aborts when it cannot.
inline void open_once() {
  if (!root().empty()) return;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarn-fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) abort();
  root() = pattern;
  if (mkdir(program().c_str(), 0755) != 0 || mkdir((root() + "/appdata").c_str(), 0755) != 0) abort();
  platform_path_ops_set(&kPathOps);
  memset(&settings(), 0, sizeof settings());
  if (user_settings_load(&settings(), "x.iso", 1, 0, &kNoReleaseIdentity) != 0) abort();
  atexit(close_all);
}

// Replaces a file with the bytes, or removes it for null.
inline void put(const std::string& path, const uint8_t* data, size_t size) {
  remove(path.c_str());
  if (!data) return;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

}  // namespace fuzz_env
