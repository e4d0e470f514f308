/*
 * Captures one square of the current frame into a texture slot and redraws it through callbacks
 * supplied by the renderer. Create makes the pixel buffer and slot, capture fills them, draw shows
 * them, and release drains the renderer and clears captured so that another capture can follow.
 * Failures are passed back as status codes, and the blit's fields record how far it got, so a
 * refused destroy can be called again.
 */
#include "gfx/world/stream_blit.h"

#include <stdlib.h>

#include "gfx/world/course_draw.h"
#include "host/common/status.h"

int stream_blit_create(StreamBlit** slot, const StreamBlitOps* ops) {
  if (!slot || !ops) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  StreamBlit* b = (StreamBlit*)calloc(1, sizeof *b);
  if (!b) return ZARN_ENOMEM;
  b->pixels = (uint32_t*)calloc(STREAM_BLIT_SIZE * STREAM_BLIT_SIZE, sizeof *b->pixels);
  if (!b->pixels) {
    free(b);
    return ZARN_ENOMEM;
  }
  b->slot = -1;
  b->ops = ops;
  int rc = ops->slot_create(ops->context, STREAM_BLIT_SIZE, &b->slot);
  // A negative slot means none elsewhere in this code, so a success that returns one is turned
  // into an error.
  if (rc == ZARN_OK && b->slot < 0) rc = ZARN_EIO;
  if (rc == ZARN_OK) {
    rc = ops->slot_name(ops->context, b->slot, "StreamBlitTex");
    // The release's own result is dropped so that the caller sees why naming failed.
    if (rc != ZARN_OK) ops->slot_release(ops->context, b->slot);
  }
  if (rc != ZARN_OK) {
    free(b->pixels);
    free(b);
    return rc;
  }
  *slot = b;
  return ZARN_OK;
}

// Keeps the pixels and the texture slot. If the drain fails, captured stays set and the call can
// be repeated.
int stream_blit_release(StreamBlit* b) {
  if (!b) return ZARN_EINVAL;
  int rc = b->ops->drain(b->ops->context);
  if (rc != ZARN_OK) return rc;
  b->ops->blit_drained(b->ops->context, 1);
  b->captured = 0;
  return ZARN_OK;
}

int stream_blit_destroy(StreamBlit** slot) {
  if (!slot) return ZARN_EINVAL;
  StreamBlit* b = *slot;
  if (!b) return ZARN_OK;
  const StreamBlitOps* ops = b->ops;
  // Each step is done once: a refusal leaves the blit for the next call.
  if (ops->readback_pending(ops->context)) {
    int rc = ops->readback_release(ops->context);
    if (rc != ZARN_OK) return rc;
  }
  if (b->captured) {
    // The drain's own code is replaced by ZARN_EIO here, while stream_blit_release passes it on.
    if (ops->drain(ops->context) != ZARN_OK) return ZARN_EIO;
    b->captured = 0;
  }
  if (b->slot >= 0) {
    int rc = ops->slot_release(ops->context, b->slot);
    if (rc != ZARN_OK) return rc;
    b->slot = -1;
  }
  free(b->pixels);
  free(b);
  *slot = nullptr;
  return ZARN_OK;
}

int stream_blit_capture(StreamBlit* b) {
  if (!b) return ZARN_EINVAL;
  if (!b->pixels || b->slot < 0) return ZARN_ENODATA;
  const StreamBlitOps* ops = b->ops;
  uint32_t width = 0, height = 0, matches = 0;
  int rc = ops->target_size(ops->context, &width, &height, &matches);
  if (rc != ZARN_OK) return rc;
  if (width == 0 || height == 0 || !matches) return ZARN_ERANGE;
  // The renderer is drained before the busy check, so even a call refused with ZARN_EBUSY has
  // waited for it.
  rc = ops->drain(ops->context);
  if (rc != ZARN_OK) return rc;
  if (ops->readback_pending(ops->context) || b->captured) return ZARN_EBUSY;
  const uint64_t count = (uint64_t)width * height;
  // Guards the byte count where size_t is narrower than the 64-bit product of width and height.
  if (count > SIZE_MAX / sizeof(uint32_t)) return ZARN_EOVERFLOW;
  uint32_t* frame = (uint32_t*)malloc((size_t)count * sizeof *frame);
  if (!frame) return ZARN_ENOMEM;
  rc = ops->readback(ops->context, frame, width, height);
  // The whole frame is needed only until its square has been copied, so it is freed below on
  // success and failure alike.
  if (rc == ZARN_OK) rc = stream_blit_copy(frame, width, height, b->pixels);
  if (rc == ZARN_OK) rc = ops->slot_upload(ops->context, b->slot, b->pixels, STREAM_BLIT_BYTES, STREAM_BLIT_PITCH);
  free(frame);
  if (rc != ZARN_OK) return rc;
  // Reached only after the upload has worked; stream_blit_release later reports the opposite
  // value, 1.
  ops->blit_drained(ops->context, 0);
  b->captured = 1;
  return ZARN_OK;
}

int stream_blit_draw(StreamBlit* b) {
  if (!b) return ZARN_EINVAL;
  if (b->slot < 0) return ZARN_ENODATA;
  // Position first, then size: 330, 223, 256, 256.
  const float rect[4] = {(float)STREAM_BLIT_X, (float)STREAM_BLIT_Y, (float)STREAM_BLIT_SIZE,
                         (float)STREAM_BLIT_SIZE};
  const StreamBlitOps* ops = b->ops;
  int rc = ops->draw(ops->context, b->slot, rect);
  if (rc == ZARN_OK) rc = ops->label(ops->context);
  if (rc == ZARN_OK) rc = ops->frame(ops->context);
  return rc;
}

int stream_blit_quiesce(StreamBlit* b, uint32_t shown, uint32_t* ready) {
  // Cleared before the checks, so a failed release also reads as not ready.
  if (ready) *ready = 0;
  if (!b || !ready) return ZARN_EINVAL;
  if (shown) {
    int rc = stream_blit_release(b);
    if (rc != ZARN_OK) return rc;
  }
  *ready = 1;
  return ZARN_OK;
}
