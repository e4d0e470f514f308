// Shared helpers of the import tests: partial-file names and a small synthetic disc with
// its expected identity.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/media/release_identity.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/xiso_builder.h"

inline bool name_is_partial(const std::string& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0;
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
