/*
 * Moves the renderer's layout and safe area between the view the game had set and an overlay view,
 * either at once or over a timed switch. The layer is a node in an effect bucket, whose update op
 * advances the switch one step and writes blended limits. The view saved on leaving the off state
 * is both one end of that blend and what is written back when the overlay goes off. The gameplay's
 * pointer to the layer and the renderer's layer count are set at creation and undone in teardown,
 * which runs only when nothing holds the layer.
 */
#include "overlay/layer/overlay_layer.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "scene/effects/effect_buckets.h"

namespace {

bool live(const GameplayContext* g) { return g != nullptr && g->initialised != 0; }

OverlayRenderLayer* layer_of(const GameplayContext* g) { return (OverlayRenderLayer*)g->overlay_layer; }

// All exponent bits set means an infinity or not a number.
bool finite(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

bool limits_valid(const GameRenderer* r) { return r != nullptr && r->layout_set != 0; }

void write_view(GameRenderer* r, uint32_t mode, const float limits[4]) {
  r->layout = mode;
  for (int i = 0; i < 4; ++i) r->safe_area[i] = limits[i];
  r->layout_set = 1;
}

// Back to the saved view, off the buckets, out of the gameplay and the renderer's count.
void teardown(OverlayRenderLayer* l) {
  // In the off state the renderer already has its own view, and writing the saved one could undo a
  // change made since the capture. The unlink must come before the free, or the bucket would keep
  // a pointer to freed memory.
  if (l->state != OVERLAY_VIEW_OFF) write_view(l->renderer, l->saved_mode, l->saved_limits);
  effect_node_unlink(&l->node);
  l->gameplay->overlay_layer = nullptr;
  l->renderer->overlay_layers--;
  free(l);
}

// Cursors on the node or references from overlay_layer_retain keep the layer from being freed.
bool held(const OverlayRenderLayer* l) { return l->node.cursors != nullptr || l->references != 0; }
bool owned(const OverlayRenderLayer* l) {
  return l->gameplay != nullptr && l->gameplay->overlay_layer == l && l->renderer != nullptr &&
         l->renderer->overlay_layers != 0;
}

EffectResult op_release(EffectNode* n) { return overlay_layer_node_release(n); }
EffectResult op_done(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult op_draw(EffectNode*, const EffectDrawArgs*) { return 0; }
// The node must stay the first member of OverlayRenderLayer, because the ops cast the node pointer
// straight back to the layer.
EffectResult op_update(EffectNode* n, const EffectUpdateRecord*) {
  return effect_result_make(overlay_layer_update(((OverlayRenderLayer*)n)->gameplay), 0, true);
}
EffectResult op_step(EffectNode*) { return 0; }
const EffectNodeOps kOps = {op_release, op_done, op_done, op_draw, op_update, op_step};

}  // namespace

int overlay_layer_create(GameplayContext* g, DrawContext* d) {
  // The draw context must be the one embedded in its own renderer, not a separate one that merely
  // points at it.
  if (!live(g) || d == nullptr || d->renderer == nullptr || &d->renderer->draw != d || g->module == nullptr)
    return ZARN_EINVAL;
  if (g->overlay_layer != nullptr) return ZARN_EBUSY;
  GameRenderer* r = d->renderer;
  const GameModule* m = g->module;
  if (m->launch == nullptr || m->launch->render == nullptr || m->launch->render->renderer != r) return ZARN_ENODATA;
  EffectBuckets* set = effect_buckets_of(g);
  if (set == nullptr || set->buckets == nullptr || set->count < 4 || !limits_valid(r)) return ZARN_ENODATA;
  if ((set->buckets[OVERLAY_LAYER_BUCKET].flags & 1u) != 0) return ZARN_ENOTSUP;
  // Wrapping to 0 would make owned() reject every layer on this renderer, and none could be torn
  // down.
  if (r->overlay_layers == 0xFFFFFFFFu) return ZARN_EOVERFLOW;
  OverlayRenderLayer* l = (OverlayRenderLayer*)calloc(1, sizeof *l);
  if (l == nullptr) return ZARN_ENOMEM;
  l->node.ops = &kOps;
  l->gameplay = g;
  l->renderer = r;
  l->transition[0] = l->transition[1] = 1;
  // Inserted before the count and the gameplay pointer change, so a failed insert has only the
  // allocation to undo.
  int rc = effect_bucket_insert(set, OVERLAY_LAYER_BUCKET, &l->node);
  if (rc != 0) {
    free(l);
    return rc;
  }
  r->overlay_layers++;
  g->overlay_layer = l;
  return overlay_layer_capture_view(l);
}

// Saves whatever the renderer shows now. During a switch or with the overlay on, that would be the
// overlay's limits and the game's own view would be lost, so overlay_layer_apply_view and
// overlay_layer_begin_transition capture only from OVERLAY_VIEW_OFF.
int overlay_layer_capture_view(OverlayRenderLayer* l) {
  if (l == nullptr) return ZARN_EINVAL;
  const GameRenderer* r = l->renderer;
  if (!limits_valid(r)) return ZARN_ENODATA;
  l->saved_mode = r->layout;
  for (int i = 0; i < 4; ++i) l->saved_limits[i] = r->safe_area[i];
  // Mode 2 keeps its own band; every other mode is squeezed below the top eighth.
  static const float kKept[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  static const float kBand[4] = {0.125f, 0.75f, 1.0f, 1.0f};
  const bool kept = l->saved_mode == 2;
  l->overlay_mode = kept ? 2 : 1;
  memcpy(l->overlay_limits, kept ? kKept : kBand, sizeof l->overlay_limits);
  return 0;
}

int overlay_layer_state_get(GameplayContext* g, int32_t* out) {
  if (!live(g) || out == nullptr || layer_of(g) == nullptr) return ZARN_EINVAL;
  *out = layer_of(g)->state;
  return 0;
}

int overlay_layer_restore_view(GameplayContext* g) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  // Any other state is cut short, a running switch included: once the state is off, the next
  // update has nothing to advance.
  if (l->state == OVERLAY_VIEW_OFF) return 0;
  if (l->renderer == nullptr) return ZARN_ENODATA;
  l->state = OVERLAY_VIEW_OFF;
  write_view(l->renderer, l->saved_mode, l->saved_limits);
  return 0;
}

int overlay_layer_apply_view(GameplayContext* g) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  if (l->state == OVERLAY_VIEW_OFF) {
    int rc = overlay_layer_capture_view(l);
    if (rc != 0) return rc;
  }
  if (l->renderer == nullptr) return ZARN_ENODATA;
  l->state = OVERLAY_VIEW_ON;
  write_view(l->renderer, l->overlay_mode, l->overlay_limits);
  return 0;
}

int overlay_layer_begin_transition(GameplayContext* g, int32_t direction, float d) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  // A duration that is not a number would never end and would write NaN limits.
  if (!finite(d)) d = 0.0f;
  const bool on = direction != 0;
  const int32_t target = on ? OVERLAY_VIEW_SWITCHING_ON : OVERLAY_VIEW_SWITCHING_OFF;
  if (l->state == OVERLAY_VIEW_SWITCHING_OFF || l->state == OVERLAY_VIEW_SWITCHING_ON) {
    if (l->transition[0] == 0 || l->transition[1] == 0) return ZARN_ENODATA;
    // A switch of duration 0 is complete whatever its progress.
    float t = l->duration == 0.0f ? 1.0f : x87_expr_div(l->progress, l->duration);
    // Turning round keeps the picture where it is. A switch on at 0.25 of 1 second, reversed with
    // a duration of 2, gets t = 0.75 and progress 1.5; the switch off then blends at 1 - 0.75 =
    // 0.25, the same limits as before. Without a change of direction the fraction carries over to
    // the new duration.
    if (l->state != target) t = x87_expr_sub(1.0f, t);
    l->duration = d;
    l->progress = x87_expr_mul(t, d);
    l->state = target;
    return 0;
  }
  if (l->state == OVERLAY_VIEW_OFF && on) {
    int rc = overlay_layer_capture_view(l);
    if (rc != 0) return rc;
  }
  // Leaving a settled view starts the clock at 0; a switch already running was rescaled above
  // instead.
  if ((l->state == OVERLAY_VIEW_OFF && on) || (l->state == OVERLAY_VIEW_ON && !on)) {
    l->progress = 0.0f;
    l->duration = d;
    l->transition[0] = l->transition[1] = 1;
  }
  l->state = target;
  return 0;
}

int overlay_layer_begin_in(GameplayContext* g, float d) { return overlay_layer_begin_transition(g, 1, d); }
int overlay_layer_begin_out(GameplayContext* g, float d) { return overlay_layer_begin_transition(g, 0, d); }

int overlay_layer_hold(GameplayContext* g, int32_t flag) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  // During a switch a call with either flag drops all holds. Two holds taken beforehand freeze a
  // switch begun after them, and a single call then clears both and lets it run. In a settled
  // state holds nest, and flags other than 0 and 1 change nothing.
  if (l->state == OVERLAY_VIEW_SWITCHING_OFF || l->state == OVERLAY_VIEW_SWITCHING_ON) l->hold = 0;
  else if (flag == 1 && l->hold < INT32_MAX) l->hold++;
  else if (flag == 0 && l->hold > 0) l->hold--;
  return 0;
}

int overlay_layer_retain(GameplayContext* g) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  if (l->references == OVERLAY_LAYER_REFERENCES_FULL) return ZARN_EOVERFLOW;
  l->references++;
  return 0;
}

// Only lowers the count; freeing is left to overlay_layer_destroy or the node's release op. An
// unmatched call is refused, since wrapping below 0 would leave the layer held.
int overlay_layer_release(GameplayContext* g) {
  if (!live(g) || layer_of(g) == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  if (l->references == 0) return ZARN_EINVAL;
  l->references--;
  return 0;
}

int overlay_layer_update(GameplayContext* g) {
  if (!live(g) || layer_of(g) == nullptr || g->module == nullptr) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  if (l->hold != 0) return 0;
  if (l->state != OVERLAY_VIEW_SWITCHING_OFF && l->state != OVERLAY_VIEW_SWITCHING_ON) return 0;
  if (l->transition[0] == 0 || l->transition[1] == 0) return ZARN_ENODATA;
  if (l->renderer == nullptr) return ZARN_ENODATA;
  int32_t rate = 0;
  int rc = game_module_step_rate_get(g->module, &rate);
  if (rc != 0) return rc;
  // Progress and duration are in seconds: at a step rate of 60, a duration of 0.5 takes about 30
  // updates. With a duration of 0 the first such step is already past the end, so the division by
  // the duration below is not reached.
  l->progress = x87_expr_add(l->progress, x87_expr_div(1.0f, (float)rate));
  const bool on = l->state == OVERLAY_VIEW_SWITCHING_ON;
  if (l->progress > l->duration) {
    // The state is still switching on here, so overlay_layer_apply_view does not capture again and
    // the saved view survives. It also writes the overlay mode, which the blended steps leave out.
    if (on) return overlay_layer_apply_view(g);
    l->state = OVERLAY_VIEW_OFF;
    write_view(l->renderer, l->saved_mode, l->saved_limits);
    return 0;
  }
  float t = x87_expr_div(l->progress, l->duration);
  // Switching off runs the same blend backwards, with t going from 1 to 0.
  if (!on) t = x87_expr_sub(1.0f, t);
  float limits[4];
  // A limit saved as 1.0 with an overlay value of 0.75 is written as 0.875 at t = 0.5.
  for (int i = 0; i < 4; ++i)
    limits[i] = x87_expr_add(l->saved_limits[i], x87_expr_diff_mul(l->overlay_limits[i], l->saved_limits[i], t));
  // The saved mode stays until the switch is complete.
  write_view(l->renderer, l->saved_mode, limits);
  return 0;
}

int overlay_layer_destroy(GameplayContext* g) {
  if (!live(g)) return ZARN_EINVAL;
  OverlayRenderLayer* l = layer_of(g);
  // No layer counts as success, so destroying twice is harmless.
  if (l == nullptr) return 0;
  // While a presentation record exists, the layer can be destroyed only once its closing field is
  // nonzero.
  if (g->presentation_record != nullptr && g->presentation_record->closing == 0) return ZARN_EBUSY;
  if (held(l)) return ZARN_EBUSY;
  if (!owned(l)) return ZARN_EINVAL;
  teardown(l);
  return 0;
}

// After a done result with code 0 the node has been freed together with its layer, so the caller
// must not touch n again.
EffectResult overlay_layer_node_release(EffectNode* n) {
  if (n == nullptr) return effect_result_make(ZARN_EINVAL, 0, true);
  OverlayRenderLayer* l = (OverlayRenderLayer*)n;
  if (!owned(l)) return effect_result_make(ZARN_EINVAL, 0, true);
  // Not done: the buckets ask again once the screens let go.
  if (held(l)) return effect_result_make(ZARN_EBUSY, 0, false);
  teardown(l);
  return effect_result_make(0, 0, true);
}
