// The module restore over outside bytes: the input is a content-0 stream of format 2 read by
// the restore's step machine on a fixture gameplay (the preflight's module record check, the
// module stage, the 2D crowd and the effect groups read for real), run to done or to its
// failure and then cancelled to done. Whatever the bytes, the restore ends idle with its
// token closed and the stream's borrow given back, the crowd and the groups are at rest,
// nothing stays borrowed once they are released, and the gameplay is as before but for the
// restore-pending word a cancel leaves.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/module_restore_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ModuleRestoreWorld w;
  if (!w.ready || !w.load(data, size)) abort();
  GameplayContext* before = static_cast<GameplayContext*>(malloc(sizeof(GameplayContext)));
  if (!before) abort();
  memcpy((void*)before, (const void*)w.g, sizeof *before);

  ReplayRestoreContext c = {};
  int rider_restore = 0, course_record = 0, done = 0, rc = 0;
  for (int i = 0; i < 64 && !done; ++i) {
    rc = replay_restore_step(&c, w.g, &w.s, &rider_restore, &course_record, nullptr, &done);
    if (rc != 16 && rc != 11) break;
  }
  if (!done && c.stage != 0) {
    StepResult r = {};
    for (int i = 0; i < 64 && !r.done; ++i) replay_restore_cancel(&c, &r);
    if (!r.done) abort();
  }
  if (done && rc != 0) abort();
  if (c.stage != 0 || c.token || w.g->replay_token || w.g->replay_token_held || w.s.borrows) abort();
  if (w.scene.crowd.busy || effect_groups_busy(&w.scene.groups)) abort();
  crowd2d_release_actors(&w.scene.crowd);
  effect_groups_destroy(&w.scene.groups);
  if (!w.scene.quiet()) abort();
  w.g->replay_restore_pending = before->replay_restore_pending;
  if (memcmp((const void*)before, (const void*)w.g, sizeof *before) != 0) abort();
  free(before);
  return 0;
}
