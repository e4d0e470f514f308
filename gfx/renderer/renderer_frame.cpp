/*
 * Runs the renderer's frame, times its stages and drains what is left. Commands go into two banks
 * chosen by the frame index: a frame finishes the bank before the current one and presents, then
 * sorts the current bank, rotates, and runs the early layers of the bank just sorted, whose tail
 * waits for the next frame. The first failing stage stops the work after it, is reported and fails
 * the draw context, which later calls test. Tracing wraps the frame when its switch is on.
 */
#include "gfx/renderer/renderer_frame.h"

#include <atomic>
#include <errno.h>
#include <string.h>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/log.h"
#include "host/float/x87.h"
#include "host/runtime/trace_writer.h"

namespace {

// Indexed by the FRAME_STAGE_ numbers, so the words must stay in the order of those constants.
const char* const kStageWords[FRAME_STAGES] = {"prepare",     "lock",  "prior_tail",   "present",
                                               "capture",     "clear_fog", "sort_rotate", "early_current",
                                               "flush",       "texture_reap", "unlock"};

LogCap g_frame_cap, g_ready_cap, g_drain_cap;
// One total for the lines dropped under all three caps. Relaxed order is enough, since no other
// data is published through it.
std::atomic<uint64_t> g_suppressed{0};

// The renderer's records: 32 lines of each kind per process, the rest counted.
bool capped(LogCap* cap) {
  if (log_cap_take(cap, ZARN_LOG_CAP_MOST)) return true;
  g_suppressed.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Stops at UINT64_MAX instead of wrapping, so that a huge sum cannot show up as a small time.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void advance(RendererFrameTiming* t, uint32_t next) { renderer_frame_timing_advance(t, next); }

// Bytes of a 0..1 channel: x 255, truncated, clamped.
uint8_t byte_of(float v) {
  const double s = x87_mul_f32(x87_load_f32(v), 255.0f);
  // Written as a negation so that NaN, for which the comparison is false, also gives 0.
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  // Truncation, not rounding: 0.5 scales to 127.5 and gives 127.
  return (uint8_t)x87_trunc64(s);
}

// Only reports. The callers fail the context afterwards, so the line still shows the sticky error
// as the stage left it.
void failure_report(DrawContext* d, DrawCommandList* l, const char* word) {
  const GraphicsBatcher* b = d->batcher;
  // What a frame meets once the host is asked to stop (a refused or cancelled command, a
  // present not taken) is the player's quit, which the frame ends as 105: not a fault.
  if (graphics_batcher_host_quitting(b)) return;
  // Asked after the quit test, so that a quit does not use up the cap.
  if (!capped(&g_frame_cap)) return;
  TitleRenderFailure r = {};
  if (b) memcpy(&r, b->failure_detail, sizeof r);
  // The record is copied from the batcher as raw bytes; the forced terminators keep the text
  // output below inside the two arrays.
  r.operation[sizeof r.operation - 1] = 0;
  r.detail[sizeof r.detail - 1] = 0;
  zarn_log("RENDERER_FRAME_FAILURE stage=%s native=%d frame=%d banks=%zu/%zu selected=%u graphics=%u first=%d "
           "native_cause=%d cleanup=%d vk_status=%d vk_result=%d vk_has_result=%u vk_operation=%s vk_detail=\"%s\" "
           "packets=%u/%u candidate=%u retired=%u\n",
           word, d->sticky_error, d->frame_index, (size_t)(l ? l->banks[0].count : 0),
           (size_t)(l ? l->banks[1].count : 0), l ? l->version : 0u, b ? b->failure_latched : 0u,
           b ? (int)b->failure.code : 0, b ? b->failure.native : 0, b ? (int)b->failure.queue_code : 0,
           (int)r.status, r.result, r.has_result, r.operation, r.detail, b ? (uint32_t)b->packets : 0u,
           b ? b->queue.count : 0u, b && b->queue.capture_target ? 1u : 0u, d->textures.pending ? 1u : 0u);
}

// Runs the bank at frame index - 1 up to the layer limit, then selects the current bank.
// The prior tail (limit 33, with the frame callback) and the early layers of the bank just
// filled (limit 8, after the shading constants and a fence that orders the recorders'
// vertex writes before the batcher reads them).
bool run_previous(DrawContext* d, DrawCommandList* l, uint32_t limit, bool early) {
  // The index is lowered for the whole run, so that whatever is called with the context sees the
  // earlier frame. With index 5, bank 0 is run at index 4; then index 5 and bank 1 are put back,
  // after a failure too.
  --d->frame_index;
  draw_list_select_bank(l, (uint32_t)d->frame_index & 1u);
  bool ok = true;
  if (early) {
    view_constants_update(d);
    frame_vertex_barrier();
  } else if (d->frame_callback) {
    d->frame_callback(d->frame_callback_data);
  }
  // The callback or the constants may have failed the context. The bank's commands are then left
  // out, but the index and the bank selection are still restored.
  if (!draw_context_failed(d)) {
    ok = draw_view_snapshot_apply(d, 0) != 0;
    if (ok) draw_list_execute(l, d, limit);
  }
  ++d->frame_index;
  draw_list_select_bank(l, (uint32_t)d->frame_index & 1u);
  return ok && !draw_context_failed(d);
}

}  // namespace

const char* renderer_frame_stage_word(uint32_t stage) { return stage < FRAME_STAGES ? kStageWords[stage] : "unknown"; }

void renderer_frame_time_sample(uint64_t out[2]) { trace_times(out); }

// Charges the time since the last call to the running stage and makes next the running one. Index
// 0 is the wall clock, index 1 the CPU clock. A null timing is the untraced frame.
void renderer_frame_timing_advance(RendererFrameTiming* t, uint32_t next) {
  if (!t) return;
  uint64_t now[2] = {};
  renderer_frame_time_sample(now);
  for (uint32_t k = 0; k < 2; k++) {
    const bool well_formed = t->stage_start[k] != 0 && t->stage_start[k] <= now[k];
    // A clock that is missing or ran backwards loses its bit for the rest of the frame and adds 0
    // to this stage. If just the CPU clock fails, clock_valid goes from 3 to 1.
    if (!well_formed) t->clock_valid &= ~(1u << k);
    // FRAME_STAGES as the running stage means the frame is closed, so there is no slot to add to.
    if (t->stage < FRAME_STAGES) {
      uint64_t* acc = k == 0 ? &t->wall[t->stage] : &t->cpu[t->stage];
      *acc = saturating_add(*acc, well_formed ? now[k] - t->stage_start[k] : 0);
    }
    t->stage_start[k] = now[k];
  }
  t->stage = next;
}

// Moves recording to the other bank and empties it. The frame index advances first and is not
// moved back when a later step refuses, so a 0 leaves it on the new frame.
int draw_list_rotate(DrawContext* d, DrawCommandList* l, int deferred) {
  if (!d || !l) return 0;
  ++d->frame_index;
  // A deferred frame moves to the next bank like any other but does not advance the source frame
  // number.
  if (!deferred) ++d->frame_counter;
  const int32_t bank = d->frame_index % 2;
  // The remainder keeps the sign of the index: -3 gives -1, which is no bank.
  if (bank < 0) return 0;
  DrawBankBlock* token = nullptr;
  // The hold covers the resets down to draw_list_hold_release. A return in between would leave the
  // bank held, which is why the result of the vertex buffer selection is kept and answered only at
  // the end.
  if (!draw_list_hold_bank(l, (uint32_t)bank, &token)) return 0;
  draw_list_select_bank(l, (uint32_t)bank);
  l->banks[bank].count = 0;
  l->banks[bank].root = nullptr;
  draw_pools_select(d);
  d->frame_vertex_words[0] = 0;
  d->frame_vertex_words[1] = 0;
  draw_view_snapshots_reset(d, (uint32_t)bank);
  const int selected = frame_vertex_buffer_select(d);
  memset(d->lit_cache, 0, sizeof d->lit_cache);
  d->lit_cache_index = UINT32_MAX;
  // The banks start in separate ranges of the occlusion slots, bank 0 at 0 and bank 1 at
  // OCCLUSION_BANK_SLOTS, so the new bank does not begin on the slots of the one still to be run.
  d->occlusion_next = (uint32_t)bank * OCCLUSION_BANK_SLOTS;
  draw_list_select_bank(l, (uint32_t)bank);
  draw_list_hold_release(l, token);
  return selected ? 1 : 0;
}

// Once the lock is taken there is no early return: failed keeps the first failing stage, the later
// stages run only while it is negative, and the unlock runs in either case. Prepare and lock may
// return directly because nothing is locked yet.
void game_renderer_frame_body(DrawContext* d, DrawCommandList* l, RendererFrameTiming* t, int deferred) {
  if (!d) return;
  int failed = -1;  // the first failing stage
  // prepare
  if (draw_context_failed(d) || !l || !d->batcher ||
      !draw_view_set_full_viewport(d, draw_context_target_width(d), draw_context_target_height(d)) ||
      game_renderer_terrain_prepare(d) != 1) {
    failure_report(d, l, kStageWords[FRAME_STAGE_PREPARE]);
    draw_context_fail(d);
    return;
  }
  advance(t, FRAME_STAGE_LOCK);
  if (!draw_context_lock(d)) {
    failure_report(d, l, kStageWords[FRAME_STAGE_LOCK]);
    draw_context_fail(d);
    return;
  }
  GraphicsBatcher* b = d->batcher;
  advance(t, FRAME_STAGE_PRIOR_TAIL);
  if (!run_previous(d, l, DRAW_LIST_LAST_LAYERS, false)) failed = FRAME_STAGE_PRIOR_TAIL;
  bool ok = true;
  if (failed < 0) {
    // The flag leaves out a single present and is cleared as it is used.
    if (d->present_skip) {
      d->present_skip = 0;
    } else {
      advance(t, FRAME_STAGE_PRESENT);
      if (!graphics_present(d)) {
        // A present refused while the host is stopping sets no error by itself here, so 105 is
        // stored to mark the frame as ended by the quit. An error already recorded is kept.
        if (!draw_context_failed(d) && graphics_batcher_host_quitting(b)) d->sticky_error = 105;
        failed = FRAME_STAGE_PRESENT;
      }
    }
  }
  // A capture target the queue still holds is used on; a new capture begins only when there is
  // none.
  if (failed < 0 && !b->queue.capture_target) {
    advance(t, FRAME_STAGE_CAPTURE);
    if (!graphics_capture_begin(b)) failed = FRAME_STAGE_CAPTURE;
  }
  if (failed < 0) {
    advance(t, FRAME_STAGE_CLEAR_FOG);
    const uint32_t w = draw_context_target_width(d), h = draw_context_target_height(d);
    const RenderStateBlock* s = d->state_block;
    const uint8_t rgba[4] = {byte_of(d->clear_colour[0]), byte_of(d->clear_colour[1]), byte_of(d->clear_colour[2]),
                             s ? s->clear_alpha : (uint8_t)255};
    ok = graphics_batcher_set_viewport(b, 0, 0, (int32_t)w, (int32_t)h, 0.0f, 1.0f) != 0;
    if (ok) {
      // A non-zero clear mode goes through the full clear. With 0 the mask names depth and stencil
      // alone, so the colour already in the target stays and the one in the record has no effect.
      if (d->clear_mode) {
        ok = graphics_clear(d, rgba, 1.0f, 0) != 0;
      } else {
        const ClearRecord depth_only = {CLEAR_MASK_DEPTH | CLEAR_MASK_STENCIL, {rgba[0], rgba[1], rgba[2], rgba[3]},
                                        1.0f, 0};
        ok = graphics_clear_now(d, &depth_only) != 0;
      }
    }
    if (ok && s) {
      const uint8_t fog[4] = {byte_of(s->fog_colour[1]), byte_of(s->fog_colour[2]), byte_of(s->fog_colour[3]),
                              byte_of(s->fog_colour[0])};
      graphics_batcher_set_fog_colour(d, fog);
    }
    if (!ok || draw_context_failed(d)) failed = FRAME_STAGE_CLEAR_FOG;
  }
  if (failed < 0) {
    advance(t, FRAME_STAGE_SORT_ROTATE);
    // Sorting must come before the rotation, which selects the next bank and empties it. The early
    // run afterwards steps back to the bank sorted here.
    draw_list_sort(d, l);
    if (draw_context_failed(d) || !draw_list_rotate(d, l, deferred)) failed = FRAME_STAGE_SORT_ROTATE;
  }
  if (failed < 0) {
    advance(t, FRAME_STAGE_EARLY_CURRENT);
    if (!run_previous(d, l, DRAW_LIST_EARLY_LAYERS, true)) failed = FRAME_STAGE_EARLY_CURRENT;
  }
  if (failed < 0) {
    advance(t, FRAME_STAGE_FLUSH);
    // Pending textures are reaped only after an explicit flush has succeeded, so that the work
    // queued so far goes out before their slots are handled. With none pending, the ordinary
    // frame-end flush is enough.
    if (d->textures.pending) {
      if (!graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) {
        failed = FRAME_STAGE_FLUSH;
      } else {
        advance(t, FRAME_STAGE_TEXTURE_REAP);
        if (!texture_slots_reap(d)) failed = FRAME_STAGE_TEXTURE_REAP;
      }
    } else if (!graphics_batcher_flush(b, BATCHER_FLUSH_FRAME_END)) {
      failed = FRAME_STAGE_FLUSH;
    }
    // The next frame starts from the default state, whatever this one changed. A failed frame
    // skips the reset.
    if (failed < 0 && d->state && d->renderer && d->renderer->settings) *d->state = d->renderer->settings->state.defaults;
  }
  advance(t, FRAME_STAGE_UNLOCK);
  const bool unlocked = draw_context_unlock(d);
  // A refused unlock fails the frame even when each stage before it passed; failed is then still
  // negative and the report below names the unlock stage.
  if (failed < 0 && unlocked) {
    ++d->frames_completed;
    ++d->frames_completed_mirror;
    return;
  }
  failure_report(d, l, kStageWords[failed >= 0 ? (uint32_t)failed : (uint32_t)FRAME_STAGE_UNLOCK]);
  draw_context_fail(d);
}

// Expects the timing to be closed already, because the last advance left the end time of the frame
// in stage_start. errno is saved and put back, so that tracing does not disturb the caller's
// value.
void renderer_frame_trace(const DrawContext* d, const RendererFrameTiming* t, uint32_t cycle_before, int deferred) {
  if (!d || !t) return;
  const int saved = errno;
  typedef unsigned long long ull;
  uint64_t end[2] = {t->stage_start[0], t->stage_start[1]};
  // A clock that is missing or ran backwards is printed as 0, where the plain subtraction would
  // wrap to a huge number.
  const bool wall_ok = t->frame_start[0] != 0 && t->frame_start[0] <= end[0];
  const bool cpu_ok = t->frame_start[1] != 0 && t->frame_start[1] <= end[1];
  const uint64_t* w = t->wall;
  const uint64_t* c = t->cpu;
  trace_printf(
      "NATIVE_RENDERER_FRAME renderer=%llu cycle_before=%u cycle_after=%u frame_number=%d source_frame=%d extra=%d "
      "start_ns=%llu monotonic_ns=%llu wall_ns=%llu cpu_ns=%llu clock_valid=%u result=%d prepare_ns=%llu "
      "lock_ns=%llu tail_ns=%llu present_ns=%llu capture_ns=%llu clear_ns=%llu sort_ns=%llu early_ns=%llu "
      "flush_ns=%llu reap_ns=%llu unlock_ns=%llu prepare_cpu_ns=%llu lock_cpu_ns=%llu tail_cpu_ns=%llu "
      "present_cpu_ns=%llu capture_cpu_ns=%llu clear_cpu_ns=%llu sort_cpu_ns=%llu early_cpu_ns=%llu "
      "flush_cpu_ns=%llu reap_cpu_ns=%llu unlock_cpu_ns=%llu\n",
      (ull)(uintptr_t)d, cycle_before, d->frames_completed, d->frame_index, (int)d->frame_counter, deferred,
      (ull)t->frame_start[0], (ull)end[0], (ull)(wall_ok ? end[0] - t->frame_start[0] : 0),
      (ull)(cpu_ok ? end[1] - t->frame_start[1] : 0), t->clock_valid, d->sticky_error, (ull)w[0], (ull)w[1],
      (ull)w[2], (ull)w[3], (ull)w[4], (ull)w[5], (ull)w[6], (ull)w[7], (ull)w[8], (ull)w[9], (ull)w[10],
      (ull)c[0], (ull)c[1], (ull)c[2], (ull)c[3], (ull)c[4], (ull)c[5], (ull)c[6], (ull)c[7], (ull)c[8],
      (ull)c[9], (ull)c[10]);
  errno = saved;
}

void game_renderer_frame_run(DrawContext* d, DrawCommandList* l, int deferred) {
  if (!d) return;
  // Without tracing the body gets a null timing, so each advance returns at once and no clock is
  // read.
  if (!trace_switch_enabled()) {
    game_renderer_frame_body(d, l, nullptr, deferred);
    return;
  }
  RendererFrameTiming t = {};
  t.clock_valid = 3;
  renderer_frame_time_sample(t.frame_start);
  t.stage_start[0] = t.frame_start[0];
  t.stage_start[1] = t.frame_start[1];
  const uint32_t cycle_before = d->frames_completed;
  game_renderer_frame_body(d, l, &t, deferred);
  // Closes whichever stage the body stopped in, also after an early return, so that the time up to
  // now is charged to it.
  renderer_frame_timing_advance(&t, FRAME_STAGES);
  graphics_batcher_counts_trace(d->batcher, (uint64_t)(uintptr_t)d, cycle_before);
  // The switch is asked again because it may have been turned off while the frame ran.
  if (trace_switch_enabled()) renderer_frame_trace(d, &t, cycle_before, deferred);
}

void game_renderer_frame(DrawContext* d, DrawCommandList* l) { game_renderer_frame_run(d, l, 0); }
void game_renderer_frame_deferred(DrawContext* d, DrawCommandList* l) { game_renderer_frame_run(d, l, 1); }

int game_renderer_lost(const DrawContext* d) {
  return d && graphics_batcher_host_quitting(d->batcher) ? 1 : 0;
}

// The output is written only when the answer is 1, so the caller must test the result first.
// Missing settings, a missing link cell or a missing bank also fail the draw context, except that
// null arguments just answer 0.
int game_renderer_ready(GameRenderer* r, int* empty) {
  if (!r || !empty) return 0;
  DrawContext* d = &r->draw;
  RenderSettings* s = r->settings;
  if (!s || !s->link_cell) {
    if (capped(&g_ready_cap))
      zarn_log("RENDERER_READY_FAILURE phase=lights status=%d native=%d frame=%d\n", 1, d->sticky_error,
               d->frame_index);
    draw_context_fail(d);
    return 0;
  }
  render_settings_link_commit(s);
  const DrawCommandList* l = (const DrawCommandList*)r->draw_list;
  const int32_t bank = d->frame_index % 2;
  if (bank < 0 || !l || !l->banks[bank].entries) {
    if (capped(&g_ready_cap))
      zarn_log("RENDERER_READY_FAILURE phase=bank index=%d native=%d frame=%d\n", bank, d->sticky_error,
               d->frame_index);
    draw_context_fail(d);
    return 0;
  }
  *empty = l->banks[bank].count == 0 ? 1 : 0;
  return 1;
}

// Runs whole frames until the bank selected after one has no commands. A 0 may mean a fault or a
// quit; game_renderer_lost tells whether the host is stopping. A retired renderer has nothing to
// drain and answers 1 without running a frame.
int game_renderer_drain(GameRenderer* r) {
  if (!r) return 0;
  if (r->retired) return 1;
  DrawContext* d = &r->draw;
  DrawCommandList* l = (DrawCommandList*)r->draw_list;
  for (;;) {
    game_renderer_frame(d, l);
    if (draw_context_failed(d)) {
      // A drain the player's quit cut short (the frame ended as 105) is not a fault.
      if (!game_renderer_lost(d) && capped(&g_drain_cap))
        zarn_log("RENDERER_DRAIN_FAILURE phase=frame native=%d frame=%d\n", d->sticky_error, d->frame_index);
      return 0;
    }
    // Repeated after each frame, since the next turn of the loop may bind a source and textures
    // again.
    terrain_source_unbind(d);
    for (uint32_t stage = 0; stage < 4; stage++) {
      // Texture -1 unbinds the stage.
      if (draw_context_bind_texture(d, stage, -1)) continue;
      if (capped(&g_drain_cap))
        zarn_log("RENDERER_DRAIN_FAILURE phase=texture_unbind stage=%u native=%d frame=%d\n", stage,
                 d->sticky_error, d->frame_index);
      draw_context_fail(d);
      return 0;
    }
    int empty = 0;
    if (!game_renderer_ready(r, &empty)) return 0;
    if (empty) return 1;
  }
}

uint64_t renderer_frame_failures_suppressed(void) { return g_suppressed.load(std::memory_order_relaxed); }

void renderer_frame_failures_suppressed_report(void) {
  const uint64_t n = renderer_frame_failures_suppressed();
  // Silent when no line was dropped. The total is not reset, so a second report in the same
  // process includes the first one's count.
  if (n) zarn_log("RENDERER_FRAME_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)n);
}
