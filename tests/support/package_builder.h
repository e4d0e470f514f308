// Writes synthetic "ZARNPAK1" packages in exactly the layout the media layer reads: the
// 88-byte header, the native table block, the name table, the contents back to back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/xiso_builder.h"

struct PackageEntry {
  std::string path;
  uint32_t attributes = 0x20;  // 0x10 marks a directory
  XisoInputFile contents;      // data or generated_size/seed; ignored for directories
};

// The package entries of a disc's files: catalog order, every parent directory listed
// before its children, files ending in ".xbe" left out.
std::vector<PackageEntry> package_entries_from_files(const std::vector<XisoInputFile>& files);

// A package of those entries, in the order given (nothing is sorted or checked here, so
// tests can build malformed ones). The header gets the name-table digest and the SHA-256
// of the contents in entry order.
std::vector<uint8_t> package_build(const std::vector<uint8_t>& native_table, const std::vector<PackageEntry>& entries);

// Offsets into a built package.
enum : uint64_t { PACKAGE_BUILDER_NAME_TABLE = 639952 };
// SHA-256 through the EVP interface, for the builders' own digests.
struct BuilderSha256 {
  void* ctx;
  BuilderSha256();
  BuilderSha256(const BuilderSha256&) = delete;
  BuilderSha256& operator=(const BuilderSha256&) = delete;
  ~BuilderSha256();
  void update(const void* bytes, size_t length);
  void finish(uint8_t out[32]);
};
void builder_sha256(const void* bytes, size_t length, uint8_t out[32]);

// Recomputes the header's name-table digest after a test changed the name table.
void package_refresh_name_digest(std::vector<uint8_t>* package);
