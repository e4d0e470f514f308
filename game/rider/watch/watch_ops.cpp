/*
 * Keeps the table of function pointers that the session watchers call through. The pointer starts
 * at a constant table of stubs, which refuse or answer with an empty value, and an install swaps
 * it for another table or back. Code that fetched the table before an install keeps using the old
 * one until it calls watch_ops again.
 */
#include "game/rider/watch/watch_ops.h"

#include "host/common/status.h"

namespace {

// The stubs ignore their arguments and leave every output untouched, so a caller has to look at
// the return code before it reads a result.
int pace_values(void*, RaceSession*, float*) { return ZARN_ENOTSUP; }
int relation_sources(void*, RaceSession*, const RiderStepContext*, RiderRelationSources*) { return ZARN_ENOTSUP; }
int rider_score(void*, Rider*, float*) { return ZARN_ENOTSUP; }
int rider_progress(void*, Rider*, float*) { return ZARN_ENOTSUP; }
int game_data_has_section(void*, const RiderStepContext*, uint32_t, int*) { return ZARN_ENOTSUP; }
int event_params(void*, const RiderStepContext*, uint8_t*, uint8_t*) { return ZARN_ENOTSUP; }
int game_state(void*, GameplayContext*, uint32_t*) { return ZARN_ENOTSUP; }
void* rider_sound_system(void*, Rider*) { return nullptr; }
int rank_speech(void*, void*, Rider*, Rider*, Rider*, int32_t, int32_t, const RiderStepContext*) {
  return ZARN_ENOTSUP;
}
int sound_pending(void*, void*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int speech_slot_stop(void*, void*, StepResult*) { return ZARN_ENOTSUP; }
int gameplay_cue_stop(void*, void*, StepResult*) { return ZARN_ENOTSUP; }
WorldObject* object_resolve(void*, RaceSession*, uint32_t) { return nullptr; }
uint32_t object_id(void*, const WorldObject*) { return UINT32_MAX; }
int actor_state(void*, const Actor*, WatchActorState*) { return ZARN_ENOTSUP; }
int avalanche_distance(void*, RaceSession*, const float*, float*) { return ZARN_ENOTSUP; }
int slope_settings(void*, RaceSession*, float*, float*) { return ZARN_ENOTSUP; }
int borrow_targets(void*, RaceSession*, WatchBorrowTargets*) { return ZARN_ENOTSUP; }
int holder_borrow(void*, void*) { return ZARN_ENOTSUP; }
int holder_return(void*, void*) { return ZARN_ENOTSUP; }
int tracker_sources(void*, RaceSession*, const RiderStepContext*, WatchTrackerSources*) { return ZARN_ENOTSUP; }
int handler_find(void*, void*, const WorldObject*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int handler_run(void*, void*, WorldObject*, uint32_t, int*, int32_t*) { return ZARN_ENOTSUP; }
int activation(void*, Actor*, int32_t**) { return ZARN_ENOTSUP; }
int retire_ready(void*, Actor*) { return ZARN_ENOTSUP; }
int retire(void*, Actor*) { return ZARN_ENOTSUP; }
int kind6_retire(void*, Actor*) { return ZARN_ENOTSUP; }
int spawn(void*, WorldObject*, uint32_t) { return ZARN_ENOTSUP; }
int mode_restore(void*, Actor*) { return ZARN_ENOTSUP; }
int kind11_restart(void*, Actor*) { return ZARN_ENOTSUP; }
int sound_events_release(void*, void*, WorldObject*, StepResult*) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow the members of WatchOps exactly. Entries that share
// a signature, such as retire_ready and retire or rider_score and rider_progress, could change
// places without a compile error.
const WatchOps kUnbuilt = {
    nullptr,          pace_values,      relation_sources, rider_score,   rider_progress,   game_data_has_section,
    event_params,     game_state,       rider_sound_system, rank_speech, sound_pending,    speech_slot_stop,
    gameplay_cue_stop, object_resolve,  object_id,        actor_state,   avalanche_distance, slope_settings,
    borrow_targets,   holder_borrow,    holder_return,    tracker_sources, handler_find,   handler_run,
    activation,       retire_ready,     retire,           kind6_retire,  spawn,            mode_restore,
    kind11_restart,   sound_events_release,
};

const WatchOps* g_ops = &kUnbuilt;

}  // namespace

const WatchOps* watch_ops_unbuilt(void) { return &kUnbuilt; }
const WatchOps* watch_ops(void) { return g_ops; }
// Stores the pointer and not a copy, so the table must stay alive while installed. Passing the
// returned table to a second call restores the earlier state. Only a null table falls back to the
// stubs; null entries inside a table are not replaced.
const WatchOps* watch_ops_install(const WatchOps* ops) {
  const WatchOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
