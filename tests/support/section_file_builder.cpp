/*
 * Packs records into a decoded stream, then slices that stream without regard to record borders,
 * compresses each slice on its own and wraps it in a tag and size.
 */
#include "tests/support/section_file_builder.h"

#include "tests/support/lz_builder.h"

namespace {

void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

RecordStreamBuilder& RecordStreamBuilder::header(uint32_t kind, uint32_t size, uint32_t row, uint32_t index) {
  // The low byte is the kind and the upper 24 bits the size: kind 2 with size 16 gives 0x1002.
  put32(&bytes, (kind & 0xFFu) | size << 8);
  put32(&bytes, (row & 0xFFu) | index << 8);
  return *this;
}

RecordStreamBuilder& RecordStreamBuilder::record(uint32_t kind, uint32_t row, uint32_t index,
                                                 const std::vector<uint8_t>& payload, int64_t size_field) {
  // An overridden size changes the header alone; the whole payload still follows.
  header(kind, size_field < 0 ? (uint32_t)payload.size() : (uint32_t)size_field, row, index);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  ++records;
  return *this;
}

void section_chunk_raw(std::vector<uint8_t>* file, uint32_t tag, const std::vector<uint8_t>& body,
                       int64_t size_field) {
  put32(file, tag);
  put32(file, size_field < 0 ? (uint32_t)(8 + body.size()) : (uint32_t)size_field);
  file->insert(file->end(), body.begin(), body.end());
}

void section_file_pad(std::vector<uint8_t>* file) {
  while (file->size() % 128) file->push_back(0);
}

std::vector<uint8_t> section_file_build(const std::vector<uint8_t>& decoded, const std::vector<size_t>& cuts,
                                        size_t lead) {
  std::vector<uint8_t> file(lead, 0);
  std::vector<size_t> ends = cuts;
  // The end of the data closes the last chunk: 10 bytes cut at 4 give ends 4 and 10. Empty data
  // without cuts still yields one end chunk.
  if (ends.empty() || ends.back() != decoded.size()) ends.push_back(decoded.size());
  size_t at = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const std::vector<uint8_t> part(decoded.begin() + (ptrdiff_t)at, decoded.begin() + (ptrdiff_t)ends[i]);
    at = ends[i];
    const bool last = i + 1 == ends.size();
    section_chunk_raw(&file, last ? kSectionEndTag : kSectionChunkTag, lz_compress(part));
  }
  section_file_pad(&file);
  return file;
}

std::vector<size_t> section_cuts_every(size_t total, size_t every) {
  std::vector<size_t> cuts;
  // every must be above zero or the loop never ends. A cut at total is left out: 10 by 5 gives
  // just 5.
  for (size_t at = every; at < total; at += every) cuts.push_back(at);
  return cuts;
}
