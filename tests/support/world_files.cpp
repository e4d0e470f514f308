/*
 * Builds little-endian byte images of region files and light tables by appending to byte vectors.
 * Callers gather packed nodes and payloads in section specs, and region_file_write lays them out,
 * reserving offset tables first and filling them as the parts land. Offsets inside a section count
 * from its own start; the section table and the returned layout count from the file's start.
 */
#include "tests/support/world_files.h"

#include <string.h>

namespace {

// Overwrites four bytes that must already exist, since indexing does not grow the vector;
// 0x11223344 is stored as 44 33 22 11.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
void add32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}
void addf(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  add32(b, v);
}
void add64(std::vector<uint8_t>& b, uint64_t v) {
  add32(b, (uint32_t)v);
  add32(b, (uint32_t)(v >> 32));
}

}  // namespace

// The low word stays zero, so bit 0 is clear; region_branch sets that bit, which tells the two
// apart.
uint64_t region_leaf(uint32_t value) { return (uint64_t)value << 32; }

// Each index is doubled in its own 16-bit lane: (1, 2, 3, 4) gives 3, 4, 6, 8 from the lowest up.
// Indices must stay below 32768, as the casts drop the top bit.
uint64_t region_branch(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
  return (uint64_t)(uint16_t)(c0 * 2 + 1) | (uint64_t)(uint16_t)(c1 * 2) << 16 | (uint64_t)(uint16_t)(c2 * 2) << 32 |
         (uint64_t)(uint16_t)(c3 * 2) << 48;
}

std::array<uint8_t, 8> light_ref_name(const char* name) {
  std::array<uint8_t, 8> r{};
  strncpy((char*)r.data(), name, 7);
  return r;
}

std::array<uint8_t, 8> light_ref_index(uint32_t index) {
  std::array<uint8_t, 8> r{};
  for (int i = 0; i < 4; ++i) r[i] = (uint8_t)(index >> (8 * i));
  // Stored as 00 34 12 00, which light_ref_name cannot produce: once its byte 4 is zero, strncpy
  // zeroes the bytes after it.
  const uint32_t marker = 0x00123400u;
  for (int i = 0; i < 4; ++i) r[4 + i] = (uint8_t)(marker >> (8 * i));
  return r;
}

std::vector<uint8_t> region_param_payload(float blend, const std::vector<float>& params, int32_t int_param,
                                          bool kind9) {
  std::vector<uint8_t> b;
  addf(b, blend);
  for (size_t i = 0; i < params.size(); ++i) {
    if (kind9 && i == 6) {
      add32(b, (uint32_t)int_param);
    } else {
      addf(b, params[i]);
    }
  }
  return b;
}

std::vector<uint8_t> region_light_payload(float blend, const std::array<std::array<uint8_t, 8>, 4>& refs,
                                          float pair0, float pair1) {
  std::vector<uint8_t> b;
  addf(b, blend);
  for (const auto& r : refs) b.insert(b.end(), r.begin(), r.end());
  addf(b, pair0);
  addf(b, pair1);
  return b;
}

std::vector<uint8_t> region_sound_payload(float blend, uint32_t w0, uint32_t w1, bool two_words) {
  std::vector<uint8_t> b;
  addf(b, blend);
  add32(b, w0);
  if (two_words) add32(b, w1);
  return b;
}

RegionFileLayout region_file_write(const std::vector<RegionSectionSpec>& sections, uint32_t format) {
  RegionFileLayout out;
  std::vector<uint8_t>& b = out.bytes;
  add32(b, format);
  add32(b, (uint32_t)sections.size());
  const size_t table = b.size();
  // Reserved now because starts are known only as sections are written; with one section it begins
  // at 8 + 4 = 12.
  b.resize(b.size() + 4 * sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    const RegionSectionSpec& s = sections[i];
    out.payload.emplace_back();
    if (!s.present) {
      put32(b, table + 4 * i, 0xFFFFFFFFu);
      out.section.push_back(0);
      out.grid.push_back(0);
      out.item_table.push_back(0);
      continue;
    }
    const uint32_t start = (uint32_t)b.size();
    put32(b, table + 4 * i, start);
    out.section.push_back(start);
    // Section header, grid header and nodes, item table, payloads.
    const uint32_t g = 12;
    // Must match the words written below: 12 header bytes, 40 of grid header and 8 per node, so 60
    // for one node.
    const uint32_t t = g + 40 + 8 * (uint32_t)s.nodes.size();
    add32(b, g);
    add32(b, (uint32_t)s.items.size());
    add32(b, s.items.empty() ? 0 : t);
    out.grid.push_back(start + g);
    addf(b, s.scale);
    addf(b, s.origin_x);
    addf(b, s.origin_y);
    // Changes only the stored count; the nodes written and the offset t still follow nodes.size().
    add32(b, s.declared_nodes == UINT32_MAX ? (uint32_t)s.nodes.size() : s.declared_nodes);
    add32(b, 0);
    add32(b, s.root);  // root index, then two unread bytes
    add32(b, 0);
    add32(b, (uint32_t)s.outside);
    add64(b, 0);
    for (uint64_t n : s.nodes) add64(b, n);
    out.item_table.push_back(s.items.empty() ? 0 : start + t);
    const size_t items = b.size();
    b.resize(b.size() + 8 * s.items.size());
    for (size_t k = 0; k < s.items.size(); ++k) {
      const RegionItemSpec& it = s.items[k];
      put32(b, items + 8 * k, it.kind);
      if (!it.has_payload) {
        put32(b, items + 8 * k + 4, 0xFFFFFFFFu);
        out.payload.back().push_back(0);
        continue;
      }
      // Relative to the section here, absolute in the layout: a lone section with one node and one
      // item has its payload at byte 80, stored as 80 - 12 = 68.
      put32(b, items + 8 * k + 4, (uint32_t)b.size() - start);
      out.payload.back().push_back((uint32_t)b.size());
      b.insert(b.end(), it.payload.begin(), it.payload.end());
    }
  }
  return out;
}

RegionSectionSpec region_section_single(RegionItemSpec item, float origin_x, float origin_y, float size) {
  RegionSectionSpec s;
  s.scale = 32768.0f / size;
  s.origin_x = origin_x;
  s.origin_y = origin_y;
  s.nodes = {region_leaf(0)};
  s.items = {std::move(item)};
  return s;
}

RegionSectionSpec region_section_quadrants(std::vector<RegionItemSpec> items, float origin_x, float origin_y,
                                           float size) {
  RegionSectionSpec s;
  s.scale = 32768.0f / size;
  s.origin_x = origin_x;
  s.origin_y = origin_y;
  // Node 0 is the branch and nodes 1 to 4 its leaves, so items needs four entries for each leaf to
  // name one.
  s.nodes = {region_branch(1, 2, 3, 4), region_leaf(0), region_leaf(1), region_leaf(2), region_leaf(3)};
  s.items = std::move(items);
  return s;
}

std::vector<uint8_t> light_file_write(const std::vector<std::string>& names,
                                      const std::vector<LightRecordFloats>& records) {
  std::vector<uint8_t> b;
  add32(b, (uint32_t)names.size());
  std::vector<uint8_t> block(8 * names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // Names go in order, so a later one overwrites what ran into its slot: "abcdefghij" then "x"
    // leaves "xj" there. The last is cut at the block's end.
    for (size_t k = 0; k < n.size() && 8 * i + k < block.size(); ++k) block[8 * i + k] = (uint8_t)n[k];
  }
  b.insert(b.end(), block.begin(), block.end());
  for (const LightRecordFloats& r : records)
    for (float f : r) addf(b, f);
  return b;
}

LightRecordFloats light_record_pattern(float seed) {
  LightRecordFloats r;
  for (int i = 0; i < 40; ++i) r[i] = seed + (float)i / 64.0f;
  return r;
}
