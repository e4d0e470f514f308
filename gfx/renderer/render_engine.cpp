/*
 * Joins the producer and the game to one batcher and one render module, both reached through the
 * GfxEngine passed as context. The fill functions install the entries in the callers' tables. A
 * frame call attaches the producer, registers the batcher's callback and drives the frame until it
 * ends. Opening the module needs the settings pointer, the open record and a producer to be in
 * place; the module it leaves in the engine is what the drain, state and close calls work on.
 */
#include "gfx/renderer/render_engine.h"

#include "gfx/draw/device_commands.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/renderer_frame.h"
#include "gfx/renderer/render_settings.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"

#include <string.h>

namespace {

TitleStatus refused(uint32_t code) {
  TitleStatus s = {};
  s.code = code;
  return s;
}

// A missing module or missing links count as not lost.
int gameplay_renderer_lost(void*, GameplayModule* m) {
  return m && m->links ? game_renderer_lost(m->links->services.draw_context) : 0;
}

}  // namespace

TitleStatus gfx_engine_execute_frame(void* context, TitleProducer* producer, const TitleFrameRequest* request,
                                     TitleFrameRecord* record) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g || !producer || !request || !record) return refused(TITLE_BAD_ARGUMENT);
  GraphicsBatcher* b = &g->batcher;
  if (b->producer != producer) {
    // While the callback is registered the old producer can still call into this batcher, so a
    // different one is accepted only after the callback is gone.
    if (b->producer && b->queue.callback_registered) return refused(TITLE_BAD_ARGUMENT);
    b->producer = producer;
  }
  const GfxProducerOps* ops = gfx_producer_ops();
  const bool closing = request->kind == TITLE_FRAME_CLOSE;
  // The closing frame is the producer's last: it needs no flush, and the producer closes
  // only without a callback.
  if (!closing && !b->queue.callback_registered) {
    // The flag is set only after registration succeeds, so a refused frame tries again next time.
    // The caller's record is still untouched here.
    if (!ops->set_frame_callback(producer, b, graphics_batcher_frame_callback)) return refused(TITLE_REFUSED);
    b->queue.callback_registered = 1;
  }
  *record = TitleFrameRecord{};
  // The open and resize calls take the target's address, so they get a copy and the caller's
  // request stays as it was.
  TargetSpec spec = request->target;
  // Holds the status of the latest step. The loop below stops when the frame is no longer active,
  // so a not-now or timed-out status can still reach the caller.
  TitleStatus s;
  switch (request->kind) {
    case TITLE_FRAME_OPEN: s = ops->frame_open(producer, &spec, record); break;
    case TITLE_FRAME_RESIZE: s = ops->frame_resize(producer, &spec, record); break;
    case TITLE_FRAME_DRAW: s = ops->frame_draw(producer, 0, record); break;
    case TITLE_FRAME_CLOSE: s = ops->frame_close(producer, record); break;
    default: return refused(TITLE_BAD_ARGUMENT);
  }
  // The producer goes as far as the host lets it each call; the frame is ours until it ends.
  while ((s.code == TITLE_NOT_NOW || s.code == TITLE_TIMED_OUT) && ops->frame_active(producer) == 1)
    s = ops->frame_continue(producer, record);
  // The callback goes only after a successful close with nothing queued or pending. If the
  // producer declines to clear it, the flag stays set and the close status is returned all the
  // same.
  if (closing && s.code == TITLE_OK && b->queue.callback_registered && b->queue.count == 0 &&
      !b->pending_submission && ops->clear_frame_callback(producer, b))
    b->queue.callback_registered = 0;
  return s;
}

int gfx_engine_frames_finish(void* context) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g) return 0;
  // A batcher that never met a producer holds nothing.
  if (!g->batcher.producer) return 1;
  return graphics_device_release(&g->batcher);
}

// Here 0 means nothing is left to do, as when no module is open, whereas gfx_engine_frames_finish
// returns 1 for done.
int gfx_engine_frames_drain(void* context) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g) return 22;
  return g->module ? render_module_retire_step(g->module) : 0;
}

void gfx_engine_state(void* context, GraphicsState* out) {
  if (!out) return;
  *out = GraphicsState{};
  const GfxEngine* g = (const GfxEngine*)context;
  if (!g) return;
  const GraphicsBatcher& b = g->batcher;
  // A latched host failure closes the batcher for good; its state tells an orderly stop
  // (11) from a failure, as the batcher's own flush reports it.
  if (b.failure_latched) {
    out->batcher_closing = 1;
    // A latched failure without a code is reported as TITLE_SYSTEM, so that the state does not
    // read as 0.
    out->submission_state = b.failure.code != 0 ? b.failure.code : (uint32_t)TITLE_SYSTEM;
    out->batcher_error = b.failure.native;
  }
  // One pending submission, two queued entries and a pending present add up to 4.
  out->frames_outstanding = b.pending_submission + b.queue.count + (b.device.present_pending ? 1u : 0u);
  const RenderModule* m = g->module;
  if (m && m->renderer) {
    out->renderer_exists = 1;
    out->renderer_quiesced = m->renderer->retired;
    out->renderer_frame = m->renderer->draw.frame_counter;
    out->renderer_end_code = m->renderer->draw.sticky_error;
    out->draw_context_failed = m->renderer->draw.sticky_error != 0;
  }
  if (m) out->render_module_end_code = m->first_error;
}

void gfx_engine_settings_defaults(void* context, void* settings, uint32_t size) {
  render_settings_defaults(nullptr, settings, size);
  GfxEngine* g = (GfxEngine*)context;
  // The engine keeps the caller's pointer and not a copy, so the buffer must outlive its use by
  // the module. A buffer too small for RenderSettings is never adopted.
  if (g && settings && size >= sizeof(RenderSettings)) g->settings = (RenderSettings*)settings;
}

int gfx_game_render_module_open(void* context, ModuleLinks* links, GameRenderer** renderer, DrawContext** draw) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g || !links || !links->host || !renderer || !draw || !g->open || !g->settings || !g->batcher.producer)
    return ZARN_EINVAL;
  // The engine has storage for a single module, so it must be closed before another open.
  if (g->module) return ZARN_EBUSY;
  const GfxGameOpen* o = g->open;
  RenderModule* m = &g->game_module;
  const int rc = render_module_open(m, g->settings, &g->batcher, g->batcher.producer, links->host, &o->disc,
                                    o->matrices, o->matrix_capacity, o->first_frame, o->patch_count);
  // Whatever the open made is retired and closed through the engine.
  if (m->settings || m->renderer) g->module = m;
  // On failure the output pointers are not written, but a partly opened module may remain in the
  // engine. It has to be closed first, or the next open answers busy.
  if (rc != 0) return rc;
  *renderer = m->renderer;
  *draw = &m->renderer->draw;
  return 0;
}

int gfx_game_render_module_close(void* context, ModuleLinks*) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g) return ZARN_EINVAL;
  if (!g->module) return 0;
  // A close that fails or is not finished keeps the module in place, so the call can be repeated.
  // Closing with no module open succeeds.
  const int rc = render_module_close(g->module);
  if (rc != 0) return rc;
  *g->module = RenderModule{};
  // The record was zeroed just before, because the next open judges by its settings and renderer
  // whether anything was made.
  g->module = nullptr;
  return 0;
}

void gfx_game_render_record_init(void*, void* record, uint32_t size) {
  if (record) memset(record, 0, size);
}

void gfx_fill_gameplay_renderer(GameplayModuleNeighbours* t) {
  if (t) t->renderer_lost = gameplay_renderer_lost;
}

// The open and close entries cast the context back to GfxEngine, so the engine must outlive the
// table.
void gfx_fill_game_render_module(GameGraphicsOps* t, GfxEngine* g) {
  if (!t) return;
  t->context = g;
  t->render_record_init = gfx_game_render_record_init;
  t->render_module_open = gfx_game_render_module_open;
  t->render_module_close = gfx_game_render_module_close;
}

void gfx_fill_engine_frames(GraphicsOps* t, GfxEngine* g) {
  if (!t) return;
  t->context = g;
  t->render_settings_defaults = gfx_engine_settings_defaults;
  t->graphics_execute_frame = gfx_engine_execute_frame;
  t->graphics_frames_finish = gfx_engine_frames_finish;
  t->renderer_frames_drain = gfx_engine_frames_drain;
  t->graphics_state = gfx_engine_state;
}
