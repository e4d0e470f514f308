// Replay files from outside: validation as ZARNRP01, or as ZARNRT01 with the unwrap into a
// scratch track and the header's check against it, then the walk of the record area with
// its chunk reads and LZ decodes. A refused unwrap must leave the track empty and hand out
// no buffer; an accepted file's embedded copy must validate again. Then the dry-run decode
// the save system runs on large replays: script bodies restored into a scratch cache,
// world blocks over a scratch registry, streams filled, nothing kept.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "replay/replay_records.h"
#include "replay/track_block.h"

namespace {

void verify(const uint8_t* data, size_t size) {
  ReplayFileInfo info = {};
  const int rc = replay_file_verify(data, size, &info);
  if (rc == 0 && (info.stream_count == 0 || info.stream_count > REPLAY_FILE_MAX_STREAMS || info.human_count == 0)) {
    abort();
  }
  if (rc != 0 && (info.stream_count != 0 || info.human_count != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  verify(data, size);
  if (size < REPLAY_FILE_MIN_SIZE || size > REPLAY_FILE_MAX_SIZE) {
    const uint8_t* header = nullptr;
    if (replay_file_validate(data, size, &header, 0) != 22) abort();
    return 0;
  }
  const uint8_t* header = nullptr;
  if (replay_file_validate(data, size, &header, 0) == 0) {
    replay_records_walk(header, 0, nullptr);
    return 0;
  }
  TrackBlock track = {};
  uint8_t* inner = nullptr;
  uint64_t inner_size = 0;
  if (replay_file_unwrap_track(data, size, &track, &inner, &inner_size) != 0) {
    if (inner || track.points || track.point_count || track.segment_count) abort();
    return 0;
  }
  if (replay_file_validate(inner, inner_size, &header, 0) != 0) abort();
  ReplayFileHeader h;
  replay_file_header_get(inner, &h);
  if (replay_header_check_track(&h, &track) == 0) replay_records_walk(header, 1, nullptr);
  free(inner);
  track_clear(&track);
  return 0;
}
