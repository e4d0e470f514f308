/*
 * Takes a camera view from its active source to the lens given to the renderer. An update
 * evaluates the source's mode stack into a sample, and the finish step turns that into a matrix
 * and a clamped lens in the view's parameters; apply then passes those on. The ready flag ties the
 * steps together: update clears it, finish sets it and apply refuses without it. The view set
 * functions decide how many views are active, their viewports and their far limits.
 */
#include "scene/camera/camera_view.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/param_blend.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/chase_internal.h"
#include "scene/effects/scene_neighbours.h"

using namespace chase;

namespace {

// Until a real call is installed, a layout change that reaches the listener clear answers 129.
int no_listener(void*, uint32_t) { return 129; }

}  // namespace

CameraListenerClear camera_listener_clear = no_listener;

// Besides reading the limit, this moves every blend set the course has for the view to the point
// x, y. The first set must exist because its first value is the answer; later slots may be null.
// On an error out is not written, though earlier sets have already been updated.
int course_far_limit_probe(CourseViewParamSets* course, uint32_t view_index, float x, float y, float* out) {
  if (!course || !out || view_index > 1 || !course->loaded || !course->sets[view_index][0]) return 22;
  for (ParamBlendSet* set : course->sets[view_index])
    if (set)
      if (int rc = param_blend_set_update(set, x, y, REGION_UNSET)) return rc;
  *out = course->sets[view_index][0]->current[0];
  return 0;
}

// Reads the eye and orientation from params and writes the matrix back there, so both must be
// current before the call.
int camera_lens_set_transform(CameraViewParams* params, const float base[16]) {
  if (!params || !base) return 22;
  const SceneUiOps* ui = scene_neighbours()->ui;
  return ui->camera_set_transform(ui->context, params->eye, params->orientation, base, params->view_matrix);
}

int camera_view_set_init(CameraViewSet* set, void* renderer, CameraViewParams* params0, CameraViewParams* params1,
                         int32_t count) {
  if (!set || !renderer || (count != 1 && count != 2) || !params0 || (count == 2 && !params1)) return 22;
  const GameRenderer* r = static_cast<const GameRenderer*>(renderer);
  set->params[0] = params0;
  set->params[1] = count == 2 ? params1 : nullptr;
  set->view_count = count;
  // Even with two views the set starts with one active, covering the whole target. The second
  // viewport is filled when a split layout is chosen.
  set->active_count = 1;
  set->layout = 0;
  set->drawing = 0;
  set->viewport[0][0] = 0.0f;
  set->viewport[0][1] = 0.0f;
  set->viewport[0][2] = static_cast<float>(draw_context_target_width(&r->draw));
  set->viewport[0][3] = static_cast<float>(draw_context_target_height(&r->draw));
  return 0;
}

int camera_view_set_layout(CameraViewSet* set, void* renderer, void* sound_world, int32_t layout,
                           uint32_t race_phase, uint32_t view_index) {
  if (!set) return 22;
  if (set->busy) return 16;
  if (set->error) return set->error;
  // During race phases 1 to 9 the request is dropped, not queued: the answer is 0 and the stored
  // layout stays as it was.
  if (layout == set->layout || (race_phase >= 1 && race_phase <= 9)) return 0;
  // With a single view the number is just recorded; viewport, far limit and listener stay
  // untouched.
  if (set->view_count == 1) {
    set->layout = layout;
    return 0;
  }
  if (set->view_count != 2 || !renderer || !sound_world || !set->params[0] || !set->params[1] || view_index >= 2)
    return 22;
  const GameRenderer* r = static_cast<const GameRenderer*>(renderer);
  set->layout = layout;
  set->viewport[0][0] = 0.0f;
  set->viewport[0][1] = 0.0f;
  const float w = static_cast<float>(draw_context_target_width(&r->draw));
  const float h = static_cast<float>(draw_context_target_height(&r->draw));
  // Layouts 3 to 5 split the target side by side. A width of 1280 gives x 0 and x 640, each 640
  // wide and full height.
  if (layout >= 3 && layout <= 5) {
    set->active_count = 2;
    const float half = mul(w, 0.5f);
    const float v0[4] = {0.0f, 0.0f, half, h}, v1[4] = {half, 0.0f, half, h};
    memcpy(set->viewport[0], v0, sizeof v0);
    memcpy(set->viewport[1], v1, sizeof v1);
    set->params[0]->far_limit = 20000.0f;
    set->params[1]->far_limit = 20000.0f;
    int rc = camera_listener_clear(sound_world, 0);
    // The second listener is cleared only if the first call succeeded; the viewports and limits
    // are already changed by then.
    if (rc == 0) rc = camera_listener_clear(sound_world, 1);
    return rc;
  }
  set->active_count = 1;
  set->viewport[0][2] = w;
  set->viewport[0][3] = h;
  set->params[0]->far_limit = 30000.0f;
  return camera_listener_clear(sound_world, view_index);
}

// Expects a sample evaluated from the same stack, since the lens is blended from that stack here.
// A failure on the way returns with some parameters already overwritten, but ready stays clear
// when called from the update.
int camera_view_finish(CameraView* view, CameraModeStack* stack, CameraSample* sample) {
  if (!view || !stack || !sample || !view->core.frame) return 22;
  CameraViewParams* p = &view->params;
  vcopy(p->eye, sample->eye);
  vcopy(p->orientation, sample->orientation);
  if (int rc = camera_lens_set_transform(p, view->core.frame->view_base)) return rc;
  const float* m = p->view_matrix;
  // The viewing direction is the third column of the matrix's upper three rows, so it can only be
  // read after the transform above.
  const float forward[4] = {m[2], m[6], m[10], 0.0f};
  vcopy(p->forward, forward);
  float lens[3];
  if (int rc = camera_mode_stack_blend_lens(stack, lens)) return rc;
  p->fov = lens[0];
  p->near_distance = lens[1];
  p->far_distance = lens[2];
  float h = 0.0f;
  if (int rc = course_far_limit_probe(view->world.course, view->index, p->eye[0], p->eye[1], &h)) return rc;
  // The course limit is applied after the floor test and can pull the distance below the floor
  // again, which is why the floor is tested once more below. With floor 10, lens 500 and course
  // limit 5, this gives 5 and the later test raises it to 10.
  p->far_distance = p->far_distance < p->plane_floor ? p->plane_floor : minf(p->far_distance, h);
  p->fov = p->fov < 0.0f ? 0.0f : minf(p->fov, p->fov_limit);
  // The upper bound is the view's far limit, not the far distance just computed.
  p->near_distance = clampf(p->near_distance, p->plane_floor, p->far_limit);
  if (p->far_distance < p->plane_floor)
    p->far_distance = p->plane_floor;
  else if (p->far_distance > p->far_limit)
    p->far_distance = p->far_limit;
  view->ready = 1;
  const CameraViewWorld& w = view->world;
  const int recording = w.recording[0] && w.recording[1] && w.recording[2] &&
                        (*w.recording[0] || *w.recording[1]) && *w.recording[2];
  // The bit is set only if the set holds this very view at its index; view 1 sets the value 2.
  if (recording && w.finished_views && view->set && view->index < 2 && view->set->views[view->index] == view)
    *w.finished_views |= 1u << view->index;
  return 0;
}

int camera_view_update(CameraView* view) {
  if (!view) return 22;
  // Cleared before any refusal: a view whose update failed is never drawn with an old lens.
  view->ready = 0;
  if (!view->initialised || !view->set || !view->world.course) return 22;
  if (view->set->busy) return 16;
  if (view->set->error) return view->set->error;
  if (view->source_kind < 1 || view->source_kind > 3) return 129;
  if (!view->stack || !view->core.frame) return 120;
  const CameraWorldFrame* frame = view->core.frame;
  CameraSample sample = {};
  if (view->source_kind == 3) {
    CameraScriptSource* script = static_cast<CameraScriptSource*>(view->script);
    if (!script || !view->world.session) return 129;
    if (int rc = camera_mode_stack_update_scripted(&script->stack, race_session_tick_get(view->world.session)))
      return rc;
    if (int rc = camera_mode_stack_evaluate(&script->stack, frame, &sample)) return rc;
    // A blended sample gets its orientation rebuilt from the blended eye and target. An unblended
    // one keeps the eye and orientation the stack gave it.
    if (sample.blended) {
      vcopy(view->core.eye, sample.eye);
      vcopy(view->core.target, sample.target);
      if (int rc = camera_view_orient(&view->core.angles, &view->core, &view->core.lens, frame)) return rc;
      // Copied back because the finish step reads the sample, not the core's lens.
      vcopy(sample.eye, view->core.lens.eye);
      vcopy(sample.orientation, view->core.lens.orientation);
    }
    return camera_view_finish(view, &script->stack, &sample);
  }
  // The fixed source goes straight from evaluation to finish, without line of sight, shake or a
  // rebuilt orientation.
  if (view->source_kind == 1) {
    if (int rc = camera_mode_stack_evaluate(view->stack, frame, &sample)) return rc;
    return camera_view_finish(view, view->stack, &sample);
  }
  CameraShotController* c = view->shot_controller;
  if (!c || !c->stack || !view->world.race_flow || !view->world.session || !view->world.collision) return 120;
  const uint32_t tick = race_session_tick_get(view->world.session);
  // The controller runs for this tick before its stack is evaluated.
  if (int rc = camera_shot_update(c, tick, view->world.race_flow)) return rc;
  if (int rc = camera_mode_stack_evaluate(c->stack, frame, &sample)) return rc;
  vcopy(view->core.eye, sample.eye);
  vcopy(view->core.target, sample.target);
  // Line of sight and shake work on the core after it has the new eye and target and before the
  // orient step, so that whatever they change there is carried into the final orientation.
  if (int rc = camera_view_line_of_sight(view)) return rc;
  if (int rc = camera_view_shake_update(view)) return rc;
  if (int rc = camera_view_orient(&view->core.angles, &view->core, &view->core.lens, frame)) return rc;
  vcopy(sample.eye, view->core.lens.eye);
  vcopy(sample.orientation, view->core.lens.orientation);
  return camera_view_finish(view, c->stack, &sample);
}

int camera_view_apply(CameraView* view, void* draw_target) {
  if (!view || !draw_target || !view->initialised || !view->ready) return 22;
  if (!view->core.frame || !view->core.frame->renderer) return 120;
  if (view->set && view->set->busy) return 16;
  const SceneUiOps* ui = scene_neighbours()->ui;
  const CameraViewParams* p = &view->params;
  const int rc = ui->camera_apply(ui->context, view->core.frame->renderer, draw_target, p->fov, p->near_distance,
                                  p->far_distance, p->view_matrix);
  if (rc == 0 || rc == 129) return rc;  // 129: the front end's lens is not installed
  const GameRenderer* r = static_cast<const GameRenderer*>(view->core.frame->renderer);
  // Other failures are replaced by the renderer's sticky error, or by 5 when it has none, so the
  // caller does not see the original code.
  return r->draw.sticky_error ? r->draw.sticky_error : 5;
}
