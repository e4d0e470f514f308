// The director's entries of the course reset and the rider restart: a view's cameras are
// reset on whichever source feeds the view. And the view scripts' entries of the script
// host: a row's algorithm member bound to a view script as the cameras' algorithm record,
// its call re-read from the member's request every tick; the rows' camera records and the
// natives' two camera views.
#include <string.h>

#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_script_mode.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_view_script.h"
#include "script/host/script_handlers.h"
#include "script/host/script_master.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"

namespace {

int view_reset(void*, GameplayContext* g, uint32_t index, uint32_t tick) {
  CameraView* v = g ? gameplay_view_get(g, index) : nullptr;
  if (!v) return 22;
  return camera_view_reset(v, index, tick);
}

// A local rider's restart with the camera resets its view at the session's tick.
int rider_camera_restart(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->rider || !ctx || !ctx->session) return 22;
  const int32_t local = c->rider->select.player_index;
  CameraView* v = local >= 0 ? gameplay_view_get(ctx->gameplay, static_cast<uint32_t>(local)) : nullptr;
  if (!v) return 120;
  return camera_view_reset(v, static_cast<uint32_t>(local), race_session_tick_get(ctx->session));
}

RiderControlOps g_control;

// ---- the view scripts ---------------------------------------------------------------------------

enum : uint32_t { ALGORITHM_ARGS = 16 };

struct RowAlgorithm {
  CameraScriptAlgorithm record;  // first: the refresh finds its row entry from it
  CameraScriptCall call;
  uint8_t header[4];
  CameraScriptArg args[ALGORITHM_ARGS];
  const ScriptAlgorithmMember* member;
};

struct RowHost {
  RowAlgorithm algorithms[SCRIPT_VIEW_ALGORITHMS];
  CameraScriptHostEntry table[CAMERA_SCRIPT_TABLE];
  CameraScriptHost host;
};

RowHost g_rows[2];

// The member's request as a script call: the accepted type as the kind byte, the element's
// payload as the block, the request's parts as the typed arguments (a curve's value as a
// float, an event track's count and a timed list's output as a number). No request: no call.
int algorithm_refresh(CameraScriptAlgorithm* record) {
  RowAlgorithm* a = reinterpret_cast<RowAlgorithm*>(record);
  const ScriptAlgorithmMember* m = a->member;
  const ScriptTrackSet* request = m ? m->member.request : nullptr;
  const ScriptMasterElement* e = request ? static_cast<const ScriptMasterElement*>(request->active) : nullptr;
  if (!e || !e->payload) {
    a->record.call = nullptr;
    return 0;
  }
  a->header[0] = m->accepted_type > 0xFF ? 0xFF : static_cast<uint8_t>(m->accepted_type);
  uint32_t n = request->part_count < ALGORITHM_ARGS ? request->part_count : ALGORITHM_ARGS;
  ScriptTrackView views[ALGORITHM_ARGS] = {};
  if (script_track_set_views_copy(request, views, n)) n = 0;
  for (uint32_t i = 0; i < n; i++) {
    a->args[i].type = views[i].type;
    if (views[i].type == SCRIPT_PART_CURVE)
      memcpy(&a->args[i].value, &views[i].value, sizeof(float));
    else
      a->args[i].value = static_cast<float>(views[i].value);
  }
  a->call = {a->header, e->payload, e->payload_size, a->args, n,
             request->owner ? &request->owner->busy : &request->busy, nullptr, 0};
  a->record.call = &a->call;
  return 0;
}

int view_script_bind(void*, ScriptCameraView* view, const ScriptAlgorithmMember* algorithm) {
  CameraViewScript* s = view ? static_cast<CameraViewScript*>(view->camera) : nullptr;
  if (!s) return 22;
  if (!algorithm) return camera_view_script_bind(s, nullptr);
  const ScriptViewRow* row = static_cast<const ScriptViewRow*>(algorithm->member.context);
  if (!row || row->id > 1) return 120;
  const ptrdiff_t index = algorithm - row->algorithms;
  if (index < 0 || index >= static_cast<ptrdiff_t>(SCRIPT_VIEW_ALGORITHMS)) return 120;
  RowHost& host = g_rows[row->id];
  RowAlgorithm& a = host.algorithms[index];
  a.member = algorithm;
  a.record.index = static_cast<uint32_t>(index);
  a.record.refresh = algorithm_refresh;
  a.record.source = &a;
  algorithm_refresh(&a.record);
  const int32_t idle = algorithm->value == SCRIPT_ALGORITHM_NONE;
  host.table[index] = {&a.record, idle ? 0 : 1, algorithm->value};
  host.host.table = host.table;
  s->host = &host.host;
  return camera_view_script_bind(s, &a.record);
}

// A player's camera record: its view's eye, active while the view is open.
int camera_record_get(void*, GameplayContext* g, uint32_t player, float position[4], int32_t* active) {
  if (!position || !active) return 22;
  const CameraView* v = g ? gameplay_view_get(g, player) : nullptr;
  if (!v) return 120;
  memcpy(position, v->params.eye, 4 * sizeof(float));
  *active = v->initialised ? 1 : 0;
  return 0;
}

// The race's two views with their players' positions.
int camera_views(void*, ScriptInstance* in, void* views[2], float positions[2][4]) {
  if (!views || !positions) return 22;
  const GameModule* m = in && in->owner ? static_cast<const GameModule*>(in->owner->game_module) : nullptr;
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  if (!g) return 34;
  for (uint32_t i = 0; i < 2; i++) {
    CameraView* v = gameplay_view_get(g, i);
    const Rider* r = v && v->initialised ? v->core.rider : nullptr;
    views[i] = r ? v : nullptr;
    memset(positions[i], 0, 4 * sizeof(float));
    if (views[i]) memcpy(positions[i], r->position.bounds.position.v, 4 * sizeof(float));
  }
  return 0;
}

ScriptHandlerNeighbours g_handlers;

}  // namespace

void product_view_sources_install(ProductState* p) {
  // Onto the table as installed so far, as the views' own entries are.
  p->rider_control.camera_restart = rider_camera_restart;
  g_control = *rider_control_ops();
  g_control.camera_restart = rider_camera_restart;
  rider_control_ops_install(&g_control);
  p->course_reset.camera_view_reset = view_reset;
  g_handlers = *script_handler_neighbours();
  g_handlers.camera_view_script_bind = view_script_bind;
  g_handlers.camera_record_get = camera_record_get;
  script_handler_neighbours_install(&g_handlers);
  p->script_world.camera_views = camera_views;
}
