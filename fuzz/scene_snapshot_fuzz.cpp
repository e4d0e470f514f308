// The scene's replay snapshot stages over outside bytes, as a replay reads them one after
// the other: the effect groups' snapshot, read and resolved, then the 2D crowd's member list
// restored in steps (from where the groups ended, or from the start when they refused), over
// a fixture world. Whatever the bytes, nothing stays borrowed once the stages are discarded.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/scene_snapshot_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SceneSnapshotWorld w;
  w.bytes.assign(data, data + size);
  const bool read = effect_groups_snapshot_read(&w.groups, w.stream()) == 0;
  if (read) effect_groups_snapshot_resolve(&w.groups);
  StepResult out = {};
  effect_groups_discard(&w.groups, &out);
  if (!out.done || effect_groups_busy(&w.groups)) abort();

  if (!read) w.cursor = 0;
  CrowdRestore r = {};
  uint32_t done = 0;
  if (crowd2d_restore_begin(&r, &w.crowd, &w.tables, &w.pool, w.stream()) == 0) {
    for (int i = 0; i < 4 && !done; ++i)
      if (crowd2d_restore_step(&r, &done) != 0) break;
  }
  if (!done) crowd2d_restore_discard(&r, &out);
  if (w.crowd.busy) abort();
  crowd2d_release_actors(&w.crowd);
  if (!w.quiet()) abort();
  return 0;
}
