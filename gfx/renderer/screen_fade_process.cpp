/*
 * Runs one cover over a player's view: it comes in, holds, goes out, and is drawn each time from a
 * single elapsed time. A command's bytes become a request in steps, the request becomes seconds
 * plus overlay slots, and screen_fade_start arms them; tick then moves the time on and draw turns
 * it into a cover amount v. While script.active is above zero the time comes from the request,
 * which screen_fade_script_step advances; otherwise tick counts for itself. Fades end through
 * screen_fade_update, which gives the overlays back and marks a used texture for later release. An
 * error kept in stored_error blocks further requests until screen_fade_stop clears it.
 */
#include "gfx/renderer/screen_fade_process.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/immediate_2d.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

constexpr float kFullFade = 0.93f;  // from here on the lighting under the cover is reset

int n_insert(void*, void*, uint32_t, EffectNode*) { return ZARN_ENOTSUP; }
int n_unlink(void*, void*, EffectNode*) { return ZARN_ENOTSUP; }
int n_registry(void*, void*, void*) { return ZARN_ENOTSUP; }
int n_handler(void*, void*, uint32_t, void*) { return ZARN_ENOTSUP; }
int n_region(void*, void*) { return ZARN_ENOTSUP; }
int n_row(void*, const EffectDrawArgs*, int32_t*) { return ZARN_ENOTSUP; }
int n_rate(void*, int32_t*) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow the struct. With this table create fails at the
// insert, draw finds no viewing row and returns 0, and tick falls back to 60 steps per second.
const ScreenFadeNeighbourOps kUnbuilt = {nullptr,   n_insert,  n_unlink, n_registry, n_registry,
                                         n_handler, n_handler, n_region, n_row,      n_rate};
// Shared by all processes and read at each call, so a process made under one table is released
// through whichever table is in force by then.
const ScreenFadeNeighbourOps* g_ops = &kUnbuilt;

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void request_clear(ScreenFadeRequest* r) {
  r->word = -1;
  r->kind = SCREEN_FADE_KIND_NONE;
  r->variant = 0;
  r->in = r->hold = r->out = r->elapsed = 0.0f;
}

// Drops the stored error along with the request, which is what lets the next screen_fade_request
// through.
void clear_request(ScreenFadeProcess* p) {
  request_clear(&p->request);
  p->stored_error = 0;
}

// The cast holds only while node stays the first member of ScreenFadeProcess.
ScreenFadeProcess* of(EffectNode* n) { return (ScreenFadeProcess*)n; }
EffectResult op_release(EffectNode* n) { return screen_fade_release(of(n)); }
EffectResult op_done(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult op_draw(EffectNode* n, const EffectDrawArgs* r) {
  return effect_result_make(screen_fade_draw(of(n), r), 0, true);
}
EffectResult op_update(EffectNode* n, const EffectUpdateRecord*) {
  return effect_result_make(screen_fade_tick(of(n)), 0, true);
}
EffectResult op_step(EffectNode*) { return 0; }
const EffectNodeOps kOps = {op_release, op_done, op_done, op_draw, op_update, op_step};

// Also false without a draw context, so callers answer ZARN_EBUSY in that case too.
bool on_owner(const ScreenFadeProcess* p) { return p->draw && draw_context_on_owner_thread(p->draw); }

}  // namespace

const ScreenFadeNeighbourOps* screen_fade_neighbours_unbuilt(void) { return &kUnbuilt; }

const ScreenFadeNeighbourOps* screen_fade_neighbours_install(const ScreenFadeNeighbourOps* ops) {
  const ScreenFadeNeighbourOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScreenFadeNeighbourOps* screen_fade_neighbours(void) { return g_ops; }

// *owner must be null on entry. A failed allocation or insert leaves it null with nothing to undo;
// a later failure returns an error with *owner already set, and the caller still has to destroy
// the process. The registered and handler_installed flags tell release how far the setup got.
int screen_fade_create(ScreenFadeProcess** owner, void* buckets, void* registry, OverlaySlots* overlays,
                       DrawContext* draw, uint32_t row) {
  if (!owner || *owner || !buckets || !registry || !overlays || !draw || row > 1) return ZARN_EINVAL;
  ScreenFadeProcess* p = (ScreenFadeProcess*)calloc(1, sizeof *p);
  if (!p) return ZARN_ENOMEM;
  p->node.ops = &kOps;
  int rc = g_ops->effect_insert(g_ops->context, buckets, SCREEN_FADE_BUCKET, &p->node);
  if (rc != 0) {
    free(p);
    return rc;
  }
  p->owner_slot = owner;
  p->buckets = buckets;
  p->registry = registry;
  p->overlays = overlays;
  p->draw = draw;
  p->texture = -1;
  request_clear(&p->request);
  p->row = row;
  // Marks every slot of the shared overlay set as free, so no other user may hold a slot when a
  // process is created.
  memset(overlays->in_use, 0, sizeof overlays->in_use);
  p->script.id = -1;
  p->script.kind = 2;
  *owner = p;
  rc = g_ops->registry_add(g_ops->context, registry, &p->script);
  if (rc != 0) return rc < 0 ? ZARN_EIO : rc;
  p->registered = 1;
  rc = g_ops->handler_install(g_ops->context, registry, row, p);
  if (rc != 0) return rc;
  p->handler_installed = 1;
  return 0;
}

// Ends the running fade as a small state machine that normally passes through all its states in
// one call. When a step fails, state stays where it is and the next call resumes there, so
// finished steps are not repeated. Without an active fade it returns 0 at once.
int screen_fade_update(ScreenFadeProcess* p) {
  if (!p) return ZARN_EINVAL;
  for (;;) {
    switch (p->state) {
      case 0:
        if (!p->active) return 0;
        p->active = 0;
        p->stop_mark = 0;
        p->state = 1;
        break;
      case 1:
        if (p->overlay_a && screen_fade_overlay_remove(p->overlays, &p->overlay_a) != 0) return ZARN_EINVAL;
        p->state = 2;
        break;
      case 2:
        if (p->overlay_b && screen_fade_overlay_remove(p->overlays, &p->overlay_b) != 0) return ZARN_EINVAL;
        p->completion = nullptr;
        p->state = 3;
        break;
      default:
        if (p->uses_texture) {
          // Returning here leaves state at 3 with uses_texture set; a later call on the owner
          // thread finishes the job.
          if (!on_owner(p)) return ZARN_EBUSY;
          // The texture is not released here: tick does it some frames later, counting from this
          // frame number.
          p->release_pending = 1;
          p->release_frame = p->draw->frame_counter;
        }
        p->uses_texture = 0;
        p->present_pending = 0;
        p->started_kind = 0;
        p->state = 0;
        return 0;
    }
  }
}

// Ends any fade still running before taking the new one, so the old overlays are given back first.
// Times are in seconds. The completion pointer is kept and read on later ticks, so its target must
// outlive the fade.
int screen_fade_start(ScreenFadeProcess* p, uint32_t kind, OverlaySlot* a, OverlaySlot* b, float in, float hold,
                      float out, const float* completion) {
  if (!p || p->closing) return ZARN_EINVAL;
  int rc = screen_fade_update(p);
  if (rc != 0) return rc;
  if (!overlay_slot_belongs(p->overlays, a) || !overlay_slot_belongs(p->overlays, b)) return ZARN_EINVAL;
  p->started_kind = kind;
  p->completion = completion;
  p->overlay_a = a;
  p->overlay_b = b;
  p->active = 1;
  p->elapsed = 0.0f;
  p->in = in;
  p->hold = hold;
  p->out = out;
  return 0;
}

int screen_fade_start_image(ScreenFadeProcess* p, uint32_t, OverlaySlot* a) {
  if (!p || p->closing) return ZARN_EINVAL;
  if (!overlay_slot_belongs(p->overlays, a)) return ZARN_EINVAL;
  if (!on_owner(p)) return ZARN_EBUSY;
  return ZARN_ENOTSUP;
}

// Replaces the held request with q, whose times are in steps. Kind 9 just ends the current fade. A
// failure to start is kept in stored_error and returned again by later calls until a stop.
int screen_fade_request(ScreenFadeProcess* p, const ScreenFadeRequest* q) {
  if (!p || !q || p->closing || !p->overlays) return ZARN_EINVAL;
  if (p->stored_error) return p->stored_error;
  // Only a request that is held counts as a running fade.
  if (!p->stopping && p->request.kind != SCREEN_FADE_KIND_NONE) p->script.active--;
  int rc = screen_fade_update(p);
  clear_request(p);
  if (rc != 0) return rc;
  if (q->kind == SCREEN_FADE_KIND_NONE) return 0;
  if (x87_expr_add3(q->in, q->hold, q->out) > q->elapsed) {
    if (q->kind < 1 || q->kind > 6 || q->variant > 1) return ZARN_ENOTSUP;
    GameRenderer* r = p->draw->renderer;
    if (!r || !r->settings) return ZARN_ENODATA;
    // Counted after the update above has given back the old fade's slots; one slot is needed for
    // the way in and one for the way out.
    if (overlay_slots_free(p->overlays) < 2) return ZARN_ENOTSUP;
  }
  p->request.kind = q->kind;
  p->request.word = q->word;
  p->request.variant = q->variant;
  // Steps become seconds at 60 per second: an in time of 30 steps is stored as 0.5.
  p->request.in = x87_expr_div(q->in, 60.0f);
  p->request.hold = x87_expr_div(q->hold, 60.0f);
  p->request.out = x87_expr_div(q->out, 60.0f);
  p->request.elapsed = 0.0f;
  p->script.active++;

  static const float kOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Directions for kinds 2 to 5, indexed by kind - 2. Kind 2 takes {-1, 0} and comes from the
  // left, kind 5 takes {0, 1} and comes from the bottom.
  static const float kPairs[4][2] = {{-1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}};
  OverlaySlot* a = nullptr;
  OverlaySlot* b = nullptr;
  int err = 0;
  if (q->kind == 7) {
    a = screen_fade_overlay_add(p->overlays, kOne);
    err = a ? screen_fade_start_image(p, q->kind, a) : ZARN_ENOTSUP;
  } else {
    for (OverlaySlot** s : {&a, &b}) {
      if (q->kind == 1) *s = screen_fade_overlay_add(p->overlays, kOne);
      else if (q->kind <= 5)
        *s = overlay_slot_add_wipe(p->overlays, kOne, kPairs[q->kind - 2][0], kPairs[q->kind - 2][1]);
      else
        *s = overlay_slot_add_point(p->overlays, kOne, &p->draw->renderer->settings->random);
    }
    err = a && b ? screen_fade_start(p, q->kind, a, b, p->request.in, p->request.hold, p->request.out, nullptr)
                 : ZARN_ENOTSUP;
  }
  if (err != 0) {
    // Gives back the slots the process did not take over; those it holds are removed by
    // screen_fade_update, and removing them here as well would free them twice.
    if (a && a != p->overlay_a) screen_fade_overlay_remove(p->overlays, &a);
    if (b && b != p->overlay_b) screen_fade_overlay_remove(p->overlays, &b);
    p->stored_error = err;
  }
  return err;
}

// Kinds 0 and 8 are accepted without effect, 9 stops the fade, and 7 or anything above 9 is
// refused. The length is checked before any byte is read.
int screen_fade_command(ScreenFadeProcess* p, const ScreenFadeCommandHeader* h, const uint8_t* bytes,
                        uint32_t length, int32_t now) {
  if (!h || !bytes || length < 6) return ZARN_ENODATA;
  const uint32_t kind = bytes[0];
  if (kind == 7 || kind > 9) return ZARN_ENOTSUP;
  if (kind == 8 || kind < 1) return 0;
  if (kind == SCREEN_FADE_KIND_NONE) return screen_fade_stop(p);
  ScreenFadeRequest q;
  request_clear(&q);
  q.kind = kind;
  q.variant = bytes[1];
  // Signed 16-bit, low byte first: bytes 0x1E 0x00 give 30 steps, which the request stores as 0.5
  // seconds.
  q.out = (float)(int16_t)(bytes[2] | bytes[3] << 8);
  q.hold = (float)(int16_t)(bytes[4] | bytes[5] << 8);
  q.in = (float)h->duration;
  // The stamp comes with the script's command: the difference may pass a 32-bit count.
  q.elapsed = (float)((int64_t)now - (int64_t)h->time);
  return screen_fade_request(p, &q);
}

// Even without a held request this clears the stored error. The request is cleared also when the
// update fails, while the returned code still reports the failure.
int screen_fade_stop(ScreenFadeProcess* p) {
  if (!p) return ZARN_EINVAL;
  if (p->stopping) return 0;
  if (p->request.kind == SCREEN_FADE_KIND_NONE) {
    clear_request(p);
    return 0;
  }
  p->script.active--;
  p->stopping = 1;
  const int rc = screen_fade_update(p);
  p->stopping = 0;
  clear_request(p);
  return rc;
}

int screen_fade_script_step(ScreenFadeProcess* p, float step) {
  if (!p) return ZARN_EINVAL;
  if (p->stored_error) return p->stored_error;
  // A command's request carries no colour word, so the kind tells whether one is held.
  if (p->request.kind == SCREEN_FADE_KIND_NONE) return 0;
  ScreenFadeRequest* q = &p->request;
  q->elapsed = x87_expr_add(q->elapsed, x87_expr_mul(step, 0.016666668f));
  // The margin absorbs rounding in the summed steps. With 0.5 + 1 + 0.5 seconds the end is 1.99,
  // so single steps of 1/60 finish at the 120th and do not need a 121st.
  const float end = x87_expr_sub(x87_expr_add3(q->hold, q->out, q->in), 0.01f);
  if (end > q->elapsed) return 0;
  if (p->script.active > 0) p->script.active--;
  const int rc = screen_fade_update(p);
  clear_request(p);
  return rc;
}

// Goes back to 0 once the update has run to its end, so 0 means no fade is started.
uint32_t screen_fade_kind(const ScreenFadeProcess* p) { return p ? p->started_kind : 0; }

int screen_fade_release_texture(ScreenFadeProcess* p) {
  if (!p) return ZARN_EINVAL;
  if (!p->release_pending) return 0;
  if (!on_owner(p)) return ZARN_EBUSY;
  // On failure release_pending stays set, so the next tick tries again.
  if (!texture_slot_release(p->draw, p->texture)) return draw_context_failed(p->draw) ? ZARN_EIO : ZARN_EBUSY;
  p->texture = -1;
  p->release_pending = 0;
  return 0;
}

int screen_fade_tick(ScreenFadeProcess* p) {
  if (!p) return ZARN_EINVAL;
  // Checked before the active test because the fade that used the texture has already ended. The
  // unsigned difference survives a wrapping counter: marked in frame 10, the texture goes from
  // frame 13 on.
  if (p->release_pending && p->draw->frame_counter - p->release_frame > 2) {
    const int rc = screen_fade_release_texture(p);
    if (rc != 0) return rc;
  }
  if (!p->active) return 0;
  if (!p->stop_mark && p->stored_error) return p->stored_error;
  const float total = x87_expr_add3(p->in, p->hold, p->out);
  // Without a scripted fade, a completion value sets the time as a share of the total (0.25 of 4
  // seconds is 1 second); otherwise each tick adds one step, 1/60 second when no valid rate is
  // available.
  if (p->script.active < 1) {
    if (p->completion) {
      p->elapsed = x87_expr_mul(*p->completion, total);
    } else {
      int32_t rate = 60;
      if (g_ops->step_rate(g_ops->context, &rate) != 0 || rate <= 0) rate = 60;
      p->elapsed = x87_expr_add(p->elapsed, x87_expr_div(1.0f, (float)rate));
    }
  } else {
    p->elapsed = p->request.elapsed;
  }
  // Written as a negation so that a time that is not a number also ends the fade.
  if (!(total > p->elapsed)) return screen_fade_update(p);
  return 0;
}

uint32_t screen_fade_overlay_vertices(const OverlaySlot* s, float v, float top, float height, float remap,
                                      Prims2dVertex out[SCREEN_FADE_QUAD_VERTICES]) {
  if (!s || s->kind < OVERLAY_PLAIN || s->kind > OVERLAY_POINT) return 0;
  float x0 = 0.0f, y0 = 0.0f, x1 = 640.0f, y1 = 480.0f, alpha = s->parameters[3];
  if (s->kind == OVERLAY_PLAIN) {
    alpha = x87_expr_mul(alpha, v);
  } else if (s->kind == OVERLAY_WIPE) {
    // The cover slides in from the side its pair names and sits over the screen at v = 1.
    const float dx = x87_expr_mul(x87_expr_mul(s->values[0], 640.0f), x87_expr_sub(1.0f, v));
    const float dy = x87_expr_mul(x87_expr_mul(s->values[1], 480.0f), x87_expr_sub(1.0f, v));
    x0 = x87_expr_add(x0, dx), x1 = x87_expr_add(x1, dx);
    y0 = x87_expr_add(y0, dy), y1 = x87_expr_add(y1, dy);
  } else {
    // A square grown from the point; at v = 1 it covers the screen from any point.
    const float half = x87_expr_mul(v, 640.0f);
    x0 = x87_expr_sub(s->values[0], half), x1 = x87_expr_add(s->values[0], half);
    y0 = x87_expr_sub(s->values[1], half), y1 = x87_expr_add(s->values[1], half);
  }
  // Corners of two triangles sharing the diagonal from (x0, y0) to (x1, y1); the two arrays must
  // be changed together.
  const float xs[6] = {x0, x1, x1, x0, x1, x0};
  const float ys[6] = {y0, y0, y1, y0, y1, y1};
  for (uint32_t i = 0; i < SCREEN_FADE_QUAD_VERTICES; i++) {
    Prims2dVertex& o = out[i];
    // Taken from the unsqueezed corners, so the remap below does not disturb the texture
    // coordinates.
    o.u = xs[i] == x0 ? 0.0f : 1.0f;
    o.v = ys[i] == y0 ? 0.0f : 1.0f;
    o.red = (int32_t)x87_expr_mul(s->parameters[0], 255.0f);
    o.green = (int32_t)x87_expr_mul(s->parameters[1], 255.0f);
    o.blue = (int32_t)x87_expr_mul(s->parameters[2], 255.0f);
    // Full alpha is 128 here while the colours scale to 255; the clamp keeps it within 0 to 128.
    o.alpha = (int32_t)x87_expr_mul(clamp01(alpha), 128.0f);
    // With remap 0.75 the left edge 0 becomes 320 - 320 / 0.75, about -106.7, and the right edge
    // about 746.7, so the cover reaches the sides of a wide output.
    o.x = remap == 1.0f ? xs[i] : x87_expr_add(320.0f, x87_expr_div(x87_expr_sub(xs[i], 320.0f), remap));
    o.y = x87_expr_mul_div_add(ys[i], height, 480.0f, top);
    o.z = 0.0f;
  }
  return SCREEN_FADE_QUAD_VERTICES;
}

// Draws nothing and returns 0 when another row is being viewed or no fade is active. All early
// returns come before the view push succeeds, so the pops at the end always match it.
int screen_fade_draw(ScreenFadeProcess* p, const EffectDrawArgs* record) {
  if (!p || !p->draw) return ZARN_EINVAL;
  int32_t viewing = -1;
  if (g_ops->viewing_row(g_ops->context, record, &viewing) != 0 || viewing != (int32_t)p->row) return 0;
  if (!p->active) return 0;
  DrawContext* d = p->draw;
  GameRenderer* r = d->renderer;
  if (!r) return ZARN_ENODATA;
  float top = 0.0f, height = 480.0f;
  if (r->layout <= 2) {
    // The safe area holds shares of the height: 0.05 and 0.9 give a band from 24 with height 432.
    top = x87_expr_mul(480.0f, r->safe_area[0]);
    height = x87_expr_mul(480.0f, r->safe_area[1]);
  }
  DrawCommandList* list = (DrawCommandList*)r->draw_list;
  if (p->uses_texture && p->present_pending && !(p->elapsed < x87_expr_add(p->in, p->hold))) {
    draw_emit_present_image(d, list, (uint32_t)p->texture);
    p->present_pending = 0;
  }
  // The first overlay serves the way in and the hold, the second the way out. With in 0.5, hold 1
  // and out 0.5, an elapsed time of 1.75 picks the second at v = 1 - 0.25 / 0.5 = 0.5. Without a
  // second overlay the first stays for the whole fade. Zero in or out times are caught before
  // dividing.
  const OverlaySlot* slot = p->overlay_a;
  float v = 1.0f;
  if (p->elapsed < p->in || !p->overlay_b) {
    v = p->in > 0.0f ? x87_expr_div(p->elapsed, p->in) : 1.0f;
  } else if (!(p->elapsed < x87_expr_add(p->in, p->hold))) {
    slot = p->overlay_b;
    v = p->out > 0.0f ? x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub2(p->elapsed, p->in, p->hold), p->out)) : 0.0f;
  }
  if (!slot || slot->kind < OVERLAY_PLAIN || slot->kind > OVERLAY_POINT) return ZARN_ENOTSUP;
  v = clamp01(v);
  if (v >= kFullFade) g_ops->region_values_reset(g_ops->context, r);
  MatrixStack* stack = r->matrices;
  if (!stack || draw_view_push(d, stack) != 0) return ZARN_EBUSY;  // also pushes matrix and state
  draw_matrix_reset(d, stack);
  draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 0, 0);
  RenderStateRecord* st = d->state;
  st->state |= 3u;
  // The masks here and on the next line keep the bits outside the replaced fields, so the rest of
  // the current state carries over.
  st->blend = (st->blend & 0xFFE00003u) | 0x00120A14u;
  st->control = (st->control & 0x1Fu) | 0x22000000u;  // layer 8
  st->textures[0] = (int16_t)(p->uses_texture ? p->texture : -1);
  float remap = 1.0f;
  const GraphicsBatcher* b = d->batcher;
  const bool main_target = b && d->main_colour_view && b->colour_target == (uint64_t)(uintptr_t)d->main_colour_view;
  // Compared in 64 bits so large sizes cannot overflow. 640 x 480 gives 1920 on both sides and
  // keeps 1; 1920 x 1080 gives 4320 / 5760 = 0.75.
  if (main_target && b->output_width && b->output_height && 3ull * b->output_width != 4ull * b->output_height)
    remap = x87_expr_div((float)(4ull * b->output_height), (float)(3ull * b->output_width));
  Prims2dVertex vertices[SCREEN_FADE_QUAD_VERTICES];
  const uint32_t n = screen_fade_overlay_vertices(slot, v, top, height, remap, vertices);
  draw_emit_prims_2d(d, list, (int32_t)n, vertices);
  // Undoes the pushes before the failure check, so the stacks are balanced even when the context
  // has failed.
  draw_matrix_pop(d, stack);
  draw_view_pop(d);
  draw_context_state_pop(d);
  return draw_context_failed(d) ? (d->sticky_error ? d->sticky_error : ZARN_EIO) : 0;
}

// Can be called again until it reports done: a busy step returns early with the process intact,
// and cleared flags keep finished steps from running twice. Once done, the memory is freed and p
// must not be used.
EffectResult screen_fade_release(ScreenFadeProcess* p) {
  if (!p) return effect_result_make(ZARN_EINVAL, 0, false);
  // Set first, so no new fade or request can start between attempts.
  p->closing = 1;
  int rc = screen_fade_update(p);
  if (rc != 0) return effect_result_make(rc, 0, false);
  rc = screen_fade_release_texture(p);
  if (rc != 0) return effect_result_make(ZARN_EBUSY, 0, false);
  if (p->uses_texture || p->texture >= 0) return effect_result_make(ZARN_EBUSY, 0, false);
  if (p->handler_installed) {
    g_ops->handler_remove(g_ops->context, p->registry, p->row, p);
    p->handler_installed = 0;
  }
  if (p->registered) {
    if (g_ops->registry_remove_try(g_ops->context, p->registry, &p->script) != 0)
      return effect_result_make(ZARN_EBUSY, 0, false);
    p->registered = 0;
  }
  // Unlinked last, after everything that can still answer busy, so a process waiting for another
  // attempt stays in its bucket.
  g_ops->effect_unlink(g_ops->context, p->buckets, &p->node);
  if (p->owner_slot && *p->owner_slot == p) *p->owner_slot = nullptr;
  free(p);
  return effect_result_make(0, 0, true);
}

// A successful release has already nulled the owner slot given at creation. Any failure comes back
// as ZARN_EBUSY with the process still alive, so the caller keeps the pointer and tries again.
int screen_fade_destroy(ScreenFadeProcess** owner) {
  if (!owner || !*owner) return ZARN_EINVAL;
  const EffectResult r = screen_fade_release(*owner);
  return effect_result_done(r) ? 0 : ZARN_EBUSY;
}
