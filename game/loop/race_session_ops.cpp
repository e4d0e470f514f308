/*
 * Provides the operations table that a race session falls back on when its context carries none.
 * The entries that return a status refuse with 129, while the two data calls and the pose publish
 * return 0, their failure answer, and put 129 in the error output. Pointer outputs and a few
 * others are cleared first, so a caller that looks at them finds nothing to use. Allocation and
 * release work for real on the C heap. The stubs hold no state, so one constant table serves all
 * sessions.
 */
#include "game/loop/race_session_ops.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

// The block comes back zeroed because of calloc. It must go back through unbuilt_free, which pairs
// with it.
void* unbuilt_allocate(void*, size_t size) { return calloc(1, size); }
void unbuilt_free(void*, void* block) { free(block); }

int no_status(void*, Rider*, RiderStatus*) { return ZARN_ENOTSUP; }
int no_params(void*, Rider*, const RiderCreationParams** out) {
  *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_pairs(void*, Rider*, RiderPairEntry** out) {
  *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_rider(void*, Rider*) { return ZARN_ENOTSUP; }
int no_placement(void*, Rider*, int32_t** index, uint8_t** flag) {
  *index = nullptr;
  *flag = nullptr;
  return ZARN_ENOTSUP;
}
// Leaves the StepResult untouched, so the caller has to pass a cleared one; reset_one does, and
// then treats the 129 as a failure that stops the run.
int no_reset(void*, Rider*, const RiderStepContext*, StepResult*) { return ZARN_ENOTSUP; }
int no_step(void*, Rider*, StepResult*) { return ZARN_ENOTSUP; }
int no_rider_value(void*, Rider*, int32_t) { return ZARN_ENOTSUP; }
// The handle is not written, which keeps the table's rule that a failed creation leaves an empty
// handle empty.
int no_create_human(void*, Rider**, RaceSession*, const RiderCreationParams*, int32_t) { return ZARN_ENOTSUP; }
int no_create_computer(void*, Rider**, RaceSession*, uint32_t) { return ZARN_ENOTSUP; }
int no_link(void*, Rider*, RaceSession*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int no_bind(void*, Rider*, const void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int no_attach(void*, Rider*, RacePositionTracker*) { return ZARN_ENOTSUP; }
int no_rider_slot(void*, Rider*, uint32_t) { return ZARN_ENOTSUP; }
int no_human_load(void*, Rider*, const RiderStepContext*, const void*, int32_t*) { return ZARN_ENOTSUP; }
int no_computer_load(void*, Rider*, const RiderStepContext*, int32_t*) { return ZARN_ENOTSUP; }
int no_destroy(void*, Rider**, StepResult*) { return ZARN_ENOTSUP; }
int no_rumble(void*, Rider*, GameplayContext*) { return ZARN_ENOTSUP; }
// 129 is not among the answers that animation_answer lists, so the players load turns it into
// ZARN_EIO.
int no_anim_start(void*, void*, const void*, const void*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_anim_release(void*, void*, StepResult*) { return ZARN_ENOTSUP; }
int no_slot_get(void*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_slot_set(void*, uint32_t, int32_t) { return ZARN_ENOTSUP; }
int no_slot_option(void*, uint32_t, uint8_t) { return ZARN_ENOTSUP; }
int no_get(void*, int32_t*) { return ZARN_ENOTSUP; }
int no_publish(void*, Rider*, uint32_t) { return ZARN_ENOTSUP; }
// The refusal outranks the cleared output: require_section_of passes on the 129 and does not
// report the section as absent with 120.
int no_section(void*, uint32_t, int32_t* out) {
  *out = 0;
  return ZARN_ENOTSUP;
}
// Entries of this form report success with a nonzero return, so 0 is the failure here and the
// reason travels in *error.
int no_data_call(void*, int* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
int no_module_get(void*, GameModule*, int32_t*) { return ZARN_ENOTSUP; }
int no_map_set(void*, GameModule*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_blocks(void*, GameModule*, RaceModuleBlocks*) { return ZARN_ENOTSUP; }
int no_course_get(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
void no_unbind(void*, RaceSession*) {}
// A nonzero answer means that the objects are not owned, so race_session_prerace_start gives up
// with ZARN_ENODATA before it changes the session.
int no_owned(void*, GameplayContext*, RaceSession*, RacePositionTracker*) { return ZARN_ENOTSUP; }
int no_clear(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int no_replay_remove(void*, RaceSession*) { return ZARN_ENOTSUP; }
int no_pose_parts(void*, Rider*, RiderPoseParts* out) {
  *out = RiderPoseParts{};
  return ZARN_ENOTSUP;
}
int no_play(void*, Rider*, const RiderStepContext*, float) { return ZARN_ENOTSUP; }
int no_publish_pose(void*, void*, int32_t* model_error) {
  *model_error = ZARN_ENOTSUP;
  return 0;
}

// The initialisers are positional and must follow the field order of RaceSessionOps. Several stubs
// share a signature, so two swapped neighbours can still compile; a new field needs its stub at
// the same position. The first null is the context and the last is slot_context, which makes
// race_session_ops_slot_context fall back to context.
const RaceSessionOps kUnbuilt = {
    nullptr,         unbuilt_allocate, unbuilt_free,   no_status,       no_params,      no_pairs,
    no_rider,        no_placement,     no_reset,       no_step,         no_rider_value, no_create_human,
    no_create_computer, no_link,       no_rider_value, no_bind,         no_attach,      no_rider,
    no_rider,        no_rider_slot,    no_rider,       no_rider,        no_rider,       no_rider_slot,
    no_human_load,   no_computer_load, no_step,        no_destroy,      no_destroy,     no_destroy,
    no_rumble,       no_anim_start,    no_anim_release, no_slot_get,    no_slot_get,    no_slot_get,
    no_slot_set,     no_slot_option,   no_slot_get,    no_get,          no_publish,     no_section,
    no_data_call,    no_data_call,     no_get,         no_get,          no_module_get,  no_map_set,
    no_module_get,   no_blocks,        no_course_get,  no_unbind,       no_owned,       no_clear,
    no_unbind,       no_replay_remove, no_pose_parts,  no_play,         no_rider,       no_publish_pose,
    nullptr,
};

}  // namespace

// The table is static and constant: callers do not free it, and they copy it if they want to
// replace some entries.
const RaceSessionOps* race_session_ops_unbuilt(void) { return &kUnbuilt; }
