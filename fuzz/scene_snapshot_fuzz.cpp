// The scene's replay snapshot stages over outside bytes, as a replay reads them one after
// the other: the effect groups' snapshot, read and resolved, then the 2D crowd's member list
// restored in steps, then the 3D crowd's groups read and resolved (each from where the stage
// before ended, or from the start when it refused), over a fixture world. Whatever the
// bytes, nothing stays borrowed once the stages are discarded.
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

  if (!done) w.cursor = 0;
  if (!w.crowd3d) abort();
  if (crowd3d_snapshot_read(w.crowd3d, w.stream()) == 0) {
    crowd3d_snapshot_resolve(w.crowd3d);
    // A restored crowd animates and writes itself again.
    crowd3d_update(w.crowd3d);
    const uint64_t end = w.bytes.size();
    crowd3d_snapshot_write(w.crowd3d, w.stream());
    w.bytes.resize(end);
  }
  crowd3d_snapshot_discard(w.crowd3d, &out);
  if (!out.done || crowd3d_busy(w.crowd3d)) abort();
  crowd2d_release_actors(&w.crowd);
  if (!w.quiet()) abort();
  return 0;
}
