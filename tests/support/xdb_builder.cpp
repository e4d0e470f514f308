/*
 * Serialises an XdbSpec into one buffer: an 80-byte header, 88-byte rows, 96-byte nodes from a
 * 16-byte boundary, then 68-byte sections. The buffer is sized once from the actual vectors and
 * every field is then put at its computed offset, so unwritten bytes are zero. xdb_chain_spec
 * produces a linked spec of a chosen size to feed into xdb_build.
 */
#include "tests/support/xdb_builder.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

}  // namespace

// Rounds the end of the rows up to 16: one row ends at 168 and gives 176, two end at 256 and give
// 256.
uint64_t xdb_builder_node_offset(uint64_t rows) { return (80 + 88 * rows + 15) / 16 * 16; }

std::vector<uint8_t> xdb_build(const XdbSpec& s) {
  const uint64_t node_at = xdb_builder_node_offset(s.rows.size());
  const uint64_t section_at = node_at + 96 * s.nodes.size();
  std::vector<uint8_t> out(section_at + 68 * s.sections.size(), 0);
  out[0] = 0x00;
  out[1] = 0x36;
  put32(out, 4, s.header_word);
  // UINT32_MAX means "use the real count". Any other value is written as given, so a header can
  // disagree with the data; the buffer size doesn't follow it.
  put32(out, 8, s.declared_rows == UINT32_MAX ? (uint32_t)s.rows.size() : s.declared_rows);
  put32(out, 12, s.declared_nodes == UINT32_MAX ? (uint32_t)s.nodes.size() : s.declared_nodes);
  put32(out, 16, s.declared_sections == UINT32_MAX ? (uint32_t)s.sections.size() : s.declared_sections);
  for (size_t k = 0; k < 28; ++k) put16(out, 24 + 2 * k, (uint16_t)s.shared_sizes[k]);
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const uint64_t at = 80 + 88 * i;
    const XdbRowSpec& r = s.rows[i];
    // Longer names are cut at 16 bytes; shorter ones are followed by zeros.
    memcpy(&out[at], r.name.data(), r.name.size() < 16 ? r.name.size() : 16);
    put32(out, at + 24, (uint32_t)r.section);
    put32(out, at + 28, (uint32_t)r.root);
    for (size_t k = 0; k < 28; ++k) put16(out, at + 32 + 2 * k, (uint16_t)r.sizes[k]);
  }
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    const uint64_t at = node_at + 96 * i;
    const XdbNodeSpec& n = s.nodes[i];
    for (size_t k = 0; k < 3; ++k) {
      // The box's two corners are 16 bytes apart, which leaves the words at 12 and 28 zero.
      put32(out, at + 4 * k, bits(n.box[k]));
      put32(out, at + 16 + 4 * k, bits(n.box[3 + k]));
    }
    for (size_t k = 0; k < 8; ++k) put32(out, at + 32 + 4 * k, bits(n.planes[k]));
    put32(out, at + 80, (uint32_t)n.child);
    put32(out, at + 84, (uint32_t)n.sibling);
    put32(out, at + 88, (uint32_t)n.section);
  }
  for (size_t i = 0; i < s.sections.size(); ++i) {
    const uint64_t at = section_at + 68 * i;
    put16(out, at, s.sections[i].records);
    put16(out, at + 2, s.sections[i].stream);
    put32(out, at + 4, s.sections[i].offset);
  }
  return out;
}

XdbSpec xdb_chain_spec(uint32_t count) {
  XdbSpec s;
  s.nodes.resize(count);
  s.sections.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Nodes in groups of 8: the first is a parent whose child chain runs through the group.
    XdbNodeSpec& n = s.nodes[i];
    // With count 10, node 0 has child 1 and sibling 8, nodes 1 to 6 each lead to the next, and
    // node 7 ends the chain; node 8 has child 9 and no sibling.
    n.child = (i % 8 != 7 && i + 1 < count) ? (int32_t)(i + 1) : -1;
    n.sibling = (i % 8 == 0 && i + 8 < count) ? (int32_t)(i + 8) : -1;
    n.section = (int32_t)i;
    n.box = {0, 0, 0, 1, 1, 1};
    s.sections[i] = XdbSectionSpec{(uint16_t)(i % 100), (uint16_t)(i % 65536 < count ? i % 65536 : 0), i * 128};
  }
  // One row per 64 nodes plus one, at most 255. Zero nodes give no rows, which also keeps the
  // remainder below from dividing by zero.
  const uint32_t rows = count == 0 ? 0 : (count / 64 + 1 > 255 ? 255 : count / 64 + 1);
  for (uint32_t r = 0; r < rows; ++r) {
    XdbRowSpec row;
    // Roots step by 64 and wrap: 128 nodes give three rows with roots 0, 64 and 0.
    row.root = (int32_t)((uint64_t)r * 64 % count);
    row.section = (int32_t)r;
    row.sizes[1] = 4;
    s.rows.push_back(row);
  }
  return s;
}
