/*
 * Builds binary test payloads by storing values at fixed byte offsets in a zero-filled buffer.
 * Words and floats go through PayloadWriter::u32, which extends the buffer when a write passes its
 * end, so a builder appends by writing at the current size. Builders with variable parts reserve
 * the head first, append the data behind it and store each block's offset in the space already
 * reserved. An offset therefore has to be read before the write that grows the buffer.
 */
#include "tests/support/world_payload_builder.h"

#include <string.h>

// Grows with zeros up to at + 4 and never shrinks: a write at 20 into 20 bytes leaves 24. memcpy
// allows an unaligned `at` and keeps the host's byte order, so the output is little-endian on a
// little-endian host.
void PayloadWriter::u32(size_t at, uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  memcpy(bytes.data() + at, &v, 4);
}

// Copies the bit pattern instead of converting the value, so 1.0f is stored as 0x3F800000.
void PayloadWriter::f32(size_t at, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  u32(at, u);
}

std::vector<uint8_t> marker_payload(uint32_t type, uint32_t flags, float radius, const float lo[3], const float hi[3]) {
  PayloadWriter w(102);
  w.u32(8, 0x77u);
  w.u32(12, type);
  w.u32(16, flags);
  w.f32(28, radius);
  w.f32s(68, lo, 3);
  w.f32s(80, hi, 3);
  // 102 is not a multiple of 4; a u32 at 100 would grow the payload to 104, so the last two bytes
  // are set singly.
  w.bytes[100] = 0xA1;
  w.bytes[101] = 0xA2;
  return w.bytes;
}

std::vector<uint8_t> zone_payload(uint32_t flags, const float centre[3]) {
  PayloadWriter w(80);
  w.u32(12, flags);
  w.f32s(28, centre, 3);
  return w.bytes;
}

std::vector<uint8_t> parameter_payload(const std::vector<float>& levels, const std::vector<uint32_t>& pair_kinds,
                                       float value) {
  PayloadWriter w(20);
  w.i32(0, (int32_t)levels.size());
  w.u32(4, 20);
  w.u32(8, (uint32_t)pair_kinds.size());
  // Pairs start behind the 20-byte level records: 2 levels put them at 60, and 3 pairs of 8 bytes
  // then end the payload at 84.
  w.u32(12, (uint32_t)(20 + 20 * levels.size()));
  w.f32(16, value);
  for (size_t i = 0; i < levels.size(); ++i) {
    w.u32(20 + 20 * i, (uint32_t)(0x100 + i));
    // The level fills the record's last four bytes, so this write also extends the buffer to the
    // record's end.
    w.f32(20 + 20 * i + 16, levels[i]);
  }
  for (size_t i = 0; i < pair_kinds.size(); ++i) {
    size_t at = 20 + 20 * levels.size() + 8 * i;
    w.u32(at, pair_kinds[i]);
    w.u32(at + 4, 0xBEEF);
  }
  if (w.bytes.size() < 20) w.bytes.resize(20, 0);
  return w.bytes;
}

std::vector<uint8_t> emitter_payload(const std::vector<EmitterSpec>& emitters,
                                     const std::vector<std::vector<EmitterShapeSpec>>& sets) {
  // Record sizes for shape types 0 to 3; higher types get 24 bytes like type 3. Each size must
  // match where the last write of its switch case ends, because `at` advances by it.
  static const uint32_t kBytes[4] = {28, 48, 48, 24};
  PayloadWriter w(16 + 24 * emitters.size());
  w.i32(12, (int32_t)emitters.size());
  std::vector<uint32_t> offsets;
  size_t at = w.bytes.size();
  for (const auto& set : sets) {
    // Set offsets count from the start of the payload and are collected here for the entries,
    // which are filled in last. With 2 emitters the first set is at 64; if it holds one type 1
    // shape, the next is at 64 + 16 + 48 = 128.
    offsets.push_back((uint32_t)at);
    w.u32(at, 2);
    w.i32(at + 4, (int32_t)set.size());
    w.u32(at + 8, 0xAAAA);
    w.u32(at + 12, 0xBBBB);
    at += 16;
    for (const EmitterShapeSpec& s : set) {
      uint32_t bytes = s.type < 4 ? kBytes[s.type] : 24;
      w.u32(at, s.type);
      w.u32(at + 4, s.trigger);
      w.f32s(at + 8, s.offset, 3);
      switch (s.type) {
        case 0: w.f32(at + 20, s.radius); w.f32(at + 24, s.mode); break;
        case 1: w.f32s(at + 20, s.radii, 3); w.f32s(at + 32, s.axis, 3); w.f32(at + 44, s.mode); break;
        case 2:
          w.f32(at + 20, s.radius);
          w.f32s(at + 24, s.axis, 3);
          w.f32(at + 36, s.mode);
          w.f32(at + 40, s.cone_cos);
          w.f32(at + 44, s.cone_mode);
          break;
        default: w.f32(at + 20, s.radius); break;
      }
      at += bytes;
    }
  }
  for (size_t i = 0; i < emitters.size(); ++i) {
    size_t e = 16 + 24 * i;
    w.u32(e, (uint32_t)(0x10 + i));
    w.u32(e + 8, 0x99);
    w.u32(e + 12, emitters[i].slot_word);
    // A set index past the end of `sets` is accepted and stored as 0xFFFFFF00 instead of a real
    // offset.
    w.u32(e + 16, emitters[i].set < offsets.size() ? offsets[emitters[i].set] : 0xFFFFFF00u);
  }
  if (w.bytes.size() < at) w.bytes.resize(at, 0);
  return w.bytes;
}

namespace {

// Header, region 1 at 16, then region 2 (8 bytes) and region 3 (tail bytes).
std::vector<uint8_t> block_with(int16_t type, const std::vector<uint8_t>& region1, uint16_t count, size_t tail) {
  PayloadWriter w(16);
  // The cast to uint16_t keeps a negative type from sign-extending into the count half. Type 3
  // with count 2 gives 0x00020003.
  uint32_t head = (uint16_t)type | (uint32_t)count << 16;
  w.u32(0, head);
  w.u32(4, 16);
  w.bytes.insert(w.bytes.end(), region1.begin(), region1.end());
  uint32_t r2 = (uint32_t)w.bytes.size();
  w.u32(8, r2);
  w.bytes.resize(r2 + 8, 0);
  w.u32(12, (uint32_t)w.bytes.size());
  w.bytes.resize(w.bytes.size() + tail, 0);
  return w.bytes;
}

}  // namespace

std::vector<uint8_t> data_block_raw(int16_t type, uint16_t count, const std::vector<uint8_t>& region2,
                                    bool with_region2) {
  PayloadWriter w(16);
  w.u32(0, (uint16_t)type | (uint32_t)count << 16);
  // 0xFFFFFFFF stands in for the offset of a region that is not there. With with_region2 set,
  // region 2 gets offset 16 even when it is empty.
  w.u32(4, 0xFFFFFFFFu);
  w.u32(8, with_region2 ? 16u : 0xFFFFFFFFu);
  w.u32(12, 0xFFFFFFFFu);
  if (with_region2) w.bytes.insert(w.bytes.end(), region2.begin(), region2.end());
  return w.bytes;
}

std::vector<uint8_t> data_block_meshes(const std::vector<uint16_t>& triangle_counts) {
  std::vector<uint8_t> r1;
  for (uint16_t m : triangle_counts) {
    // Up to 10 triangles get no groups; above that there is one per started ten, so 11 gives 2.
    uint32_t groups = m <= 10 ? 0 : (m + 9) / 10;
    // Triangle m - 1 reaches index m + 1, hence m + 2 vertices, capped at 256 because indexes are
    // single bytes that wrap.
    uint32_t vertices = m ? (uint32_t)(m + 2 > 256 ? 256 : m + 2) : 0;
    PayloadWriter e(20);
    e.u32(0, m);
    // Offsets are relative to this entry, not to the block. For m = 12: indexes at 20, groups at
    // 56, vertices at 104, triangle records at 328, end at 520. For m = 0 all four offsets are 20.
    uint32_t idx = 20, grp = idx + 3 * m, vtx = grp + 24 * groups, tri = vtx + 16 * vertices;
    e.u32(4, idx);
    e.u32(8, grp);
    e.u32(12, vtx);
    e.u32(16, tri);
    e.bytes.resize(tri + 16 * m, 0);
    for (uint32_t t = 0; t < m; ++t)
      for (uint32_t k = 0; k < 3; ++k) e.bytes[idx + 3 * t + k] = (uint8_t)((t + k) % 256);
    for (uint32_t t = 0; t < m; ++t) e.u32(tri + 16 * t, 0x7000 + t);
    r1.insert(r1.end(), e.bytes.begin(), e.bytes.end());
  }
  return block_with(1, r1, (uint16_t)triangle_counts.size(), 4 * triangle_counts.size());
}

std::vector<uint8_t> data_block_volumes(const std::vector<std::vector<uint8_t>>& stored) {
  std::vector<uint8_t> r1;
  // The forms are joined without padding and their lengths are not recorded; only the count
  // reaches the header.
  for (const auto& s : stored) r1.insert(r1.end(), s.begin(), s.end());
  return block_with(3, r1, (uint16_t)stored.size(), 320 * stored.size());
}

std::vector<uint8_t> script_module_blob(const ModuleSpec& s) {
  PayloadWriter w(92);
  w.bytes[0] = 0;
  w.bytes[1] = 16;
  w.u32(12, s.stamp);
  // Captures w by reference, so each call gives the current end of the blob; passing it as a write
  // position appends.
  auto here = [&] { return (uint32_t)w.bytes.size(); };
  w.i32(16, 0);
  w.u32(20, 92);
  w.i32(24, (int32_t)s.handler_rows.size());
  w.u32(28, here());
  // Rows are made exactly six ids long: {4, 9} becomes 4, 9, -1, -1, -1, -1, and ids past the
  // sixth are dropped.
  for (const auto& row : s.handler_rows)
    for (int k = 0; k < 6; ++k) w.i32(here(), k < (int)row.size() ? row[k] : -1);
  w.i32(32, (int32_t)s.table_b);
  w.u32(36, here());
  w.bytes.resize(here() + 84 * s.table_b, 0);
  w.i32(40, (int32_t)s.table_c);
  w.u32(44, here());
  w.bytes.resize(here() + 64 * s.table_c, 0);
  w.i32(48, 0);
  w.u32(52, 92);
  w.i32(56, (int32_t)s.table_e);
  w.u32(60, here());
  w.bytes.resize(here() + 4 * s.table_e, 0);
  w.i32(68, (int32_t)s.objects.size());
  w.u32(72, here());
  // Two bytes each, low byte first. An odd count leaves the size off a 4-byte boundary, so the
  // padding after this loop realigns the tables that follow: 3 objects take 6 bytes plus 2.
  for (uint16_t o : s.objects) {
    w.bytes.push_back((uint8_t)o);
    w.bytes.push_back((uint8_t)(o >> 8));
  }
  while (w.bytes.size() % 4) w.bytes.push_back(0);
  w.i32(84, (int32_t)s.tags.size());
  w.u32(88, here());
  for (uint32_t t : s.tags) w.u32(here(), t);
  // The item offset table is reserved in full before any item is appended, so filling a slot later
  // does not move the end.
  uint32_t table = here();
  w.i32(76, (int32_t)s.items.size());
  w.u32(80, table);
  w.bytes.resize(table + 4 * s.items.size(), 0);
  uint32_t base = here();
  w.u32(64, base);
  for (size_t i = 0; i < s.items.size(); ++i) {
    const ModuleItemSpec& it = s.items[i];
    uint32_t at = here();
    // Relative to the first item, so slot 0 holds 0. A first item with 2 points takes 16 + 24 = 40
    // bytes, which makes slot 1 hold 40.
    w.u32(table + 4 * (uint32_t)i, at - base);
    w.i32(at, it.kind);
    w.u32(at + 4, it.value);
    w.u32(at + 8, it.binding);
    w.u32(at + 12, it.block_word);
    for (uint32_t p = 0; p < 3 * it.points; ++p) w.u32(at + 16 + 4 * p, 0x5000 + p);
    if (w.bytes.size() < at + 16) w.bytes.resize(at + 16, 0);
  }
  return w.bytes;
}

std::vector<uint8_t> definition_payload(const std::vector<DefinitionEntrySpec>& entries) {
  PayloadWriter w(16 + 16 * entries.size());
  w.i32(8, (int32_t)entries.size());
  w.u32(12, 16);
  for (size_t i = 0; i < entries.size(); ++i) {
    const DefinitionEntrySpec& e = entries[i];
    size_t at = 16 + 16 * i;
    w.u32(at, e.id);
    w.u32(at + 8, e.must_be_zero);
    // Stays in place for an entry without its own parameters; otherwise the block's offset
    // replaces it below.
    w.u32(at + 12, 0xFFFFFFFFu);
    if (e.own_parameters) {
      // Taken before the writes that move the end. A single entry with parameters and a detail
      // record has them at 32 and 96.
      uint32_t p = (uint32_t)w.bytes.size();
      for (int k = 0; k < 16; ++k) w.f32(p + 4 * (size_t)k, (float)(100 + k));
      w.u32(at + 12, p);
    }
    if (e.detail) {
      uint32_t d = (uint32_t)w.bytes.size();
      w.u32(d, 0xD0 + (uint32_t)i);
      w.i32(d + 32, (int32_t)e.items);
      w.u32(d + 36, 40);
      for (uint32_t k = 0; k < 7 * e.items; ++k) w.u32(d + 40 + 4 * k, 0xE000 + k);
      if (w.bytes.size() < d + 40) w.bytes.resize(d + 40, 0);
      w.u32(at + 4, d);
    }
  }
  return w.bytes;
}

std::vector<uint8_t> volume_payload(uint8_t row, uint32_t index, const float lo[3], const float hi[3]) {
  PayloadWriter w(144);
  for (int k = 0; k < 16; ++k) w.f32(16 + 4 * (size_t)k, k % 5 == 0 ? 1.0f : 0.0f);
  // Replaces element 12 of the identity matrix just written, so it has to come after the loop.
  w.f32(16 + 48, 7.0f);
  w.bytes[100] = row;
  // Low byte first, with bits 24 and up dropped: 0x012345 is stored as 45 23 01. Read as one
  // little-endian word, bytes 100 to 103 are row | index << 8.
  w.bytes[101] = (uint8_t)(index & 0xFF);
  w.bytes[102] = (uint8_t)(index >> 8);
  w.bytes[103] = (uint8_t)(index >> 16);
  w.f32s(104, lo, 3);
  w.f32s(116, hi, 3);
  w.u32(128, 0x1280);
  return w.bytes;
}

std::vector<uint8_t> chain_payload(const std::vector<ChainItemSpec>& items, uint32_t tag_a, uint32_t tag_b) {
  PayloadWriter w(48 + 144 * items.size());
  w.u32(28, tag_a);
  w.i32(32, (int32_t)items.size());
  w.u32(40, tag_b);
  for (size_t i = 0; i < items.size(); ++i) {
    size_t at = 48 + 144 * i;
    w.u32(at + 12, (uint32_t)(0xC00 + i));
    // Link words are copied unchecked, so a test can build broken or circular chains.
    w.i32(at + 96, items[i].previous);
    w.i32(at + 100, items[i].next);
    w.f32s(at + 108, items[i].lo, 3);
    w.f32s(at + 120, items[i].hi, 3);
    w.u32(at + 132, 0x132);
  }
  return w.bytes;
}
