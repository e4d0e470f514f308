/*
 * Lets a script's camera algorithm drive a view, and computes the shake that script cameras can
 * add. Binding borrows the algorithm, turns its parameter block into a basis, makes a camera mode,
 * pushes it on the stack shared by the view's two scripts and switches the view to that source.
 * Unbinding undoes this in phases that a later call can resume. A view's scripts are created first
 * and bound as needed; at closing they must be unbound before the detach succeeds, and out of
 * their handler rows before they can be freed.
 */
#include "scene/camera/camera_view_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "scene/camera/camera_script_mode.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_view.h"
#include "script/host/script_registry.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

constexpr float kTick = 0.016666668f;

// 23 bits of the generator as [1, 2), moved to [-1, 1).
float draw_unit(GameRandom* random) {
  // The bits 0x400000, for example, make 1.5, which the next step turns into 0.
  const float u = x87_from_bits32((random_next(random) & 0x7FFFFFu) | 0x3F800000u);
  return mul(sub(sub(u, 1.0f), 0.5f), 2.0f);
}

float dist(float a, float b) {
  const float d = sub(a, b);
  return d < 0.0f ? -d : d;
}

}  // namespace

// Turns the basis by heading, then pitch, then roll, about the world frame's up, side and forward
// axes; the heading is negated. The order matters, as rotations about different axes do not
// commute. The work is done on a copy, so a failed rotation leaves the caller's basis unchanged.
int camera_basis_rotate(float basis[16], const CameraWorldFrame* frame, float heading, float pitch, float roll) {
  if (!basis || !frame) return 22;
  float m[16];
  memcpy(m, basis, sizeof m);
  float r[16];
  const float* up = frame->axis_up;
  const float* side = frame->axis_y;
  const float* fwd = frame->axis_x;
  if (!mat4_from_axis_angle(r, up[0], up[1], up[2], -heading)) return 33;
  mat4_premul(m, r);
  if (!mat4_from_axis_angle(r, side[0], side[1], side[2], pitch)) return 33;
  mat4_premul(m, r);
  if (!mat4_from_axis_angle(r, fwd[0], fwd[1], fwd[2], roll)) return 33;
  mat4_premul(m, r);
  memcpy(basis, m, sizeof m);
  return 0;
}

void camera_script_shake_init(CameraScriptShake* s) {
  memset(s, 0, sizeof *s);
  // Both timers start beyond their 0.05 period, so the first step with a non-zero amplitude draws
  // targets at once instead of waiting a period.
  s->offset_timer = s->roll_timer = 1.05f;
  s->offset_period = s->roll_period = 0.05f;
}

int camera_script_shake_step(CameraScriptShake* s, GameRandom* random, float a, float b) {
  if (!s || !random) return 22;
  s->offset_amplitude = a;
  s->roll_amplitude = b;
  if (a == 0.0f) {
    s->offset_timer = 0.0f;
    s->offset_start[0] = s->offset_start[1] = s->offset_end[0] = s->offset_end[1] = 0.0f;
  } else if (s->offset_timer > s->offset_period) {
    s->offset_start[0] = s->offset_end[0];
    s->offset_start[1] = s->offset_end[1];
    // The generator is used in a fixed order, the two offset values and then the roll, and in
    // ticks where a period has run out. Changing that order changes the numbers later users of the
    // same generator get.
    s->offset_end[0] = draw_unit(random);
    s->offset_end[1] = draw_unit(random);
    s->offset_timer = 0.0f;
  } else {
    s->offset_timer = add(s->offset_timer, kTick);
  }
  if (b == 0.0f) {
    s->roll_timer = 0.0f;
    s->roll_start = s->roll_end = 0.0f;
  } else if (s->roll_timer > s->roll_period) {
    s->roll_start = s->roll_end;
    // A new roll target is drawn again until it is at least 0.5 from the last one, so the number
    // of draws varies. Targets span [-1, 1), so from any start in that range a value far enough
    // away exists.
    float e = draw_unit(random);
    // A start that is not a number would never be left by 0.5; draw once then.
    if (s->roll_start == s->roll_start)
      while (dist(e, s->roll_start) < 0.5f) e = draw_unit(random);
    s->roll_end = e;
    s->roll_timer = 0.0f;
  } else {
    s->roll_timer = add(s->roll_timer, kTick);
  }
  return 0;
}

int camera_script_shake_offset(const CameraScriptShake* s, float heading, float pitch, float out[4], float* roll) {
  if (!s || !out || !roll) return 22;
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  *roll = 0.0f;
  if (s->offset_amplitude != 0.0f) {
    // The offset lies in the plane across the viewing direction: side is horizontal and u is
    // perpendicular to both. With heading and pitch 0, dir is (1, 0, 0), side is (0, -1, 0) and u
    // is (0, 0, -1).
    float sh = 0.0f, ch = 0.0f, sp = 0.0f, cp = 0.0f;
    if (!x87_sincos_f32(heading, &ch, &sh) || !x87_sincos_f32(pitch, &cp, &sp)) return 33;
    const float t = dvd(s->offset_timer, s->offset_period);
    const float side[4] = {sh, -ch, 0.0f, 0.0f};
    const float dir[4] = {mul(ch, cp), mul(sh, cp), -sp, 0.0f};
    // u = dir x side
    const float u[4] = {sub(mul(dir[1], side[2]), mul(dir[2], side[1])),
                        sub(mul(dir[2], side[0]), mul(dir[0], side[2])),
                        sub(mul(dir[0], side[1]), mul(dir[1], side[0])), 0.0f};
    const float k = mul(s->offset_amplitude, 10.0f);
    const float fs = mul(sub(s->offset_end[0], s->offset_start[0]), t);
    const float fu = mul(sub(s->offset_end[1], s->offset_start[1]), t);
    for (int i = 0; i < 3; i++) out[i] = mul(k, add(mul(side[i], fs), mul(u[i], fu)));
  }
  if (s->roll_amplitude != 0.0f) {
    const float t = dvd(s->roll_timer, s->roll_period);
    *roll = mul(mul(t, sub(s->roll_end, s->roll_start)), mul(s->roll_amplitude, 0.007853982f));
  }
  return 0;
}

// ---- the view scripts -------------------------------------------------------------------------

namespace {

constexpr float kDegree = 0.017453292f;

// Counts the close messages of all views together; both kinds stop at 16, so a close that is tried
// again and again cannot flood stderr.
uint32_t g_script_close_lines;

CameraScriptSource* source_of(const CameraViewScript* s) {
  return s && s->view ? static_cast<CameraScriptSource*>(s->view->script) : nullptr;
}

CameraWorldFrame* frame_of(const CameraViewScript* s) {
  const GameplayContext* g = s && s->view ? static_cast<const GameplayContext*>(s->view->owner) : nullptr;
  return g ? camera_world_frame_of(g) : nullptr;
}

// Reads s without a null check, so callers test it first. Without a session the tick is 0.
uint32_t tick_of(const CameraViewScript* s) {
  return s->view && s->view->world.session ? race_session_tick_get(s->view->world.session) : 0;
}

// Copied byte by byte because a parameter block has no promised float alignment.
float rd_float(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// The chain to the call, 22 where a link is missing.
int links(const CameraViewScript* s, CameraScriptSource** src, CameraWorldFrame** frame) {
  if (!s || !s->view || !s->view->owner) return 22;
  *frame = frame_of(s);
  *src = source_of(s);
  if (!*frame || !*src) return 22;
  return 0;
}

// The script's frame in course space: the orientation base (the base view matrix would turn
// script points into the renderer's axes, which the view applies once more itself).
const float* base_of(const CameraWorldFrame* frame) { return frame->orientation_base; }

void base_basis(CameraViewScript* s, const CameraWorldFrame* frame) {
  memcpy(s->basis, base_of(frame), sizeof s->basis);
}

int bind_algorithm(CameraViewScript* s, CameraScriptAlgorithm* alg, CameraScriptSource* src, CameraWorldFrame* frame) {
  // The borrow and the algorithm are recorded first, since the pose reads them from s. A later
  // failure undoes nothing here: the caller latches the error, and the unbind gives the borrow
  // back.
  alg->borrows++;
  s->algorithm = alg;
  s->algorithm_value = s->host->table[alg->index].value;
  s->bind_count++;
  s->script.weight = 1.0f;
  s->script.in_use = 1;
  if (int rc = camera_view_script_pose(s)) return rc;
  // Indexed by the kind byte of the call's header, which the bind has already limited to 0..3.
  static const int32_t codes[4] = {CAMERA_SCRIPT_PLACED, CAMERA_SCRIPT_AIMED, CAMERA_SCRIPT_WATCHING,
                                   CAMERA_SCRIPT_FOLLOWING};
  CameraMode* mode = nullptr;
  if (int rc = camera_script_mode_create(s, frame, codes[alg->call->header[0]], &mode)) return rc;
  s->mode = mode;
  // s->mode is set before the push and in_stack after it. If the push fails, the unbind therefore
  // finds a mode outside the stack and destroys it directly.
  if (int rc = camera_mode_stack_push(&src->stack, &mode, 1.0f, 1, tick_of(s))) return rc;
  s->in_stack = 1;
  src->active = 1;
  return camera_view_select_source(s->view, 3);
}

}  // namespace

uint32_t camera_view_script_close_lines(void) { return g_script_close_lines; }

int camera_view_script_bind(CameraViewScript* s, CameraScriptAlgorithm* alg) {
  CameraScriptSource* src = nullptr;
  CameraWorldFrame* frame = nullptr;
  if (!s) return 22;
  if (int rc = links(s, &src, &frame)) return rc;
  GameplayContext* g = static_cast<GameplayContext*>(s->view->owner);
  // A null algorithm means unbind and return to the base orientation. It is handled before the
  // error and phase tests below, so it can still clear a failed bind or finish an interrupted
  // unbind.
  if (!alg) {
    if (s->algorithm || s->mode || s->unbind_phase) return camera_view_script_unbind(s, 1, g);
    return 0;
  }
  if (s->error) return s->error;
  if (s->unbind_phase) return 16;
  const CameraScriptCall* c = alg->call;
  if (!c || !c->header || c->header[0] > 3) return 129;
  if (!s->host || !s->host->table || alg->index >= CAMERA_SCRIPT_TABLE) return 120;
  // The host's table must still hold this very record at its index, in state 1; a matching index
  // alone is not enough.
  const CameraScriptHostEntry& e = s->host->table[alg->index];
  if (e.record != alg || e.state != 1) return 120;
  if (alg->borrows == UINT32_MAX) return 132;
  // Binding the same algorithm again changes nothing, and the pose is not computed anew.
  if (s->algorithm == alg && s->mode) return 0;
  // The basis is not reset here because the new algorithm's pose overwrites it. If this unbind
  // stops halfway, its phase stays set and further binds answer 16 until a null bind finishes it.
  if (s->algorithm || s->mode) {
    if (int rc = camera_view_script_unbind(s, 0, g)) return rc;
  }
  if (int rc = bind_algorithm(s, alg, src, frame)) {
    s->error = rc;
    return rc;
  }
  return 0;
}

int camera_view_script_unbind(CameraViewScript* s, int reset_basis, GameplayContext* gameplay) {
  if (!s || !s->view) return 22;
  CameraScriptSource* src = source_of(s);
  if (!src) return 22;
  (void)gameplay;
  // Each phase is advanced after its work succeeds, so a call that failed can be repeated and goes
  // on where it stopped, without lowering bind_count twice. The script stays busy until the last
  // phase is done.
  s->script.busy = 1;
  if (s->unbind_phase == 0) {
    if (reset_basis) {
      const CameraWorldFrame* frame = frame_of(s);
      if (!frame) return 120;
      base_basis(s, frame);
      s->roll_offset = s->pitch_offset = s->heading_offset = 0.0f;
    }
    if (s->bind_count) s->bind_count--;
    s->script.weight = 0.0f;
    s->unbind_phase = 1;
  }
  if (s->unbind_phase == 1) {
    if (s->mode) {
      // A mode in the stack has to be taken out through the stack; one that was never pushed is
      // destroyed directly.
      if (s->in_stack) {
        if (int rc = camera_mode_stack_remove(&src->stack, s->mode)) return rc;
        s->mode = nullptr;
      } else if (int rc = camera_mode_destroy(&s->mode)) {
        return rc;
      }
      s->mode = nullptr;
      s->in_stack = 0;
    }
    // The view's other script may still have a mode in this stack. The source then stays active,
    // and the two phases below leave the view's source and shots alone.
    src->active = src->stack.head ? 1u : 0u;
    s->unbind_phase = 2;
  }
  const uint32_t tick = tick_of(s);
  if (s->unbind_phase == 2) {
    // With no script mode left the view goes back to source kind 2, and its shot controller is
    // reset at the current tick.
    if (!src->active) {
      camera_view_select_source(s->view, 2);
      if (!s->view->shot_controller) return 120;
      if (int rc = camera_shot_reset(s->view->shot_controller, tick)) return rc;
    }
    s->unbind_phase = 3;
  }
  if (s->unbind_phase == 3) {
    if (!src->active && s->view->fixed) {
      if (int rc = camera_mode_stack_start_all(&s->view->fixed->stack, tick)) return rc;
    }
    s->unbind_phase = 4;
  }
  CameraScriptAlgorithm* alg = s->algorithm;
  if (!alg || alg->borrows == 0) {
    // Nothing borrowed is left to give back; the unbind is over all the same.
    s->algorithm = nullptr;
    s->unbind_phase = 0;
    s->script.busy = 0;
    s->script.in_use = 0;
    s->error = 0;
    s->algorithm_value = -1;
    return 22;
  }
  alg->borrows--;
  s->algorithm = nullptr;
  s->in_stack = 0;
  s->error = 0;
  s->algorithm_value = -1;
  s->unbind_phase = 0;
  s->script.busy = 0;
  s->script.in_use = 0;
  return 0;
}

int camera_view_script_pose(CameraViewScript* s) {
  if (!s) return 22;
  const CameraScriptAlgorithm* alg = s->algorithm;
  const CameraScriptCall* c = alg ? alg->call : nullptr;
  if (!c) return 120;
  if (!c->header || c->header[0] > 3 || !c->block) return 129;
  const CameraWorldFrame* frame = frame_of(s);
  if (!frame) return 120;
  const uint8_t kind = c->header[0];
  const uint8_t* b = c->block;
  // Kind 3 has no point or anchor: its three angles, in degrees at bytes 8, 12 and 16, turn the
  // base orientation directly. An angle of 90 becomes about 1.5708.
  if (kind == 3) {
    if (c->block_size <= 30) return 120;
    const float h = mul(rd_float(b + 8), kDegree), p = mul(rd_float(b + 12), kDegree), r = mul(rd_float(b + 16), kDegree);
    if (!finite(h) || !finite(p) || !finite(r)) return 129;
    float basis[16];
    memcpy(basis, base_of(frame), sizeof basis);
    if (int rc = camera_basis_rotate(basis, frame, h, p, r)) return rc;
    memcpy(s->basis, basis, sizeof basis);
    s->heading_offset = h;
    s->pitch_offset = p;
    s->roll_offset = r;
    return 0;
  }
  // The other kinds hold a point at bytes 8 to 19, angles at 20 to 31 and an anchor selector at
  // byte 32, so the size is tested before anything is read.
  if (c->block_size <= 35) return 120;
  float point[4] = {rd_float(b + 8), rd_float(b + 12), rd_float(b + 16), 1.0f};
  const float h = mul(rd_float(b + 20), kDegree), p = mul(rd_float(b + 24), kDegree), r = mul(rd_float(b + 28), kDegree);
  if (!finite(point[0]) || !finite(point[1]) || !finite(point[2]) || !finite(h) || !finite(p) || !finite(r))
    return 129;
  float local[16];
  memcpy(local, base_of(frame), sizeof local);
  mat4_translate(local, point);
  if (int rc = camera_basis_rotate(local, frame, h, p, r)) return rc;
  const GameplayContext* g = static_cast<const GameplayContext*>(s->view ? s->view->owner : nullptr);
  const RaceSession* session = s->view ? s->view->world.session : nullptr;
  if (!g || !g->module || !session) return 120;
  // The course number is limited to 0..22 before it is passed on to find the anchor.
  if (g->module->course_id < 0 || g->module->course_id > 22) return 34;
  float at[4], angles[3];
  if (int rc = scope_anchor_resolve(b[32], 0, g->module->course_id, session, c->selectors, c->selector_count, at,
                                    angles))
    return rc;
  // The anchor gets a frame of its own, moved to its position and turned by its angles (stored
  // roll, pitch, heading), and is then combined with the local pose. The block's point and angles
  // are thus relative to the anchor. s->basis is written last, so a failure keeps the former pose.
  float basis[16];
  memcpy(basis, base_of(frame), sizeof basis);
  mat4_translate(basis, at);
  if (int rc = camera_basis_rotate(basis, frame, angles[2], angles[1], angles[0])) return rc;
  mat4_premul(basis, local);
  memcpy(s->basis, basis, sizeof basis);
  // The offsets are plain sums of the block's and the anchor's angles: a heading of 0.5 with an
  // anchor heading of 0.25 gives 0.75. They are not wrapped to one turn.
  s->heading_offset = add(h, angles[2]);
  s->pitch_offset = add(p, angles[1]);
  s->roll_offset = add(r, angles[0]);
  return 0;
}

namespace {

struct AttachCall {
  ScriptHandlerSet* set;
  CameraViewScript* scripts[2];
  int status;
};

void attach_call(void* data) {
  AttachCall* a = static_cast<AttachCall*>(data);
  // Stops at the first failure and leaves its code in status. Scripts without a registry entry, or
  // already in a row, are passed over.
  for (uint32_t i = 0; i < 2 && !a->status; i++) {
    if (a->scripts[i]->script.entry < 0 || a->scripts[i]->script.owner) continue;
    a->status = script_handler_row_view_add(a->set, i, &a->scripts[i]->script);
  }
}

}  // namespace

int camera_view_script_source_create(CameraView* view, GameplayContext* gameplay, void* registry, uint32_t index) {
  if (!view || !gameplay || view->script) return 22;
  CameraWorldFrame* frame = camera_world_frame_of(gameplay);
  if (!frame) return 120;
  CameraScriptSource* src = static_cast<CameraScriptSource*>(calloc(1, sizeof(CameraScriptSource)));
  if (!src) return 12;
  src->view = view;
  src->registry = registry;
  // Stored before the scripts are allocated, so if one allocation fails, what was made stays
  // reachable from the view. Detach and free both skip an empty script slot.
  view->script = src;
  for (uint32_t i = 0; i < 2; i++) {
    CameraViewScript* s = static_cast<CameraViewScript*>(calloc(1, sizeof(CameraViewScript)));
    if (!s) return 12;
    // The zeroed memory would read as entry 0, a valid index, so "no entry" has to be set to -1
    // here.
    s->script.entry = -1;
    s->script.camera = s;
    s->marker = 1;
    s->algorithm_value = -1;
    s->view_index = index;
    s->view = view;
    base_basis(s, frame);
    src->scripts[i] = s;
  }
  // Only a view script the host's registry knows can sit in a row; none is known yet.
  CameraViewScript* made[2] = {static_cast<CameraViewScript*>(src->scripts[0]),
                               static_cast<CameraViewScript*>(src->scripts[1])};
  if (!registry || (made[0]->script.entry < 0 && made[1]->script.entry < 0)) return 0;
  ScriptHandlerSet* set = script_handlers_of(static_cast<const ScriptObjectRegistry*>(registry));
  if (!set) return 0;
  AttachCall a = {set, {made[0], made[1]}, 0};
  // The rows are changed on the renderer's owner thread. The call's data is on this stack and its
  // status is read right after, so the call must have run by the time this returns.
  if (int rc = camera_view_open_ops.run_on_owner(frame->renderer, attach_call, &a)) return rc;
  return a.status;
}

int camera_view_script_detach(CameraView* view) {
  if (!view) return 22;
  CameraScriptSource* src = static_cast<CameraScriptSource*>(view->script);
  if (!src) return 0;
  for (uint32_t i = 0; i < 2; i++) {
    CameraViewScript* s = static_cast<CameraViewScript*>(src->scripts[i]);
    if (!s) continue;
    if (s->script.owner) {
      // A failed removal is logged but does not stop the detach. The script keeps its owner, and
      // the free answers 16 for it.
      if (int rc = script_handler_row_view_remove(&s->script)) {
        if (g_script_close_lines < 16) {
          g_script_close_lines++;
          fprintf(stderr, "HUD47_VIEW_CLOSE where=%s error=%d\n", "script_unbind", rc);
        }
      }
    }
    // Detach does not unbind: a script that still holds an algorithm, a mode or a bind count makes
    // it answer 16.
    if (s->algorithm || s->mode || s->bind_count) {
      if (g_script_close_lines < 16) {
        g_script_close_lines++;
        fprintf(stderr, "HUD47_VIEW_SCRIPT_CLOSE object=%u handler=%d algorithm=%d groups=%u leave=%u\n", i,
                s->algorithm ? 1 : 0, s->mode ? 1 : 0, s->bind_count, s->unbind_phase);
      }
      return 16;
    }
  }
  return 0;
}

int camera_view_script_free(CameraView* view) {
  if (!view) return 22;
  CameraScriptSource* src = static_cast<CameraScriptSource*>(view->script);
  if (!src) return 0;
  for (uint32_t i = 0; i < 2; i++) {
    CameraViewScript* s = static_cast<CameraViewScript*>(src->scripts[i]);
    if (!s) continue;
    if (s->script.owner) return 16;
    if (s->script.entry >= 0 && src->registry) {
      int done = 0, status = 0;
      script_object_registry_remove_try(static_cast<ScriptObjectRegistry*>(src->registry), (uint32_t)s->script.entry,
                                        &done, &status);
      // An unfinished removal keeps the script and its entry, so the call can be repeated. Scripts
      // already freed have their slots cleared and are skipped the next time.
      if (!done) return status ? status : 16;
      s->script.entry = -1;
    }
    free(s);
    src->scripts[i] = nullptr;
  }
  return 0;
}
