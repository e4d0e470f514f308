#include "gfx/renderer/render_module.h"

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/producer_ops.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

uint32_t graphics_batcher_pending_count(const GraphicsBatcher* b) {
  if (!b) return 0;
  const BatcherDevice& v = b->device;
  uint32_t n = 0;
  n += b->pending_submission != 0;
  n += b->queue.count != 0;
  n += b->making_usable != 0;
  n += b->releasing != 0;
  n += v.capture_a != 0;
  n += v.capture_b != 0;
  for (uint64_t r : v.end_refs) n += r != 0;
  for (uint64_t i : v.end_images) n += i != 0;
  n += b->colour_target != 0;
  n += b->depth_target != 0;
  n += b->tickets_open != 0;
  n += v.clear_token != 0;
  n += v.state_token != 0;
  n += b->queue.capture_target != 0;
  n += b->failure_latched != 0;
  return n;
}

int render_module_retire_step(RenderModule* m) {
  if (!m) return ZARN_EINVAL;
  if (m->host && !host_context_is_owner(m->host)) return 1;
  GameRenderer* r = m->renderer;
  if (!r || r->retired) return ZARN_OK;
  DrawCommandList* l = (DrawCommandList*)r->draw_list;
  if (l && l->holds) return ZARN_EBUSY;
  GraphicsBatcher* b = r->draw.batcher;
  if (!b || !b->producer) return ZARN_EINVAL;
  const GfxProducerOps* ops = gfx_producer_ops();
  const bool stop_before = ops->stop_requested(b->producer) > 0;
  const uint32_t pending_before = graphics_batcher_pending_count(b);
  if (graphics_device_release(b)) {
    terrain_source_unbind(&r->draw);
    if (l && !draw_list_reset(l)) return ZARN_EBUSY;
    r->retired = 1;
    return ZARN_OK;
  }
  const bool stop_now = ops->stop_requested(b->producer) > 0;
  const uint32_t pending_now = graphics_batcher_pending_count(b);
  if (stop_before || stop_now || pending_now < pending_before) return ZARN_EAGAIN;
  return b->pending_submission || b->queue.count ? ZARN_EAGAIN : ZARN_EIO;
}
