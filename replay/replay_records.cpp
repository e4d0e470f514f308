/*
 * Walks a replay's record area in one forward pass: scripts, worlds, streams, then two input
 * lists. One Walk carries the read position and the scratch tables from pass to pass. Streams name
 * scripts and worlds by index and mark them used, so the resource passes must come first and the
 * check for unused ones last. A record is checked before the visitor gets it, and the first
 * non-zero code, the visitor's included, ends the walk. Since a later record can still fail, what
 * a visitor collected counts only once the walk returns 0.
 */
#include "replay/replay_records.h"

#include <stdlib.h>
#include <string.h>

#include "replay/replay_file.h"

namespace {

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Walk {
  ReplayAreaReader reader;
  ReplayFileHeader header;
  const ReplayRecordVisitor* visitor;
  int with_track;
  uint32_t* script_roots;
  uint8_t* script_used;
  uint8_t* world_used;
  uint8_t* stream_bytes;
};

// Unsigned, so it relies on pos never passing limit; the code here compares lengths with it before
// moving pos.
uint64_t left(const Walk& w) { return w.reader.limit - w.reader.pos; }

int take_words(Walk* w, uint32_t* out, uint32_t count) {
  if (left(*w) < uint64_t(count) * 4) return 42;
  for (uint32_t i = 0; i < count; ++i) out[i] = get32(w->reader.area + w->reader.pos + 4 * i);
  w->reader.pos += uint64_t(count) * 4;
  return 0;
}

// A resource's chunk of `length` plain bytes, checked before memory is taken for it: the
// stored length must fit, and a compressed chunk cannot give more than 257 bytes per byte.
int take_resource(Walk* w, uint64_t length, uint8_t** out) {
  *out = nullptr;
  if (length < REPLAY_RESOURCE_MIN_LENGTH || length > REPLAY_FILE_PLAIN_BUDGET - w->reader.plain_total) return 42;
  if (left(*w) < REPLAY_CHUNK_HEAD) return 42;
  // The chunk head is only peeked at: pos stays put, because replay_chunk_read starts from the
  // same head.
  const uint8_t* c = w->reader.area + w->reader.pos;
  const uint64_t s = get32(c);
  const uint32_t method = get32(c + 8);
  if (s > left(*w) - REPLAY_CHUNK_HEAD) return 42;
  // Stored bytes must match the length exactly. For a compressed chunk, 10 bytes allow a length up
  // to 2570, and 2571 is refused.
  if (method == REPLAY_CHUNK_STORED ? s != length : method != REPLAY_CHUNK_COMPRESSED || s * REPLAY_CHUNK_EXPANSION < length)
    return 42;
  uint8_t* body = static_cast<uint8_t*>(malloc(size_t(length)));
  if (body == nullptr) return 12;
  int rc = replay_chunk_read(&w->reader, body, length);
  if (rc != 0) {
    free(body);
    return rc;
  }
  *out = body;
  // The caller now owns the body and must free it; on failure out stays null.
  return 0;
}

int walk_scripts(Walk* w) {
  const ReplayFileHeader& h = w->header;
  // From version 2 on, word 4 names the root and word 5 the length. Before that, word 4 is the
  // length and each script is its own root.
  const uint32_t words = h.version >= 2 ? 6 : 5;
  for (uint32_t i = 0; i < h.script_count; ++i) {
    uint32_t f[6] = {};
    int rc = take_words(w, f, words);
    if (rc != 0) return rc;
    uint32_t root = h.version >= 2 ? f[4] : i;
    uint32_t length = h.version >= 2 ? f[5] : f[4];
    // A root may only point back or at the script itself, so its entry in script_roots is already
    // filled when it is read below.
    if (root > i || f[1] >= REPLAY_SCRIPT_MODULE_LIMIT || f[3] > 1) return 42;
    // All references of one root share the first index.
    root = root == i ? i : w->script_roots[root];
    // Earlier entries are already resolved, so one lookup is enough: if script 2 has root 0 and
    // script 5 names 2, script 5 also gets 0.
    w->script_roots[i] = root;
    uint8_t* body = nullptr;
    rc = take_resource(w, length, &body);
    if (rc != 0) return rc;
    if (w->visitor && w->visitor->script) rc = w->visitor->script(w->visitor->user, i, f, root, body, length);
    // The body is only lent to the visitor, which must copy what it wants to keep.
    free(body);
    if (rc != 0) return rc;
  }
  return 0;
}

int walk_worlds(Walk* w) {
  if (w->header.version < 3) return 0;
  for (uint32_t i = 0; i < w->header.world_count; ++i) {
    uint32_t f[2] = {};
    int rc = take_words(w, f, 2);
    if (rc != 0) return rc;
    uint8_t* body = nullptr;
    rc = take_resource(w, f[1], &body);
    if (rc != 0) return rc;
    if (w->visitor && w->visitor->world) rc = w->visitor->world(w->visitor->user, i, f[0], body, f[1]);
    free(body);
    if (rc != 0) return rc;
  }
  return 0;
}

// A reference list: its count fits the bytes left and the resources, every index is in
// range and new to the stream (a repeated one would not come back as the next id).
int take_refs(Walk* w, uint32_t resources, uint8_t* used, uint32_t* count, const uint8_t** refs) {
  int rc = take_words(w, count, 1);
  if (rc != 0) return rc;
  // Bounding the count by the resources also bounds the pairwise search below.
  if (*count > resources || uint64_t(*count) * 4 > left(*w)) return 42;
  *refs = w->reader.area + w->reader.pos;
  for (uint32_t k = 0; k < *count; ++k) {
    uint32_t index = get32(*refs + 4 * k);
    if (index >= resources) return 42;
    // The used table is shared by all streams and cannot show a repeat within one, hence this
    // search: 3, 5, 3 fails at the third entry.
    for (uint32_t j = 0; j < k; ++j) {
      if (get32(*refs + 4 * j) == index) return 42;
    }
    used[index] = 1;
  }
  w->reader.pos += uint64_t(*count) * 4;
  return 0;
}

int walk_streams(Walk* w) {
  // The lowest value lets any first tick pass. Equal ticks are accepted: 10, 10, 12 passes, 10, 9
  // does not.
  int32_t previous_tick = INT32_MIN;
  for (uint32_t i = 0; i < w->header.stream_count; ++i) {
    uint32_t f[9] = {};
    int rc = take_words(w, f, 9);
    if (rc != 0) return rc;
    ReplayStreamRecord r = {};
    r.tag = f[0];
    r.used = f[1];
    r.tick = int32_t(f[2]);
    r.aux = f[3];
    r.keyframe = f[4];
    memcpy(r.marks, f + 5, sizeof r.marks);
    const bool tag_ok = w->with_track ? r.tag == REPLAY_TAG_STATE
                                      : r.tag == REPLAY_TAG_CAPTURE || r.tag == REPLAY_TAG_CAPTURE_LEGACY;
    // The same limits size stream_bytes in replay_records_walk, so a checked length always fits
    // that buffer, which every stream overwrites.
    const uint32_t limit = w->with_track ? uint32_t(REPLAY_STATE_LIMIT) : uint32_t(REPLAY_CAPTURE_LIMIT);
    if (!tag_ok || r.used == 0 || r.used > limit || r.tick < previous_tick) return 42;
    previous_tick = r.tick;
    rc = take_refs(w, w->header.script_count, w->script_used, &r.script_ref_count, &r.script_refs);
    if (rc == 0 && w->header.version >= 3)
      rc = take_refs(w, w->header.world_count, w->world_used, &r.world_ref_count, &r.world_refs);
    if (rc == 0) rc = replay_chunk_read(&w->reader, w->stream_bytes, r.used);
    if (rc != 0) return rc;
    if (w->visitor && w->visitor->stream) {
      rc = w->visitor->stream(w->visitor->user, i, &r, w->stream_bytes);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int walk_inputs(Walk* w) {
  for (uint32_t list = 0; list < 2; ++list) {
    uint32_t f[2] = {};
    int rc = take_words(w, f, 2);
    if (rc != 0) return rc;
    const uint32_t count = f[1];
    // Both lists are present even when empty. With one human, list 0 may hold entries and list 1
    // must not.
    const bool must_be_empty = w->with_track || w->header.human_count < list + 1;
    if (f[0] != list || count > REPLAY_INPUT_LIMIT || (must_be_empty && count != 0)) return 42;
    uint8_t entries[REPLAY_INPUT_LIMIT * REPLAY_INPUT_ENTRY];
    rc = replay_chunk_read(&w->reader, entries, uint64_t(count) * REPLAY_INPUT_ENTRY);
    if (rc != 0) return rc;
    for (uint32_t k = 0; k < count; ++k) {
      // Only the low 12 bits count: 0x5000 is refused, 0x5001 passes.
      if ((get32(entries + k * REPLAY_INPUT_ENTRY) & 0xFFF) == 0) return 42;  // a repeat count of 0
    }
    if (w->visitor && w->visitor->input) {
      rc = w->visitor->input(w->visitor->user, list, entries, count);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int walk(Walk* w) {
  int rc = walk_scripts(w);
  if (rc == 0) rc = walk_worlds(w);
  if (rc == 0) rc = walk_streams(w);
  if (rc == 0) rc = walk_inputs(w);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < w->header.script_count; ++i) {
    if (!w->script_used[i]) return 42;
  }
  for (uint32_t i = 0; w->header.version >= 3 && i < w->header.world_count; ++i) {
    if (!w->world_used[i]) return 42;
  }
  // Bytes left over after the last list make the whole area invalid.
  if (w->reader.pos != w->reader.limit || w->header.recording_full > 1) return 42;
  return 0;
}

}  // namespace

int replay_records_walk(const uint8_t* header, int with_track, const ReplayRecordVisitor* visitor) {
  if (header == nullptr) return 22;
  Walk w = {};
  // The getter takes the file's start, so the pointer is moved back by the header's offset.
  replay_file_header_get(header - REPLAY_FILE_HEADER_OFFSET, &w.header);
  const ReplayFileHeader& h = w.header;
  if (h.area_length < REPLAY_FILE_HEADER_SIZE || h.area_length > REPLAY_FILE_MAX_AREA ||
      h.stream_count > REPLAY_FILE_MAX_STREAMS) {
    return 42;
  }
  // Positions count from the header, so area_length includes it and the caller must provide that
  // many readable bytes.
  w.reader = {header, h.area_length, REPLAY_FILE_HEADER_SIZE, 0};
  w.visitor = visitor;
  w.with_track = with_track;
  // A script record takes at least 33 bytes and a world record 21 (words, chunk head and one
  // stored byte): counts that cannot fit in the area are refused before their tables are
  // allocated.
  const uint64_t room = h.area_length - REPLAY_FILE_HEADER_SIZE;
  const uint32_t worlds = h.version >= 3 ? h.world_count : 0;
  // With 330 bytes of room, 10 scripts pass and 11 fail. The 64-bit products cannot wrap.
  if (uint64_t(h.script_count) * 33 > room || uint64_t(worlds) * 21 > room) return 42;
  // At least one element is requested, since calloc may return null for zero and that would read
  // as out of memory.
  w.script_roots = static_cast<uint32_t*>(calloc(h.script_count ? h.script_count : 1, sizeof(uint32_t)));
  w.script_used = static_cast<uint8_t*>(calloc(h.script_count ? h.script_count : 1, 1));
  w.world_used = static_cast<uint8_t*>(calloc(worlds ? worlds : 1, 1));
  w.stream_bytes = static_cast<uint8_t*>(malloc(with_track ? REPLAY_STATE_LIMIT : REPLAY_CAPTURE_LIMIT));
  // This result stands if an allocation failed; free accepts null, so both outcomes share the
  // cleanup.
  int rc = 12;
  if (w.script_roots && w.script_used && w.world_used && w.stream_bytes) rc = walk(&w);
  free(w.script_roots);
  free(w.script_used);
  free(w.world_used);
  free(w.stream_bytes);
  return rc;
}
