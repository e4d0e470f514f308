/*
 * Decides what one gameplay frame shows: the held loading picture, the fade or the scene. Until
 * the scene has drawn a frame, each call runs the renderer check, the listeners, the hold and the
 * fade in that order, and any of them can end the frame early. Afterwards the call goes straight
 * to the scene. A failure in these steps is latched and stops later frames.
 */
#include "game/world/gameplay_draw.h"

#include "host/common/status.h"

namespace {

int un_words(void*, GameplayDrawWords*) { return ZARN_ENOTSUP; }
int un_context(void*) { return ZARN_ENOTSUP; }
int un_ready(void*, uint32_t*) { return ZARN_ENOTSUP; }
int un_fade(void*, const void*, uint32_t*) { return ZARN_ENOTSUP; }
const GameplayDrawOps kUnbuilt = {nullptr, un_words,       un_context, un_ready, un_context,
                                  un_ready, un_fade, {nullptr, un_context, un_context, un_context}};

// Keeps the first error but returns the current one, so the two can differ.
int latch(GameplayDrawState* s, int rc) {
  if (s->draw_error == 0) s->draw_error = rc;
  return rc;
}

}  // namespace

const GameplayDrawOps* gameplay_draw_ops_unbuilt(void) { return &kUnbuilt; }

int gameplay_scene_draw(GameplayDrawState* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  const GameplayDrawOps* ops = s->ops ? s->ops : &kUnbuilt;
  const int rc = ops->scene_draw(ops->context);
  if (rc == ZARN_OK) {
    *done = 1;
    return ZARN_OK;
  }
  if ((rc == ZARN_EAGAIN || rc == ZARN_EBUSY) && s->scene_frames != 0) return rc;
  return latch(s, rc);
}

int gameplay_draw(GameplayDrawState* s, const void* fade, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  const GameplayDrawOps* ops = s->ops ? s->ops : &kUnbuilt;
  GameplayDrawWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (!w.open) return ZARN_EINVAL;
  if (!w.engine_thread) return ZARN_EPERM;
  if (w.restoring) return ZARN_EBUSY;
  if (w.restore_pending) return ZARN_ENOTRECOVERABLE;
  // Checked after the restore tests, so a pending restore is reported even when an error is
  // latched.
  if (s->draw_error) return s->draw_error;
  if (w.leaving || w.detached || w.activation) return ZARN_EBUSY;
  if (s->scene_frames != 0) return gameplay_scene_draw(s, done);
  if (!w.renderer || !w.draw_context || !w.settings || !w.view_set || !w.stream_blit || !s->text)
    return ZARN_ENODATA;
  uint32_t pending = 0;
  rc = ops->renderer_ready(ops->context, &pending);
  if (rc != ZARN_OK) return latch(s, rc);
  // Returns success with *done still 0: nothing failed, but no frame was drawn.
  if (pending) return ZARN_OK;
  rc = ops->listeners_update(ops->context);
  if (rc != ZARN_OK) return latch(s, rc);
  uint32_t in_range = 0;
  // Once the listeners are found out of range, both flags are set and the query is skipped on
  // later frames. in_range then stays 0, and loading_hold_step alone decides when the hold ends.
  if (!s->loading_hold[0]) {
    rc = ops->listeners_in_range(ops->context, &in_range);
    if (rc != ZARN_OK) return latch(s, rc);
    if (!in_range) s->loading_hold[0] = s->loading_hold[1] = 1;
  }
  int32_t hold_done = 0;
  rc = loading_hold_step(&s->hold, s->text, &ops->hold, s->step_count, s->step_rate, in_range, &hold_done);
  if (rc != ZARN_OK) return latch(s, rc);
  // The held picture counts as this frame's drawing, so fade and scene are left for a later call.
  if (!hold_done) {
    *done = 1;
    return ZARN_OK;
  }
  uint32_t alpha_zero = 0;
  rc = ops->fade_draw(ops->context, fade, &alpha_zero);
  if (rc != ZARN_OK) return latch(s, rc);
  // A fade that still covers something is the whole frame; the scene follows in the same call only
  // when the fade has nothing left to cover.
  if (alpha_zero) return gameplay_scene_draw(s, done);
  *done = 1;
  return ZARN_OK;
}
