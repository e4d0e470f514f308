/*
 * Appends words and bytes to one growing vector in call order, so callers must add members and
 * trailers in the order the data needs. The constructor leaves a zero size word at offset 4, which
 * finish fills in. The appending methods return the builder, so calls can be chained.
 */
#include "tests/support/avalanche_data_builder.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

}  // namespace

AvalancheDataBuilder::AvalancheDataBuilder(uint32_t magic) {
  put32(bytes, magic);
  put32(bytes, 0);
}

AvalancheDataBuilder& AvalancheDataBuilder::member(float x, float y, float z, const std::vector<AvalanchePoint>& points) {
  put32(bytes, 0xA5A5A5A5u);
  putf(bytes, x);
  putf(bytes, y);
  putf(bytes, z);
  // No point count is written: three points give 16 + 30 = 46 bytes, and a reader must know the
  // count from elsewhere.
  for (const AvalanchePoint& p : points) {
    for (int k = 0; k < 3; ++k) bytes.push_back((uint8_t)p.step[k]);
    for (int k = 0; k < 3; ++k) bytes.push_back(p.colour[k]);
    for (int k = 0; k < 3; ++k) bytes.push_back((uint8_t)p.axis[k]);
    bytes.push_back(p.rotation);
  }
  return *this;
}

AvalancheDataBuilder& AvalancheDataBuilder::member(float x, float y, float z, uint32_t n, const AvalanchePoint& point) {
  return member(x, y, z, std::vector<AvalanchePoint>(n, point));
}

AvalancheDataBuilder& AvalancheDataBuilder::trailer(const std::vector<uint32_t>& values,
                                                    const std::vector<std::pair<uint16_t, uint16_t>>& events) {
  // Both counts come before either list and are 16 bits wide.
  put16(bytes, (uint16_t)values.size());
  put16(bytes, (uint16_t)events.size());
  for (uint32_t v : values) {
    put32(bytes, v);
    put32(bytes, 0x5A5A5A5Au);
  }
  for (const auto& e : events) {
    put16(bytes, e.first);
    put16(bytes, e.second);
  }
  return *this;
}

AvalancheDataBuilder& AvalancheDataBuilder::trailer_counts(uint16_t values, uint16_t events) {
  put16(bytes, values);
  put16(bytes, events);
  return *this;
}

AvalancheDataBuilder& AvalancheDataBuilder::raw(const std::vector<uint8_t>& extra) {
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return *this;
}

// The size includes the 8 header bytes, so an otherwise empty builder yields 8.
std::vector<uint8_t> AvalancheDataBuilder::finish() {
  const uint32_t size = (uint32_t)bytes.size();
  memcpy(bytes.data() + 4, &size, 4);
  return bytes;
}
