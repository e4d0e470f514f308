// Writers of a course section for tests: the decoded record stream (headers of kind, size,
// row and entry index, then the payload) and the section file around it, cut into
// compressed chunks at chosen decoded offsets (so a record or its header can straddle any
// boundary), the last tagged "CEND" and padded to 128 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct RecordStreamBuilder {
  std::vector<uint8_t> bytes;
  uint32_t records = 0;
  // Appends one record; size_field overrides the header's size (a lying header).
  RecordStreamBuilder& record(uint32_t kind, uint32_t row, uint32_t index, const std::vector<uint8_t>& payload,
                              int64_t size_field = -1);
  // Only the 8 header bytes of a record with that size field.
  RecordStreamBuilder& header(uint32_t kind, uint32_t size, uint32_t row, uint32_t index);
};

constexpr uint32_t kSectionChunkTag = 0x41544144u;  // "DATA"
constexpr uint32_t kSectionEndTag = 0x444E4543u;    // "CEND"

// The section file of decoded bytes cut at the ascending offsets (each chunk nonempty, at
// most 81,920 decoded bytes unless a test wants more), each chunk compressed; the last
// chunk has the end tag and the file is padded to a multiple of 128 bytes. lead bytes of
// zeros come first (the section's byte offset in the file).
std::vector<uint8_t> section_file_build(const std::vector<uint8_t>& decoded, const std::vector<size_t>& cuts,
                                        size_t lead = 0);
// Cuts every `every` decoded bytes.
std::vector<size_t> section_cuts_every(size_t total, size_t every);
// A raw chunk: tag, the size field (8 + body unless overridden) and the body.
void section_chunk_raw(std::vector<uint8_t>* file, uint32_t tag, const std::vector<uint8_t>& body,
                       int64_t size_field = -1);
void section_file_pad(std::vector<uint8_t>* file);
