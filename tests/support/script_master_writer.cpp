/*
 * Serialises plain spec structs into the little-endian bytes of a script master blob. A caller
 * first builds payloads and track data with the block, list, curve and event writers, stores them
 * in the element specs, then hands the whole spec to the blob writer. That one turns elements into
 * bytes, joins them into groups with offset tables, and copies the groups behind the header. The
 * override fields change just the stored number; the bytes around it stay as the real contents
 * dictate.
 */
#include "tests/support/script_master_writer.h"

#include <string.h>

namespace {

// Appends the low width bytes of v, least significant first. Higher bits are dropped: 300 at width
// 1 is stored as 44.
void put(std::vector<uint8_t>* out, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}

// Overwrites bytes that must already exist; unlike put it does not grow the vector.
void put_at(std::vector<uint8_t>* out, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) (*out)[at + i] = (uint8_t)(v >> (8 * i));
}

// Copies the bit pattern, so 1.0f goes out as 00 00 80 3F on a little-endian IEEE layout.
void put_float(std::vector<uint8_t>* out, float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  put(out, b, 4);
}

void put_fade(std::vector<uint8_t>* out, size_t at, const MasterFadeBytes& f) {
  (*out)[at] = f.kind;
  (*out)[at + 1] = f.variant;
  // The cast to uint16_t keeps the two's complement bits, so -1 frames is stored as FF FF.
  put_at(out, at + 2, (uint16_t)f.in_frames, 2);
  put_at(out, at + 4, (uint16_t)f.hold_frames, 2);
  put_at(out, at + 6, (uint16_t)f.out_frames, 2);
}

std::vector<uint8_t> element_bytes(const MasterElementBytes& e) {
  std::vector<uint8_t> out;
  // The stored size covers the 8 fixed bytes and the payload but not the tracks: a 32-byte payload
  // gives 40, however many tracks follow.
  uint32_t size = e.size_field >= 0 ? (uint32_t)e.size_field : 8 + (uint32_t)e.payload.size();
  put(&out, size, 2);
  put(&out, (uint32_t)e.tracks.size(), 1);
  put(&out, e.kind, 1);
  put(&out, e.length, 4);
  out.insert(out.end(), e.payload.begin(), e.payload.end());
  for (const MasterTrackBytes& t : e.tracks) {
    put(&out, t.type, 2);
    put(&out, (uint32_t)t.data.size(), 2);
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

std::vector<uint8_t> group_bytes(const MasterGroupBytes& g) {
  std::vector<std::vector<uint8_t>> elements;
  for (const MasterElementBytes& e : g.elements) elements.push_back(element_bytes(e));
  // The offset table has at least one slot, so an empty group is still 12 bytes: length 12, count
  // 0 and one zero offset.
  size_t table = 8 + 4 * (elements.empty() ? 1 : elements.size());
  std::vector<uint8_t> out(table, 0);
  uint32_t count = g.count_field >= 0 ? (uint32_t)g.count_field : (uint32_t)elements.size();
  put_at(&out, 4, count, 4);
  for (size_t i = 0; i < elements.size(); ++i) {
    // The size before the append is the element's offset from the group start. With two elements
    // the table ends at 16; if the first takes 40 bytes, the offsets are 16 and 56.
    put_at(&out, 8 + 4 * i, (uint32_t)out.size(), 4);
    out.insert(out.end(), elements[i].begin(), elements[i].end());
  }
  // The total length goes in last because it is known only after the final element is appended.
  put_at(&out, 0, (uint32_t)out.size(), 4);
  return out;
}

}  // namespace

std::vector<uint8_t> script_master_blob(const MasterBlobBytes& spec) {
  std::vector<std::vector<uint8_t>> groups;
  size_t total = 44 + spec.extra.size();
  for (const MasterGroupBytes& g : spec.groups) {
    groups.push_back(group_bytes(g));
    total += groups.back().size();
  }
  // The whole blob at its final size, each piece copied to its place: growing a 44-byte
  // header by inserts makes GCC's -O3 bounds analysis see a copy past the old buffer.
  std::vector<uint8_t> out(total, 0);
  // The group count has a single byte, so 256 groups would be stored as 0.
  out[1] = (uint8_t)(spec.group_count_field >= 0 ? spec.group_count_field : (int32_t)spec.groups.size());
  uint32_t h = spec.header_size_field >= 0 ? (uint32_t)spec.header_size_field : 44 + (uint32_t)spec.extra.size();
  put_at(&out, 2, h, 2);
  put_at(&out, 4, spec.word_a, 4);
  put_at(&out, 8, spec.word_b, 4);
  out[12] = spec.transparent;
  put_fade(&out, 20, spec.entry_fade);
  put_fade(&out, 28, spec.exit_fade);
  put_at(&out, 36, spec.master_index, 4);
  // The groups follow the real extra bytes, even when header_size_field stores another length.
  size_t at = 44;
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!spec.extra.empty()) memcpy(out.data() + at, spec.extra.data(), spec.extra.size());
  at += spec.extra.size();
  for (const std::vector<uint8_t>& bytes : groups) {
    if (!bytes.empty()) memcpy(out.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  return out;
}

std::vector<uint8_t> script_master_kind5_block(uint8_t mask_word, uint8_t byte1, uint16_t condition_bits,
                                               uint32_t word, const uint32_t (&words)[6]) {
  std::vector<uint8_t> out;
  put(&out, mask_word, 1);
  put(&out, byte1, 1);
  put(&out, condition_bits, 2);
  put(&out, word, 4);
  for (uint32_t w : words) put(&out, w, 4);
  return out;
}

std::vector<uint8_t> script_timed_list_bytes(uint16_t capacity, const std::vector<TimedEntryBytes>& entries) {
  std::vector<uint8_t> out;
  put(&out, (uint32_t)entries.size(), 2);
  put(&out, capacity, 2);
  for (const TimedEntryBytes& e : entries) {
    uint32_t size = e.size_field >= 0 ? (uint32_t)e.size_field : 8 + (uint32_t)e.payload.size();
    put(&out, size, 2);
    put(&out, e.frame, 2);
    put(&out, (uint32_t)e.value, 4);
    out.insert(out.end(), e.payload.begin(), e.payload.end());
  }
  return out;
}

std::vector<uint8_t> script_curve_track_bytes(const std::vector<CurveEntryBytes>& entries) {
  std::vector<uint8_t> out;
  put(&out, (uint32_t)entries.size(), 4);
  for (const CurveEntryBytes& e : entries) {
    // Fixed entry size: 2 for the size, 2 for the key and four floats of 4 make 20.
    put(&out, 20, 2);
    put(&out, (uint16_t)e.key, 2);
    put_float(&out, e.a);
    put_float(&out, e.b);
    put_float(&out, e.c);
    put_float(&out, e.d);
  }
  return out;
}

std::vector<uint8_t> script_event_track_bytes(uint32_t kind, uint16_t slots, const std::vector<EventEntryBytes>& entries) {
  std::vector<uint8_t> out;
  put(&out, (uint32_t)entries.size(), 2);
  put(&out, slots, 2);
  for (const EventEntryBytes& e : entries) {
    // The fixed fields take 16 bytes; kind 1 adds amount and rate, which makes 24. They sit before
    // duration, moving it from offset 12 to 20.
    put(&out, (kind == 1 ? 24 : 16) + (uint32_t)e.payload.size(), 2);
    put(&out, e.slot, 2);
    put(&out, e.start, 2);
    put(&out, e.end, 2);
    put(&out, (uint32_t)e.value, 4);
    if (kind == 1) {
      put(&out, (uint32_t)e.amount, 4);
      put_float(&out, e.rate);
    }
    put(&out, e.duration, 4);
    out.insert(out.end(), e.payload.begin(), e.payload.end());
  }
  return out;
}
