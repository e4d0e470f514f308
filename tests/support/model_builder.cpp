/*
 * Serialises a ModelTestBlock into header and data bytes. The data grows in a separate buffer
 * whose byte 0 is the data base, so table offsets go into the header unchanged at the end. One
 * cursor runs through the steps: materials, the four tables, the morph, blend and mesh payloads,
 * and vertices last. Each payload's address is written into its table record as it is placed.
 */
#include "tests/support/model_builder.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

// The field is exactly four bytes: longer names are cut and shorter ones zero-filled, so "env0"
// has no terminator.
void put_name(std::vector<uint8_t>& b, uint64_t at, const std::string& s) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (size_t i = 0; i < 4; ++i) b[at + i] = i < s.size() ? (uint8_t)s[i] : 0;
}

// An explicit offset is returned without moving the cursor, so later items are laid out as if this
// one took no room and may overlap it. Only a negative offset reserves length bytes.
uint64_t place(uint64_t& cursor, int64_t offset, uint64_t length) {
  if (offset >= 0) return (uint64_t)offset;
  uint64_t at = cursor;
  cursor += length;
  return at;
}

}  // namespace

// Masking keeps the low two's complement bits of each field. For (1023, 0, -511) x gives 0x3FF and
// z gives 0x201 at bit 22, so the result is 0x804003FF.
uint32_t model_test_normal(int32_t x, int32_t y, int32_t z) {
  return ((uint32_t)x & 0x7FF) | (((uint32_t)y & 0x7FF) << 11) | (((uint32_t)z & 0x3FF) << 22);
}

std::vector<uint8_t> model_test_block(const ModelTestBlock& m, ModelTestLayout* layout) {
  std::vector<uint8_t> d;  // the data, from the base
  // Material records take the start of the data, so the tables begin after them. The sample's one
  // material puts nodes at 32, morphs at 272, blends at 288 and meshes at 312, with payloads from
  // 336.
  uint64_t cursor = m.materials.size() * 32;
  for (size_t i = 0; i < m.materials.size(); ++i) {
    for (int k = 0; k < 4; ++k) put_name(d, i * 32 + k * 4, m.materials[i].names[k]);
    put_name(d, i * 32 + 16, m.materials[i].env);
  }
  ModelTestLayout l{};
  l.node_offset = (uint32_t)place(cursor, -1, m.nodes.size() * 80);
  l.morph_offset = (uint32_t)place(cursor, -1, m.morphs.size() * 8);
  l.blend_offset = (uint32_t)place(cursor, -1, m.blends.size() * 12);
  l.mesh_offset = (uint32_t)place(cursor, -1, m.meshes.size() * 24);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const ModelTestNode& n = m.nodes[i];
    uint64_t at = l.node_offset + i * 80;
    if (d.size() < at + 80) d.resize(at + 80);
    // A name of 16 or more characters is cut and leaves no NUL even when nul is true; for shorter
    // names nul picks zeros or 'x' as the filler.
    for (size_t k = 0; k < 16; ++k) d[at + k] = k < n.name.size() ? (uint8_t)n.name[k] : (n.nul ? 0 : 'x');
    put16(d, at + 16, (uint16_t)n.group);
    put16(d, at + 18, (uint16_t)n.parent);
    put32(d, at + 24, 0x11223344);
    for (int k = 0; k < 4; ++k) putf(d, at + 32 + k * 4, n.position[k]);
    for (int k = 0; k < 4; ++k) putf(d, at + 48 + k * 4, n.rotation[k]);
  }
  for (size_t i = 0; i < m.morphs.size(); ++i) {
    const ModelTestMorph& t = m.morphs[i];
    uint64_t at = place(cursor, t.offset, t.deltas.size() * 8);
    l.morph_data.push_back((uint32_t)at);
    // An override of 0 counts as given, as only negative values fall back to the real size; the
    // deltas below are written in full either way.
    put32(d, l.morph_offset + i * 8, (uint32_t)(t.count >= 0 ? t.count : (int64_t)t.deltas.size()));
    put32(d, l.morph_offset + i * 8 + 4, (uint32_t)at);
    for (size_t k = 0; k < t.deltas.size(); ++k) {
      put16(d, at + k * 8, (uint16_t)t.deltas[k].dx);
      put16(d, at + k * 8 + 2, (uint16_t)t.deltas[k].dy);
      put16(d, at + k * 8 + 4, (uint16_t)t.deltas[k].dz);
      put16(d, at + k * 8 + 6, t.deltas[k].vertex);
    }
  }
  for (size_t i = 0; i < m.blends.size(); ++i) {
    const ModelTestBlend& b = m.blends[i];
    uint64_t at = place(cursor, b.offset, b.entries.size() * 4);
    l.blend_data.push_back((uint32_t)at);
    put32(d, l.blend_offset + i * 12, (uint32_t)(b.count >= 0 ? b.count : (int64_t)b.entries.size()));
    put32(d, l.blend_offset + i * 12 + 4, (uint32_t)at);
    put32(d, l.blend_offset + i * 12 + 8, 0);
    for (size_t k = 0; k < b.entries.size(); ++k) {
      put16(d, at + k * 4, (uint16_t)b.entries[k].weight);
      if (d.size() < at + k * 4 + 4) d.resize(at + k * 4 + 4);
      d[at + k * 4 + 2] = b.entries[k].bone;
      d[at + k * 4 + 3] = b.entries[k].group;
    }
  }
  for (size_t i = 0; i < m.meshes.size(); ++i) {
    const ModelTestMesh& s = m.meshes[i];
    // Palette and indices form one run of 16-bit values: two palette entries and four indices take
    // 12 bytes, with the indices starting at byte 4.
    uint64_t length = (s.palette.size() + s.indices.size()) * 2;
    uint64_t at = place(cursor, s.offset, length);
    l.mesh_data.push_back((uint32_t)at);
    uint64_t e = l.mesh_offset + i * 24;
    put32(d, e, (uint32_t)at);
    put32(d, e + 4, 0);
    put16(d, e + 8, (uint16_t)(s.index_count >= 0 ? s.index_count : (int64_t)s.indices.size()));
    put16(d, e + 10, (uint16_t)(s.palette_count >= 0 ? s.palette_count : (int64_t)s.palette.size()));
    put16(d, e + 12, 0);
    put16(d, e + 14, s.material);
    put32(d, e + 16, 0);
    put32(d, e + 20, 0);
    for (size_t k = 0; k < s.palette.size(); ++k) put16(d, at + k * 2, s.palette[k]);
    for (size_t k = 0; k < s.indices.size(); ++k) put16(d, at + (s.palette.size() + k) * 2, s.indices[k]);
  }
  // Vertices after everything placed so far, explicit offsets included.
  if (cursor < d.size()) cursor = d.size();
  // Rounds up to a multiple of 4, which an odd number of 16-bit mesh values can break: 374 becomes
  // 376.
  cursor = (cursor + 3) & ~3ull;
  l.vertex_offset = (uint32_t)place(cursor, -1, m.vertices.size() * 24);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const ModelTestVertex& v = m.vertices[i];
    uint64_t at = l.vertex_offset + i * 24;
    putf(d, at, v.x);
    putf(d, at + 4, v.y);
    putf(d, at + 8, v.z);
    put32(d, at + 12, v.normal);
    put16(d, at + 16, (uint16_t)v.u);
    put16(d, at + 18, (uint16_t)v.v);
    putf(d, at + 20, v.palette);
  }
  // With no vertices the rounded cursor can lie past the last written byte; padding first keeps
  // the tail beyond it.
  if (d.size() < cursor) d.resize(cursor);
  d.resize(d.size() + m.tail);

  std::vector<uint8_t> out(448, 0);
  put32(out, 36, l.node_offset);
  put32(out, 44, l.morph_offset);
  put32(out, 52, l.blend_offset);
  put32(out, 56, l.mesh_offset);
  put32(out, 64, l.vertex_offset);
  auto count = [](int64_t over, size_t n) { return (uint32_t)(over >= 0 ? over : (int64_t)n); };
  put16(out, 426, count(m.node_count, m.nodes.size()));
  put16(out, 428, count(m.morph_count, m.morphs.size()));
  put16(out, 434, count(m.blend_count, m.blends.size()));
  put16(out, 436, count(m.mesh_count, m.meshes.size()));
  put16(out, 444, count(m.vertex_count, m.vertices.size()));
  out.insert(out.end(), d.begin(), d.end());
  if (layout) *layout = l;
  return out;
}

ModelTestBlock model_test_sample() {
  ModelTestBlock m;
  m.nodes = {ModelTestNode{"root", true, 0, -1, {0, 0, 0, 1}, {0, 0, 0, 1}},
             ModelTestNode{"spine", true, 0, 0, {0, 1, 0, 1}, {0, 0, 0, 1}},
             ModelTestNode{"head", true, 1, 0, {0, 2, 0, 1}, {0, 0, 0, 1}}};
  m.morphs = {ModelTestMorph{{{256, 0, 0, 0}, {0, 512, 0, 2}}, -1, -1}, ModelTestMorph{{{0, 0, -256, 1}}, -1, -1}};
  // The weights of each list add up to 100, and the deltas above name vertices 0, 2 and 1 of the
  // four made below.
  m.blends = {ModelTestBlend{{{100, 0, 0}}, -1, -1}, ModelTestBlend{{{50, 0, 0}, {50, 0, 1}}, -1, -1}};
  m.materials = {ModelTestMaterial{}};
  m.meshes = {ModelTestMesh{{0, 1}, {0, 1, 2, 3}, -1, 0, -1, -1}};
  for (int i = 0; i < 4; ++i) {
    ModelTestVertex v;
    v.x = (float)i;
    v.normal = model_test_normal(1023, 0, -511);
    v.u = (int16_t)(i * 1000);
    v.palette = (float)(i % 2) * 4.0f;
    m.vertices.push_back(v);
  }
  return m;
}
