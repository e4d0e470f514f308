/*
 * Routes producer calls through one shared table pointer, the real functions by default; callers
 * that fetch it for each call see a swap at once.
 */
#include "gfx/draw/producer_ops.h"

namespace {

// The title host leaves the output size to the targets it opens, and asks for no capture.
int no_output_size(TitleProducer* producer, uint32_t* width, uint32_t* height) {
  if (!producer || !width || !height) return 0;
  *width = 0;
  *height = 0;
  return 1;
}
int no_capture(TitleProducer*) { return 0; }
// Both ids must be non-zero; a null producer counts as not open.
int targets_open(TitleProducer* producer) { return producer && producer->core_id && producer->target_id ? 1 : 0; }

// Filled by position, so the order must follow the members of GfxProducerOps.
const GfxProducerOps kReal = {
    title_producer_execute,        title_producer_frame_active,     title_producer_frame_open,
    title_producer_frame_resize,   title_producer_frame_draw,       title_producer_frame_close,
    title_producer_frame_continue, title_producer_set_frame_callback, title_producer_clear_frame_callback,
    title_producer_render_options, title_producer_resources_flag,   title_producer_report_totals,
    title_producer_stop_requested, no_output_size,                 no_capture,
    targets_open,
};

const GfxProducerOps* g_ops = &kReal;

}  // namespace

const GfxProducerOps* gfx_producer_ops(void) { return g_ops; }
const GfxProducerOps* gfx_producer_ops_real(void) { return &kReal; }

// Keeps the pointer, not a copy, so the table must outlive its installation; passing the returned
// table back undoes the swap.
const GfxProducerOps* gfx_producer_ops_install(const GfxProducerOps* ops) {
  const GfxProducerOps* before = g_ops;
  g_ops = ops ? ops : &kReal;
  return before;
}
