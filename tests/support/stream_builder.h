// Writes the tagged chunk streams of movies and sound streams for tests: chunks of a tag
// and payload size whose payload starts with a running number (so order can be checked),
// raw headers for damaged streams, and the end chunk.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A four-character tag as the stream stores it: the first character in the low byte.
constexpr uint32_t stream_tag(char a, char b, char c, char d) {
  return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

struct StreamBuilder {
  std::vector<uint8_t> bytes;
  // A chunk of 8 + payload bytes; the payload holds the number, then bytes derived from it.
  void chunk(uint32_t tag, uint32_t payload, uint32_t number);
  // Only a header, with any size field.
  void header(uint32_t tag, uint32_t size);
};

// The number a chunk of StreamBuilder::chunk carries, and whether its payload is intact.
uint32_t stream_chunk_number(const uint8_t* chunk);
bool stream_chunk_intact(const uint8_t* chunk);
