/*
 * Appends little-endian tagged chunks to one growing byte vector, and checks a chunk read back by
 * recomputing its payload from the number it carries, so no copy of the input is needed.
 */
#include "tests/support/stream_builder.h"

#include "host/common/bytes.h"

namespace {

uint8_t pattern(uint32_t number, uint32_t i) { return (uint8_t)(number * 31u + i * 7u + 1u); }

}  // namespace

void StreamBuilder::chunk(uint32_t tag, uint32_t payload, uint32_t number) {
  size_t at = bytes.size();
  bytes.resize(at + 8 + payload);
  store_le32(&bytes[at], tag);
  store_le32(&bytes[at + 4], 8 + payload);
  for (uint32_t i = 0; i < payload; ++i) bytes[at + 8 + i] = pattern(number, i);
  // The number replaces the first four pattern bytes, which is why the check starts at payload
  // byte 4.
  if (payload >= 4) store_le32(&bytes[at + 8], number);
}

void StreamBuilder::header(uint32_t tag, uint32_t size) {
  size_t at = bytes.size();
  bytes.resize(at + 8);
  store_le32(&bytes[at], tag);
  store_le32(&bytes[at + 4], size);
}

uint32_t stream_chunk_number(const uint8_t* chunk) { return load_le32(chunk + 8); }

bool stream_chunk_intact(const uint8_t* chunk) {
  uint32_t size = load_le32(chunk + 4);
  // The size includes the 8-byte header, so below 12 no number fits and there is nothing to
  // compare.
  if (size < 12) return true;
  uint32_t number = load_le32(chunk + 8);
  for (uint32_t i = 4; i < size - 8; ++i) {
    if (chunk[8 + i] != pattern(number, i)) return false;
  }
  return true;
}
