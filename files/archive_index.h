// The game's archive format, and an index over an archive already loaded into memory that
// reaches every member, and the members of members to any depth, without copying them.
//
// Format (big-endian numbers, offsets from the archive's first byte):
//   long form, 16 bytes:  "BIG", a variant byte, 8 bytes not read, u32 directory end
//   compact form, 6 bytes: 0xC0 0xFB, u16 directory end minus 4, 2 bytes not read
//   directory entries up to the directory end: offset, size, NUL-ended name
// Offsets are 4 bytes (3 in the compact form). The variant byte '0'..'3' gives sizes of 0..3
// bytes, any other byte from 0x30 to 0x7F (and 'F') 4 bytes. When the 8 bytes before the
// directory end are a letter, three digits and four more bytes, they are a trailer, not
// directory.
#pragma once

#include <stdint.h>

#include <atomic>

#include "files/shared_buffer.h"

struct ArchiveLayout {
  uint64_t directory_start;  // 16 or 6
  uint64_t directory_end;    // trailer removed
  uint32_t offset_width;
  uint32_t size_width;
};

struct ArchiveNode;

struct ArchiveEntry {
  const char* name;  // into the blob, NUL-ended
  ArchiveNode* node;
};

struct ArchiveNode {
  const uint8_t* data;     // inside the blob
  uint64_t size;
  ArchiveEntry* entries;   // null when the node has none
  uint64_t entry_count;
  int32_t is_archive;      // 1 when the data is an archive whose directory was indexed
  ArchiveNode* next;       // the index's list of archive nodes (each owns its children)
  ArchiveNode* build_link; // work list while building
};

struct ArchiveIndex {
  uint8_t* owned_buffer;   // freed with the index, or null
  SharedBuffer* shared;    // one reference held, or null
  ArchiveNode* root;
  ArchiveNode* nodes;
  std::atomic<uint64_t> references;  // all ones is the full mark
};

// 1 for a valid archive header (layout filled), 0 when the data is not an archive, -22 for
// a header that is cut short or inconsistent, -129 for an unsupported variant byte.
int archive_header_probe(const void* data, uint64_t size, ArchiveLayout* layout);

// Builds an index over a heap buffer (malloc'd); on success the index owns it and *buffer
// is cleared, on failure the buffer stays with the caller. 22 for null arguments or an
// occupied index slot; otherwise the build result.
int archive_index_open(ArchiveIndex** slot, uint8_t** buffer, uint64_t size);
// Builds an index over [offset, offset + length) of a shared buffer, holding one reference
// to it. 22 for null arguments or an occupied slot, 34 for a range outside the buffer, 132
// when the buffer's count is full; otherwise the build result.
int archive_index_open_shared(ArchiveIndex** slot, SharedBuffer* buffer, uint64_t offset, uint64_t length);
// An index over data the caller keeps alive: 0, 12, 22 (malformed directory or nested
// header, distinct directories that add up to more than the blob has bytes, or a tree
// whose walk visits more entries than that), 114 (a nested archive not smaller than its
// parent), 129 (unsupported variant byte), 132 (entry count overflow). On failure nothing
// stays allocated. A blob that is no archive gives a plain root. Nodes over the same
// archive bytes share one entry array (and the nodes below it), owned by the first of
// them to be indexed.
int archive_index_build(ArchiveIndex** slot, const uint8_t* data, uint64_t size);

ArchiveNode* archive_index_root(ArchiveIndex* index);
// 0, 22 for null, 132 at the full mark.
int archive_index_retain(ArchiveIndex* index);
// Clears the slot and drops one reference; the last one frees the nodes, the owned buffer
// and the shared buffer's reference.
void archive_index_release(ArchiveIndex** slot);
