// The scope's life inside its rider: initialisation, links, registration with the script
// object registry, the release and destroy steps, the pose reset, and the script binding
// context the course script reads while an object is bound.
#include <atomic>
#include <string.h>

#include "game/rider/scope/rider_scope.h"
#include "gfx/model/model_pose.h"

namespace {

// The operations that return a status answer 129, so a caller that checks it stops there. Those
// that return a plain value answer zero or null: a sound request that is not busy lets
// rider_scope_destroy move on.
int unbuilt_call_args(void*, ScopeCallValue*, uint32_t) { return 129; }
int unbuilt_rider_out(Rider*, void**) { return 129; }
int unbuilt_handle(void*) { return 129; }
int unbuilt_sound_request_busy(void*) { return 0; }
int unbuilt_request_finish(void*, StepResult*) { return 129; }
int unbuilt_voice_exists(void*, int32_t) { return 0; }
int unbuilt_voice_stop(void*, int32_t, StepResult*) { return 129; }
int unbuilt_voice_play(void*, Rider*, void*, uint32_t, int32_t, uint8_t, void*, int32_t*) { return 129; }
uint32_t unbuilt_bank_count(void*) { return 0; }
int unbuilt_sound(void*) { return 129; }
float unbuilt_volume(void*) { return 0.0f; }
int unbuilt_focus(Rider*, int32_t*) { return 129; }
int unbuilt_listener(void*, Rider*, float, int32_t*) { return 129; }
int unbuilt_admit(void*, uint32_t, Rider*, uint8_t, int*) { return 129; }
int unbuilt_masks(Rider*, uint8_t*, uint32_t*, uint32_t*) { return 129; }
int unbuilt_rules(RiderScope*, ScopeSpeechRules*) { return 129; }
int unbuilt_mode(void*, const ScopeSpeechRules*, int32_t, int32_t, int32_t*) { return 129; }
int unbuilt_request(void*, uint32_t, const uint32_t*, uint32_t) { return 129; }
int unbuilt_rider(Rider*) { return 129; }
int unbuilt_reset(Rider*, void*, StepResult*) { return 129; }
int unbuilt_charge(void*, Rider*) { return 129; }
ScopeEquipmentScene* unbuilt_scene(Rider*) { return nullptr; }
int unbuilt_tables(RiderScope*, const ScopeItemData**, const ScopeOwnedItems**, int32_t*) { return 129; }
int unbuilt_object(void*, uint32_t, float*, float*) { return 129; }
void unbuilt_lock_release(void*) {}
int unbuilt_borrow(void*, int) { return 129; }
int unbuilt_scale(Rider*, float*) { return 129; }

// The initialisers are positional, so their order has to follow the members of RiderScopeOps.
// scope_profile_get, scope_bone_transform and scope_ground_probe do real work here, even before a
// table is installed.
const RiderScopeOps kUnbuilt = {
    unbuilt_call_args, unbuilt_rider_out,  unbuilt_handle,     unbuilt_handle,        unbuilt_handle,
    unbuilt_handle,    unbuilt_sound_request_busy, unbuilt_request_finish, unbuilt_voice_exists,
    unbuilt_voice_stop, unbuilt_voice_play, unbuilt_bank_count, unbuilt_sound, unbuilt_volume, unbuilt_focus, unbuilt_listener, unbuilt_admit,
    unbuilt_masks, unbuilt_rules, unbuilt_mode, unbuilt_request, scope_profile_get, unbuilt_rider,
    unbuilt_reset,     unbuilt_rider,      unbuilt_rider,      unbuilt_rider,         unbuilt_rider,
    unbuilt_charge,    unbuilt_rider,      scope_bone_transform,       unbuilt_scene,         unbuilt_tables,
    unbuilt_object,    scope_ground_probe,      unbuilt_handle,     unbuilt_lock_release,  unbuilt_borrow,
    unbuilt_scale,
};
// Never null: it starts at kUnbuilt, and rider_scope_ops_install turns a null argument into
// kUnbuilt, so callers use the table without a check.
const RiderScopeOps* g_ops = &kUnbuilt;

}  // namespace

// Copies the bone's entry from the instance's local arrays, with no parent transform applied. A
// missing player, model, instance or array gives 120, as does a bone outside 0 to node_count - 1;
// out is written only on success.
int scope_bone_transform(Rider* r, int32_t bone, Transform* out) {
  if (!r || !out) return 22;
  const AnimPlayer* player = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
  const ModelInstance* m = player && player->model ? player->model->instance : nullptr;
  if (!m || !m->local_position || !m->local_rotation || bone < 0 || static_cast<uint32_t>(bone) >= m->node_count)
    return 120;
  memcpy(out->position, m->local_position[bone], sizeof out->position);
  memcpy(out->orientation, m->local_rotation[bone], sizeof out->orientation);
  return 0;
}

const RiderScopeOps* rider_scope_ops_unbuilt(void) { return &kUnbuilt; }
const RiderScopeOps* rider_scope_ops(void) { return g_ops; }
// Hands back the table that was in force so a caller can restore it. The new table is borrowed and
// has to outlive its use.
const RiderScopeOps* rider_scope_ops_install(const RiderScopeOps* ops) {
  const RiderScopeOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

// The scope lives in storage inside the rider, so a non-null result does not mean that it has been
// initialised.
RiderScope* rider_scope_of(Rider* rider) {
  return rider ? reinterpret_cast<RiderScope*>(rider->embedded.scope) : nullptr;
}

// Needs zeroed memory, since registry, object and closing are tested later but not set here;
// rider_scope_destroy leaves the scope in that state. render_settings is copied from and also kept
// as a pointer, so it must stay valid while the scope is in use.
int rider_scope_init(RiderScope* s, Rider* rider, const float* render_settings) {
  if (!s || !rider || !render_settings) return 22;
  if (s->initialised) return 16;
  s->initialised = 1;
  s->rider = rider;
  s->render_settings = render_settings;
  s->result_latch = 0;
  memcpy(s->default_pose, render_settings, sizeof s->default_pose);
  memcpy(s->matrix, render_settings, sizeof s->matrix);
  memset(s->target, 0, sizeof s->target);
  s->row_set = nullptr;
  s->cue_set = nullptr;
  s->script_iface.table = rider_scope_script_table();
  s->script_iface.index = -1;
  // Points into the scope itself, so an initialised scope cannot be copied or moved to another
  // address.
  s->script_iface.self = &s->script_iface;
  s->binding_ops = rider_scope_binding_table();
  s->object_header.iface = &s->script_iface;
  s->object_header.count = 1;
  s->object_header.index = -1;
  s->object_header.slots = 3;
  // Slot 0 is a valid slot, so -1 marks the scope as unregistered; bind and destroy both test for
  // 0 or more.
  s->registry_slot = -1;
  // The registry sees the scope as a direct group of kind 3 with no members.
  memset(&s->group, 0, sizeof s->group);
  s->group.slot = -1;
  s->group.kind = 3;
  s->group.direct = 1;
  s->group.context = s;
  for (int32_t& v : s->voices) v = -1;
  return 0;
}

int rider_scope_set_links(RiderScope* s, RaceSession* session, ProfileState* profile, SessionState* state,
                          ScopeSetTable* row_sets, ScopeSetTable* cue_sets, GameDataService* game_data,
                          void* sound_state, const float* scope_table) {
  if (!s) return 22;
  s->race_session = session;
  s->profile = profile;
  s->session_state = state;
  s->row_sets = row_sets;
  s->cue_sets = cue_sets;
  s->game_data = game_data;
  s->sound_state = sound_state;
  s->scope_table = scope_table;
  return 0;
}

int rider_scope_bind(RiderScope* s, ScriptObjectRegistry* registry) {
  if (!s || !registry || !s->initialised) return 22;
  if (s->closing || (s->registry && s->registry != registry)) return 16;
  if (s->registry == registry && s->registry_slot >= 0) return 0;
  int32_t slot = -1;
  int status = 0;
  // A failed add that reports no status still has to come back as an error, hence 5 instead of 0.
  if (!script_object_registry_add(registry, &s->group, &slot, &status)) return status ? status : 5;
  s->registry = registry;
  s->registry_slot = slot;
  return 0;
}

namespace {
int scope_busy(const RiderScope* s) { return s->object != nullptr || s->unbinding; }
}  // namespace

int rider_scope_release_begin(RiderScope* s) {
  if (!s || !s->initialised) return 0;
  if (scope_busy(s) || s->bind_phase) return 16;
  s->closing = 1;
  return 0;
}

// Called again until done is set. It drops nothing itself: the object and bind phase have to end,
// rider_scope_script_unbind has to clear scope_bound, and rider_scope_pose_reset the two sets.
// Until then it returns 16, with closing and releasing already set.
int rider_scope_release_step(RiderScope* s, StepResult* result) {
  if (!s || !result) return 22;
  *result = StepResult{};
  if (s->unbinding) return 16;
  s->closing = 1;
  s->releasing = 1;
  if (!s->registry || !s->rider) return 22;
  if (s->object || s->bind_phase || s->rider->load.scope_bound || s->row_set || s->cue_set) return 16;
  result->done = 1;
  return 0;
}

// release_state records the finished steps, so a call that returned 16 or an error can be repeated
// and resumes at the step that stopped it.
int rider_scope_destroy(RiderScope* s, StepResult* result) {
  if (!s || !result) return 22;
  *result = StepResult{};
  if (!s->initialised) {
    result->done = 1;
    return 0;
  }
  if (s->release_state == 0) {
    if (s->registry) {
      StepResult r{};
      int rc = rider_scope_release_step(s, &r);
      if (rc || !r.done) return rc ? rc : 16;
    }
    s->release_state = 1;
  }
  if (s->release_state == 1) {
    const RiderScopeOps* ops = rider_scope_ops();
    if (s->closing && s->sound_request && ops->sound_request_busy(s->sound_request)) {
      StepResult r{};
      int rc = ops->sound_request_finish(s->sound_request, &r);
      if (rc || !r.done) return rc ? rc : 16;
    }
    s->release_state = 2;
  }
  // The registry was handed the address of s->group, so its entry is removed before the memset
  // clears that memory.
  if (s->release_state == 2 && s->registry && s->registry_slot >= 0) {
    StepResult r{};
    int rc = script_object_registry_remove(s->registry, static_cast<uint32_t>(s->registry_slot), &r);
    if (rc || !r.done) return rc ? rc : 16;
  }
  // Also clears initialised, so another destroy reports done at once and rider_scope_init can run
  // again.
  memset(s, 0, sizeof *s);
  result->done = 1;
  return 0;
}

void rider_scope_pose_reset(RiderScope* s) {
  if (!s) return;
  if (s->render_settings) memcpy(s->matrix, s->render_settings, sizeof s->matrix);
  memset(s->target, 0, sizeof s->target);
  // Only a reference the scope holds is given back: a never-bound scope holds none.
  if (s->row_set) {
    std::atomic_ref<int32_t>(s->row_set->refs).fetch_sub(1);
    // Clearing the pointer after the count drops keeps a second reset from giving the same
    // reference back twice.
    s->row_set = nullptr;
  }
  if (s->cue_set) {
    --s->cue_set->refs;
    s->cue_set = nullptr;
  }
}

// The status tells why there is no scope: 22 for a rider that fails its self check, 105 for one
// that is inactive or going down, 120 for a scope not initialised for this rider.
int rider_scope_get(Rider* rider, RiderScope** out) {
  if (!out) return 22;
  *out = nullptr;
  if (rider_check_self(rider)) return 22;
  if (!rider->life.active || rider->life.closing || rider->life.teardown_started) return 105;
  RiderScope* s = rider_scope_of(rider);
  if (!s->initialised || s->rider != rider) return 120;
  *out = s;
  return 0;
}

int rider_scope_script_bind(RiderScope* s) {
  if (!s || !s->rider) return 22;
  Rider* r = s->rider;
  if (!r->life.active || r->life.closing || r->life.teardown_started || r->life.resetting ||
      rider_scope_of(r) != s || !s->object)
    return 16;
  const RiderCreateParams& p = r->embedded.params;
  if (!r->load.load_context_set || !p.gameplay || !s->render_settings || !p.sound_system || !s->registry ||
      static_cast<void*>(s->registry) != p.script_registry)
    return 120;
  if (s->race_session && r->links.race_session && s->race_session != r->links.race_session) return 22;
  const RiderScopeOps* ops = rider_scope_ops();
  // Once this succeeds the lock has to be given back, so both the borrow failure and the success
  // path call sound_lock_release.
  int rc = ops->sound_lock_idle(p.sound_system);
  if (rc) return rc;
  rc = ops->scope_borrow(p.sound_state, 1);
  if (rc) {
    ops->sound_lock_release(p.sound_system);
    return rc;
  }
  void** a = r->embedded.scope_binding[0];
  void** b = r->embedded.scope_binding[1];
  a[0] = &r->load.step_context;
  a[1] = p.gameplay;
  a[2] = p.gameplay->world_holder;
  a[3] = const_cast<float*>(s->render_settings);
  a[4] = p.gameplay->view;
  a[5] = p.sound_system;
  a[6] = p.sound_state;
  a[7] = p.game_data;
  b[0] = &r->load.step_context;
  b[1] = const_cast<float*>(s->render_settings);
  b[2] = p.sound_system;
  s->bind_params = &s->bind_storage;
  r->load.scope_bound = 1;
  ops->sound_lock_release(p.sound_system);
  return 0;
}

// Matches the +1 borrow of the bind with a -1, and returns 0 without borrowing when nothing is
// bound. A failing borrow does not stop the clean-up; its status is returned after the binding is
// cleared.
int rider_scope_script_unbind(RiderScope* s) {
  if (!s || !s->rider) return 22;
  Rider* r = s->rider;
  if (!r->load.scope_bound) return 0;
  int rc = rider_scope_ops()->scope_borrow(r->embedded.params.sound_state, -1);
  memset(r->embedded.scope_binding, 0, sizeof r->embedded.scope_binding);
  s->bind_params = nullptr;
  s->drive = nullptr;
  r->load.scope_bound = 0;
  return rc;
}
