/*
 * Opens and closes one rider's camera view. Opening starts the camera core, then builds the fixed
 * source, the shot controller and the script source, and borrows an input port for each of the
 * three. Port calls are packed into a small record and run on the renderer's owner thread, through
 * a table of replaceable functions. Closing takes the pieces down source by source and releases
 * the core last, because the modes and ports must be gone before the memory that holds them. An
 * open that stops halfway leaves the view marked initialised, so a close still does its work.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/input/input_map_set.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"
#include "scene/camera/camera_view_script.h"
#include "scene/camera/chase_internal.h"

using namespace chase;

namespace {

// One acquire or return, passed through the void pointer of the owner-thread runner. status
// carries the port function's own result, kept apart from the runner's.
struct PortCall {
  InputMapSet* set;
  uint32_t port;
  void* binding;
  int release;
  int status;
};

void port_call(void* data) {
  PortCall* c = static_cast<PortCall*>(data);
  if (c->release) {
    c->status = camera_view_open_ops.port_release(c->set);
    return;
  }
  // The binding goes through a local, so c->binding is written even when the acquire fails.
  // port_borrow reads it only after checking status.
  void* binding = nullptr;
  c->status = camera_view_open_ops.port_acquire(c->set, c->port, &binding);
  c->binding = binding;
}

// Two failures are told apart here: the function could not be run, which gives the reported status
// or 5 when that is 0, and the function ran, which gives the status left by the call.
int run_on_owner_default(void* renderer, void (*fn)(void*), void* data) {
  GameRenderer* r = static_cast<GameRenderer*>(renderer);
  if (!r) return 22;
  int32_t status = 0;
  if (!draw_context_run_on_owner(&r->draw, fn, data, &status)) return status ? status : 5;
  return status;
}

// Borrows a port of the set on the renderer's owner thread.
int port_borrow(const CameraView* view, InputMapSet* set, uint32_t port, void** out) {
  // The record lives on this stack and is read straight after the run, so a replacement
  // run_on_owner must finish the function before it returns.
  PortCall c = {set, port, nullptr, 0, 0};
  if (int rc = camera_view_open_ops.run_on_owner(view->core.frame->renderer, port_call, &c)) return rc;
  if (c.status) return c.status;
  *out = c.binding;
  return 0;
}

// An empty port is a success, which lets a close be repeated. The pointer is cleared only after
// the release succeeded, so a failed return can be tried again.
int port_return(const CameraView* view, InputMapSet* set, void** port) {
  if (!*port) return 0;
  PortCall c = {set, 0, nullptr, 1, 0};
  if (int rc = camera_view_open_ops.run_on_owner(view->core.frame->renderer, port_call, &c)) return rc;
  if (c.status) return c.status;
  *port = nullptr;
  return 0;
}

// Stops at 16: later failures still return their code but are neither printed nor counted.
uint32_t g_close_lines;

int close_failed(const char* where, int rc) {
  if (g_close_lines < 16) {
    g_close_lines++;
    fprintf(stderr, "HUD47_VIEW_CLOSE where=%s error=%d\n", where, rc);
  }
  return rc;
}

// The source is linked into the view before its modes are created, so camera_view_close finds and
// frees it even if a creation fails.
int open_fixed(CameraView* view, const CameraWorldFrame* frame, uint32_t tick) {
  CameraFixedSource* f = static_cast<CameraFixedSource*>(calloc(1, sizeof(CameraFixedSource)));
  if (!f) return 12;
  f->view = view;
  view->fixed = f;
  view->stack = &f->stack;
  if (int rc = camera_fixed_mode_create(frame->rest_point, 0, &f->manual)) return rc;
  if (int rc = camera_fixed_mode_create(frame->rest_point, 1, &f->editor)) return rc;
  return camera_view_select_fixed(view, CAMERA_FIXED_MANUAL, tick);
}

int acquire_default(InputMapSet* set, uint32_t port, void** out) {
  InputPortBinding* b = nullptr;
  const int rc = input_map_set_acquire_port(set, port, &b);
  if (rc == 0) *out = b;
  return rc;
}

}  // namespace

// Not const, so single entries can be replaced. Both port directions and the world fill go through
// this table.
CameraViewOpenOps camera_view_open_ops = {camera_view_world_fill_default, run_on_owner_default, acquire_default,
                                          input_map_set_release_port};

// Leaves the last two outputs alone, so the caller keeps what it put there: a null pointer and the
// first default lens value.
int camera_view_world_fill_default(GameplayContext* context, uint32_t, CameraViewWorld* world, void**, float*) {
  if (!context || !world) return 22;
  world->session = context->session_link;
  CameraWorldFrame* frame = camera_world_frame_of(context);
  if (frame) world->random = &frame->random;
  return 0;
}

// Returns 22 for bad arguments, an already initialised view or a seat without a rider, 120 without
// a world frame and 12 when memory runs out. Apart from these, the first failing step's code comes
// back and nothing is undone here.
int camera_view_open(CameraView* view, GameplayContext* g, void* registry, InputMapSet* input_set, uint32_t index,
                     float far_limit) {
  if (!view || !g || view->initialised || !g->module || !g->view_set || index > 1 || !input_set || !registry)
    return 22;
  const RaceSession* session = g->session_link;
  if (!session || !session->humans[index]) return 22;
  CameraWorldFrame* frame = camera_world_frame_of(g);
  if (!frame) return 120;
  Rider* rider = session->humans[index];
  CameraViewSet* set = static_cast<CameraViewSet*>(g->view_set);

  // Set ahead of the first step that can fail after it, since camera_view_close returns at once on
  // a view without this mark.
  view->initialised = 1;
  view->owner = g;
  view->set = set;
  view->index = index;
  view->params.fov = frame->default_lens[0];
  view->params.near_distance = frame->default_lens[1];
  view->params.far_distance = frame->default_lens[2];
  float fov_limit = frame->default_lens[0];
  void* snowfall = nullptr;
  if (int rc = camera_view_open_ops.world_fill(g, index, &view->world, &snowfall, &fov_limit)) return rc;
  if (!view->world.session) view->world.session = session;
  const uint32_t tick = race_session_tick_get(session);

  CameraTuning* tuning = reinterpret_cast<CameraTuning*>(g->module->camera_record);
  if (int rc = camera_core_init(&view->core, rider, tuning, frame, frame->constant_three, frame->constant_half))
    return rc;
  if (int rc = open_fixed(view, frame, tick)) return rc;

  CameraShotController* c = static_cast<CameraShotController*>(calloc(1, sizeof(CameraShotController)));
  if (!c) return 12;
  view->shot_controller = c;
  if (int rc = camera_shot_init(c, &view->core, view, snowfall, (int32_t)index)) return rc;
  // A slot held by another view stays with that view, and its controller slot is then left alone
  // too. The close compares pointers for the same reason.
  if (set->views[index] == nullptr || set->views[index] == view) {
    set->views[index] = view;
    set->shot_controllers[index] = c;
  }

  if (int rc = camera_view_script_source_create(view, g, registry, index)) return rc;
  CameraScriptSource* s = static_cast<CameraScriptSource*>(view->script);
  s->input_set = input_set;

  view->source_kind = 0;
  view->shake_kind = 0;
  view->shake_strength = 0.0f;
  view->shake_offered = view->shake_offered_last = 0;
  view->los_pull = 0.0f;
  view->listener_in_range = 0;
  view->los_first = 1;
  vcopy(view->last_hit_normal, frame->axis_up);
  vcopy(view->last_lifted_eye, frame->rest_point);
  view->params.fov_limit = fov_limit;
  view->params.plane_floor = 30.0f;
  view->params.far_limit = far_limit;

  view->fixed->input_set = input_set;
  // The fixed source and the script source borrow port 0, while the shot controller borrows the
  // port of the view's own index.
  if (int rc = port_borrow(view, input_set, 0, &view->fixed->input_port)) return rc;
  if (int rc = camera_view_select_fixed(view, CAMERA_FIXED_MANUAL, tick)) return rc;
  if (int rc = port_borrow(view, input_set, index, &c->input_port)) return rc;
  // Set only after the borrow succeeded; the close returns the controller's port only when it is
  // set.
  c->input_port_bound = 1;
  if (int rc = camera_shot_override(c, SHOT_CHOSEN, 0, 1.0f, tick)) return rc;
  if (int rc = chase_camera_restart(&view->core, (int32_t)index, tick)) return rc;
  if (int rc = port_borrow(view, input_set, 0, &s->input_port)) return rc;
  // Stays 0 until every step above has succeeded.
  view->source_kind = 2;
  return 0;
}

uint32_t camera_view_close_lines(void) { return g_close_lines; }

// A failing step returns at once with initialised still set. Sources already freed have null
// pointers by then, so the next call skips them and carries on with the rest.
int camera_view_close(CameraView* view) {
  if (!view) return 22;
  if (!view->initialised) return 0;
  // A view script still bound holds the view.
  if (int rc = camera_view_script_detach(view)) return rc;
  view->ready = 0;
  camera_view_probe_release(view);

  CameraFixedSource* f = view->fixed;
  CameraShotController* c = view->shot_controller;
  CameraScriptSource* s = static_cast<CameraScriptSource*>(view->script);
  CameraModeStack* stacks[3] = {f ? &f->stack : nullptr, c ? c->stack : nullptr, s ? &s->stack : nullptr};
  // All three mode stacks are emptied before any source is freed. The printed index is 0 for
  // fixed, 1 for the shot controller and 2 for the script source.
  for (uint32_t i = 0; i < 3; i++) {
    if (!stacks[i]) continue;
    if (int rc = camera_mode_stack_clear(stacks[i])) {
      char where[24];
      snprintf(where, sizeof where, "algorithms_%u", i);
      return close_failed(where, rc);
    }
  }
  if (f) {
    if (int rc = camera_mode_destroy(&f->manual)) return close_failed("manual_algorithm", rc);
    if (int rc = camera_mode_destroy(&f->editor)) return close_failed("editor_algorithm", rc);
    if (int rc = port_return(view, f->input_set, &f->input_port)) return close_failed("manual_input", rc);
    free(f);
    view->fixed = nullptr;
    view->stack = nullptr;
  }
  if (c) {
    // The open borrowed the view's pad for the controller; it goes back with the controller.
    if (c->input_port_bound) {
      if (int rc = port_return(view, s->input_set, &c->input_port)) return close_failed("controller", rc);
      c->input_port_bound = 0;
    }
    if (int rc = camera_shot_close(c)) return close_failed("controller", rc);
    if (view->set && view->index < 2 && view->set->shot_controllers[view->index] == c)
      view->set->shot_controllers[view->index] = nullptr;
    free(c);
    view->shot_controller = nullptr;
  }
  if (s) {
    if (int rc = port_return(view, s->input_set, &s->input_port)) return close_failed("script", rc);
    // 16 is passed on without a printed line; other codes are reported as script_objects.
    if (int rc = camera_view_script_free(view)) return rc == 16 ? 16 : close_failed("script_objects", rc);
    free(s);
    view->script = nullptr;
  }
  if (int rc = camera_core_release(&view->core)) return close_failed("chase", rc);
  if (view->set && view->index < 2 && view->set->views[view->index] == view) view->set->views[view->index] = nullptr;
  view->initialised = 0;
  view->owner = nullptr;
  return 0;
}
