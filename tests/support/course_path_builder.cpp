/*
 * Flattens a path payload into the byte layout of its section: a leading word, then lines, routes,
 * pairs and records, each group behind its own count. Lines and routes go through the same
 * encoder. Nothing is checked on the way, so pair and record indices that match no path are
 * written as given. Two helpers make common input.
 */
#include "tests/support/course_path_builder.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

// Byte by byte: GCC's -O3 flags a range insert into an empty vector as an overflow.
void put(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < n; ++i) out.push_back(b[i]);
}

void put_path(std::vector<uint8_t>& out, const CoursePathSpec& p) {
  put32(out, (uint32_t)p.properties.size());
  for (const auto& q : p.properties) {
    put32(out, (uint32_t)q.key);
    put32(out, (uint32_t)q.value.size());
    put(out, q.value.data(), q.value.size());
  }
  // Both counts stand ahead of the 36 bytes of start and box; the arrays they count come after.
  put32(out, (uint32_t)p.segments.size());
  put32(out, (uint32_t)p.events.size());
  put(out, p.start, 12);
  put(out, p.box_min, 12);
  put(out, p.box_max, 12);
  // Segments and events are four 4-byte members each, so 16 bytes copies one whole.
  for (const auto& s : p.segments) put(out, &s, 16);
  for (const auto& e : p.events) put(out, &e, 16);
}

}  // namespace

std::vector<uint8_t> CoursePathPayload::build() const {
  std::vector<uint8_t> out;
  put32(out, 0x0E);
  put32(out, (uint32_t)lines.size());
  for (const auto& p : lines) put_path(out, p);
  put32(out, (uint32_t)routes.size());
  for (const auto& p : routes) put_path(out, p);
  put32(out, (uint32_t)pairs.size());
  for (const auto& p : pairs) {
    put32(out, p.first);
    put32(out, p.second);
  }
  put32(out, (uint32_t)records.size());
  for (const auto& r : records) {
    put32(out, (uint32_t)r.id);
    put32(out, (uint32_t)r.code);
    put(out, r.words, sizeof r.words);
    put32(out, r.line);
    put32(out, r.route);
  }
  return out;
}

CoursePathSpec::Property course_path_word_property(int32_t key, uint32_t word, uint32_t bytes) {
  CoursePathSpec::Property p{key, std::vector<uint8_t>(bytes)};
  // With bytes = 6 the last two stay zero.
  memcpy(p.value.data(), &word, bytes < 4 ? bytes : 4);
  return p;
}

CoursePathSpec course_path_straight(float x0, const std::vector<float>& lengths) {
  CoursePathSpec p;
  p.start[0] = x0;
  float x = x0;
  for (float l : lengths) {
    p.segments.push_back({{1, 0, 0}, l});
    x += l;
  }
  p.box_min[0] = x0;
  // From x0 = 10, lengths 5 and 7 give 22.
  p.box_max[0] = x;
  return p;
}
