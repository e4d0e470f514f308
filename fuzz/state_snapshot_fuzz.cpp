// Replay-state snapshots over outside bytes: the input is a content-1 stream of format 2 at
// the fixed track's segment frame, checked and then rebuilt against that segment. A
// snapshot the check refuses never rebuilds; a rebuild holds exactly the module parts and
// the segment's empty inventory, borrows the snapshot once, and gives the borrow back when
// freed; a refused rebuild leaves its slot empty and nothing borrowed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/state_snapshot_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StateSnapshotWorld w;
  if (!w.ready) abort();
  if (size == 0 || size > STATE_SNAPSHOT_LIMIT) return 0;
  SnapshotStream s;
  snapshot_stream_init(&s);
  if (snapshot_stream_alloc(&s, (uint32_t)size) != 0 || snapshot_stream_write(&s, data, (uint32_t)size) != 0) abort();
  s.content = SNAPSHOT_CONTENT_STATE;
  s.tick = STATE_WORLD_FRAME;
  const CaptureIdentity id = w.identity();
  StateSnapshotParts parts = {};
  const int checked = state_snapshot_check(&s, &id, &parts);
  if (checked == 0 && 32ull + parts.module_len + parts.focus_len + parts.ai_len + parts.contact_len != size) abort();
  ReplayRebuild* b = nullptr;
  const int rc = replay_rebuild_create(&b, &s, &w.track, 1000000000ull, nullptr);
  if ((rc == 0) != (b != nullptr) || (checked != 0 && rc == 0)) abort();
  if (w.track.read_pos != 0) abort();
  if (b) {
    if (s.borrows != 1 || b->own.used != parts.module_len + parts.focus_len + 16 ||
        memcmp(b->own.data, parts.module, parts.module_len) != 0 || b->own.content != SNAPSHOT_CONTENT_REBUILT)
      abort();
    if (replay_rebuild_free(&b) != 0 || b) abort();
  }
  if (s.borrows != 0 || snapshot_stream_release(&s) != 0) abort();
  return 0;
}
