// Shared helpers of the import tests: a temporary folder, folder listings and a small
// synthetic disc with its expected identity.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/media/release_identity.h"
#include "tests/support/media_identity.h"
#include "tests/support/xiso_builder.h"

struct ImportTempDir {
  std::string path;
  ImportTempDir() {
    char t[] = "/tmp/zarn_import_XXXXXX";
    char* made = mkdtemp(t);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/nonexistent";
  }
  ~ImportTempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
};

// Every name in a folder but "." and "..", sorted.
inline std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

inline bool name_is_partial(const std::string& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0;
}

inline std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

inline bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The standard synthetic disc plus the names the writer must treat specially: ".xbe"
// files in other cases (left out) and folders whose names end in ".xbe" (kept).
inline std::vector<XisoInputFile> import_disc_files() {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  XisoInputFile f;
  f.path = "bin/Helper.xBe";
  f.data.assign(40, 0x11);
  files.push_back(f);
  f.path = "bundle.xbe/inner.txt";
  f.data.assign(3000, 0x22);
  files.push_back(f);
  XisoInputFile d;
  d.path = "Empty.XBE";
  d.directory = true;
  files.push_back(d);
  f.path = "notxbe";
  f.data.assign(5, 0x33);
  files.push_back(f);
  return files;
}
