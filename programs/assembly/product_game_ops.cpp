// The engine thread's game side over the game module's start and retirement records: the
// module state record, the processes left at shut-down (the outer game object), the
// module's retirement, its object's release and the progress the stop lines show. The start
// itself keeps the stand-in: its configuration is filled (product_game_start.cpp) and on
// the synthetic disc it runs to its end, but a stop asked for while it runs leaves the
// engine's retirement waiting for good, and a failed first boot leaves the renderer unable
// to drain. A module that never started has nothing for the other entries to take down.
#include <string.h>

#include "enginehost/bridge/engine_bridge_host.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module_start.h"
#include "game/loop/module_state.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

ProductGame* game_of(void* context) { return &static_cast<ProductState*>(context)->game; }

// The record belongs to the product's one module start from the moment it is prepared.
int state_prepare(void* context) {
  ProductGame* g = game_of(context);
  int rc = game_module_state_prepare(&g->module_state);
  if (rc != 0) return rc;
  return game_module_state_attach(&g->module_state, &g->start);
}

int state_release(void* context) { return game_module_state_release(&game_of(context)->module_state); }

void state_end(void* context, ModuleStateEnd* out) { game_module_state_end(&game_of(context)->module_state, out); }

// The loop's running process, else the one queued to run first.
EngineProcess* current_process(void* context) {
  const GameLoop* loop = &game_of(context)->bridge.loop;
  return loop->current ? loop->current : loop->next;
}

// A start that never began (or was refused before it did) leaves nothing to retire.
int module_retire(void* context) {
  ProductGame* g = game_of(context);
  if (!g->start.started) return 0;
  return game_module_retire(&g->start);
}

// The launch goes first: the module's destroy refuses while the launch is still ready.
int object_release(void* context) {
  ProductGame* g = game_of(context);
  // The bridge's stop clears the holder's copy of the loop's links once the host released the
  // bridge; the loop is the product's own, so its links go here, or the module (which refuses
  // while its loop has an engine bridge) could never be destroyed.
  GameLoop* loop = &g->bridge.loop;
  const EngineBridgeHost* host = g->bridge.host;
  if (loop->bridge && (!host || !host->bridge)) {
    loop->bridge = nullptr;
    loop->source = nullptr;
  }
  if (g->launch.ready) {
    int rc = game_launch_destroy(&g->launch);
    if (rc != 0) return rc;
  }
  return game_module_destroy(&g->module);
}

// The retirement's two latched errors; the game keeps no error of its own yet.
void module_errors(void* context, GameRecordedErrors* out) {
  const GameModuleStart* s = &game_of(context)->start;
  *out = GameRecordedErrors{s->first_error, s->second_error, 0};
}

// The module's retirement closes the bridge's input itself once the game has begun on it.
int input_closed(void* context) {
  const GameModuleStart* s = &game_of(context)->start;
  return s->started && s->services_step > 0 && s->config.bridge && s->config.bridge->game_begun ? 1 : 0;
}

int outer_step(void* context, EngineBridgeHost*, VideoSettings*, OuterRetirement* out) {
  ProductGame* g = game_of(context);
  *out = OuterRetirement{};
  int done = 0;
  int rc = game_module_processes_retire(&g->processes, &g->bridge, &g->links, &done);
  if (!done) return rc != 0 ? rc : ZARN_EBUSY;
  out->done = 1;
  out->operation_error = rc;
  out->quit_error = rc;
  return 0;
}

// What the game module knows of its progress; the renderer's frame and the mode marks are
// not the module's to give.
void progress(void* context, GameProgress* out) {
  const ProductGame* g = game_of(context);
  *out = GameProgress{};
  out->outer_complete = g->start.start_complete;
  out->startup_complete = g->module.start_complete;
  out->images = g->launch.images_ready;
  out->image_error = g->launch.image_result;
  out->outer_retirement = g->processes.state;
  out->outer_close = g->start.step;
}

int module_start(void* context, const GameStartRecord* record) { return product_game_start(game_of(context), record); }

}  // namespace

void product_game_ops_fill(ProductState* p, GameOps* ops) {
  ops->context = p;
  product_game_render_fill(&p->game_graphics);
  ops->game_module_start = module_start;
  ops->module_state_prepare = state_prepare;
  ops->module_state_release = state_release;
  ops->module_state_end = state_end;
  ops->game_module_current_process = current_process;
  ops->game_module_retire = module_retire;
  ops->game_module_object_release = object_release;
  ops->game_module_errors = module_errors;
  ops->game_module_input_closed = input_closed;
  ops->outer_retirement_step = outer_step;
  ops->game_progress = progress;
}
