// The valid bases of the structure-aware fuzz targets, built from the test builders, with
// the regions an edit can aim at (named, so the corpus tool can aim its seeds).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_edits.h"
#include "host/media/release_identity.h"
#include "host/media/xbe_image.h"
#include "tests/support/media_identity.h"
#include "tests/support/package_builder.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/xiso_builder.h"

struct FuzzBase {
  std::vector<uint8_t> bytes;
  std::vector<FuzzRegion> regions;
  std::vector<std::string> names;  // one per region
  void add(const std::string& name, uint64_t start, uint64_t length) {
    regions.push_back({start, length});
    names.push_back(name);
  }
  // The index of a named region (for seeds); regions.size() when there is none.
  size_t find(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return names.size();
  }
};

// The executable's headers, certificate and sections, at offset at of the base.
inline void fuzz_add_executable_regions(FuzzBase* base, const std::string& prefix, uint64_t at) {
  XbeLayout l = xbe_layout();
  base->add(prefix + "headers", at, 0x180);
  base->add(prefix + "certificate", at + l.certificate_offset, 0x1D0);
  base->add(prefix + "section headers", at + 0x180, l.rdata_offset - 0x180);
  base->add(prefix + ".rdata", at + l.rdata_offset, NATIVE_TABLE_RDATA_SIZE);
  base->add(prefix + ".data", at + l.data_offset, NATIVE_TABLE_DATA_SIZE);
  base->add(prefix + "font", at + l.font_offset, NATIVE_TABLE_FONT_SIZE);
  base->add(prefix + "dolby", at + l.dolby_offset, NATIVE_TABLE_DOLBY_SIZE);
}

inline const std::vector<XisoInputFile>& fuzz_disc_files() {
  static const std::vector<XisoInputFile> files = synthetic_disc_files();
  return files;
}

inline const ReleaseIdentity& fuzz_disc_identity() {
  static const ReleaseIdentity identity = synthetic_identity(fuzz_disc_files());
  return identity;
}

// The synthetic disc image: descriptor, every directory table and entry, every file's
// contents and the executable's parts.
inline FuzzBase fuzz_image_base() {
  FuzzBase base;
  XisoLayout layout;
  if (!xiso_build(fuzz_disc_files(), XisoBuildOptions(), &base.bytes, &layout)) return base;
  base.add("descriptor", layout.descriptor_offset, 0x800);
  for (const auto& t : layout.table_offset) base.add("table:" + t.first, t.second, layout.table_size[t.first]);
  for (const auto& e : layout.entry_offset) base.add("entry:" + e.first, e.second, 14 + e.first.size());
  for (const XisoInputFile& f : fuzz_disc_files()) {
    auto at = layout.data_offset.find(f.path);
    if (at == layout.data_offset.end()) continue;
    base.add("data:" + f.path, at->second, xiso_input_contents(f).size());
  }
  fuzz_add_executable_regions(&base, "xbe ", layout.data_offset["default.xbe"]);
  return base;
}

// The package of the same disc: header, native table block and its parts, every
// name-table entry, every file's contents.
inline FuzzBase fuzz_package_base() {
  FuzzBase base;
  std::vector<uint8_t> exe;
  for (const XisoInputFile& f : fuzz_disc_files())
    if (f.path == "default.xbe") exe = xiso_input_contents(f);
  std::vector<PackageEntry> entries = package_entries_from_files(fuzz_disc_files());
  base.bytes = package_build(xbe_native_table(exe), entries);
  base.add("header", 0, 88);
  base.add("native table", 88, NATIVE_TABLE_SIZE);
  base.add("native .rdata", 88 + NATIVE_TABLE_RDATA_OFFSET, NATIVE_TABLE_RDATA_SIZE);
  base.add("native .data", 88 + NATIVE_TABLE_DATA_OFFSET, NATIVE_TABLE_DATA_SIZE);
  base.add("native font", 88 + NATIVE_TABLE_FONT_OFFSET, NATIVE_TABLE_FONT_SIZE);
  base.add("native dolby", 88 + NATIVE_TABLE_DOLBY_OFFSET, NATIVE_TABLE_DOLBY_SIZE);
  uint64_t at = PACKAGE_BUILDER_NAME_TABLE;
  for (const PackageEntry& e : entries) {
    base.add("name:" + e.path, at, 12 + e.path.size());
    at += 12 + e.path.size();
  }
  base.add("name table", PACKAGE_BUILDER_NAME_TABLE, at - PACKAGE_BUILDER_NAME_TABLE);
  for (const PackageEntry& e : entries) {
    if (e.attributes & 0x10) continue;
    uint64_t n = xiso_input_contents(e.contents).size();
    base.add("data:" + e.path, at, n);
    at += n;
  }
  return base;
}

// The executable alone.
inline FuzzBase fuzz_executable_base() {
  FuzzBase base;
  base.bytes = xbe_build();
  fuzz_add_executable_regions(&base, "", 0);
  return base;
}
