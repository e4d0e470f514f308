/*
 * Decides which camera mode a view shows and carries out the change. A code becomes a mode in the
 * controller's new_mode slot, moves from there onto the mode stack and is then started. Direct
 * calls do this in one go, while a switch does it in resumable steps and can be undone by
 * camera_shot_restore. Both share the flags, the slot and the stack, so busy() keeps them apart.
 * The first failure of a direct change is kept in the controller and stops later ones.
 * camera_shot_update runs once per tick, finishing its own pending switch before anything else.
 */
#include <stdlib.h>
#include <string.h>

#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_feature_shot.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float k_tick = 0.016666668f;

int special(int32_t code) { return code == SHOT_SPECIAL_A || code == SHOT_SPECIAL_B; }

// 22 for a controller that cannot act at all.
int usable(const CameraShotController* c) {
  return c && c->stack && c->core && c->view && c->core->initialised && c->core->tuning;
}

// A filled slot, a running switch or a half-done stack operation each block a new change, as all
// of them use the same slot and stack.
int busy(const CameraShotController* c) { return c->new_mode || c->switching || c->stack->busy; }

// Keeps the first error and returns the present one. Of the methods here only camera_shot_init,
// through its memset, clears a kept error.
int latch(CameraShotController* c, int rc) {
  if (rc && !c->error) c->error = rc;
  return rc;
}

// The mode of a code into the controller's new-mode slot: special codes from its record.
int create(CameraShotController* c, int32_t code) {
  CameraCore* core = c->core;
  if (special(code)) {
    // The stored record belongs to one override code, so a special code without a valid record or
    // with a different code is refused.
    if (!c->special_valid || code != c->override_code) return 120;
    if (int rc = camera_special_shot_check(c->special_record, code)) return rc;
    return camera_special_mode_create(c, code, &c->new_mode);
  }
  if (int rc = camera_mode_code_check(core->rider, core->tuning, code)) return rc;
  return camera_mode_create(core->rider, core->tuning, const_cast<CameraWorldFrame*>(core->frame), core->vec_three,
                            core->vec_half, code, &c->new_mode);
}

// Runs the same tests as create() without building a mode, so a switch can be refused before it
// changes anything.
int check_code(CameraShotController* c, int32_t code) {
  if (special(code)) {
    if (!c->special_valid || code != c->override_code) return 120;
    return camera_special_shot_check(c->special_record, code);
  }
  return camera_mode_code_check(c->core->rider, c->core->tuning, code);
}

int apply(CameraShotController* c, int32_t code, float rate, uint32_t tick) {
  if (int rc = create(c, code)) {
    camera_mode_destroy(&c->new_mode);
    return rc;
  }
  if (c->flags & CAMERA_SHOT_HOLD) rate = 1.0f;
  // Taken before the push, which receives the slot's address and may empty it; the mode is still
  // needed for the start below.
  CameraMode* mode = c->new_mode;
  c->current_mode_code = camera_mode_code(mode);
  // With nothing on the stack there is nothing to blend from, so the change becomes a cut whatever
  // rate was asked for.
  if (c->stack->count == 0) rate = 1.0f;
  int rc = 0;
  if (rate == 1.0f) rc = camera_mode_stack_clear(c->stack);  // a cut, never a blend
  if (rc == 0) rc = camera_mode_stack_push(c->stack, &c->new_mode, rate, 1, tick);
  if (rc) {
    camera_mode_destroy(&c->new_mode);
    return rc;
  }
  return camera_mode_start(mode, tick);
}

int player_of(const CameraShotController* c, int32_t* out) { return camera_core_player_index(c->core, out); }

}  // namespace

// Replaceable hooks for special shots. create() calls the check before the constructor, so a new
// pair has to agree on the record's layout.
CameraSpecialCheck camera_special_shot_check = camera_special_check_record;
CameraSpecialCreate camera_special_mode_create = camera_feature_mode_for_shot;

int camera_shot_init(CameraShotController* c, CameraCore* core, CameraView* view, void* snowfall,
                     int32_t player_index) {
  // c->stack is read before the memset, so the caller must pass zeroed or closed memory. The
  // player index is limited to 0 and 1 because it indexes default_shot.
  if (!c || !core || !view || !core->tuning || c->stack || player_index < 0 || player_index > 1) return 22;
  CameraModeStack* stack = static_cast<CameraModeStack*>(calloc(1, sizeof *stack));
  if (!stack) return 12;
  memset(c, 0, sizeof *c);
  c->stack = stack;
  c->core = core;
  c->view = view;
  c->snowfall = snowfall;
  c->chosen_shot = core->tuning->default_shot[player_index];
  c->override_code = SHOT_MIDDLE;
  c->current_code = SHOT_MIDDLE;
  return 0;
}

int camera_shot_close(CameraShotController* c) {
  if (!c) return 22;
  // A running switch must be restored first, since it still points at this controller. Closing
  // twice is harmless: the missing stack returns 0.
  if (c->switching) return 16;
  if (!c->stack) return 0;
  if (int rc = camera_mode_stack_clear(c->stack)) return rc;
  if (int rc = camera_mode_destroy(&c->new_mode)) return rc;
  // A manual mode's borrowed port goes back with the mode's release.
  c->input_port_bound = 0;
  c->input_port = nullptr;
  free(c->stack);
  c->stack = nullptr;
  c->core = nullptr;
  c->view = nullptr;
  c->snowfall = nullptr;
  return 0;
}

int camera_shot_apply(CameraShotController* c, int32_t code, float rate, uint32_t tick) {
  if (!usable(c)) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  return latch(c, apply(c, code, rate, tick));
}

int camera_shot_select(CameraShotController* c, int32_t shot, uint32_t tick) {
  if (!usable(c)) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  int32_t player = 0;
  if (int rc = player_of(c, &player)) return rc;
  if (player < 0 || player > 1) return 34;
  if (shot < SHOT_NEAR || shot > SHOT_FAR) return 129;
  c->chosen_shot = shot;
  // Writes the choice back into the tuning, so a controller initialised later from the same tuning
  // starts with it.
  c->core->tuning->default_shot[player] = shot;
  // An override, a hold or the mode 5 shot outranks the player's choice; the choice is saved but
  // not shown yet.
  if (c->flags & (CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_HOLD | CAMERA_SHOT_MODE5)) return 0;
  return latch(c, apply(c, shot, 1.0f, tick));
}

static int override_show(CameraShotController* c, int32_t code, float rate, uint32_t tick) {
  // While a held shot is on screen the override is only recorded. A later type 0 switch to
  // SHOT_AUTOMATIC finds it through camera_shot_resolve.
  if ((c->flags & CAMERA_SHOT_HOLD) && c->current_code != SHOT_AUTOMATIC) return 0;
  return latch(c, apply(c, code, rate, tick));
}

int camera_shot_override(CameraShotController* c, int32_t code, int32_t value, float rate, uint32_t tick) {
  if (!usable(c)) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  if (code == SHOT_CHOSEN) {
    code = c->chosen_shot;
    c->flags &= ~CAMERA_SHOT_OVERRIDE;
  } else {
    c->flags |= CAMERA_SHOT_OVERRIDE;
    c->override_code = code;
    c->override_value = value;
    // Drops any stored record, so a special code given here fails with 120 once create() sees it;
    // those codes need camera_shot_override_special.
    c->special_valid = 0;
  }
  return override_show(c, code, rate, tick);
}

int camera_shot_override_special(CameraShotController* c, int32_t code, const void* record, float rate,
                                 uint32_t tick) {
  if (!usable(c) || !record) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  if (int rc = camera_special_shot_check(record, code)) return rc;
  // Copied, so the caller's record may go away afterwards, but it must be at least as large as
  // special_record.
  memcpy(c->special_record, record, sizeof c->special_record);
  c->special_valid = 1;
  c->flags |= CAMERA_SHOT_OVERRIDE;
  c->override_code = code;
  c->override_value = 0;
  return override_show(c, code, rate, tick);
}

// Changes only the controller's fields. What is on the stack stays in view until something is
// applied.
int camera_shot_clear_overrides(CameraShotController* c) {
  if (!c) return 22;
  c->flags &= ~(CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_HOLD | CAMERA_SHOT_MODE5);
  c->mode5_shot = 0;
  c->override_code = c->chosen_shot;
  c->override_value = 0;
  c->special_valid = 0;
  return 0;
}

int camera_shot_restart(CameraShotController* c, uint32_t tick) {
  if (!usable(c)) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  camera_shot_clear_overrides(c);
  return latch(c, apply(c, c->chosen_shot, 1.0f, tick));
}

int camera_shot_cut_d(CameraShotController* c, uint32_t tick) {
  if (!usable(c)) return 22;
  if (c->flags & CAMERA_SHOT_OVERRIDE) return 0;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  // The rate is one tick divided by values[4]: 0.5 gives about 0.033, and a value of exactly one
  // tick gives 1, which is a cut.
  return latch(c, apply(c, SHOT_CUT, dvd(k_tick, c->core->tuning->mode4.values[4]), tick));
}

// Restarts the modes already on the stack instead of replacing them, then the chase camera, then
// the snowfall. It neither reads nor sets the kept error.
int camera_shot_reset(CameraShotController* c, uint32_t tick) {
  if (!usable(c)) return 22;
  if (busy(c)) return 16;
  CameraView* view = c->view;
  if (view->world.history_count) *view->world.history_count = 0;
  if (int rc = camera_mode_stack_start_all(c->stack, tick)) return rc;
  int32_t player = 0;
  if (int rc = player_of(c, &player)) return rc;
  if (int rc = chase_camera_restart(c->core, player, tick)) return rc;
  if (c->snowfall && view->world.snowfall_clear) return view->world.snowfall_clear(c->snowfall, view->index);
  return 0;
}

// Turns a request into a concrete code. Type 0 resolves SHOT_AUTOMATIC by rank, override before
// mode 5 before chosen shot; type 1 ignores the given code and the override; type 2 takes the code
// as it is; type 3 repeats the current code, or the chosen shot if that is SHOT_AUTOMATIC.
// out_code is written only when the result passes its check.
int camera_shot_resolve(CameraShotController* c, int32_t code, uint32_t type, int32_t* out_code) {
  if (!usable(c) || !out_code) return 22;
  int32_t r = code;
  switch (type) {
    case 0:
      if (code == SHOT_AUTOMATIC)
        r = (c->flags & CAMERA_SHOT_OVERRIDE) ? c->override_code
            : (c->flags & CAMERA_SHOT_MODE5)  ? SHOT_MODE5
                                              : c->chosen_shot;
      else if (code == SHOT_CHOSEN)
        r = c->chosen_shot;
      break;
    case 1:
      r = (c->flags & CAMERA_SHOT_MODE5) ? SHOT_MODE5 : c->chosen_shot;
      break;
    case 2:
      break;
    case 3:
      r = c->current_code == SHOT_AUTOMATIC ? c->chosen_shot : c->current_code;
      break;
    default:
      return 22;
  }
  if (int rc = check_code(c, r)) return rc;
  *out_code = r;
  return 0;
}

int camera_shot_check(CameraShotController* c, int32_t code, uint32_t type) {
  if (!usable(c)) return 22;
  if (c->error) return c->error;
  if (busy(c)) return 16;
  if (type > 3) return 22;
  const CameraCore* core = c->core;
  if (!core->rider || !core->frame || !core->vec_three || !core->vec_half) return 120;
  // A type 3 switch sets los_first on the set's first view, so that view has to exist.
  if (type == 3 && (!c->view->set || !c->view->set->views[0])) return 120;
  int32_t resolved = 0;
  return camera_shot_resolve(c, code, type, &resolved);
}

int camera_shot_check_code(CameraShotController* c, int32_t code) { return camera_shot_check(c, code, 0); }
int camera_shot_check_default(CameraShotController* c) { return camera_shot_check(c, 0, 1); }
int camera_shot_check_saved(CameraShotController* c) { return camera_shot_check(c, 0, 3); }

// Runs as many steps as it can by falling through the states. A step that returns 16 leaves its
// state in sw, and the next call must repeat the same controller, code, type and tick to go on
// from there. Any other failure after state 0 is kept in sw until camera_shot_restore.
int camera_shot_switch_step(CameraShotSwitch* sw, CameraShotController* c, int32_t code, uint32_t type,
                            uint32_t tick, int* out_done) {
  if (!sw || !out_done) return 22;
  *out_done = 0;
  if (sw->controller && (sw->controller != c || sw->code != code || sw->type != type || sw->tick != tick)) return 16;
  if (sw->restoring) return 16;
  if (sw->error) return sw->error;
  if (!usable(c)) return 22;
  int rc = 0;
  switch (sw->state) {
    case 0: {
      if ((rc = camera_shot_check(c, code, type))) break;
      int32_t resolved = 0;
      if ((rc = camera_shot_resolve(c, code, type, &resolved))) break;
      // Recorded only after both checks pass, so a refused switch leaves nothing to restore. The
      // saved fields are what camera_shot_restore puts back.
      sw->controller = c;
      sw->code = code;
      sw->type = type;
      sw->tick = tick;
      sw->resolved_code = resolved;
      sw->saved_flags = c->flags;
      sw->saved_current_code = c->current_code;
      sw->saved_current_mode_code = c->current_mode_code;
      c->switching = 1;
      sw->state = 1;
    }
      [[fallthrough]];
    case 1:
      if (type == 0) {
        c->flags |= CAMERA_SHOT_HOLD;
      } else if (type == 3) {
        c->flags &= ~CAMERA_SHOT_OVERRIDE;
        sw->first_view = c->view->set ? c->view->set->views[0] : nullptr;
        if (sw->first_view) {
          sw->saved_first = sw->first_view->los_first;
          sw->first_view->los_first = 1;
        }
      } else if (type == 1) {
        c->flags &= ~(CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_HOLD);
      }
      // Advancing here keeps the flag step from running twice; a second pass for type 3 would
      // overwrite saved_first with the 1 just written.
      sw->state = 2;
      [[fallthrough]];
    case 2:
      if ((rc = create(c, sw->resolved_code))) {
        camera_mode_destroy(&c->new_mode);
        break;
      }
      c->current_mode_code = camera_mode_code(c->new_mode);
      sw->state = 3;
      [[fallthrough]];
    case 3:
      if (c->stack->count > 0 || c->stack->busy) {
        // Marked before the clear, because even a partial clear changes what the view shows and
        // the restore has to know that.
        sw->stack_cleared = 1;
        if ((rc = camera_mode_stack_clear(c->stack))) break;
      }
      sw->state = 4;
      [[fallthrough]];
    case 4:
      sw->new_mode = c->new_mode;
      if ((rc = camera_mode_stack_push(c->stack, &c->new_mode, 1.0f, 1, tick))) break;
      sw->state = 5;
      [[fallthrough]];
    case 5:
      if ((rc = camera_mode_start(sw->new_mode, tick))) break;
      // Keeps SHOT_AUTOMATIC as asked but replaces SHOT_CHOSEN by the shot it stood for. Other
      // types leave current_code alone.
      if (type == 0) c->current_code = code == SHOT_CHOSEN ? sw->resolved_code : code;
      c->switching = 0;
      memset(sw, 0, sizeof *sw);
      *out_done = 1;
      return 0;
    default:
      rc = 22;
  }
  // 16 is a step that is not through yet: the switch resumes there. Before state 0 completes
  // nothing is under way.
  if (rc && rc != 16 && sw->controller) sw->error = rc;
  return rc;
}

int camera_shot_switch_code(CameraShotSwitch* sw, CameraShotController* c, int32_t code, uint32_t tick,
                            int* out_done) {
  return camera_shot_switch_step(sw, c, code, 0, tick, out_done);
}
int camera_shot_switch_default(CameraShotSwitch* sw, CameraShotController* c, uint32_t tick, int* out_done) {
  return camera_shot_switch_step(sw, c, 0, 1, tick, out_done);
}
int camera_shot_switch_saved(CameraShotSwitch* sw, CameraShotController* c, uint32_t tick, int* out_done) {
  return camera_shot_switch_step(sw, c, 0, 3, tick, out_done);
}

// Undoes a switch that failed or was abandoned. It returns 1 off the renderer's owner thread,
// where the caller must try again. Each stage may fail and be retried, since sw is cleared only at
// the end; until then out->done stays 0. On success the return value is the error that stopped the
// switch, or 0.
int camera_shot_restore(CameraShotSwitch* sw, CameraShotResult* out) {
  if (!sw || !out) return 22;
  *out = CameraShotResult{0, 0};
  CameraShotController* c = sw->controller;
  if (!c) return 22;
  if (!c->core || !c->core->frame || !c->core->frame->renderer || !c->stack) return 120;
  void* renderer = c->core->frame->renderer;
  const CameraViewWorld* w = c->view ? &c->view->world : nullptr;
  const int owner = w && w->on_owner_thread ? w->on_owner_thread(renderer)
                                            : draw_context_on_owner_thread(&static_cast<GameRenderer*>(renderer)->draw);
  if (!owner) return 1;
  if (!sw->restoring) {
    sw->result.error = sw->error;
    sw->restoring = 1;
  }
  int rc = 0;
  if (c->stack->busy && (rc = camera_mode_stack_remove(c->stack, c->stack->busy->mode))) {
    *out = sw->result;
    return rc;
  }
  // Past state 4 the stack holds the new mode; before that it is still in the slot and is
  // destroyed below. Clearing the pointer prevents a second removal on a retry.
  if (sw->state > 4 && sw->new_mode) {
    if ((rc = camera_mode_stack_remove(c->stack, sw->new_mode))) {
      *out = sw->result;
      return rc;
    }
    sw->new_mode = nullptr;
  }
  if ((rc = camera_mode_destroy(&c->new_mode))) {
    *out = sw->result;
    return rc;
  }
  if (sw->first_view) sw->first_view->los_first = sw->saved_first;
  c->flags = sw->saved_flags;
  c->current_code = sw->saved_current_code;
  c->current_mode_code = sw->saved_current_mode_code;
  c->switching = 0;
  // The stack no longer shows what it showed before the switch: the view stays stopped.
  if ((sw->stack_cleared || sw->state > 4) && !c->error) c->error = sw->error ? sw->error : 105;
  sw->result.done = 1;
  *out = sw->result;
  memset(sw, 0, sizeof *sw);
  return out->error;
}

int camera_shot_release(CameraShotController* c, CameraShotResult* out) {
  if (!c || !out) return 22;
  *out = CameraShotResult{0, c->error};
  // Only the controller's own switch can be undone here. A switch held in another object gives 16,
  // and its holder has to restore it first.
  if (c->switching && c->shot_switch.controller == c) {
    CameraShotResult r = {};
    const int rc = camera_shot_restore(&c->shot_switch, &r);
    if (!r.done) return rc;
    out->error = c->error;
  } else if (c->switching) {
    return 16;
  }
  if (c->stack && c->stack->busy)
    if (int rc = camera_mode_stack_remove(c->stack, c->stack->busy->mode)) return rc;
  if (int rc = camera_mode_destroy(&c->new_mode)) return rc;
  out->done = 1;
  return 0;
}

// Builds the override or chosen shot into the slot and lends out a pointer to it. The controller
// counts as busy until the mode is pushed or released, so direct changes return 16 meanwhile.
int camera_shot_temporary_create(CameraShotController* c, CameraMode** out) {
  if (!usable(c) || !out) return 22;
  *out = nullptr;
  if (c->new_mode) return 16;
  const int32_t code = (c->flags & CAMERA_SHOT_OVERRIDE) ? c->override_code : c->chosen_shot;
  if (int rc = create(c, code)) {
    camera_mode_destroy(&c->new_mode);
    return rc;
  }
  *out = c->new_mode;
  return 0;
}

// Adds the mode on top without clearing the stack and without starting it, unlike apply().
int camera_shot_temporary_push(CameraShotController* c, CameraMode* mode, uint32_t tick) {
  if (!usable(c) || !mode) return 22;
  if (mode != c->new_mode) return 22;  // only the mode the temporary slot holds
  c->current_mode_code = camera_mode_code(mode);
  return camera_mode_stack_push(c->stack, &c->new_mode, 1.0f, 1, tick);
}

int camera_shot_stack_restart(CameraShotController* c) {
  if (!c || !c->stack) return 22;
  if (!c->stack->busy) return 0;
  return camera_mode_stack_remove(c->stack, c->stack->busy->mode);
}

int camera_shot_update(CameraShotController* c, uint32_t tick, const uint32_t* race_flow) {
  if (!usable(c)) return 22;
  if (c->switching && c->shot_switch.controller == c) {
    CameraShotSwitch* sw = &c->shot_switch;
    int done = 0;
    // The step compares its arguments with the stored ones, so the old tick and type 2 are passed,
    // matching the switch begun further down.
    const int rc = camera_shot_switch_step(sw, c, sw->code, 2, sw->tick, &done);
    return rc ? rc : done ? 0 : 16;
  }
  if (c->error) return c->error;
  if (busy(c)) return 16;
  if (!race_flow) return 22;
  const CameraCore* core = c->core;
  if (!(core->tuning->tuning_flags & CAMERA_TUNING_QUIET)) {
    if (!core->rider) return latch(c, 120);
    const int32_t m = core->rider->mode.mode;
    float velocity[4];
    if (int rc = camera_core_rider_velocity(core, velocity)) return latch(c, rc);
    const float v = mul(len3(velocity), 0.036f);
    const int shown = c->flags & (CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_HOLD);
    // Mode 5 brings its shot in, but leaving depends on speed, not on the mode: the shot stays
    // until the scaled speed passes 35, for example a velocity length of 1000, which scales to 36.
    // Under an override or hold only the flags change.
    if (!c->mode5_shot && m == 5) {
      c->mode5_shot = 1;
      c->flags |= CAMERA_SHOT_MODE5;
      if (!shown)
        if (int rc = apply(c, SHOT_MODE5, mul(1.2f, k_tick), tick)) return latch(c, rc);
    } else if (c->mode5_shot && v > 35.0f) {
      c->mode5_shot = 0;
      c->flags &= ~CAMERA_SHOT_MODE5;
      if (!shown)
        if (int rc = apply(c, c->chosen_shot, 0.0066666672f, tick)) return latch(c, rc);
    }
    if (int rc = camera_mode_stack_update(c->stack, tick)) return latch(c, rc);
  }
  const uint32_t phase = race_flow[0];
  if (phase >= 1 && phase <= 9) {
    if (race_flow[1] == 0) c->course_timer = 0.0f;
    if (c->current_code == SHOT_AUTOMATIC && c->current_mode_code != c->chosen_shot) {
      c->course_timer = add(c->course_timer, k_tick);
      // Returning here skips the reset at the end, so the time adds up over ticks. After more than
      // 10 seconds the view goes back to the chosen shot.
      if (c->course_timer <= 10.0f) return 0;
      if (int rc = camera_shot_check(c, c->chosen_shot, 2)) return latch(c, rc);
      c->course_timer = 0.0f;
      // Set only after the check has passed. As an override, the chosen shot also wins when
      // SHOT_AUTOMATIC is resolved later.
      c->flags |= CAMERA_SHOT_OVERRIDE;
      c->override_code = c->chosen_shot;
      c->override_value = 0;
      c->special_valid = 0;
      int done = 0;
      const int rc = camera_shot_switch_step(&c->shot_switch, c, c->chosen_shot, 2, tick, &done);
      return rc ? rc : done ? 0 : 16;
    }
  }
  c->course_timer = 0.0f;
  return 0;
}
