// The camera views' entries of the game tick, the course reset and the script natives: a
// gameplay context's views are its course slots' views, their set is its view set.
#include <string.h>

#include "game/loop/course_phase_neighbours.h"
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/snowfall/snowfall.h"
#include "game/world/course_sections.h"
#include "game/world/gameplay_services.h"
#include "gfx/draw/draw_context.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/results.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_view.h"
#include "script/natives/script_world_natives.h"

namespace {

CameraView* view_of(GameplayContext* g, uint32_t index) { return g ? gameplay_view_get(g, index) : nullptr; }

int view_count(void*, GameplayContext* g, uint32_t* count, uint32_t* capacity) {
  const CameraViewSet* set = g ? static_cast<const CameraViewSet*>(g->view_set) : nullptr;
  if (!set || !count || !capacity) return 22;
  *count = static_cast<uint32_t>(set->active_count);
  *capacity = static_cast<uint32_t>(set->view_count);
  return 0;
}

int view_update(void*, GameplayContext* g, uint32_t index) { return camera_view_update(view_of(g, index)); }

int shot_switching(void*, GameplayContext* g, uint32_t index) {
  const CameraView* v = view_of(g, index);
  const CameraShotController* c = v ? v->shot_controller : nullptr;
  return c && c->switching && !c->shot_switch.restoring ? 1 : 0;
}

int shot_stop(void*, GameplayContext* g, uint32_t index, StepResult* out) {
  CameraView* v = view_of(g, index);
  if (!v || !v->shot_controller || !out) return 22;
  CameraShotResult r{};
  const int rc = camera_shot_release(v->shot_controller, &r);
  *out = StepResult{r.done, r.error, 0, r.done};
  return rc;
}

// The second view's player.
int view_player(void*, GameplayContext* g, int32_t* out) {
  CameraView* v = view_of(g, 1);
  if (!v || !out) return 22;
  return camera_core_player_index(&v->core, out);
}

int shot_reset(void*, GameplayContext* g, uint32_t index, uint32_t tick, int32_t* restored) {
  CameraView* v = view_of(g, index);
  if (!v || !v->shot_controller) return 22;
  if (restored) *restored = 0;
  return camera_shot_reset(v->shot_controller, tick);
}

int script_shake(void*, void* view, uint32_t kind, float strength, float distance) {
  // Kinds beyond the table stay refusals rather than wrapping to a negative kind.
  return camera_view_add_shake(static_cast<CameraView*>(view), kind > 4 ? 5 : static_cast<int32_t>(kind), strength,
                               distance);
}

// A local player's view shakes on a crash; 120 without that view.
int crash_shake(void*, const RiderControlContext* ctx, int32_t local, uint32_t kind, float strength) {
  CameraView* v = ctx && local >= 0 ? view_of(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v) return 120;
  return camera_view_add_shake(v, kind > 4 ? 5 : static_cast<int32_t>(kind), strength, 0.0f);
}

// A local rider's restart resets its view's shot at the session's tick.
int rider_shot_reset(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx) return 22;
  const int32_t local = c->rider->select.player_index;
  CameraView* v = local >= 0 ? view_of(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v || !v->shot_controller) return 120;
  return camera_shot_reset(v->shot_controller, ctx->session ? race_session_tick_get(ctx->session) : 0);
}

CameraShotController* player_shot(RaceSession* session, int32_t player, int* rc) {
  *rc = 0;
  if (!session || player < 0) return *rc = 22, nullptr;
  if (player > 1) return *rc = 34, nullptr;
  CameraView* v = view_of(session->context, static_cast<uint32_t>(player));
  if (!v || !v->shot_controller) return *rc = 22, nullptr;
  return v->shot_controller;
}

// The course tracking's finish shot: the one shot operation nothing else calls, the cut to
// the fixed-direction camera.
int tracking_finish(void*, RaceSession* session, int32_t player, uint32_t tick) {
  int rc = 0;
  CameraShotController* c = player_shot(session, player, &rc);
  return c ? camera_shot_cut_d(c, tick) : rc;
}

int tracking_release(void*, RaceSession* session, int32_t player, StepResult* out) {
  int rc = 0;
  CameraShotController* c = player_shot(session, player, &rc);
  if (!c || !out) return c ? 22 : rc;
  CameraShotResult r{};
  rc = camera_shot_release(c, &r);
  *out = StepResult{r.done, r.error, 0, r.done};
  return rc;
}

// ---- the race flow's results shot ----------------------------------------------------------------

CameraShotController* shot_of(GameplayContext* g, uint32_t index) {
  CameraView* v = view_of(g, index);
  return v ? v->shot_controller : nullptr;
}

// The controller's words as the race flow reads them: the temporary slot, the staged
// switch and the stack's unlinked entry as the three busy words; the override code as the
// mode code ('L' while no override holds, the chosen shot showing) and the code the last
// switch showed as the follow-up code.
int flow_view_read(void*, GameplayContext* g, uint32_t index, RaceFlowCameraView* out) {
  if (!out) return 22;
  const CameraShotController* c = shot_of(g, index);
  if (!c) return 120;
  *out = RaceFlowCameraView{};
  out->temporary_busy = c->new_mode ? 1u : 0u;
  out->camera_busy = c->switching ? 1u : 0u;
  out->stack_busy = c->stack && c->stack->busy ? 1u : 0u;
  out->flags = c->flags;
  out->mode_code = static_cast<uint8_t>((c->flags & CAMERA_SHOT_OVERRIDE) ? c->override_code : SHOT_CHOSEN);
  out->follow_code = static_cast<uint8_t>(c->current_code);
  return 0;
}

// The flags as the race flow set them; a non-zero code becomes the override code.
int flow_view_mark(void*, GameplayContext* g, uint32_t index, uint32_t flags, uint8_t saved_code) {
  CameraShotController* c = shot_of(g, index);
  if (!c) return 120;
  c->flags = flags;
  if (saved_code != 0) c->override_code = saved_code;
  return 0;
}

int flow_mode_create(void*, GameplayContext* g, uint32_t index, void** out) {
  CameraShotController* c = shot_of(g, index);
  if (!out) return 22;
  *out = nullptr;
  if (!c) return 120;
  CameraMode* mode = nullptr;
  const int rc = camera_shot_temporary_create(c, &mode);
  *out = mode;
  return rc;
}

int flow_stack_restart(void*, GameplayContext* g, uint32_t index) {
  CameraShotController* c = shot_of(g, index);
  return c ? camera_shot_stack_restart(c) : 120;
}

int flow_mode_push(void*, GameplayContext* g, uint32_t index, void* mode, uint32_t tick) {
  CameraShotController* c = shot_of(g, index);
  return c ? camera_shot_temporary_push(c, static_cast<CameraMode*>(mode), tick) : 120;
}

int flow_mode_start(void*, GameplayContext*, void* mode, uint32_t tick) {
  return mode ? camera_mode_start(static_cast<CameraMode*>(mode), tick) : 22;
}

int flow_shot_release(void*, GameplayContext* g, uint32_t index, StepResult* out) {
  if (!out) return 22;
  CameraShotController* c = shot_of(g, index);
  if (!c) return 120;
  CameraShotResult r{};
  const int rc = camera_shot_release(c, &r);
  *out = StepResult{r.done, r.error, 0, r.done};
  return rc;
}

// ---- the layout, the course phase's view words ----------------------------------------------------

// The set's renderer and listeners are those its first view was opened with.
int set_layout(void*, GameplayContext* g, uint32_t layout, uint32_t replay_state, int32_t view_index) {
  CameraViewSet* set = g ? static_cast<CameraViewSet*>(g->view_set) : nullptr;
  if (!set || view_index < 0) return 22;
  const CameraView* v = set->views[0];
  void* renderer = v && v->core.frame ? v->core.frame->renderer : nullptr;
  void* sound = v ? v->world.sound_world : nullptr;
  return camera_view_set_layout(set, renderer, sound, static_cast<int32_t>(layout), replay_state,
                                static_cast<uint32_t>(view_index));
}

int phase_view_count(void*, GameplayContext* g, uint32_t* out) {
  const CameraViewSet* set = g ? static_cast<const CameraViewSet*>(g->view_set) : nullptr;
  if (!set || !out) return 22;
  *out = static_cast<uint32_t>(set->active_count);
  return 0;
}

int phase_shake_clear(void*, GameplayContext* g, uint32_t index) {
  CameraView* v = view_of(g, index);
  return v ? camera_view_shake_clear(v) : 120;
}

// ---- the lens snow of the world snowfall job -------------------------------------------------------

CameraView* running_view(uint32_t index) {
  GameModule* m = game_module_current_get();
  return m ? view_of(m->gameplay_context, index) : nullptr;
}

int lens_snow_exists(void*, uint32_t index) { return camera_view_lens_snow(running_view(index)) ? 1 : 0; }

int lens_snow_set(void*, uint32_t index, float level) {
  return camera_view_lens_snow_set(running_view(index), level);
}

// ---- the sky's frame and the draw policy ---------------------------------------------------------

// The view the scene draws now, when the set is the context's.
const CameraView* drawing_view(const GameplayContext* g) {
  const CameraViewSet* set = g ? static_cast<const CameraViewSet*>(g->view_set) : nullptr;
  if (!set || set->owner != g || set->drawing > 1) return nullptr;
  const CameraView* v = set->views[set->drawing];
  return v && v->initialised ? v : nullptr;
}

int sky_view_frame(void*, GameplayContext* g, const void*, const RenderSettings* settings, float orientation[12],
                   float position[4]) {
  if (!settings || !orientation || !position) return 22;
  const CameraView* v = drawing_view(g);
  if (!v) return 120;
  memcpy(orientation, settings->base_matrix, 12 * sizeof(float));
  memcpy(position, v->params.eye, 4 * sizeof(float));
  return 0;
}

// The views shown; the landed menu skin keeps no setting value, so it stays unknown.
int draw_setting(void*, GameplayModule* m, GameplayDrawSetting* out) {
  if (!m || !out) return 22;
  *out = GameplayDrawSetting{};
  const CameraViewSet* set = static_cast<const CameraViewSet*>(m->context.view_set);
  if (!set) return 120;
  out->views = static_cast<uint32_t>(set->active_count);
  return 0;
}

// ---- the player's screen fade ----------------------------------------------------------------------

ScreenFadeProcess* player_fade(const RiderControl* c, const RiderControlContext* ctx, int* rc) {
  *rc = 0;
  if (!c || !c->rider || !ctx) return *rc = 22, nullptr;
  const int32_t local = c->rider->select.player_index;
  CameraView* v = local >= 0 ? view_of(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v || !v->initialised || !v->screen_fade) return *rc = 120, nullptr;
  return v->screen_fade;
}

// The stop whites the player's screen out and back: a fade still armed is brought to rest
// first, so its overlays are free for the new one.
int stop_fade(void*, RiderControl* c, const RiderControlContext* ctx) {
  int rc = 0;
  ScreenFadeProcess* f = player_fade(c, ctx, &rc);
  if (!f) return rc;
  if (f->active && (rc = screen_fade_update(f)) != 0) return rc;
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  OverlaySlot* a = screen_fade_overlay_add(f->overlays, kWhite);
  OverlaySlot* b = screen_fade_overlay_add(f->overlays, kWhite);
  rc = screen_fade_start(f, 1, a, b, 0.5f, 0.0f, 0.5f, nullptr);
  if (rc != 0) {
    // Nothing holds the slots of a refused start.
    if (a) screen_fade_overlay_remove(f->overlays, &a);
    if (b) screen_fade_overlay_remove(f->overlays, &b);
  }
  return rc;
}

// A rider's reset steps its player's fade of kind 1; nothing without the views.
int reset_fade_step(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx || !ctx->gameplay) return 22;
  if (!ctx->gameplay->view_set || c->rider->select.player_index < 0) return 0;
  CameraView* v = view_of(ctx->gameplay, static_cast<uint32_t>(c->rider->select.player_index));
  if (!v) return 120;
  if (!v->screen_fade || screen_fade_kind(v->screen_fade) != 1) return 0;
  return screen_fade_update(v->screen_fade);
}

int submode_fade_update(void*, RiderControl* c, const RiderControlContext* ctx) {
  int rc = 0;
  ScreenFadeProcess* f = player_fade(c, ctx, &rc);
  return f ? screen_fade_update(f) : rc;
}

RiderCrashOps g_crash;
RiderControlOps g_control;
CourseSkyDrawOps g_sky;

}  // namespace

void product_views_install(ProductState* p) {
  // Onto the table as installed so far: later fills of it live in their own copies.
  p->rider_control.camera_shot_reset = rider_shot_reset;
  g_control = *rider_control_ops();
  g_control.camera_shot_reset = rider_shot_reset;
  p->rider_control.stop_fade = g_control.stop_fade = stop_fade;
  p->rider_control.camera_fade_step = g_control.camera_fade_step = reset_fade_step;
  rider_control_ops_install(&g_control);
  p->rider_crash.view_shake = crash_shake;
  g_crash = *rider_crash_ops();
  g_crash.view_shake = crash_shake;
  rider_crash_ops_install(&g_crash);
  const CourseTrackingOps now = *course_tracking_ops();
  p->course_tracking = now;
  p->course_tracking.camera_finish = tracking_finish;
  p->course_tracking.camera_release = tracking_release;
  course_tracking_ops_install(&p->course_tracking);
  p->gameplay_ops.view_count = view_count;
  p->gameplay_ops.camera_view_update = view_update;
  p->gameplay_ops.shot_switching = shot_switching;
  p->gameplay_ops.shot_stop = shot_stop;
  p->gameplay_ops.view_player = view_player;
  p->course_reset.camera_shot_reset = shot_reset;
  p->script_world.camera_shake = script_shake;
  p->gameplay_ops.camera_view_set_layout = set_layout;
  p->race_flow.camera_view_read = flow_view_read;
  p->race_flow.camera_view_mark = flow_view_mark;
  p->race_flow.camera_mode_create = flow_mode_create;
  p->race_flow.camera_stack_restart = flow_stack_restart;
  p->race_flow.camera_mode_push = flow_mode_push;
  p->race_flow.camera_mode_start = flow_mode_start;
  p->race_flow.camera_shot_release = flow_shot_release;
  p->course_phase.view_count = phase_view_count;
  p->course_phase.view_shake_clear = phase_shake_clear;
  course_phase_neighbours_install(&p->course_phase);
  p->snowfall.lens_snow_exists = lens_snow_exists;
  p->snowfall.lens_snow_set = lens_snow_set;
  snowfall_neighbours_install(&p->snowfall);
  p->gameplay_module.draw_setting = draw_setting;
  p->submode_blocks.screen_fade_update = submode_fade_update;
  submode_block_ops_install(&p->submode_blocks);
  g_sky = *course_sky_draw_ops();
  g_sky.view_frame = sky_view_frame;
  course_sky_draw_ops_install(&g_sky);
}
