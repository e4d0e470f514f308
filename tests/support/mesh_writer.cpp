/*
 * Builds binary mesh blobs in memory for tests: vertex streams, materials, part lists and whole
 * part sets. Each builder reserves a fixed header, appends the variable blocks behind it and then
 * patches their offsets into the header. Places are kept as offsets from the blob's start, not
 * pointers, because the vector may move whenever it grows. Blocks start on 4-byte boundaries, and
 * 32-bit fields are written low byte first.
 */
#include "tests/support/mesh_writer.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

// Returns the padded size, which is where the next block starts: 5 bytes become 8.
uint32_t align4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
  return (uint32_t)b.size();
}

// A block is its count, eight zero bytes, then the data at +12. With no bytes the copy is skipped,
// as data may then be null.
uint32_t append_block(std::vector<uint8_t>& b, uint32_t count, const void* data, uint64_t bytes) {
  const uint32_t at = align4(b);
  b.resize(at + 12 + bytes);
  mesh_put32(b, at, count);
  if (bytes) memcpy(b.data() + at + 12, data, bytes);
  return at;
}

// Writes a list's header, offset array, entries and index blocks at the end of b.
uint32_t append_list(std::vector<uint8_t>& b, const std::vector<MeshPartEntrySpec>& entries, uint32_t flags) {
  const uint32_t at = align4(b);
  b.resize(at + 36);
  for (uint32_t i = 0; i < 8; ++i) b[at + i] = (uint8_t)(0xA0 + i);
  mesh_put32(b, at + 8, flags);
  mesh_put32(b, at + 28, (uint32_t)entries.size());
  const uint32_t table = align4(b);
  mesh_put32(b, at + 32, table);
  // The whole offset table is reserved before the first entry, so the entries land behind it and
  // each slot is patched once its entry has a place.
  b.resize(table + 4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Three indices make an entry of 8 + 4 + 6 = 18 bytes, so the next one needs two bytes of
    // padding to start aligned.
    const uint32_t e = align4(b);
    mesh_put32(b, table + 4 * i, e);
    b.resize(e + 8);
    put16(b, e, entries[i].material);
    put16(b, e + 2, entries[i].flags);
    const uint32_t block = e + 8;
    // This offset counts from the entry itself and is thus always 8, unlike the table's offsets,
    // which count from the start of b.
    mesh_put32(b, e + 4, block - e);
    put16(b, block, entries[i].vertex_base);
    put16(b, block + 2, (uint16_t)entries[i].indices.size());
    for (size_t k = 0; k < entries[i].indices.size(); ++k) put16(b, block + 4 + 2 * k, entries[i].indices[k]);
  }
  return at;
}

}  // namespace

// Grows the buffer when the field lies past its end, filling any gap with zeros. 0x11223344 is
// stored as 44 33 22 11.
void mesh_put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (uint32_t i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> 8 * i);
}

std::vector<uint8_t> mesh_full_stream_blob(const std::vector<int16_t>& positions, const std::vector<uint32_t>& normals,
                                           const std::vector<int16_t>& uvs, uint32_t attribute_ref) {
  std::vector<uint8_t> b(16);
  // Counts whole vertices only: 7 values give 2 vertices and 12 bytes, and the seventh is dropped.
  // The block then takes 24 bytes from offset 16, which puts the normals at 40.
  const uint32_t p = append_block(b, (uint32_t)(positions.size() / 3), positions.data(), positions.size() / 3 * 6);
  const uint32_t n = append_block(b, (uint32_t)normals.size(), normals.data(), normals.size() * 4);
  const uint32_t t = append_block(b, (uint32_t)(uvs.size() / 2), uvs.data(), uvs.size() / 2 * 4);
  mesh_put32(b, 0, p);
  mesh_put32(b, 4, n);
  mesh_put32(b, 8, t);
  mesh_put32(b, 12, attribute_ref);
  return b;
}

std::vector<uint8_t> mesh_normal_stream_blob(const std::vector<uint32_t>& normals) {
  std::vector<uint8_t> b;
  append_block(b, (uint32_t)normals.size(), normals.data(), normals.size() * 4);
  return b;
}

std::vector<uint8_t> mesh_material_blob(int16_t texture0, int16_t texture1, int32_t flags, bool has_payload,
                                        const std::vector<uint16_t>& values) {
  std::vector<uint8_t> b(20);
  put16(b, 0, (uint16_t)texture0);
  put16(b, 2, (uint16_t)texture1);
  for (uint32_t i = 0; i < 8; ++i) b[4 + i] = (uint8_t)(0x10 + i);
  mesh_put32(b, 12, (uint32_t)flags);
  // Without a payload the field is all ones, values is ignored and the blob ends at 20 bytes.
  mesh_put32(b, 16, has_payload ? 0 : 0xFFFFFFFFu);
  if (has_payload) {
    mesh_put32(b, 20, (uint32_t)values.size());
    // Each value fills the low half of its word under a fixed non-zero high half (3 becomes
    // 0xBEEF0003), so reading all 32 bits gives a different number.
    for (size_t i = 0; i < values.size(); ++i) mesh_put32(b, 24 + 4 * i, 0xBEEF0000u | values[i]);
  }
  return b;
}

std::vector<uint8_t> mesh_part_list_blob(const std::vector<MeshPartEntrySpec>& entries, uint32_t lead,
                                         uint32_t* offset, uint32_t list_flags) {
  // The list starts at lead rounded up to 4 (5 gives 8), so callers should use the returned
  // offset, not lead.
  std::vector<uint8_t> b(lead);
  const uint32_t at = append_list(b, entries, list_flags);
  if (offset) *offset = at;
  return b;
}

std::vector<uint8_t> mesh_part_set_blob(const MeshPartSetSpec& spec, MeshPartSetLayout* layout) {
  std::vector<uint8_t> b(60);
  mesh_put32(b, 0, spec.id);
  b[4] = spec.model_flags;
  b[5] = spec.lighting_flags;
  uint32_t scale = 0;
  memcpy(&scale, &spec.scale, 4);
  mesh_put32(b, 44, scale);
  mesh_put32(b, 8, (uint32_t)spec.parts.size());
  mesh_put32(b, 20, spec.mesh_key);
  const uint32_t parts = align4(b);
  // All 16-byte part records are reserved together, since lists, matrices and sub-records are
  // appended during the loop and would otherwise split the table. Two parts fill 60 to 92, so the
  // material references start at 92.
  b.resize(parts + 16 * spec.parts.size());
  mesh_put32(b, 12, parts);
  const uint32_t refs = align4(b);
  mesh_put32(b, refs, (uint32_t)spec.material_refs.size());
  for (size_t i = 0; i < spec.material_refs.size(); ++i) mesh_put32(b, refs + 4 + 4 * i, spec.material_refs[i]);
  mesh_put32(b, 16, refs);
  MeshPartSetLayout l;
  l.part_table = parts;
  l.refs = refs;
  for (size_t p = 0; p < spec.parts.size(); ++p) {
    const MeshPartSpec& ps = spec.parts[p];
    const uint32_t e = parts + 16 * (uint32_t)p;
    mesh_put32(b, e, (uint32_t)ps.parent);
    // All ones marks the default matrix, and no matrix data is written for it.
    uint32_t matrix = 0xFFFFFFFFu;
    if (!ps.default_matrix) {
      matrix = align4(b);
      b.resize(matrix + 64);
      memcpy(b.data() + matrix, ps.matrix, 64);
    }
    mesh_put32(b, e + 12, matrix);
    // Zero can stand for "no list" because the header occupies offset 0.
    const uint32_t list = ps.has_list ? append_list(b, ps.entries, ps.list_flags) : 0;
    mesh_put32(b, e + 4, list);
    uint32_t sub = 0, table = 0;
    if (ps.has_sub) {
      // Same shape as a part list's header: the count at +28 and the table's offset at +32.
      sub = align4(b);
      b.resize(sub + 36);
      mesh_put32(b, sub + 28, (uint32_t)ps.sub_records.size());
      table = align4(b);
      mesh_put32(b, sub + 32, table);
      b.resize(table + 4 * ps.sub_records.size());
      for (size_t r = 0; r < ps.sub_records.size(); ++r) {
        const uint32_t rec = align4(b);
        mesh_put32(b, table + 4 * r, rec);
        // Each item takes six words: shorter ones are padded with zeros and words after the sixth
        // are left out.
        const auto& items = ps.sub_records[r].items;
        mesh_put32(b, rec, (uint32_t)items.size());
        const uint32_t data = rec + 8;
        mesh_put32(b, rec + 4, data);
        b.resize(data + 24 * items.size());
        for (size_t k = 0; k < items.size(); ++k)
          for (size_t w = 0; w < 6; ++w) mesh_put32(b, data + 24 * k + 4 * w, w < items[k].size() ? items[k][w] : 0);
      }
    }
    mesh_put32(b, e + 8, sub);
    // Pushed for each part, with 0 where it has no list or sub block, so the layout vectors can be
    // indexed by part number.
    l.lists.push_back(list);
    l.subs.push_back(sub);
    l.sub_tables.push_back(table);
  }
  if (layout) *layout = l;
  return b;
}
