// The directory of the opened disc image (XDVDFS) or package ("ZARNPAK1"): one table of
// entries sorted by path, lookup, reads by entry reference, catalog access in that order,
// and leases that keep the filesystem open while the file service reads through it.
// Results are MediaResults with the kinds below.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/media/media_source.h"

enum : uint32_t {
  XISO_BAD_ARGUMENT = 1,
  XISO_NAME_TABLE_DIGEST = 2,
  XISO_MALFORMED = 3,      // malformed image or package, path refused, limit exceeded
  XISO_NO_RESOURCES = 4,
  XISO_NOT_FOUND = 5,
  XISO_STALE_REFERENCE = 6,
  XISO_OUT_OF_RANGE = 7,
  XISO_SYSTEM = 8,         // errno in the high half
  XISO_SOURCE_FAILURE = 9, // a failure below without an errno (short read, changed image)
  XISO_LEASES_HELD = 10,
};

enum : uint32_t {
  XISO_MAX_ENTRIES = 250000,
  XISO_MAX_PATH = 32767,
  XISO_MAX_DIRECTORY_TABLE = 16777216,
  XISO_MAX_DEPTH = 128,
  XISO_MAX_LEASES = 4096,
  XISO_ATTR_DIRECTORY = 0x10,
};

// Package layout (all integers little-endian).
enum : uint64_t {
  PACKAGE_HEADER_SIZE = 88,
  PACKAGE_NATIVE_TABLE_OFFSET = 88,
  PACKAGE_NATIVE_TABLE_SIZE = 639864,
  PACKAGE_NAME_TABLE_OFFSET = 639952,
  PACKAGE_MAX_NAME_TABLE = 67108864,
  PACKAGE_CONTENT_DIGEST_OFFSET = 56,
  PACKAGE_NAME_DIGEST_OFFSET = 24,
};
extern const char kPackageMagic[8];  // "ZARNPAK1"

// A plain-value reference to one entry, valid only for the filesystem that produced it.
struct XisoEntryRef {
  uint64_t filesystem_generation;
  uint64_t source_generation;
  uint64_t offset;      // absolute offset of the data in the image file
  uint64_t size;
  uint32_t index;
  uint32_t directory;   // 1 for a directory
  uint32_t attributes;
  uint32_t reserved;
};
static_assert(sizeof(XisoEntryRef) == 48, "XisoEntryRef is 48 bytes");

struct XisoFilesystem;
struct XisoHandle;

MediaResult xiso_open(XisoFilesystem** slot, MediaSource* source);
MediaResult xiso_close(XisoFilesystem** slot);
MediaResult xiso_lookup(XisoFilesystem* fs, const char* path, uint64_t length, XisoEntryRef* out);
MediaResult xiso_read(XisoFilesystem* fs, const XisoEntryRef* ref, uint64_t offset, void* destination,
                      uint64_t length, uint64_t* done);
// Bytes of the image file itself, through the filesystem's reader.
MediaResult xiso_read_raw(XisoFilesystem* fs, uint64_t offset, void* destination, uint64_t length,
                          uint64_t* done);
MediaResult xiso_handle_open(XisoFilesystem* fs, const XisoEntryRef* ref, XisoHandle** slot);
MediaResult xiso_handle_close(XisoFilesystem* fs, XisoHandle** slot);
// 1 when ref is current for a file entry of fs.
int xiso_entry_ref_valid(const XisoFilesystem* fs, const XisoEntryRef* ref);

// Both return 0, or 1 for a missing argument (or an index out of the table).
int xiso_catalog_info(const XisoFilesystem* fs, uint32_t* count, uint64_t* base_offset,
                      uint64_t* root_offset, uint32_t* root_size, MediaDescription* description);
int xiso_catalog_entry(const XisoFilesystem* fs, uint32_t index, const char** path, uint64_t* path_length,
                       XisoEntryRef* ref);

// Catalog order: bytes compared after folding A-Z to a-z; a prefix sorts first.
int xiso_name_compare(const char* a, uint64_t a_length, const char* b, uint64_t b_length);
// The strict rule every package path must meet.
int package_path_valid(const char* path, uint64_t length);
// The rule of lookup paths: 1 to 32,767 printable bytes, no empty, "." or ".." component.
int xiso_lookup_path_valid(const char* path, uint64_t length);
