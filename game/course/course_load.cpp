// The course load: the context's course-side records in 26 states, then the course.
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

int latch(CourseLoader* loader, int rc) {
  if (rc != 0 && loader->error == 0) loader->error = rc;
  return rc;
}

}  // namespace

int course_load_begin(CourseLoader* loader, GameplayContext* context, void* world_holder, void* region_record,
                      void* sound, void* script_host, const void* identity_a, const void* identity_b) {
  if (loader == nullptr || context == nullptr || world_holder == nullptr || region_record == nullptr ||
      sound == nullptr || script_host == nullptr || !context->course_slots.open || !context->bound ||
      context->module == nullptr) {
    return ZARN_EINVAL;
  }
  const CourseOps* ops = course_ops();
  int rc = ops->load_begin_check(ops->context, loader, context);
  if (rc != 0) return rc;
  if (loader->link.context != nullptr || context->course_slots.loader != nullptr) return ZARN_EBUSY;
  loader->link.context = context;
  context->course_slots.loader = &loader->link;
  loader->world_holder = world_holder;
  loader->region_record = region_record;
  loader->sound = sound;
  loader->script_host = script_host;
  loader->identity_a = identity_a;
  loader->identity_b = identity_b;
  loader->load_state = 1;
  return 0;
}

int course_load_step(CourseLoader* loader, int32_t* done) {
  if (loader == nullptr || done == nullptr || loader->link.context == nullptr || loader->link.retiring) {
    return ZARN_EINVAL;
  }
  *done = 0;
  if (loader->error != 0) return loader->error;
  GameplayContext* g = loader->link.context;
  if (g->course_slots.loader != &loader->link) return ZARN_EPERM;
  const CourseOps* ops = course_ops();
  int rc = ops->load_thread_check(ops->context, loader);
  if (rc != 0) return rc;
  for (;;) {
    uint32_t state = loader->load_state;
    uint32_t next = state + 1;
    switch (state) {
      case 14:
        // Set first: a holder open that fails half-way is still the retire's to undo.
        loader->world_opened = 1;
        rc = ops->world_open(ops->context, loader);
        // The course sound world takes both identity links or neither.
        if (rc == 0 && (loader->identity_a == nullptr) != (loader->identity_b == nullptr)) rc = ZARN_EINVAL;
        break;
      case 21:
        loader->lights_loaded = 1;
        rc = ops->lights_load(ops->context, loader);
        break;
      case 24:
        rc = course_world_open(&loader->course, g, loader->sound, loader->script_host, nullptr, 0, 0);
        break;
      case 25: {
        int32_t built = 0;
        rc = course_build_step(&loader->course, &built);
        if (rc == 0 && !built) return 0;
        break;
      }
      case COURSE_LOAD_DONE:
        *done = 1;
        return 0;
      default:
        if (state == 0 || state == 4 || state > COURSE_LOAD_DONE) {
          rc = ZARN_EINVAL;
          break;
        }
        rc = ops->load_state(ops->context, loader, state);
        if (state == 3) next = 5;  // there is no state 4
        break;
    }
    if (rc != 0) return latch(loader, rc);
    loader->load_state = next;
    // The game data's pending load ends this call: what it brought is read next frame.
    if (state == 9) return 0;
  }
}
