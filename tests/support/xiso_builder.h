// Writes synthetic XDVDFS disc images: the volume descriptor (magic at sector 32 of the
// volume and again at +0x7EC), binary-tree directory tables that never split an entry
// across sectors, file data on sector boundaries, zero padding. Small images are built in
// memory; large ones stream to a file with generated contents.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"

struct XisoInputFile {
  std::string path;             // "/"-separated, no leading "/"; parents are implied
  std::vector<uint8_t> data;    // the contents, unless generated_size is set
  uint64_t generated_size = 0;  // > 0: that many bytes from xiso_generated_bytes(seed)
  uint32_t seed = 0;
  bool directory = false;       // an explicit (possibly empty) directory
};

struct XisoBuildOptions {
  uint64_t base = 0;                        // offset of the volume in the file
  bool pack_entries_across_sectors = false; // let directory entries straddle sectors
};

// Where things ended up, for tests that damage them.
struct XisoLayout {
  uint64_t base = 0;
  uint64_t descriptor_offset = 0;
  uint64_t image_size = 0;
  std::map<std::string, uint64_t> table_offset;  // directory path ("" = root) -> table
  std::map<std::string, uint32_t> table_size;
  std::map<std::string, uint64_t> entry_offset;  // path -> its directory entry
  std::map<std::string, uint64_t> data_offset;   // file path -> its data
};

// The bytes of generated contents: a cheap function of (seed, offset).
void xiso_generated_bytes(uint32_t seed, uint64_t offset, uint8_t* out, size_t length);
// The contents of an input (generated or given).
std::vector<uint8_t> xiso_input_contents(const XisoInputFile& file);

bool xiso_build(const std::vector<XisoInputFile>& files, const XisoBuildOptions& options,
                std::vector<uint8_t>* image, XisoLayout* layout = nullptr);
bool xiso_write(const std::string& path, const std::vector<XisoInputFile>& files,
                const XisoBuildOptions& options, XisoLayout* layout = nullptr);

// Catalog order: bytes compared after folding A-Z, a prefix first.
bool xiso_builder_name_less(const std::string& a, const std::string& b);
