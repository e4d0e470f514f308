/*
 * Picks the source that drives a view, which is the fixed modes, the shot controller or a script,
 * and restarts, resets or retargets what that source shows. Each source has its own mode stack,
 * and source_stack finds the active one and refuses it while it is changing. Long operations
 * record their progress in a word owned by the caller, so a failed call can be repeated without
 * redoing finished stages. The last part places one sound listener per view from the view's
 * parameters.
 */
#include "scene/camera/camera_source.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/race_session.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

// Valid only while head is the first member of CameraFixedMode, because the stack hands back a
// pointer to the head.
CameraFixedMode* as_fixed(CameraMode* m) { return reinterpret_cast<CameraFixedMode*>(m); }

int fixed_start(CameraMode*, uint32_t) { return 0; }
int fixed_reset(CameraMode*, uint32_t, uint32_t) { return 0; }
int fixed_release(CameraMode*) { return 0; }
int fixed_update(CameraMode*, uint32_t, uint32_t) { return 0; }
float* fixed_lens(CameraMode* m) { return as_fixed(m)->lens; }
float* fixed_target(CameraMode*) { return nullptr; }

int fixed_evaluate(CameraMode* mode, const CameraWorldFrame* frame, CameraSample* out) {
  if (!mode || !frame || !out) return 22;
  const CameraFixedMode* f = as_fixed(mode);
  float m[16];
  memcpy(m, frame->view_base, sizeof m);
  mat4_translate(m, f->position);
  float r[16];
  const float* side = frame->axis_y;
  const float* up = frame->axis_up;
  // Pitch is applied before yaw, and swapping them would give another orientation. An axis that
  // yields no rotation returns 33 before out is written.
  if (!mat4_from_axis_angle(r, side[0], side[1], side[2], -f->pitch)) return 33;
  mat4_premul(m, r);
  if (!mat4_from_axis_angle(r, up[0], up[1], up[2], f->yaw)) return 33;
  mat4_premul(m, r);
  vcopy(out->eye, m + 12);
  mat4_to_quat(out->orientation, m);
  out->fov = f->lens[0];
  out->near_distance = f->lens[1];
  out->far_distance = f->lens[2];
  out->blended = 0;
  return 0;
}

void history_invalidate(CameraView* view) {
  if (view->world.history_valid) *view->world.history_valid = 0;
}

int clear_snowfall(CameraView* view) {
  const CameraShotController* c = view->shot_controller;
  if (!c || !c->snowfall || !view->world.snowfall_clear) return 0;
  return view->world.snowfall_clear(c->snowfall, view->index);
}

int restart_chase(CameraView* view, uint32_t tick) {
  int32_t player = 0;
  if (int rc = camera_core_player_index(&view->core, &player)) return rc;
  return chase_camera_restart(&view->core, player, tick);
}

// The active source's stack by kind (0 counts as the fixed source where `zero_fixed` is set).
int source_stack(CameraView* view, int32_t kind, int zero_fixed, CameraModeStack** out) {
  *out = nullptr;
  if (kind == 3) {
    CameraScriptSource* s = static_cast<CameraScriptSource*>(view->script);
    if (!s) return 120;
    *out = &s->stack;
  } else if (kind == 2) {
    CameraShotController* c = view->shot_controller;
    if (!c) return 120;
    // A switch may be replacing the controller's stack contents, so nobody may walk that stack
    // until it ends.
    if (c->switching) return 16;
    *out = c->stack;
  } else if (kind == 1 || (kind == 0 && zero_fixed)) {
    *out = view->stack;
  } else {
    return 129;
  }
  if (!*out) return 120;
  return (*out)->busy ? 16 : 0;
}

// Stand in until real listener functions are put into camera_listener_ops; placing a listener
// fails with 129 before that.
int no_place(void*, uint32_t, const float*, float) { return 129; }
int no_query(void*, uint32_t, const void*, float*, int*) { return 129; }

// The set's checks shared by both listener walks.
int listener_set_check(const CameraViewSet* set) {
  if (!set || !set->owner || set->busy) return 22;
  if (set->error) return set->error;
  if (set->active_count < 0 || set->active_count > 2 || set->active_count > set->view_count) return 34;
  return 0;
}

}  // namespace

const CameraModeOps camera_fixed_mode_ops = {fixed_start,    fixed_reset, fixed_release, fixed_evaluate,
                                             fixed_update,   fixed_lens,  fixed_target};
CameraListenerOps camera_listener_ops = {no_place, no_query};

int camera_fixed_mode_create(const float rest_eye[4], int editor, CameraMode** slot) {
  // The slot must be empty, or the mode it holds would be lost. The lens starts with a field of
  // view of 45 degrees, and calloc leaves pitch and yaw at 0.
  if (!rest_eye || !slot || *slot) return 22;
  CameraFixedMode* m = static_cast<CameraFixedMode*>(calloc(1, sizeof(CameraFixedMode)));
  if (!m) return 12;
  m->head.ops = &camera_fixed_mode_ops;
  m->head.code = editor ? CAMERA_FIXED_EDITOR : CAMERA_FIXED_MANUAL;
  m->lens[0] = 0.7853982f;
  m->lens[1] = 10.0f;
  m->lens[2] = 30000.0f;
  memcpy(m->position, rest_eye, sizeof m->position);
  *slot = &m->head;
  return 0;
}

int camera_view_select_source(CameraView* view, int32_t kind) {
  // An unknown kind or the present one counts as success and keeps the history; only a real change
  // invalidates it.
  if (!view || kind < 1 || kind > 3 || kind == view->source_kind) return 0;
  history_invalidate(view);
  view->source_kind = kind;
  return 0;
}

int camera_view_select_fixed(CameraView* view, int32_t code, uint32_t tick) {
  if (!view) return 22;
  if (code != CAMERA_FIXED_EDITOR && code != CAMERA_FIXED_MANUAL) return 0;
  CameraFixedSource* f = view->fixed;
  if (!f || !view->stack) return 120;
  CameraMode* mode = code == CAMERA_FIXED_EDITOR ? f->editor : f->manual;
  if (!mode) return 120;
  if (int rc = camera_mode_stack_clear(view->stack)) return rc;
  // The push gets the address of a local copy, so the source's own editor and manual pointers stay
  // set for the next selection.
  return camera_mode_stack_push(view->stack, &mode, 1.0f, 0, tick);
}

// Restarts the active source in stages. The caller starts with *progress at 0 and passes the same
// word back after a failure. A finished word is not 0, so it must be zeroed before another
// restart, or the call does nothing. Changing the source in between returns 16.
int camera_view_restart(CameraView* view, uint32_t tick, uint32_t* progress) {
  if (!view || !view->initialised || !progress) return 22;
  const int32_t kind = view->source_kind;
  CameraModeStack* stack = nullptr;
  if (int rc = source_stack(view, kind, 0, &stack)) return rc;
  uint32_t p = *progress;
  if (p && (p >> CAMERA_RESTART_KIND_SHIFT) != (uint32_t)kind) return 16;
  uint32_t phase = (p >> CAMERA_RESTART_PHASE_SHIFT) & 15u;
  if (phase > 4 || stack->count < 0 || (uint32_t)stack->count > CAMERA_RESTART_COUNT_MASK - 1u) return 22;
  if (!p) {
    history_invalidate(view);
    p = (uint32_t)kind << CAMERA_RESTART_KIND_SHIFT;
    *progress = p;
  }
  const uint32_t head = p & ~CAMERA_RESTART_COUNT_MASK & ~(15u << CAMERA_RESTART_PHASE_SHIFT);
  auto store = [&](uint32_t ph, uint32_t count) { *progress = head | ph << CAMERA_RESTART_PHASE_SHIFT | count; };
  if (phase == 0) {
    // The count says how many entries have already started. If the second of three fails, the
    // count is 1, and the next call skips one entry and retries the second. A stack that has
    // become shorter than the count returns 16.
    uint32_t count = p & CAMERA_RESTART_COUNT_MASK;
    CameraModeStackEntry* e = stack->head;
    for (uint32_t i = 0; i < count; i++) {
      if (!e) return 16;
      e = e->next;
    }
    for (; e; e = e->next) {
      if (count + 1 >= CAMERA_RESTART_COUNT_MASK) return 132;
      if (int rc = camera_mode_start(e->mode, tick)) return rc;
      store(0, ++count);
    }
    phase = 1;
    store(1, 0);
  }
  if (phase == 1) {
    if (int rc = restart_chase(view, tick)) return rc;
    phase = 2;
    store(2, 0);
  }
  if (phase == 2) {
    if (int rc = clear_snowfall(view)) return rc;
    phase = 3;
    store(3, 0);
  }
  if (phase == 3) {
    // The manual mode is started even when the stack holds the editor mode.
    if (kind == 1) {
      if (!view->fixed || !view->fixed->manual) return 120;
      if (int rc = camera_mode_start(view->fixed->manual, tick)) return rc;
    }
    store(4, 0);
  }
  return 0;
}

// Keeps no progress: after a failure the next call resets every mode from the top again. Here kind
// 0 counts as the fixed source.
int camera_view_reset(CameraView* view, uint32_t rider, uint32_t tick) {
  if (!view || !view->initialised) return 22;
  CameraModeStack* stack = nullptr;
  if (int rc = source_stack(view, view->source_kind, 1, &stack)) return rc;
  history_invalidate(view);
  for (CameraModeStackEntry* e = stack->head; e; e = e->next)
    if (int rc = camera_mode_reset(e->mode, rider, tick)) return rc;
  if (int rc = restart_chase(view, tick)) return rc;
  return clear_snowfall(view);
}

// Moves the shot controller's modes and the core to another rider, whichever source is active.
// Progress 1 means the rider is exchanged, and 2 to 4 mark the restart stages. With restart at 0
// it stops after the exchange, and a later call with restart set can carry on.
int camera_view_set_subject(CameraView* view, Rider* rider, int restart, uint32_t* progress) {
  if (!view || !view->initialised || !progress || !rider || !view->world.session) return 22;
  CameraShotController* c = view->shot_controller;
  if (!c || !c->stack) return 22;
  if (c->switching || c->new_mode || c->stack->busy) return 16;
  if (*progress == 0) {
    Rider* old = view->core.rider;
    if (!old) return 120;
    history_invalidate(view);
    for (CameraModeStackEntry* e = c->stack->head; e; e = e->next)
      if (int rc = camera_mode_retarget(e->mode, old, rider)) return rc;
    // Exchanged last, because the old rider is read from here; if a retarget fails, the next call
    // still passes the same old rider to every mode.
    if (int rc = camera_rider_ref_set(&view->core.rider, rider)) return rc;
    *progress = 1;
  }
  if (!restart) return 0;
  const uint32_t tick = race_session_tick_get(view->world.session);
  if (*progress == 1) {
    if (int rc = camera_mode_stack_start_all(c->stack, tick)) return rc;
    *progress = 2;
  }
  if (*progress == 2) {
    if (int rc = restart_chase(view, tick)) return rc;
    *progress = 3;
  }
  if (*progress == 3) {
    if (int rc = clear_snowfall(view)) return rc;
    *progress = 4;
  }
  return 0;
}

int camera_view_place_listener(CameraView* view) {
  if (!view || !view->initialised || !view->set) return 22;
  const CameraViewSet* set = view->set;
  if (set->busy) return 16;
  if (set->error) return set->error;
  if (view->index > 1 || !view->world.sound_world || !view->world.sound_values) return 120;
  float r = view->params.far_distance;
  // Two views share the listeners' budget: neither hears further than the split screen's far.
  if (set->active_count != 1) r = clampf(r, 0.0f, 15000.0f);
  // A single view with far distance 30000 gets radius 45000 and c = 20000. With two views r drops
  // to 15000, the radius to 22500, and c is held at its minimum of 15000.
  const float radius = mul(r, 1.5f);
  const float c = clampf(mul(r, 0.6666667f), 15000.0f, 30000.0f);
  if (int rc = camera_listener_ops.place(view->world.sound_world, view->index, view->params.eye, radius)) return rc;
  view->listener_in_range = 0;
  float distance = 0.0f;
  int found = 0;
  if (int rc = camera_listener_ops.query(view->world.sound_world, view->index, view->world.sound_values, &distance,
                                         &found))
    return rc;
  // Set when the distance found reaches the smaller of c and r. With r = 12000, c is 15000, so r
  // decides.
  if (found && (distance >= c || distance >= r)) view->listener_in_range = 1;
  return 0;
}

// Stops at the first view that fails, leaving the later ones with their old listener.
int camera_view_set_update_listeners(CameraViewSet* set) {
  if (int rc = listener_set_check(set)) return rc;
  for (int32_t i = 0; i < set->active_count; i++)
    if (int rc = camera_view_place_listener(set->views[i])) return rc;
  return 0;
}

int camera_view_set_listeners_in_range(CameraViewSet* set, int* out) {
  if (!out) return 22;
  if (int rc = listener_set_check(set)) return rc;
  // Reads the flags left by the last placement, so update the listeners first. A set with no
  // active views gives 1.
  int all = 1;
  for (int32_t i = 0; i < set->active_count; i++) {
    const CameraView* v = set->views[i];
    if (!v || !v->initialised) return 120;
    if (!v->listener_in_range) all = 0;
  }
  *out = all;
  return 0;
}
