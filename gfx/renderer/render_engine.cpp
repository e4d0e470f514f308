#include "gfx/renderer/render_engine.h"

#include "gfx/draw/device_commands.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/renderer/render_module.h"

namespace {

TitleStatus refused(uint32_t code) {
  TitleStatus s = {};
  s.code = code;
  return s;
}

}  // namespace

TitleStatus gfx_engine_execute_frame(void* context, TitleProducer* producer, const TitleFrameRequest* request,
                                     TitleFrameRecord* record) {
  GfxEngine* g = (GfxEngine*)context;
  if (!g || !producer || !request || !record) return refused(TITLE_BAD_ARGUMENT);
  GraphicsBatcher* b = &g->batcher;
  if (b->producer != producer) {
    if (b->producer && b->queue.callback_registered) return refused(TITLE_BAD_ARGUMENT);
    b->producer = producer;
  }
  const GfxProducerOps* ops = gfx_producer_ops();
  const bool closing = request->kind == TITLE_FRAME_CLOSE;
  // The closing frame is the producer's last: it needs no flush, and the producer closes
  // only without a callback.
  if (!closing && !b->queue.callback_registered) {
    if (!ops->set_frame_callback(producer, b, graphics_batcher_frame_callback)) return refused(TITLE_REFUSED);
    b->queue.callback_registered = 1;
  }
  *record = TitleFrameRecord{};
  TargetSpec spec = request->target;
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
  out->frames_outstanding = b.pending_submission + b.queue.count + (b.device.present_pending ? 1u : 0u);
  const RenderModule* m = g->module;
  if (m && m->renderer) {
    out->renderer_exists = 1;
    out->renderer_quiesced = m->renderer->retired;
    out->renderer_frame = m->renderer->draw.frame_counter;
    out->draw_context_failed = m->renderer->draw.sticky_error != 0;
  }
  if (m) out->render_module_end_code = m->first_error;
}

void gfx_fill_engine_frames(GraphicsOps* t, GfxEngine* g) {
  if (!t) return;
  t->context = g;
  t->graphics_execute_frame = gfx_engine_execute_frame;
  t->graphics_frames_finish = gfx_engine_frames_finish;
  t->renderer_frames_drain = gfx_engine_frames_drain;
  t->graphics_state = gfx_engine_state;
}
