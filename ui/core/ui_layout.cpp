// Layout files: header, directory, blocks (stored or back-reference compressed), the
// animation table and the image list.
#include "ui/core/ui_layout.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "ui/core/ui_manager.h"

namespace {

// Reads layout files through little-endian helpers and checks offsets and counts, widened to 64
// bits, before following them. ui_layout_find locates one layout and splits its block into nodes
// and actions; the animation table and the image list are copied into arrays of their own. Stored
// blocks and the file attached to a manager are only pointed to, so the file's bytes must outlive
// those records and the manager's use of them. The guide functions work on a separate table with a
// data format of its own.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
float rdf(const uint8_t* p) {
  uint32_t u = rd32(p);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// Node list and action table of a plain block: N and S each leave 4 bytes.
int split_block(UiLayoutRecord* r, const uint8_t* block, uint64_t size) {
  if (size < 12) return UI_LAYOUT_MALFORMED;
  uint64_t n = rd32(block + 4);
  uint64_t s = rd32(block + 8);
  if (n + 4 > size || s + 4 > size) return UI_LAYOUT_MALFORMED;
  r->nodes = block + n;
  r->nodes_length = size - n;
  r->actions = block + s;
  r->actions_length = size - s;
  return UI_LAYOUT_FOUND;
}

}  // namespace

// The outputs are written only when the checks pass. The directory offset is handed on as read;
// ui_layout_find does its own check of it.
int ui_lui_header_check(const uint8_t* file, uint64_t length, uint32_t* animations, uint32_t* directory,
                        uint32_t* images) {
  if (!file || length < 20) return 0;
  uint32_t a = rd32(file + 8), d = rd32(file + 12), m = rd32(file + 16);
  if ((uint64_t)a >= length || (uint64_t)m + 4 > length) return 0;
  if (animations) *animations = a;
  if (directory) *directory = d;
  if (images) *images = m;
  return 1;
}

// Stored blocks have no owned buffer, and freeing null does nothing. The zeroing makes the record
// acceptable to ui_layout_find again.
void ui_layout_record_free(UiLayoutRecord* record) {
  if (!record) return;
  free(record->owned);
  memset(record, 0, sizeof *record);
}

int ui_layout_find(UiLayoutRecord* record, const uint8_t* file, uint64_t length, uint32_t layout_hash) {
  if (!record || !file) return UI_LAYOUT_MALFORMED;
  // A filled record is refused, since overwriting it would lose the owned buffer. Callers pass a
  // zeroed or freed one.
  if (record->owned || record->nodes || record->actions) return UI_LAYOUT_MALFORMED;
  if (length < 16) return UI_LAYOUT_MALFORMED;
  uint64_t d = rd32(file + 12);
  if (d + 4 > length) return UI_LAYOUT_MALFORMED;
  uint64_t count = rd32(file + d);
  if (d + 4 + count * 8 > length) return UI_LAYOUT_MALFORMED;
  uint64_t start = 0;
  bool found = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* row = file + d + 4 + i * 8;
    if (rd32(row) == layout_hash) {
      // Block offsets count from the directory, not from the file: a directory at 64 and a row
      // offset of 256 give 320.
      start = d + rd32(row + 4);
      found = true;
      break;
    }
  }
  if (!found) return UI_LAYOUT_ABSENT;
  if (start >= length) return UI_LAYOUT_MALFORMED;
  const uint8_t* block = file + start;
  uint64_t avail = length - start;
  uint64_t size = 0;
  int rc;
  // A block whose start does not read as a compressed header is taken as stored.
  if (lz_get_decoded_size(block, avail, &size) == LZ_OK) {
    if (size <= 11) return UI_LAYOUT_MALFORMED;
    // No command yields more than 1028 bytes, so a size the stream cannot reach is refused
    // before its buffer is allocated.
    if (size > avail * LZ_MAX_COPY) return UI_LAYOUT_MALFORMED;
    record->owned = (uint8_t*)malloc(size);
    if (!record->owned) return UI_LAYOUT_NO_MEMORY;
    uint64_t produced = 0;
    // A decode that stops short is refused as well, because the rest of the buffer would be
    // uninitialised.
    if (lz_decode(block, avail, record->owned, size, &produced) != LZ_OK || produced != size) {
      ui_layout_record_free(record);
      return UI_LAYOUT_MALFORMED;
    }
    rc = split_block(record, record->owned, size);
  } else {
    rc = split_block(record, block, avail);
  }
  if (rc != UI_LAYOUT_FOUND) ui_layout_record_free(record);
  return rc;
}

// Returns 1 with a null table when the count is 0. Otherwise the caller owns one block holding
// animations, tracks and keys, so a single free of the table releases all of it.
int ui_animation_table_parse(const uint8_t* data, uint64_t length, UiAnimation** table, uint64_t* count) {
  if (!table || !count) return 0;
  *table = nullptr;
  *count = 0;
  if (!data || length < 4) return 0;
  uint64_t n = rd32(data);
  // A record takes at least 16 bytes, so this bounds the count by the data before the loop starts.
  if (n * 16 > length - 4) return 0;
  // First pass: every record and track checked, the room for the one allocation counted.
  uint64_t tracks = 0, keys = 0, at = 4;
  for (uint64_t i = 0; i < n; ++i) {
    if (at + 16 > length) return 0;
    const uint8_t* r = data + at;
    uint64_t track_count = rd32(r + 4);
    uint64_t record_length = rd32(r + 12);
    if (record_length < 16 || at + record_length > length) return 0;
    uint64_t t = 16;
    for (uint64_t k = 0; k < track_count; ++k) {
      if (t + 12 > record_length) return 0;
      uint64_t track_length = rd16(r + t + 4);
      uint64_t key_count = rd16(r + t + 6);
      // A track without keys still carries one key's bytes and gets one slot. Three keys need 8 +
      // 4 * 3 = 20 bytes; a longer track is accepted and the surplus skipped.
      uint64_t room = key_count ? key_count : 1;
      if (track_length < 12 || t + track_length > record_length || 8 + 4 * room > track_length) return 0;
      keys += room;
      t += track_length;
    }
    tracks += track_count;
    at += record_length;
  }
  if (n == 0) return 1;
  uint64_t bytes = n * sizeof(UiAnimation) + tracks * sizeof(UiAnimationTrack) + keys * sizeof(UiAnimationKey);
  uint8_t* block = (uint8_t*)calloc(1, bytes);
  if (!block) return 0;
  UiAnimation* anims = (UiAnimation*)block;
  UiAnimationTrack* track_out = (UiAnimationTrack*)(block + n * sizeof(UiAnimation));
  UiAnimationKey* key_out = (UiAnimationKey*)((uint8_t*)track_out + tracks * sizeof(UiAnimationTrack));
  at = 4;
  // Repeats the walk of the first pass without checks, so both must step by the same lengths and
  // reserve the same room, or the writes leave the block.
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* r = data + at;
    UiAnimation* a = &anims[i];
    a->length = rd16(r + 2);
    a->track_count = rd32(r + 4);
    a->identifier = rd32(r + 8);
    a->tracks = a->track_count ? track_out : nullptr;
    uint64_t t = 16;
    for (uint32_t k = 0; k < a->track_count; ++k) {
      const uint8_t* tr = r + t;
      UiAnimationTrack* out = track_out++;
      out->property = rd16(tr + 2);
      out->key_count = rd16(tr + 6);
      // Set even when the key count is 0, so keys points to the one stored key.
      out->keys = key_out;
      uint32_t room = out->key_count ? out->key_count : 1;
      for (uint32_t j = 0; j < room; ++j) {
        key_out->frames = rd16(tr + 8 + 4 * j);
        key_out->value = (int16_t)rd16(tr + 10 + 4 * j);
        ++key_out;
      }
      t += rd16(tr + 4);
    }
    at += rd32(r + 12);
  }
  *table = anims;
  *count = n;
  return 1;
}

const UiAnimation* ui_animation_find(const UiManager* manager, uint32_t identifier) {
  if (!manager || !manager->animations) return nullptr;
  const UiAnimation* a = (const UiAnimation*)manager->animations;
  for (uint64_t i = 0; i < manager->animation_count; ++i)
    if (a[i].identifier == identifier) return &a[i];
  return nullptr;
}

// Attaches once: a manager that already has layout data is refused.
int ui_manager_attach_layouts(UiManager* manager, const uint8_t* file, uint64_t length) {
  if (!manager || !file || length < 12 || manager->layout_data) return 0;
  uint64_t a = rd32(file + 8);
  if (a + 4 > length) return 0;
  UiAnimation* table = nullptr;
  uint64_t count = 0;
  // Parsed before the old table is freed, so a failure leaves the manager unchanged.
  if (!ui_animation_table_parse(file + a, length - a, &table, &count)) return 0;
  free(manager->animations);
  manager->animations = table;
  manager->animation_count = count;
  manager->layout_data = file;
  manager->layout_size = length;
  return 1;
}

// Builds an array the caller owns from entries of 24 bytes. *records must be null on entry, and
// stays null with a count of 0 when the list is empty.
int ui_image_list_build(const uint8_t* file, uint64_t length, const int32_t* textures, uint32_t texture_count,
                        UiImageRecord** records, uint32_t* count) {
  if (!records || !count || *records || !file || length < 20) return 0;
  uint64_t m = rd32(file + 16);
  if (m + 4 > length) return 0;
  int32_t n = (int32_t)rd32(file + m);
  if (n < 0) return 0;
  if (m + 4 + (uint64_t)n * 24 > length) return 0;
  const uint8_t* e = file + m + 4;
  // Byte 5 of an entry indexes textures, so all of them are checked before anything is allocated.
  for (int32_t i = 0; i < n; ++i)
    if (e[i * 24 + 5] >= texture_count) return 0;
  if (n == 0) {
    *count = 0;
    return 1;
  }
  if (!textures) return 0;
  UiImageRecord* out = (UiImageRecord*)calloc((size_t)n, sizeof(UiImageRecord));
  if (!out) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = e + (uint64_t)i * 24;
    out[i].texture = textures[p[5]];
    out[i].one_a = 1.0f;
    out[i].one_b = 1.0f;
    out[i].left = rdf(p + 8);
    out[i].top = rdf(p + 12);
    out[i].right = rdf(p + 16);
    out[i].bottom = rdf(p + 20);
    out[i].name_hash = rd32(p);
  }
  *records = out;
  *count = (uint32_t)n;
  return 1;
}

const UiGuideEntry* ui_guide_find(const UiGuideTable* table, uint32_t layout, uint32_t element) {
  if (!table) return nullptr;
  for (uint32_t i = 0; i < table->count && i < 64; ++i)
    if (table->entries[i].layout == layout && table->entries[i].element == element) return &table->entries[i];
  return nullptr;
}

// Adds all entries or none: sizes, room and duplicates, both against the table and within the
// data, are checked before the first write. After an 8-byte header each entry takes 16 bytes, so a
// length of 40 holds two.
int ui_guides_add(UiGuideTable* table, const uint8_t* data, uint64_t length) {
  if (!table || !data || length < 24 || table->count > 64) return 0;
  if (memcmp(data, "ZRNG", 4) != 0 || rd32(data + 4) != 1) return 0;
  if ((length - 8) % 16 != 0) return 0;
  uint64_t n = (length - 8) / 16;
  if (n > 64 - (uint64_t)table->count) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = data + 8 + i * 16;
    uint32_t layout = rd32(e), element = rd32(e + 4);
    if (ui_guide_find(table, layout, element)) return 0;
    for (uint64_t j = 0; j < i; ++j)
      if (rd32(data + 8 + j * 16) == layout && rd32(data + 12 + j * 16) == element) return 0;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = data + 8 + i * 16;
    UiGuideEntry* out = &table->entries[table->count++];
    out->layout = rd32(e);
    out->element = rd32(e + 4);
    memcpy(out->offsets, e + 8, 8);
  }
  return 1;
}
