/*
 * Supplies the world property loader with its course path steps: a busy check, a filter by
 * placement slot, the parse, and a wait that finishes attaching riders. Each works on the path set
 * and game module held by the course world. The parse may stop with ZARN_EAGAIN after the set has
 * taken the data, and the wait then carries the attach on.
 */
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_paths.h"
#include "game/world/course_world.h"
#include "game/world/world_registration.h"
#include "host/common/status.h"

namespace {

int path_busy(void*, CourseWorld* w, int32_t* busy) {
  if (!w || !busy) return ZARN_EINVAL;
  // Without a path set or a session there can be no pending work, so busy becomes 0.
  const RaceSession* s = w->paths.runtime ? w->paths.runtime->session : nullptr;
  *busy = s && s->path_work_pending;
  return 0;
}

int path_applies(void*, CourseWorld* w, uint32_t slot, uint32_t* count) {
  if (!w || !count || !w->paths.module || !w->paths.data) return ZARN_EINVAL;
  const GameModule* m = w->paths.module;
  int32_t applies = 0;
  const int rc = course_path_record_applies((const int32_t*)w->paths.data, m->path_event_mode,
                                            m->path_event_sub_mode, slot, &applies);
  if (rc) return rc;
  *count = applies ? 1 : 0;
  return 0;
}

int path_parse(void*, CourseWorld* w, const uint8_t* copy, uint64_t size) {
  CoursePathSet* set = w ? w->paths.runtime : nullptr;
  if (!set || !w->paths.module || !copy || !size) return ZARN_EINVAL;
  // The installed set keeps its payload and frees it later, so it needs a heap copy of its own
  // instead of the caller's buffer.
  uint8_t* own = (uint8_t*)malloc(size);
  if (!own) return ZARN_ENOMEM;
  memcpy(own, copy, size);
  const int rc = course_path_set_install(set, set->session, &w->paths.module->tuning, own, size);
  if (rc == 0) return 0;
  // Parsed and taken, but a rider's attach stopped: the wait resumes it and reports its code.
  if (set->payload == own) return ZARN_EAGAIN;
  // The set did not take the copy, so it still belongs to this function.
  free(own);
  return rc;
}

int path_wait(void*, CourseWorld* w) {
  CoursePathSet* set = w ? w->paths.runtime : nullptr;
  if (!set) return ZARN_EINVAL;
  // Once nothing is attaching this returns 0, so further waits are harmless.
  return set->attaching ? course_path_set_attach_step(set) : 0;
}

}  // namespace

void course_path_fill_world_property_ops(WorldPropertyOps* ops) {
  if (!ops) return;
  ops->path_busy = path_busy;
  ops->path_applies = path_applies;
  ops->path_parse = path_parse;
  ops->path_wait = path_wait;
}

int course_path_runtime_detach_session(void*, CoursePathSet* set, RaceSession* session) {
  return course_path_set_detach_session(set, session);
}
