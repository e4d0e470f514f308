/*
 * Draws one race frame and then runs its two sound updates, using a stage number in the race's
 * state record to remember how far a frame got. scene_frame_draw calls draw_stage at stage 0,
 * which draws either the camera views or the movie, then the 2D layer, and submits; stages 1 and 2
 * belong to sound_stages, so a busy sound system is retried without a second draw. draw_stage may
 * also keep the 2D layer as a snapshot, which scene_extra_frame replays over freshly drawn views
 * while the stage is 0. The two retire functions wind down a frame left in stage 1 or 2 and block
 * further drawing while they work. Drawing goes through SceneFrameOps; the rest handles capped
 * failure lines, tracing and the 2D render state.
 */
#include "scene/frame/scene_frame.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>

#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/platform/clock.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"
#include "scene/effects/scene_neighbours.h"

namespace {

enum : int { kUnbuilt = 129, kEventGone = 16385, kBadStage = 134, kTooMuchHistory = 42 };

// ---- the unbuilt services ----
int u_word(void*, uint32_t* w) {
  if (w) *w = 0;
  return kUnbuilt;
}
void u_void(void*) {}
int u_slot_capture(void*, uint64_t, uint32_t, uint32_t) { return kUnbuilt; }
void* u_take(void*) { return nullptr; }
int u_capture(void*, uint64_t, uint32_t, uint32_t, DrawSnapshot** out) {
  if (out) *out = nullptr;
  return kUnbuilt;
}
void u_snapshot_free(void*, DrawSnapshot** slot) {
  if (slot) *slot = nullptr;
}
int u_check(void*, const void*, uint64_t) { return kUnbuilt; }
int u_replay(void*, const void*) { return kUnbuilt; }
int u_counts(void*, uint32_t* e, uint32_t* v) {
  if (e) *e = 0;
  if (v) *v = 0;
  return kUnbuilt;
}
int u_tick(void*, uint32_t, uint64_t* t, uint64_t* w) {
  if (t) *t = 0;
  if (w) *w = 0;
  return kUnbuilt;
}
int u_build(void*, uint32_t, void** set) {
  if (set) *set = nullptr;
  return kUnbuilt;
}
int u_sample(void*, uint32_t, uint32_t, void** set) {
  if (set) *set = nullptr;
  return kUnbuilt;
}
void u_set_free(void*, void** set) {
  if (set) *set = nullptr;
}
int u_views(void*, void*, uint32_t, uint32_t* lens) {
  if (lens) *lens = 0;
  return kUnbuilt;
}
int u_call(void*) { return kUnbuilt; }
int u_font(void*, uint32_t) { return kUnbuilt; }
uint32_t u_mark_get(void*) { return 0; }
void u_mark_set(void*, uint32_t) {}
int32_t u_sticky(void*) { return 0; }

// The initialisers are positional and must follow the member order of SceneFrameOps. Many entries
// share a signature, so two swapped ones would still compile.
const SceneFrameOps kUnbuiltOps = {
    nullptr,  u_word,  u_void,  u_slot_capture, u_take,    u_capture, u_snapshot_free, u_check,
    u_replay, u_counts, u_void, u_tick,         u_build,   u_sample,  u_word,          u_set_free,
    u_views,  u_call,  u_call,  u_font,         u_word,    u_void,    u_call,          u_call,
    u_call,   u_call,  u_void,  u_call,         u_call,    u_word,    u_mark_get,      u_mark_set,
    u_sticky,
};

// ---- failure lines: 32 per line number, then a count at module close ----
const int32_t kLines[] = {SCENE_LINE_VIEWS,   SCENE_LINE_HUD_VIEW, SCENE_LINE_MOVIE_LAYER, SCENE_LINE_MENU_SKIN,
                          SCENE_LINE_FONT_RESET, SCENE_LINE_UI,    SCENE_LINE_OVERLAY,     SCENE_LINE_SUBMIT,
                          SCENE_LINE_SOUND,   SCENE_LINE_SOUND_WORLD};
// g_caps and g_dropped run parallel to kLines: index i is the same line number in all three.
constexpr uint32_t kLineCount = sizeof kLines / sizeof kLines[0];
LogCap g_caps[kLineCount];
std::atomic<uint32_t> g_dropped[kLineCount];

// Takes a line from the cap of its number; counts it when the cap is spent.
bool line_take(int32_t line) {
  for (uint32_t i = 0; i < kLineCount; i++) {
    if (kLines[i] != line) continue;
    if (log_cap_take(&g_caps[i], ZARN_LOG_CAP_MOST)) return true;
    g_dropped[i].fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // A number missing from kLines has no cap and is printed every time.
  return true;
}

void failure_line(const SceneFrameRace* race, const SceneFrameOps* ops, int32_t line, int error) {
  if (!line_take(line)) return;
  const SceneFrameState* s = race->state;
  zarn_log("SCENE_DRAW_FAILURE line=%d error=%d transition=%u stage=%u native=%d\n", line, error, s->movie, s->stage,
           ops->sticky_error(ops->context));
}

// Makes the next draw_stage read the options word again. The values otherwise stay fixed for the
// frame, including while it waits in a sound stage.
void options_clear(SceneFrameState* s) {
  s->options_valid = 0;
  s->option_terrain = 0;
  s->option_view_rects = 0;
}

// The frame's trace line at the end of every call that began with a clock sample.
void frame_trace(const SceneFrameRace* race, const SceneClockSample* entry, int result) {
  if (!entry->taken || !race->ready) return;
  SceneClockSample now = {};
  scene_clock_sample(&now);
  // A reading older than the entry sample gives 0, as the unsigned difference would otherwise wrap
  // to a huge time.
  const uint64_t wall = now.monotonic_ns >= entry->monotonic_ns ? now.monotonic_ns - entry->monotonic_ns : 0;
  const uint64_t cpu = now.cpu_ns >= entry->cpu_ns ? now.cpu_ns - entry->cpu_ns : 0;
  // Bit 0 vouches for the wall time, bit 1 for the CPU time. The CPU test is strict, so two equal
  // readings, such as two failed reads that both gave 0, leave bit 1 clear: with a normal wall
  // time clock_valid is then 1, not 3.
  const uint32_t valid = (now.monotonic_ns >= entry->monotonic_ns ? 1u : 0u) | (now.cpu_ns > entry->cpu_ns ? 2u : 0u);
  const SceneFrameState* s = race->state;
  scene_trace_print(
      "NATIVE_SCENE_FRAME gameplay=%llu renderer=%llu cycle=%u monotonic_ns=%llu start_ns=%llu wall_ns=%llu "
      "cpu_ns=%llu clock_valid=%u result=%d stage=%u transition=%u player_tick=%u history=%u history_error=%d "
      "aligned=%u limit=%u\n",
      (unsigned long long)(uintptr_t)race->gameplay, (unsigned long long)(uintptr_t)race->renderer, race->cycle,
      (unsigned long long)now.monotonic_ns, (unsigned long long)entry->monotonic_ns, (unsigned long long)wall,
      (unsigned long long)cpu, valid, result, s->stage, s->movie, race->player_tick, race->history,
      race->history_error, race->rider_set_held, race->frame_limit);
}

// The mode decides where a captured 2D layer goes: pause and event captures land in the state's
// overlay_snapshot under the state's own row, the other kind in the rider set's overlay slot under
// the race's row.
enum CaptureMode : uint32_t { CAPTURE_OTHER, CAPTURE_PAUSE, CAPTURE_EVENT };

// The 2D layer of a normal frame: the menu skin must not be up, then the UI and overlay.
int normal_layer(SceneFrameRace* race, const SceneFrameOps* ops, int32_t* line) {
  void* c = ops->context;
  uint32_t skin = 0;
  *line = SCENE_LINE_MENU_SKIN;
  int rc = ops->menu_skin_ready(c, &skin);
  // A ready menu skin is answered with 129, which ends the frame before any 2D drawing.
  if (rc == ZARN_OK && skin == 1) rc = kUnbuilt;
  if (rc == ZARN_OK) rc = ops->font_style_reset(c, 0);
  if (rc != ZARN_OK) return rc;
  ops->render_state_2d(c);
  *line = SCENE_LINE_FONT_RESET;
  if ((rc = ops->font_style_reset(c, 0)) != ZARN_OK) return rc;
  if (!race->ui_off) {
    *line = SCENE_LINE_UI;
    rc = ops->font_spacing_clear(c);
    if (rc == ZARN_OK) rc = ops->ui_draw(c);
    if (rc != ZARN_OK) return rc;
  }
  *line = SCENE_LINE_OVERLAY;
  // A failing movie draw here is reported under the overlay's line number, since both calls share
  // it.
  rc = ops->movie_draw(c);
  if (rc == ZARN_OK) rc = ops->course_overlay_draw(c);
  return rc;
}

// Every step here reports under one line number. The menu skin is checked last, so a ready skin
// fails the frame after the layer was drawn but before the submit.
int movie_layer(const SceneFrameOps* ops, int32_t* line) {
  void* c = ops->context;
  *line = SCENE_LINE_MOVIE_LAYER;
  int rc = ops->movie_draw(c);
  if (rc == ZARN_OK) rc = ops->ui_draw(c);
  if (rc == ZARN_OK) rc = ops->course_overlay_draw(c);
  uint32_t skin = 0;
  if (rc == ZARN_OK) rc = ops->menu_skin_ready(c, &skin);
  if (rc == ZARN_OK && skin == 1) rc = kUnbuilt;
  return rc;
}

// Stage 0: the views, the 2D layer and the submit. *line names a failed step (0 for the
// entry checks, which print nothing).
int draw_stage(SceneFrameRace* race, const SceneFrameOps* ops, int32_t* line) {
  SceneFrameState* s = race->state;
  void* c = ops->context;
  *line = 0;
  if (!race->ready || !race->sound) return ZARN_EINVAL;
  if (s->sound_retiring || s->sound_retired) return ZARN_EBUSY;
  if (!race->render_module) return ZARN_ENODATA;

  if (!s->options_valid) {
    uint32_t word = 0;
    // A failed read counts as word 0 and does not stop the frame. Bits 16 to 23 hold the terrain
    // option and bits 24 to 31 the view rectangles: 0x01020000 gives terrain 2 and view rectangles
    // 1.
    if (ops->render_options(c, &word) != ZARN_OK) word = 0;
    s->option_terrain = (word >> 16) & 0xFFu;
    s->option_view_rects = (word >> 24) & 0xFFu;
    s->options_valid = 1;
  }
  // Copied once, so that the choice of views, layer and submit below and the trace lines agree on
  // one value.
  s->movie = race->movie_playing ? 1u : 0u;

  // An extra frame may only replay what this frame captures.
  ops->overlay_slot_free(c);
  ops->snapshot_free(c, &s->overlay_snapshot);

  uint32_t entries = 0, vertices = 0;
  *line = SCENE_LINE_VIEWS;
  int rc = ops->bank_counts(c, &entries, &vertices);
  if (rc != ZARN_OK) return rc;
  // Taken before anything is drawn. A bank that already holds entries rules out a capture in all
  // three modes.
  const bool empty = entries == 0;
  // Exactly 60 does not count as above, so no capture is made at that limit.
  const bool above = race->frame_limit > 60;
  CaptureMode mode = CAPTURE_OTHER;
  bool capture = false;
  uint64_t tick = 0, wake = 0;
  int tick_rc = ZARN_EIO;
  if (race->paused && race->pause_capture && !race->hold_off) {
    mode = CAPTURE_PAUSE;
    // The pause path uses the clock even when it will not capture: row_tick records the tick this
    // frame was drawn in, and scene_extra_frame waits for a later one.
    s->event_state = 0;
    ops->pose_history_clear(c);
    tick_rc = ops->clock_tick(c, race->frame_limit, &tick, &wake);
    if (tick_rc == ZARN_OK) s->row_tick = tick;
    capture = above && !s->movie && empty;
  } else if (!race->paused && (race->race_phase == 3 || race->race_phase == 6) && !race->hold_off && !s->movie &&
             !race->event_blocked && above) {
    mode = CAPTURE_EVENT;
    // Must be set before scene_views_frame runs, which takes a nonzero event_state as the order to
    // build the riders' current state instead of sampling the history.
    s->event_state = race->race_phase;
    tick_rc = ops->clock_tick(c, race->frame_limit, &tick, &wake);
    if (tick_rc == ZARN_OK) s->row_tick = tick;
    capture = empty;
  } else {
    s->event_state = 0;
    ops->pose_history_clear(c);
    // An ordinary frame is captured only with a prepared packet and an existing overlay slot, and
    // not during a sampling hold or a movie. row_tick is left alone, as it only paces pause and
    // event snapshots.
    capture = above && race->packet_prepared && race->overlay_slot && !race->sampling_hold && !s->movie && empty;
    if (capture) tick_rc = ops->clock_tick(c, race->frame_limit, &tick, &wake);
  }

  rc = s->movie ? scene_movie_frame(race, ops) : scene_views_frame(race, ops);
  if (rc != ZARN_OK) return rc;
  // The views dropped the event capture when its rider set could not be built.
  if (mode == CAPTURE_EVENT && s->event_state == 0) capture = false;

  // The capture starts after the views, so that it holds the 2D layer only.
  uint32_t first_entry = 0, first_vertex = 0;
  // These counts are the snapshot's starting point: if the views left 40 entries in the bank, the
  // capture begins at entry 40.
  if (capture && (rc = ops->bank_counts(c, &first_entry, &first_vertex)) != ZARN_OK) return rc;

  *line = SCENE_LINE_HUD_VIEW;
  rc = ops->hud_view_begin(c);
  if (rc == ZARN_OK) rc = ops->font_style_reset(c, 1);
  if (rc != ZARN_OK) return rc;

  rc = s->movie ? movie_layer(ops, line) : normal_layer(race, ops, line);
  if (rc != ZARN_OK) return rc;

  *line = SCENE_LINE_SUBMIT;
  if (s->movie) {
    // The lens's per-frame callback must not run over the movie.
    ops->frame_callback_clear(c);
  } else if (capture && ops->sticky_error(c) == ZARN_OK) {
    if (mode != CAPTURE_OTHER) {
      int cap_rc = tick_rc;
      if (tick_rc == ZARN_OK) {
        // Each capture attempt gets a new key. scene_extra_frame hands the same s->row to
        // snapshot_check, so the two must stay in step.
        s->row++;
        cap_rc = ops->snapshot_capture(c, s->row, first_entry, first_vertex, &s->overlay_snapshot);
      }
      if (scene_timeseries_enabled()) {
        scene_trace_print(mode == CAPTURE_PAUSE ? "NATIVE_PAUSE_FRAME row=%llu limit=%u result=%d\n"
                                                : "NATIVE_EVENT_FRAME row=%llu limit=%u result=%d\n",
                          (unsigned long long)s->row, race->frame_limit, cap_rc);
      }
    } else {
      uint32_t allowed = race->rider_set_held ? 1u : 0u;
      // Without a held rider set the anchor check decides, and its failure counts as a refusal.
      if (!allowed && ops->anchor_check(c, &allowed) != ZARN_OK) allowed = 0;
      if (allowed) {
        int cap_rc = tick_rc;
        if (tick_rc == ZARN_OK) cap_rc = ops->overlay_slot_capture(c, race->row, first_entry, first_vertex);
        if (cap_rc != ZARN_OK) {
          // A failed capture does not fail this frame, which is still submitted. The recorded
          // error keeps scene_extra_frame from using the history and makes scene_views_frame draw
          // without sampling.
          race->history_error = cap_rc;
          race->rider_set_held = 0;
        }
      }
    }
  }
  rc = ops->renderer_frame(c);
  // The sticky error is read after the submit and wins over the submit's own code.
  const int32_t sticky = ops->sticky_error(c);
  if (sticky != ZARN_OK || rc != ZARN_OK) {
    const int error = sticky != ZARN_OK ? sticky : rc;
    if (line_take(SCENE_LINE_SUBMIT)) {
      zarn_log("SCENE_DRAW_FAILURE line=%d error=%d transition=%u stage=%u\n", SCENE_LINE_SUBMIT, error, s->movie,
               s->stage);
    }
    *line = 0;  // printed
    return error;
  }

  // Stored in the state so that a resumed stage 1 passes the same duration again. Ticks are
  // sixtieths of a second: 3 ticks give about 0.05.
  s->frame_seconds = x87_expr_div(x87_u32_to_f32(race->tick_count), 60.0f);
  // From here the drawing is done: later calls skip draw_stage until the sound stages bring the
  // stage back to 0.
  s->stage = 1;
  *line = 0;
  return ZARN_OK;
}

// Codes that mean "call again": the sound stages return them without naming a line, so waiting
// does not use up the failure lines.
bool busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Stages 1 and 2: the sound update, then the sound-world update.
int sound_stages(SceneFrameRace* race, int32_t* line) {
  SceneFrameState* s = race->state;
  *line = 0;
  if (!race->sound || !race->render_module) return ZARN_EINVAL;
  if (s->sound_retiring || s->sound_retired) return ZARN_EBUSY;
  if (s->stage > 2) return kBadStage;
  const SceneSoundOps* sound = scene_neighbours()->sound;
  if (s->stage == 1) {
    uint32_t state = 0, frame_error = 0;
    const int rc = sound->sound_frame(sound->context, race->sound, s->frame_seconds, &state, &frame_error);
    if (rc != ZARN_OK) {
      // In these two states, and without a frame error, the code goes into the race's failure
      // slot, where scene_extra_frame will return it. An earlier failure is kept.
      if ((state == 9 || state == 5) && !frame_error && race->failure == 0) race->failure = rc;
      if (!busy_code(rc)) *line = SCENE_LINE_SOUND;
      return rc;
    }
    // Advanced before the second update, so that a busy sound world does not make the next call
    // repeat the first one.
    s->stage = 2;
  }
  const int rc = sound->sound_world_frame(sound->context, race->sound);
  if (rc != ZARN_OK) {
    if (!busy_code(rc)) *line = SCENE_LINE_SOUND_WORLD;
    return rc;
  }
  // Only a frame that passed both updates consumes its ticks and releases its options.
  race->tick_count = 0;
  s->stage = 0;
  options_clear(s);
  return ZARN_OK;
}

// Tells whether a failed rider set may be replaced by a null set, which lets the views be drawn
// anyway, or has to fail the frame.
bool live_fallback(int rc, const int* codes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (codes[i] == rc) return true;
  }
  return false;
}

// Keeps the first nonzero value of each error field across the repeated calls of a retirement; the
// two fields are latched independently.
void latch(StepResult* into, const StepResult* r) {
  if (into->error == 0) into->error = r->error;
  if (into->error2 == 0) into->error2 = r->error2;
}

}  // namespace

const SceneFrameOps* scene_frame_ops_unbuilt(void) { return &kUnbuiltOps; }

// Runs as many stages as it can in one call. The pass mark is saved first and restored on success
// and failure alike once the arguments are accepted.
int scene_frame_draw(SceneFrameRace* race, const SceneFrameOps* ops) {
  if (!race || !race->state || !ops) return ZARN_EINVAL;
  SceneFrameState* s = race->state;
  void* c = ops->context;
  const uint32_t mark = ops->pass_mark_get(c);
  SceneClockSample entry = {};
  scene_clock_sample(&entry);
  int32_t line = 0;
  int rc = ZARN_OK;
  if (s->stage == 0) rc = draw_stage(race, ops, &line);
  if (rc == ZARN_OK) rc = sound_stages(race, &line);
  if (rc != ZARN_OK) {
    if (line != 0) failure_line(race, ops, line, rc);
    // A frame that failed while drawing starts over and reads its options afresh; one waiting in a
    // sound stage keeps them.
    if (s->stage == 0) options_clear(s);
  }
  ops->pass_mark_set(c, mark);
  frame_trace(race, &entry, rc);
  return rc;
}

// Picks a rider set, draws the views with it and updates the anchor that extra frames depend on.
// The set is owned here and freed at done on every path past the entry checks; a null set is a
// valid choice and means no built or sampled riders.
int scene_views_frame(SceneFrameRace* race, const SceneFrameOps* ops) {
  if (!race || !race->state || !ops) return ZARN_EINVAL;
  if (!race->ready || !race->render_module) return ZARN_ENODATA;
  SceneFrameState* s = race->state;
  void* c = ops->context;
  const uint32_t mark = ops->pass_mark_get(c);
  ops->pass_mark_set(c, 0);
  void* set = nullptr;
  int rc = ZARN_OK;
  if (s->event_state) {
    rc = ops->draw_set_build_current(c, race->rider_set_held, &set);
    if (rc != ZARN_OK) {
      if (scene_timeseries_enabled()) scene_trace_print("NATIVE_EVENT_FALLBACK state=%u result=%d\n", s->event_state, rc);
      static const int kLive[] = {ZARN_EAGAIN, ZARN_EBUSY, ZARN_ENODATA, kUnbuilt, kEventGone};
      if (!live_fallback(rc, kLive, 5)) goto done;
      ops->draw_set_free(c, &set);
      ops->pose_history_clear(c);
      // Clearing event_state also tells draw_stage to drop the capture it had planned for this
      // frame.
      s->event_state = 0;
      rc = ZARN_OK;
    }
  } else if (race->packet_prepared && !race->sampling_hold) {
    // history_rows has three places, so a larger count is refused before it can be used.
    if (race->history > 3) {
      rc = kTooMuchHistory;
      goto done;
    }
    // Sampling needs at least two captured frames; with fewer the views are drawn with a null set.
    if ((race->history == 2 || race->history == 3) && race->history_error == 0) {
      rc = ops->pose_sample(c, race->frame_limit, 0, &set);
      if (rc != ZARN_OK) {
        if (scene_timeseries_enabled()) {
          scene_trace_print("NATIVE_SCENE_FALLBACK step=%llu result=%d\n", (unsigned long long)race->step, rc);
        }
        static const int kLive[] = {ZARN_EAGAIN, ZARN_EBUSY, ZARN_ENODATA, kEventGone};
        // history_error was 0 on the way in, so a nonzero value here arose during the sampling and
        // fails the frame even for a code in the list. Unlike the event list, this one does not
        // accept 129.
        if (!live_fallback(rc, kLive, 4) || race->history_error != 0) goto done;
        ops->draw_set_free(c, &set);
        rc = ZARN_OK;
      }
    }
  }
  {
    uint32_t lens = 0;
    rc = ops->views_draw(c, set, 0, &lens);
  }
  if (rc == ZARN_OK && !s->event_state && race->packet_prepared) {
    race->rider_set_held = set != nullptr ? 1u : 0u;
    if (set != nullptr) {
      // A sampled frame drops the anchor once it lies far enough back: with an anchor at step 100,
      // step 103 clears it at rate 90 and step 102 at other rates. An anchor_step of 0 means there
      // is none.
      const uint64_t apart = race->physics_rate == 90 ? 3u : 2u;
      if (race->step - race->anchor_step >= apart) {
        race->anchor_step = 0;
        race->anchor_row = 0;
      }
    } else {
      // A frame drawn without a set becomes the new anchor, together with the newest captured row:
      // history 2 takes history_rows[1], history 0 gives row 0.
      race->anchor_step = race->step;
      race->anchor_row = race->history > 0 && race->history <= 3 ? race->history_rows[race->history - 1] : 0;
    }
  }
done:
  ops->draw_set_free(c, &set);
  ops->pass_mark_set(c, mark);
  return rc;
}

// The first failure, missing links included, is kept in movie_frame_error and answers later calls
// without trying the views again.
int scene_movie_frame(SceneFrameRace* race, const SceneFrameOps* ops) {
  if (!race || !race->state || !ops) return ZARN_EINVAL;
  SceneFrameState* s = race->state;
  if (s->movie_frame_error != 0) return s->movie_frame_error;
  int rc = race->ready && race->render_module ? ops->movie_views(ops->context) : ZARN_ENODATA;
  if (rc != ZARN_OK) s->movie_frame_error = rc;
  return rc;
}

// Draws a frame between simulation steps from one of two sources: the pause or event snapshot with
// the riders' current state, or the overlay slot's snapshot with a sampled pose. The checks come
// first, so a refusal up to the renderer test has drawn nothing and leaves the failure slot as it
// was.
int scene_extra_frame(SceneFrameRace* race, const SceneFrameOps* ops, uint32_t frame_limit, uint32_t flag,
                      uint64_t* wake_ns) {
  if (!race || !race->state || !ops || !wake_ns || frame_limit == 0) return ZARN_EINVAL;
  *wake_ns = 0;
  if (!race->owner_thread) return ZARN_EPERM;
  if (race->failure != 0) return race->failure;
  SceneFrameState* s = race->state;
  void* c = ops->context;
  const DrawSnapshot* overlay = s->overlay_snapshot;
  uint64_t tick = 0;
  if (overlay) {
    if (race->hold_off || (!s->event_state && !race->paused)) return ZARN_EBUSY;
    const int rc = ops->clock_tick(c, frame_limit, &tick, wake_ns);
    if (rc != ZARN_OK) return rc;
    // This tick already has its picture: with row_tick 812, tick 812 answers 11 and tick 813 goes
    // on to draw.
    if (s->row_tick >= tick) return ZARN_EAGAIN;
  } else if (race->history_error != 0 || (!race->rider_set_held && race->anchor_step == 0)) {
    return ZARN_EAGAIN;
  }
  // A nonzero stage means the last full frame still waits for its sound updates, so no extra frame
  // may come in between.
  if (race->busy || race->movie_playing || s->stage != 0 || s->sound_retiring || s->sound_retired) return ZARN_EBUSY;
  if (!race->render_module) return ZARN_ENODATA;
  const int32_t sticky = ops->sticky_error(c);
  if (sticky != ZARN_OK) return sticky;

  void* set = nullptr;
  const void* snapshot = overlay;
  uint64_t key = s->row;
  int rc;
  if (overlay) {
    rc = ops->draw_set_build_current(c, race->rider_set_held, &set);
  } else {
    snapshot = ops->overlay_slot_take(c);
    if (!snapshot) return ZARN_EAGAIN;
    // The key must be the one used at capture: the race's row for the slot, the state's row for
    // the pause or event snapshot.
    key = race->row;
    rc = ops->pose_sample(c, frame_limit, flag, &set);
  }
  if (rc == ZARN_OK) {
    rc = ops->snapshot_check(c, snapshot, key);
    if (rc == ZARN_EAGAIN && !overlay && scene_timeseries_enabled()) {
      scene_trace_print("NATIVE_SCENE_DEFER cause=overlay step=%llu row=%llu history=%u rider=-1 wake_ns=%llu\n",
                        (unsigned long long)race->step, (unsigned long long)race->row, race->history,
                        (unsigned long long)*wake_ns);
    }
  }
  if (rc == ZARN_OK) {
    uint32_t empty = 0;
    const int ready = ops->renderer_ready(c, &empty);
    // Whatever the renderer answered, a bank that is not ready and empty comes back as busy unless
    // a sticky error explains it.
    if (ready != ZARN_OK || !empty) {
      const int32_t now = ops->sticky_error(c);
      rc = now != ZARN_OK ? now : ZARN_EBUSY;
    }
  }
  if (rc != ZARN_OK) {
    ops->draw_set_free(c, &set);
    return rc;
  }

  const uint32_t mark = ops->pass_mark_get(c);
  ops->pass_mark_set(c, 0);
  uint32_t lens = 0;
  rc = ops->views_draw(c, set, 1, &lens);
  if (rc == ZARN_OK) rc = ops->hud_view_begin(c);
  if (rc == ZARN_OK) rc = ops->snapshot_replay(c, snapshot);
  if (rc == ZARN_OK) rc = ops->renderer_frame_deferred(c);
  if (rc == ZARN_OK) rc = ops->sticky_error(c);
  if (rc == ZARN_OK) {
    if (overlay) {
      // Moved on only after success, so a failed extra frame can be tried again within the same
      // tick.
      s->row_tick = tick;
    } else if (!race->rider_set_held && scene_timeseries_enabled()) {
      scene_trace_print("NATIVE_SCENE_REJOIN step=%llu anchor=%llu row=%llu history=%u\n",
                        (unsigned long long)race->step, (unsigned long long)race->anchor_step,
                        (unsigned long long)race->row, race->history);
    }
  } else if (lens) {
    // Past the lens step the frame has touched the views: the race cannot go on drawing.
    race->failure = busy_code(rc) ? ZARN_EIO : rc;
  }
  ops->pass_mark_set(c, mark);
  ops->draw_set_free(c, &set);
  return rc;
}

int scene_frame_snapshots_free(SceneFrameRace* race, const SceneFrameOps* ops) {
  if (!race || !race->state || !ops) return ZARN_EINVAL;
  ops->overlay_slot_free(ops->context);
  ops->snapshot_free(ops->context, &race->state->overlay_snapshot);
  race->state->event_state = 0;
  return ZARN_OK;
}

// Call again until out->done is 1. Stage 0 has nothing to cancel, stage 1 cancels the sound frame,
// and stage 2 goes to scene_sound_retire_finish. A cancelled stage 1 keeps its stage number and
// sound_retired set until that finishing step resets them.
int scene_sound_retire(SceneFrameRace* race, StepResult* out) {
  if (!race || !race->state || !out) return ZARN_EINVAL;
  SceneFrameState* s = race->state;
  if (s->sound_retired) {
    *out = s->retire_result;
    out->done = 1;
    return ZARN_OK;
  }
  if (s->stage == 0) {
    options_clear(s);
    s->retire_result.done = 1;
    *out = s->retire_result;
    return ZARN_OK;
  }
  if (s->stage == 2) return scene_sound_retire_finish(race, out);
  if (s->stage > 2) return kBadStage;
  // Set before the cancel, so that scene_frame_draw and scene_extra_frame answer busy while it is
  // under way.
  s->sound_retiring = 1;
  const SceneSoundOps* sound = scene_neighbours()->sound;
  StepResult r = {};
  const int rc = sound->frame_cancel(sound->context, race->sound, &r);
  latch(&s->retire_result, &r);
  // The done flag decides, not the return code: a finished cancel returns 0 and carries its errors
  // in the result.
  if (r.done) {
    s->sound_retired = 1;
    s->retire_result.done = 1;
    *out = s->retire_result;
    return ZARN_OK;
  }
  *out = s->retire_result;
  // An unfinished cancel that reported no error still returns busy, so 0 is not mistaken for
  // completion.
  return rc != ZARN_OK ? rc : ZARN_EBUSY;
}

// Aborts whatever stage is left and then returns the record to stage 0 with both retirement flags
// clear, so frames can be drawn again. Until the abort reports done the stage and the latched
// errors stay, and the call can be repeated.
int scene_sound_retire_finish(SceneFrameRace* race, StepResult* out) {
  if (!race || !race->state || !out) return ZARN_EINVAL;
  SceneFrameState* s = race->state;
  if (s->stage > 2) return kBadStage;
  s->sound_retiring = 1;
  int rc = ZARN_OK;
  if (s->stage != 0) {
    const SceneSoundOps* sound = scene_neighbours()->sound;
    StepResult r = {};
    rc = sound->frame_abort(sound->context, race->sound, s->stage, &r);
    latch(&s->retire_result, &r);
    if (!r.done) {
      *out = s->retire_result;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
  }
  *out = s->retire_result;
  // The caller's copy is taken and marked before the stored result is cleared below; the other
  // order would lose the latched errors.
  out->done = 1;
  s->stage = 0;
  s->sound_retired = 0;
  s->sound_retiring = 0;
  options_clear(s);
  step_result_clear(&s->retire_result);
  return ZARN_OK;
}

namespace {

// The 2D layer sorts above the world's layers; its blend word's layer field (bits 2..6)
// names the interface.
constexpr uint32_t kHudLayer = 25, kHudBlendField = 5;

// Replaces two bit fields and keeps the rest. The layer fills the top six bits of control (25 <<
// 26 is 0x64000000); the blend field is cleared with mask 0x7C and set to 5 << 2, which is 0x14.
void hud_state(RenderStateRecord* r) {
  r->control = (r->control & 0x03FFFFFFu) | kHudLayer << 26;
  r->blend = (r->blend & ~(0x1Fu << 2)) | kHudBlendField << 2;
}

}  // namespace

void scene_render_state_2d(DrawContext* d) {
  if (!d || !d->state || !d->state_block) return;
  *d->state = d->state_block->defaults;
  // Has to follow the copy of the defaults, which overwrites the whole record.
  hud_state(d->state);
}

// Unlike scene_render_state_2d this does not load the defaults: apart from the two 2D fields it
// leaves the current render state to the calls above it.
int scene_hud_view_begin(DrawContext* d, MatrixStack* stack) {
  if (!d || !stack || !d->state) return ZARN_EINVAL;
  d->pass_tag = DRAW_PASS_INTERFACE;
  if (!draw_view_set_full_viewport(d, draw_context_target_width(d), draw_context_target_height(d)))
    return d->sticky_error ? d->sticky_error : ZARN_EIO;
  draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 1, 0);
  draw_matrix_reset(d, stack);
  hud_state(d->state);
  return d->sticky_error;
}

int scene_timeseries_enabled(void) { return trace_switch_enabled(); }

void scene_clock_sample(SceneClockSample* out) {
  if (!out) return;
  *out = SceneClockSample{};
  if (!scene_timeseries_enabled()) return;
  uint64_t mono = 0, cpu = 0;
  if (monotonic_now_ns(&mono) != ZARN_OK) return;
  // A missing CPU time does not spoil the sample: it is still marked taken, with 0 for the CPU
  // part.
  if (platform_thread_cpu_ns(&cpu) != ZARN_OK) cpu = 0;
  out->monotonic_ns = mono;
  out->cpu_ns = cpu;
  out->taken = 1;
}

void scene_trace_print(const char* format, ...) {
  char line[TRACE_LINE_BYTES];
  va_list args;
  va_start(args, format);
  // Text longer than the buffer is cut to fit with its terminator; a formatting error drops the
  // line.
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // Passed as an argument, not as the format, so a percent sign in the finished text is not
  // interpreted again.
  trace_write_line("%s", line);
}

void scene_frame_failures_close(void) {
  for (uint32_t i = 0; i < kLineCount; i++) {
    // The exchange reads and zeroes the counter in one step, so a second close prints nothing
    // unless more lines were dropped in between.
    const uint32_t dropped = g_dropped[i].exchange(0, std::memory_order_relaxed);
    if (dropped) zarn_log("SCENE_DRAW_FAILURE line=%d suppressed=%u\n", kLines[i], dropped);
    g_caps[i].used.store(0, std::memory_order_relaxed);
  }
}
