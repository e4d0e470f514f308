// Copying parts of a legacy (format 1) module snapshot into a current (format 2) stream:
// the stream-only pieces of the players part. Older writers left gap bytes undefined, so
// every copy keeps the named fields and writes everything else as zero; counts read from
// the legacy stream are checked against the bytes left before anything is copied.
//
// Every operation reads from a format-1 stream and writes to a different format-2 stream
// on the engine thread: 22 for null or equal streams or wrong formats; the streams' own
// codes (120 when the legacy stream runs short, 28 when the target is full).
#pragma once

#include <stdint.h>

#include "replay/snapshot_stream.h"

struct LegacyRange {
  uint32_t offset;
  uint32_t length;
};

enum {
  LEGACY_RANGES_MAX_SIZE = 2048,  // the largest image copied through ranges
  LEGACY_ANIM_HEADER = 80,
  LEGACY_ANIM_LAYERS = 6,
  LEGACY_ANIM_CLIP = 176,
  LEGACY_ANIM_SUB_ITEM = 16,
};

// Reads size bytes, keeps the ranges and writes size bytes with the rest zero. 22 when a
// range does not fit in the size (or the size is above LEGACY_RANGES_MAX_SIZE).
int ranges_copy(SnapshotStream* legacy, SnapshotStream* target, uint32_t size, const LegacyRange* ranges,
                uint32_t count);
// n bytes unchanged, in chunks of at most 256.
int bytes_copy(SnapshotStream* legacy, SnapshotStream* target, uint64_t n);
// A rider's two path indexes (8 bytes), unchanged: -1 names no path; 42 below -1, 34 at or
// past the count of its path table (counts[0] and counts[1], from the live game).
int path_indexes_copy(SnapshotStream* legacy, SnapshotStream* target, const uint32_t counts[2]);
// The animation player's image: its header, then per layer the clips with their sub-items,
// their gap bytes zeroed. 42 when a count asks for more than the bytes left.
int anim_player_migrate(SnapshotStream* legacy, SnapshotStream* target);
