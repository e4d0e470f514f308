/*
 * Copies pieces of a format-1 snapshot stream into a format-2 stream through small stack buffers,
 * blanking the bytes that carry no defined content. Each public function first runs check() on the
 * stream pair, and the local helpers rely on that. A record is read whole and validated before it
 * is written, so a refused one never reaches the target, though earlier ones stay there. The
 * animation copy walks layers, clips and sub-items in stream order.
 */
#include "replay/legacy_players.h"

#include <string.h>

#include "host/common/status.h"

namespace {

int check(const SnapshotStream* legacy, const SnapshotStream* target) {
  if (legacy == nullptr || target == nullptr || legacy == target || legacy->format != 1 || target->format != 2) {
    return ZARN_EINVAL;
  }
  return 0;
}

// A record read whole, its listed byte spans zeroed, and written.
int zeroed_copy(SnapshotStream* legacy, SnapshotStream* target, uint8_t* buf, uint32_t size,
                const LegacyRange* zero, uint32_t count) {
  int rc = snapshot_stream_read(legacy, buf, size);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) memset(buf + zero[i].offset, 0, zero[i].length);
  return snapshot_stream_write(target, buf, size);
}

// A u32 count copied after checking that count records of per bytes are left behind it.
int count_copy(SnapshotStream* legacy, SnapshotStream* target, uint32_t per, uint32_t* out) {
  uint32_t count = 0;
  int rc = snapshot_stream_read(legacy, &count, 4);
  if (rc != 0) return rc;
  uint32_t left = 0;
  rc = snapshot_stream_remaining(legacy, &left);
  if (rc != 0) return rc;
  // The product is 64-bit: 23860930 records of 180 bytes would wrap to 104 in 32 bits and pass the
  // test.
  if (uint64_t(count) * per > left) return ZARN_EILSEQ;
  *out = count;
  return snapshot_stream_write(target, &count, 4);
}

// Offsets count from the start of the record: {25, 3} blanks bytes 25 to 27. The calls give the
// number of ranges as a literal, so a table that grows needs its call changed too.
const LegacyRange k_header_gaps[] = {{25, 3}, {40, 8}};
const LegacyRange k_clip_gaps[] = {{25, 3}, {53, 3}, {81, 3}};
const LegacyRange k_sub_item_gaps[] = {{5, 3}, {12, 4}};

}  // namespace

int ranges_copy(SnapshotStream* legacy, SnapshotStream* target, uint32_t size, const LegacyRange* ranges,
                uint32_t count) {
  int rc = check(legacy, target);
  if (rc != 0) return rc;
  if (size > LEGACY_RANGES_MAX_SIZE || (ranges == nullptr && count != 0)) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    // Written as a subtraction because offset plus length could wrap: 8 + 0xFFFFFFFC is 4. The
    // check precedes the read, so a bad range consumes nothing.
    if (ranges[i].offset > size || ranges[i].length > size - ranges[i].offset) return ZARN_EINVAL;
  }
  uint8_t in[LEGACY_RANGES_MAX_SIZE];
  uint8_t out[LEGACY_RANGES_MAX_SIZE] = {};
  rc = snapshot_stream_read(legacy, in, size);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) memcpy(out + ranges[i].offset, in + ranges[i].offset, ranges[i].length);
  return snapshot_stream_write(target, out, size);
}

int bytes_copy(SnapshotStream* legacy, SnapshotStream* target, uint64_t n) {
  int rc = check(legacy, target);
  if (rc != 0) return rc;
  uint8_t chunk[256];
  while (n > 0) {
    // 600 bytes go as 256, 256 and 88.
    const uint32_t take = n < sizeof chunk ? uint32_t(n) : uint32_t(sizeof chunk);
    rc = snapshot_stream_read(legacy, chunk, take);
    if (rc == 0) rc = snapshot_stream_write(target, chunk, take);
    if (rc != 0) return rc;
    n -= take;
  }
  return 0;
}

int path_indexes_copy(SnapshotStream* legacy, SnapshotStream* target, const uint32_t counts[2]) {
  int rc = check(legacy, target);
  if (rc != 0) return rc;
  if (counts == nullptr) return ZARN_EINVAL;
  int32_t index[2] = {};
  rc = snapshot_stream_read(legacy, index, sizeof index);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < 2; ++i) {
    if (index[i] < -1) return ZARN_EILSEQ;
    // The sign is tested first because -1 turned unsigned is the largest value. With a count of 0
    // only -1 passes.
    if (index[i] >= 0 && uint32_t(index[i]) >= counts[i]) return ZARN_ERANGE;
  }
  return snapshot_stream_write(target, index, sizeof index);
}

int anim_player_migrate(SnapshotStream* legacy, SnapshotStream* target) {
  int rc = check(legacy, target);
  if (rc != 0) return rc;
  // Sized for the clip, the largest of the three record kinds read into it.
  uint8_t buf[LEGACY_ANIM_CLIP];
  rc = zeroed_copy(legacy, target, buf, LEGACY_ANIM_HEADER, k_header_gaps, 2);
  for (uint32_t layer = 0; rc == 0 && layer < LEGACY_ANIM_LAYERS; ++layer) {
    uint32_t clips = 0;
    // A clip takes at least its 176 bytes and the 4-byte count of its sub-items, so 180 is the
    // least each one needs in the stream.
    rc = count_copy(legacy, target, LEGACY_ANIM_CLIP + 4, &clips);
    for (uint32_t c = 0; rc == 0 && c < clips; ++c) {
      rc = zeroed_copy(legacy, target, buf, LEGACY_ANIM_CLIP, k_clip_gaps, 3);
      uint32_t items = 0;
      if (rc == 0) rc = count_copy(legacy, target, LEGACY_ANIM_SUB_ITEM, &items);
      for (uint32_t k = 0; rc == 0 && k < items; ++k) {
        rc = zeroed_copy(legacy, target, buf, LEGACY_ANIM_SUB_ITEM, k_sub_item_gaps, 2);
      }
    }
  }
  return rc;
}
