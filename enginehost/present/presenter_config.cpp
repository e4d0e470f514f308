/*
 * Validates a presenter configuration and answers whether an output size fits its byte limits. The
 * check goes from version and flags to sizes and limits and ends with the fallback size, which it
 * hands to the same fit test that callers can use for a later output size. The frame limit is
 * worked out separately, from a pacing descriptor alone. Nothing here keeps state or changes the
 * configuration.
 */
#include "enginehost/present/presenter_config.h"

#include "enginehost/present/letterbox.h"
#include "host/video/video_prefs.h"

namespace {

bool side_ok(uint32_t v) { return v >= 1 && v <= PRESENTER_MAX_SIDE; }

uint64_t image_bytes(uint32_t width, uint32_t height) { return (uint64_t)width * height * 4; }

bool scaled(const PresenterConfig* c) {
  return (c->flags & (PRESENTER_FLAG_SCALE_POINT | PRESENTER_FLAG_SCALE_FILTERED)) != 0;
}

}  // namespace

int presenter_config_check(const PresenterConfig* c) {
  if (c == nullptr) return 1;
  const uint32_t scale_bits = PRESENTER_FLAG_SCALE_POINT | PRESENTER_FLAG_SCALE_FILTERED;
  if (c->version != PRESENTER_CONFIG_VERSION || c->flags > 7 ||
      (c->flags & scale_bits) == scale_bits ||
      ((c->flags & scale_bits) != 0 && (c->flags & PRESENTER_FLAG_WINDOW) == 0)) {
    return 2;
  }
  if (!scaled(c) && (c->logical_width != 0 || c->logical_height != 0 ||
                     c->image_byte_limit != 0 || c->scaled_byte_limit != 0)) {
    return 2;
  }
  if (!side_ok(c->width) || !side_ok(c->height) || c->output_byte_limit == 0 ||
      c->output_byte_limit > PRESENTER_MAX_OUTPUT_BYTES) {
    return 3;
  }
  // A logical size of 8192 x 8192 passes the side test but needs 268435456 bytes, more than
  // PRESENTER_MAX_IMAGE_BYTES, so no image limit can admit it.
  if (scaled(c) &&
      (!side_ok(c->logical_width) || !side_ok(c->logical_height) || c->image_byte_limit == 0 ||
       c->image_byte_limit > PRESENTER_MAX_IMAGE_BYTES ||
       c->image_byte_limit < image_bytes(c->logical_width, c->logical_height) ||
       c->scaled_byte_limit == 0 || c->scaled_byte_limit > PRESENTER_MAX_SCALED_BYTES)) {
    return 3;
  }
  bool no_fallback = c->fallback_width == 0 && c->fallback_height == 0;
  // A single zero side still counts as a fallback and then fails the fit test.
  if (!no_fallback && ((c->flags & PRESENTER_FLAG_WINDOW) == 0 ||
                       !presenter_size_fits(c, c->fallback_width, c->fallback_height))) {
    return 3;
  }
  return 0;
}

int presenter_size_fits(const PresenterConfig* c, uint32_t width, uint32_t height) {
  if (c == nullptr || !side_ok(width) || !side_ok(height)) return 0;
  uint64_t bytes = image_bytes(width, height);
  // 4096 x 4096 takes 67108864 bytes, exactly the largest output limit allowed, and still fits.
  if (bytes > c->output_byte_limit) return 0;
  if (!scaled(c)) return 1;
  if (bytes > c->scaled_byte_limit || !side_ok(c->logical_width) ||
      !side_ok(c->logical_height)) {
    return 0;
  }
  ImageRect rect;
  return present_aspect_fit(width, height, c->logical_width, c->logical_height, &rect) == 0;
}

uint32_t presenter_frame_limit(const FramePacingDescriptor* pacing) {
  // The fraction is not reduced: 288/2 gives 60, not 144.
  if (pacing != nullptr && pacing->mode == FRAME_PACING_PACED && pacing->denominator == 1 &&
      video_frame_limit_valid(pacing->numerator)) {
    return pacing->numerator;
  }
  return 60;
}
