#include "gfx/draw/producer_ops.h"

namespace {

const GfxProducerOps kReal = {
    title_producer_execute,        title_producer_frame_active,     title_producer_frame_open,
    title_producer_frame_resize,   title_producer_frame_draw,       title_producer_frame_close,
    title_producer_frame_continue, title_producer_set_frame_callback, title_producer_clear_frame_callback,
    title_producer_render_options, title_producer_resources_flag,   title_producer_report_totals,
    title_producer_stop_requested,
};

const GfxProducerOps* g_ops = &kReal;

}  // namespace

const GfxProducerOps* gfx_producer_ops(void) { return g_ops; }
const GfxProducerOps* gfx_producer_ops_real(void) { return &kReal; }

const GfxProducerOps* gfx_producer_ops_install(const GfxProducerOps* ops) {
  const GfxProducerOps* before = g_ops;
  g_ops = ops ? ops : &kReal;
  return before;
}
