// The frame size of the scaled modes.
#include "enginehost/present/letterbox.h"
#include "enginehost/present/presenter_host.h"
#include "enginehost/present/presenter_internal.h"
#include "host/common/status.h"

namespace {

bool standard_aspect(uint32_t w, uint32_t h) { return presenter_aspect_class(w, h) != 3; }

}  // namespace

int presenter_set_logical_size(Presenter* p, uint32_t width, uint32_t height, uint32_t scale, uint32_t style) {
  if (!p || !presenter_on_thread(p)) return ZARN_EINVAL;
  if (presenter_enter(p) != 0) return ZARN_EAGAIN;
  // The size may change only while nothing made for the old one remains. Any last submission
  // blocks it, retired or not, and so do packets still in the holder.
  if (p->apply_phase != 0 || p->pending || p->last || p->holder.packets.count != 0 ||
      p->holder.packets.handle != 0) {
    return presenter_leave(p, ZARN_EAGAIN);
  }
  if (p->failed) return presenter_leave(p, ZARN_ECANCELED);
  ImageRect fit;
  // Scale 2 is accepted with style 1 only. The scale is tested before the remainders, so a scale
  // of 0 never reaches the division.
  bool valid = (style == 1 || style == 2 || style == 4) && (scale == 1 || scale == 2) && (style == 1 || scale == 1) &&
               width >= 1 && width <= PRESENTER_MAX_SIDE && height >= 1 && height <= PRESENTER_MAX_SIDE &&
               width % scale == 0 && height % scale == 0 && presenter_scaled(p) && standard_aspect(width, height) &&
               (uint64_t)width * height * 4 <= p->config.image_byte_limit &&
               present_aspect_fit(p->config.width, p->config.height, width, height, &fit) == 0;
  if (!valid) return presenter_leave(p, ZARN_ERANGE);
  p->config.logical_width = width;
  p->config.logical_height = height;
  p->scale = scale;
  p->scale_style = style;
  // Keeps the stored state in step, since presenter_query_video falls back to it. 2560 x 1440 at
  // scale 2 is stored as a render size of 1280 x 720.
  VideoPreferences& v = p->video.prefs;
  v.render_width = width / scale;
  v.render_height = height / scale;
  // Must follow the writes to p->scale and p->scale_style, which this function reads.
  v.antialiasing = presenter_effective_antialiasing(p);
  v.aspect = presenter_aspect_class(width, height);
  return presenter_leave(p, ZARN_OK);
}

int presenter_set_output_size(Presenter* p, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind) {
  return presenter_set_logical_size(p, width, height, scale, kind);
}
