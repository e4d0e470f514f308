/*
 * Advances and draws effects that are spread over many frames, each kept in a record that the
 * caller owns or, for the flash, in the render settings. A record is initialised once, started or
 * retargeted by an event, then moved on by one step or update call per frame. Fades and flashes
 * count calls, while the load meter works from the elapsed update count, so repeated steps at the
 * same count give the same result. Overlay slots have no timing here: they are a small pool that
 * is handed out and taken back.
 */
#include "gfx/renderer/screen_fades.h"

#include <string.h>

#include <atomic>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/immediate_2d.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"
#include "host/float/x87_expr.h"

namespace {

// A cover going from 0 to kCovered takes about 12 steps, since 0.2 x 60 = 12.
constexpr float kStep = 0.016666668f;  // 1/60
constexpr float kCovered = 0.2f;

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// ---- module fades --------------------------------------------------------------------------

void module_fade_init(ModuleFade* f) {
  if (!f) return;
  // A module begins fully covered, so the first steps uncover the screen.
  f->value = kCovered;
  f->fading_out = 0;
}

bool module_fade_start(ModuleFade* f) {
  if (!f) return false;
  // Only the direction changes. A fade out begun halfway through the fade in carries on from
  // there: at 0.1 about 6 steps remain instead of 12.
  f->fading_out = 1;
  return f->value >= kCovered;
}

float module_fade_step(ModuleFade* f) {
  if (!f) return 0.0f;
  if (f->fading_out) {
    // The value has no upper limit here and can pass 0.2; module_fade_draw clamps the alpha made
    // from it.
    f->value = x87_expr_add(f->value, kStep);
    return f->value;
  }
  f->value = x87_expr_sub(f->value, kStep);
  if (f->value < 0.0f) f->value = 0.0f;
  return 0.0f;
}

int module_fade_draw(float value, DrawContext* d, DrawCommandList* l, MatrixStack* stack, int32_t* done,
                     int32_t* error) {
  if (done) *done = 0;
  if (error) *error = 0;
  // Both outputs are required, but whichever one was passed is still written before the refusal.
  if (!d || !l || !stack || !done || !error || !draw_context_on_owner_thread(d)) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  // An uncovered screen needs no drawing and counts as success, with *done left at 0. Written this
  // way round, the test also catches a NaN.
  if (!(value > 0.0f)) return 1;
  GameRenderer* r = d->renderer;
  // The context's matrix has to be the top entry of the stack that was passed in, because the
  // reset below is given both. The push is tested beforehand so that nothing has changed when the
  // call is refused.
  if (!r || !r->settings || !d->view || !draw_context_state_can_push(d) || !stack->storage ||
      d->matrix != &stack->storage[stack->top]) {
    *error = ZARN_EINVAL;
    return 0;
  }
  // The cover is drawn from the default state, whatever the frame left set. The push and the pop
  // below bring back the caller's state, but not its view or matrix.
  draw_context_state_push(d);
  *d->state = r->settings->state.defaults;
  draw_view_set_ortho(d, -1.0f, -1.0f, 2.0f, 2.0f, 0.0f, 1.0f, 0, 0);
  draw_view_set_pixel_ortho(d);
  draw_matrix_reset(d, stack);
  d->state->blend = (d->state->blend & 0x0FE2007Fu) | 0x00100000u;
  // The layer is held in the top six bits: the mask clears them, and 0x80000000 >> 26 is 32.
  d->state->control = (d->state->control & 0x03FFFFFFu) | 0x80000000u;  // layer 32
  // A value of 0.1 gives alpha 0.5; from 0.2 upwards it is 1 and the cover is complete.
  const float alpha = clamp01(x87_expr_div(value, kCovered));
  const float c0[2] = {-1.0f, -1.0f}, c1[2] = {1.0f, 1.0f};
  const float colour[4] = {alpha, 0.0f, 0.0f, 0.0f};
  draw_emit_rect_2d(d, l, c0, c1, colour, 0.0f);
  draw_context_state_pop(d);
  *done = alpha >= 1.0f;
  // Tested after the pop, so a failed draw still leaves the state stack balanced.
  if (draw_context_failed(d)) {
    *error = ZARN_EIO;
    return 0;
  }
  return 1;
}

// ---- the load meter ------------------------------------------------------------------------

namespace {

// The front end's load job starts the loading meter on the source worker while the game loop
// eases it on the engine thread: the meter's own operations take turns.
std::atomic_flag g_meter_lock = ATOMIC_FLAG_INIT;

// Holds the meter for the length of a scope, so early returns release it too. Waiting is a busy
// spin and the lock is not recursive: a function that holds it must not call another one that
// takes it.
struct MeterLock {
  MeterLock() {
    while (g_meter_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~MeterLock() { g_meter_lock.clear(std::memory_order_release); }
};

}  // namespace

void load_meter_init(LoadMeter* m, float time_scale) {
  if (!m) return;
  MeterLock hold;
  // With all fields cleared, a step taken before the first load_meter_set shows 0.
  memset(m, 0, sizeof *m);
  m->time_scale = time_scale;
}

void load_meter_set(LoadMeter* m, float target, int32_t now) {
  if (!m) return;
  MeterLock hold;
  // The old target has to be saved before it is overwritten, as the span below is measured from
  // it.
  m->previous_target = m->target;
  m->start_update_count = now;
  m->target = target;
  m->base = target;
  // The time to ease grows with the size of the change. Going from 0 to 50 with a time scale of 2
  // gives a span of 1 and a factor of -1.5, so after one second the meter shows 50 - 50 x e^-1.5,
  // about 38.8.
  const float span = x87_expr_div(x87_expr_mul(x87_expr_sub(target, m->previous_target), m->time_scale), 100.0f);
  // Measured from what is shown now, not from the old target, so a new target given in mid-ease
  // causes no jump: at elapsed 0 the exponential is 1 and delta + base is the shown value.
  m->delta = x87_expr_sub(m->shown, target);
  // An unchanged target has nothing to ease toward: the meter shows it at once instead of
  // dividing by zero.
  if (span == 0.0f) {
    m->factor = 0.0f;
    m->delta = 0.0f;
  } else {
    m->factor = x87_expr_div(-1.5f, span);
  }
}

int load_meter_step(LoadMeter* m, int32_t now, float seconds_per_unit, int* status) {
  if (status) *status = 0;
  if (!m || !status) {
    if (status) *status = ZARN_EINVAL;
    return 0;
  }
  MeterLock hold;
  const float elapsed = x87_expr_mul((float)(now - m->start_update_count), seconds_per_unit);
  float e = 0.0f;
  // When the exponential fails, the last shown value stays and its status goes to the caller.
  if (!x87_exp_f32(x87_expr_mul(elapsed, m->factor), &e, status)) return 0;
  m->shown = x87_expr_mul_add(m->delta, e, m->base);
  return 1;
}

namespace {

void ops_meter_init(void*, LoadMeter* meter, float time_scale) { load_meter_init(meter, time_scale); }

// Adapts the table's pointer arguments to load_meter_step, which checks the meter and status
// itself.
int ops_meter_step(void*, LoadMeter* meter, const uint32_t* update_count, const float* step_seconds, int* status) {
  if (!update_count || !step_seconds) {
    if (status) *status = ZARN_EINVAL;
    return 0;
  }
  return load_meter_step(meter, (int32_t)*update_count, *step_seconds, status);
}

}  // namespace

void gfx_fill_game_fades(GameGraphicsOps* t) {
  if (!t) return;
  t->load_meter_init = ops_meter_init;
  t->load_meter_step = ops_meter_step;
}

// ---- the screen flash ------------------------------------------------------------------------

ScreenFlash* screen_flash_of(RenderSettings* s) { return s ? reinterpret_cast<ScreenFlash*>(s->screen_flash) : nullptr; }

// Sets a cycle of 2 + 2 + 2 + 7 = 13 frames. Frequency stays 0 from the clear, so no random flash
// starts until it is set.
void screen_flash_init(RenderSettings* s) {
  ScreenFlash* f = screen_flash_of(s);
  if (!f) return;
  static const float kColours[4][3] = {
      {1.584f, 1.905f, 1.998f}, {0.3333f, 0.43f, 1.99f}, {0.75f, 0.75f, 2.0f}, {1.0f, 1.0f, 1.0f}};
  memset(f, 0, sizeof *f);
  f->enabled = 1;
  f->fixed_frame = -1;
  f->rise = 2;
  f->hold = 2;
  f->flash = 2;
  f->gap = 7;
  f->frame = -1;
  f->thunder = -1;
  f->peak = 0.4f;
  f->flash_level = 1.0f;
  f->fade_level = 0.5f;
  memcpy(f->colours, kColours, sizeof kColours);
  memcpy(f->colour, kColours[3], sizeof f->colour);
  f->blend_preset = 5;
}

void screen_flash_start(RenderSettings* s, float distance) {
  ScreenFlash* f = screen_flash_of(s);
  if (!f || !f->enabled) return;
  f->frame = 0;
  f->intensity = 0.0f;
  f->distance = distance;
  // The delay is distance / 33200 seconds, in frames of 1/60 second and truncated: 2000 gives 3
  // frames, 200000 gives 361.
  f->thunder = (int32_t)x87_trunc64_f32(x87_expr_mul_div(distance, 60.0f, 33200.0f));
}

bool screen_flash_thunder_due(RenderSettings* s) {
  ScreenFlash* f = screen_flash_of(s);
  if (!f || !f->enabled || f->thunder != 0) return false;
  // Moving from 0 to -1 makes the cue fire once; until it is asked for, the countdown waits at 0.
  f->thunder = -1;
  return true;
}

namespace {

void flash_phase(ScreenFlash* f, float intensity, uint32_t colour, uint32_t preset) {
  f->intensity = intensity;
  memcpy(f->colour, f->colours[colour], sizeof f->colour);
  f->blend_preset = preset;
}

}  // namespace

void screen_flash_update(RenderSettings* s) {
  ScreenFlash* f = screen_flash_of(s);
  if (!f || !f->enabled) return;
  // Counted before the idle test because thunder can outlast the flash by hundreds of frames.
  if (f->thunder > 0) --f->thunder;
  if (f->frame < 0) {
    const float r = x87_expr_sub(random_float(&s->random, 1.0f, 2.0f), 1.0f);
    // r lies between 0 and 1, so a frequency of 0.1 starts a flash in about one idle frame out of
    // 100. The distance is then drawn between 2000 and 200000, and the first visible frame comes
    // with the next update.
    if (x87_expr_mul(f->frequency, f->frequency) > r) {
      const float r2 = x87_expr_sub(random_float(&s->random, 1.0f, 2.0f), 1.0f);
      screen_flash_start(s, x87_expr_mul_add(198000.0f, r2, 2000.0f));
    }
    return;
  }
  // Running totals give the last frame of each phase; the initial settings make them 2, 4, 6 and
  // 13.
  const int32_t rise = f->rise, hold = rise + f->hold, flash = hold + f->flash, end = flash + f->gap;
  // A fixed frame within the cycle is shown again on each update; any other value lets the frame
  // advance.
  f->frame = f->fixed_frame >= 0 && f->fixed_frame <= end ? f->fixed_frame : f->frame + 1;
  const float frame = (float)f->frame;
  if (f->frame <= rise) {
    // A rise of no frames starts at the peak.
    const float level = rise > 0 ? x87_expr_mul(x87_expr_div(frame, (float)rise), f->peak) : f->peak;
    flash_phase(f, level, 0, 5);
  } else if (f->frame <= hold) {
    flash_phase(f, f->peak, 0, 5);
  } else if (f->frame <= flash) {
    flash_phase(f, f->flash_level, 1, 22);
  } else if (f->frame <= end) {
    // Falls in a line to 0 on the last frame: with a gap of 7, frame 7 has 6/7 left and frame 13
    // has none. A gap of 0 never gets here, because end then equals flash.
    const float left = x87_expr_sub(1.0f, x87_expr_div((float)(f->frame - flash), (float)f->gap));
    flash_phase(f, x87_expr_mul(left, f->fade_level), 2, 5);
  } else {
    f->frame = -1;
    flash_phase(f, 0.0f, 3, 5);
  }
}

// ---- overlay slots --------------------------------------------------------------------------

void overlay_slots_init(OverlaySlots* s, OverlaySlot* overflow) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  // The overflow record is borrowed and has to outlive the pool.
  s->overflow = overflow;
  if (overflow) memset(overflow, 0, sizeof *overflow);
}

namespace {

// Marks and clears the first free slot. The overflow has no mark of its own, so taking it again
// hands out the same record, cleared.
OverlaySlot* take(OverlaySlots* s, uint32_t kind, const float parameters[4]) {
  if (!s) return nullptr;
  OverlaySlot* slot = nullptr;
  for (uint32_t i = 0; i < OVERLAY_SLOT_COUNT && !slot; i++) {
    if (s->in_use[i]) continue;
    s->in_use[i] = 1;
    slot = &s->slots[i];
  }
  if (!slot) slot = s->overflow;
  if (!slot) return nullptr;
  memset(slot, 0, sizeof *slot);
  slot->kind = kind;
  if (parameters) memcpy(slot->parameters, parameters, sizeof slot->parameters);
  return slot;
}

}  // namespace

OverlaySlot* screen_fade_overlay_add(OverlaySlots* s, const float parameters[4]) {
  return take(s, OVERLAY_PLAIN, parameters);
}

OverlaySlot* overlay_slot_add_wipe(OverlaySlots* s, const float parameters[4], float a, float b) {
  OverlaySlot* slot = take(s, OVERLAY_WIPE, parameters);
  if (slot) {
    slot->values[0] = a;
    slot->values[1] = b;
  }
  return slot;
}

OverlaySlot* overlay_slot_add_point(OverlaySlots* s, const float parameters[4], GameRandom* random) {
  // Tested before take, so a refused call uses up no slot.
  if (!random) return nullptr;
  OverlaySlot* slot = take(s, OVERLAY_POINT, parameters);
  if (slot) {
    // The horizontal position is drawn first, and swapping the two lines would change the result
    // for a given random sequence. A remainder of 500 lands on 320 across or 240 down.
    slot->values[0] = x87_expr_mul_div((float)(random_next(random) % 1000), 640.0f, 1000.0f);
    slot->values[1] = x87_expr_mul_div((float)(random_next(random) % 1000), 480.0f, 1000.0f);
  }
  return slot;
}

bool overlay_slot_belongs(const OverlaySlots* s, const OverlaySlot* slot) {
  if (!s || !slot) return false;
  for (uint32_t i = 0; i < OVERLAY_SLOT_COUNT; i++)
    if (slot == &s->slots[i]) return true;
  return slot == s->overflow;
}

int screen_fade_overlay_remove(OverlaySlots* s, OverlaySlot** holder) {
  // The ownership test also refuses a null *holder, and it keeps the writes below inside this
  // pool.
  if (!s || !holder || !overlay_slot_belongs(s, *holder)) return ZARN_EINVAL;
  OverlaySlot* slot = *holder;
  slot->kind = OVERLAY_FREE;
  for (uint32_t i = 0; i < OVERLAY_SLOT_COUNT; i++)
    if (slot == &s->slots[i]) s->in_use[i] = 0;
  *holder = nullptr;
  return 0;
}

// Counts the four pooled slots only, not the overflow.
uint32_t overlay_slots_free(const OverlaySlots* s) {
  uint32_t n = 0;
  for (uint32_t i = 0; s && i < OVERLAY_SLOT_COUNT; i++) n += s->in_use[i] ? 0 : 1;
  return n;
}
