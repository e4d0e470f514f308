/*
 * Drives the presentations of the script host's slots: starting the command at the head of a
 * slot's ring, pausing, skipping, moving on to the next command, and ending with its holdings
 * given back. The longer sequences keep their phase in the slot or host, so a call that returns
 * ZARN_EBUSY is resumed by calling again, without repeating finished phases. The frame update
 * steps the slots, then visible slots, movie, handlers, skip input and the HUD flag. Gameplay,
 * movie, overlay and sound work goes through a replaceable table of operations, whose default
 * refuses.
 */
#include "script/host/script_presentation.h"

#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_fades.h"
#include "script/host/script_visible_slots.h"

namespace {

// The default operations refuse with ZARN_ENOTSUP; those with out parameters clear them first, so
// a caller does not read an unset value.
int gp_unbuilt(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int gp_int_unbuilt(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int gp_out_unbuilt(void*, GameplayContext*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int gp_float_unbuilt(void*, GameplayContext*, float) { return ZARN_ENOTSUP; }
int gp_mode_unbuilt(void*, GameplayContext*, const char*) { return ZARN_ENOTSUP; }
int fade_unbuilt(void*, GameplayContext*, ScreenFadeProcess** fade, GameRandom** random) {
  if (fade) *fade = nullptr;
  if (random) *random = nullptr;
  return ZARN_ENOTSUP;
}
int sound_unbuilt(void*, AudioServices*) { return ZARN_ENOTSUP; }
int sound_out_unbuilt(void*, AudioServices*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int skip_unbuilt(void*, RaceSession*, uint32_t, int32_t* down) {
  if (down) *down = 0;
  return ZARN_ENOTSUP;
}

// The entries are positional and must follow the field order of ScriptPresentationOps. The leading
// null is the context, which these functions ignore.
const ScriptPresentationOps kUnbuilt = {
    nullptr,       gp_int_unbuilt, gp_mode_unbuilt,   gp_unbuilt,        gp_float_unbuilt, gp_float_unbuilt,
    gp_int_unbuilt, gp_out_unbuilt, gp_int_unbuilt,   fade_unbuilt,      sound_out_unbuilt, sound_unbuilt,
    sound_unbuilt, sound_unbuilt,  gp_unbuilt,        gp_unbuilt,        gp_out_unbuilt,   gp_int_unbuilt,
    gp_unbuilt,    skip_unbuilt,
};
// Not null at any time, since installing null selects kUnbuilt; the calls below therefore use it
// without a check.
const ScriptPresentationOps* g_ops = &kUnbuilt;

}  // namespace

const ScriptPresentationOps* script_presentation_ops(void) { return g_ops; }

const ScriptPresentationOps* script_presentation_ops_install(const ScriptPresentationOps* table) {
  // Handed back so that the caller can reinstall the former table later.
  const ScriptPresentationOps* old = g_ops;
  g_ops = table ? table : &kUnbuilt;
  return old;
}

const ScriptPresentationOps* script_presentation_ops_unbuilt(void) { return &kUnbuilt; }

int script_host_node_transp_set(ScriptHost* h, const ScriptObjectNode* node, int32_t on) {
  if (!h || !node) return ZARN_EINVAL;
  // A node that is not current, or whose master is not transparent, needs no mode change, and that
  // counts as success.
  if (!script_host_node_is_current(h, node) || !node->master || !node->master->transparent) return 0;
  GameplayContext* g = h->gameplay;
  if (!g || !g->ready || g->script_host != h) return ZARN_ENODATA;
  int rc = g_ops->mode_set(g_ops->context, g, on ? "TRANSP" : nullptr);
  // Only ZARN_ENODATA reaches the caller. Other results of mode_set, such as ZARN_ENOTSUP from the
  // default table, are answered with 0.
  return rc == ZARN_ENODATA ? rc : 0;
}

int script_host_hud_signal(GameplayContext* g, int32_t value) {
  if (!g) return ZARN_EINVAL;
  if (!g->ui_manager) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = g_ops->hud_present(g_ops->context, g, &present);
  if (rc) return rc;
  // Without a HUD the message is dropped, and that is no error; a missing UI manager is.
  if (!present) return 0;
  return g_ops->hud_message(g_ops->context, g, value);
}

namespace {

enum : int32_t {
  PHASE_IDLE = 0,
  PHASE_LOADING = 1,
  PHASE_READY = 2,
  PHASE_RUNNING = 3,
  ADVANCE_END = 10,
  ADVANCE_OVERLAY_OUT = 11,
};

const float kEndFadeSeconds = 2.0f;
const float kOverlaySeconds = 0.5f;

void latch(int32_t* word, int32_t error) {
  if (*word == 0 && error != 0) *word = error;
}

bool is_movie(int32_t n) { return n >= (int32_t)SCRIPT_COMMAND_GROUPS && n <= (int32_t)SCRIPT_COMMAND_LAST_MOVIE; }
bool is_group(int32_t n) { return n >= 0 && n < (int32_t)SCRIPT_COMMAND_GROUPS; }

// last is the highest slot index the caller accepts. The callers here pass 1, so they serve slots
// 0 and 1 only, and a host whose slots are not open gives null.
ScriptHostSlot* open_slot(ScriptHost* h, uint32_t slot, uint32_t last) {
  if (!h || slot > last || !h->slots_open) return nullptr;
  ScriptHostSlot* s = &h->slots.slots[slot];
  return s->host == h ? s : nullptr;
}

// Only valid for a slot inside this host's own array, because it is a pointer difference.
uint32_t index_of(const ScriptHost* h, const ScriptHostSlot* s) { return (uint32_t)(s - h->slots.slots); }

bool slot_busy(const ScriptHostSlot* s) { return s->running || s->ending_busy || s->retire_busy; }

ScriptCommand* head(ScriptHostSlot* s) { return script_host_ring_at(&s->ring, 0); }

// The in-use visible slot of a command 0..28: 120 for a handle past the slots, 22 for a
// slot not in use.
int visible_of(ScriptHost* h, const ScriptCommand* c, ScriptVisibleSlot** v) {
  *v = nullptr;
  if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_ENODATA;
  if (!h->visible[c->handle].in_use) return ZARN_EINVAL;
  *v = &h->visible[c->handle];
  return 0;
}

int refreshed(ScriptHost* h, ScriptVisibleSlot* v, int32_t* ready) {
  int32_t status = 0;
  // Turns a yes-or-no answer with a separate status into one code. A failure that left no status
  // becomes ZARN_EIO, so it cannot be taken for success.
  if (script_visible_refresh(h, v->index, ready, &status)) return 0;
  return status ? status : ZARN_EIO;
}

int fade_of(ScriptHost* h, ScreenFadeProcess** fade, GameRandom** random) {
  *fade = nullptr;
  *random = nullptr;
  if (!h->gameplay) return ZARN_ENODATA;
  int rc = g_ops->fade_get(g_ops->context, h->gameplay, fade, random);
  if (rc) return rc;
  return *fade ? 0 : ZARN_ENODATA;
}

AudioServices* sound_of(const ScriptHost* h) {
  // The sound services of the running frame win; outside a frame the gameplay context's are used.
  if (h->frame && h->frame->sound) return h->frame->sound;
  return h->gameplay ? (AudioServices*)h->gameplay->sound : nullptr;
}

// Whether the command at position is started and ready to present.
int command_ready(ScriptHost* h, ScriptHostSlot* s, int32_t position, int32_t* ready) {
  *ready = 0;
  if (position < 0) return ZARN_ENODATA;
  ScriptCommand* c = script_host_ring_at(&s->ring, (uint32_t)position);
  if (!c) return ZARN_ENODATA;
  if (is_movie(c->number)) {
    *ready = c->handle != -1;
    return 0;
  }
  ScriptVisibleSlot* v = nullptr;
  int rc = visible_of(h, c, &v);
  if (rc) return rc;
  // A loading slot is polled here, so asking whether a command is ready can also move its loading
  // on.
  if (v->state == SCRIPT_VISIBLE_LOADING) return refreshed(h, v, ready);
  *ready = v->state == SCRIPT_VISIBLE_READY;
  return 0;
}

int play_head(ScriptHost* h, ScriptHostSlot* s, ScriptCommand* c) {
  ScriptVisibleSlot* v = nullptr;
  int rc = visible_of(h, c, &v);
  if (rc) return rc;
  int32_t status = 0;
  if (!script_visible_play(h, v->index, s->after_phase, (c->flags & SCRIPT_COMMAND_LOOPS) ? 1 : 0, &status)) {
    return status ? status : ZARN_EIO;
  }
  return 0;
}

// One pause toggle from its stored phase; the caller has checked the slot.
int pause_run(ScriptHost* h, ScriptHostSlot* s, int32_t on, int32_t exclusive) {
  // Two kinds of pause share one actual stop. Counted pauses nest, so two of them need two
  // releases; the exclusive one is the waiting_pause flag. The stop or resume is carried out only
  // while the other kind is not in force: with both set, lifting one leaves the presentation
  // stopped until the other is lifted too.
  if (s->pause_phase == 0) {
    if (s->command_phase != PHASE_RUNNING) return 0;
    if (exclusive) {
      if (s->waiting_pause == (on ? 1 : 0)) return 0;
      s->waiting_pause = on ? 1 : 0;
      if (s->pause_count != 0) return 0;
    } else {
      if (on) {
        if (++s->pause_count != 1) return 0;
      } else {
        if (s->pause_count == 0) return 0;
        if (--s->pause_count != 0) return 0;
      }
      if (s->waiting_pause) return 0;
    }
    // Stored before any work is done, so that a toggle interrupted by a busy or failed step can be
    // taken up again.
    s->pause_on = on ? 1 : 0;
    s->pause_exclusive = exclusive ? 1 : 0;
    s->pause_phase = 1;
  }
  // A resumed toggle keeps the direction it began with, whatever the later call passes.
  on = s->pause_on;
  if (s->pause_phase == 1) {
    ScriptCommand* c = head(s);
    if (!c) return ZARN_ENODATA;
    if (is_group(c->number)) {
      ScriptVisibleSlot* v = nullptr;
      int rc = visible_of(h, c, &v);
      if (rc) return rc;
      int32_t status = 0;
      int ok = 1;
      // Holding applies from started through held, and resuming only to a held slot. In other
      // states nothing is done and the phase moves on.
      if (on && v->state >= SCRIPT_VISIBLE_STARTED && v->state <= SCRIPT_VISIBLE_HELD) {
        ok = script_visible_hold(h, v->index, &status);
      } else if (!on && v->state == SCRIPT_VISIBLE_HELD) {
        ok = script_visible_resume(h, v->index, &status);
      }
      if (!ok) return status ? status : ZARN_EIO;
    } else {
      int rc = g_ops->movie_pause(g_ops->context, h->gameplay, on);
      if (rc) return rc;
    }
    s->pause_phase = 2;
  }
  if (s->pause_phase == 2) {
    if (s->ring_first_flag) {
      int rc = g_ops->overlay_pause(g_ops->context, h->gameplay, on);
      if (rc) return rc;
    }
    s->pause_phase = 3;
  }
  // The fade process keeps no pause count of its own: a paused fade rests with the
  // overlay layer.
  s->pause_phase = 0;
  return 0;
}

// Starts the fade that closes the head command. A slot whose fade is already held gets no second
// one: an active, engaged fade is updated instead, and fade_started stays 0.
int end_fade(ScriptHost* h, ScriptHostSlot* s, ScriptCommand* c, int32_t* fade_started = nullptr) {
  if (fade_started) *fade_started = 0;
  ScreenFadeProcess* fade = nullptr;
  GameRandom* random = nullptr;
  if (s->fade_held) {
    if (s->hold_engaged && fade_of(h, &fade, &random) == 0 && fade->active) return screen_fade_update(fade);
    return 0;
  }
  if (!is_group(c->number)) {
    if (!is_movie(c->number)) return ZARN_ENOTSUP;
    int rc = fade_of(h, &fade, &random);
    // For a movie, missing gameplay or a missing fade process is reported as ZARN_ENOTSUP; the
    // group path below passes ZARN_ENODATA through.
    if (rc) return rc == ZARN_ENODATA ? ZARN_ENOTSUP : rc;
    if (fade->active) {
      rc = screen_fade_update(fade);
      if (rc) return rc;
    }
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    OverlaySlot* plain = screen_fade_overlay_add(fade->overlays, white);
    if (!plain) return ZARN_ENOTSUP;
    // The plain overlay serves both places: the fade start wants a first one.
    rc = screen_fade_start(fade, 2, plain, plain, 0.0f, 0.0f, kEndFadeSeconds, nullptr);
    if (rc) {
      // The overlay added above belongs to no fade when the start fails, so it is taken out again.
      screen_fade_overlay_remove(fade->overlays, &plain);
      return rc;
    }
    // A movie's end fade has no hold, and a countdown left from earlier would keep
    // script_host_slot_frame counting.
    s->fade_hold_countdown = 0;
    if (fade_started) *fade_started = 1;
    return 0;
  }
  ScriptVisibleSlot* v = nullptr;
  int rc = visible_of(h, c, &v);
  if (rc) return rc;
  if (!v->node || !v->node->master) return ZARN_ENODATA;
  rc = fade_of(h, &fade, &random);
  if (rc) return rc;
  float in = 0.0f;
  int32_t started = 0;
  rc = script_host_fade_start(h, index_of(h, s), fade, random, &v->node->master->exit_fade, 1, 0, &in, &started);
  if (rc) return rc;
  if (fade_started) *fade_started = started;
  // A hold on the exit side starts with hold_engaged at 0. When its countdown runs out,
  // script_host_slot_frame advances the slot, whereas an engaged hold resumes the head command.
  if (started && s->fade_hold_countdown > 0) {
    s->fade_held = 1;
    s->hold_engaged = 0;
  }
  return 0;
}

int advance(ScriptHost* h, ScriptHostSlot* s);

// The presentation step, from its stored sub-phase.
int present_body(ScriptHost* h, ScriptHostSlot* s, int32_t fade_flag, int32_t bind_flag) {
  uint32_t slot = index_of(h, s);
  if (s->present_phase == 0) {
    bool ready = s->command_phase == PHASE_READY;
    if (s->command_phase == PHASE_LOADING) {
      ScriptCommand* c = head(s);
      if (!c) return ZARN_ENOTSUP;
      // A movie passes this test even while loading. Its wait comes in sub-phase 3, where a busy
      // movie_show sets movie_wait.
      if (is_movie(c->number)) {
        ready = true;
      } else {
        ScriptVisibleSlot* v = nullptr;
        int rc = visible_of(h, c, &v);
        if (rc) return rc;
        int32_t r = 0;
        rc = refreshed(h, v, &r);
        if (rc) return rc;
        ready = v->state == SCRIPT_VISIBLE_READY;
      }
    }
    // Not being ready is answered with 0 and an unchanged command_phase, by which
    // script_host_player_command_start knows to give the active slot back.
    if (!ready) return 0;
    // Kept in the slot so that a resumed presentation uses the flags of the call that began it.
    s->present_fade = fade_flag ? 1 : 0;
    s->present_bind = bind_flag ? 1 : 0;
    // Set before the work below, so a presentation that stops halfway already counts as running
    // and end_run gives its view and HUD back.
    s->command_phase = PHASE_RUNNING;
    s->present_phase = 1;
  }
  ScriptCommand* c = head(s);
  if (!c) return ZARN_ENOTSUP;
  if (s->present_phase == 1) {
    int rc = script_host_hud_signal(h->gameplay, 0);
    if (rc) return rc;
    s->present_phase = 2;
  }
  if (s->present_phase == 2) {
    // A group command starts playing here. A movie only has the view restored at this point and is
    // shown in the next sub-phase.
    if (is_group(c->number)) {
      int rc = play_head(h, s, c);
      if (rc) return rc;
    } else if (s->ring_first_flag) {
      int rc = g_ops->overlay_restore_view(g_ops->context, h->gameplay);
      if (rc) return rc;
    }
    s->present_phase = 3;
  }
  if (s->present_phase == 3) {
    if (is_group(c->number)) {
      if (s->ring_first_flag) {
        ScriptVisibleSlot* v = nullptr;
        int rc = visible_of(h, c, &v);
        if (rc) return rc;
        if (!v->node || !v->node->master) return ZARN_ENODATA;
        ScreenFadeProcess* fade = nullptr;
        GameRandom* random = nullptr;
        rc = fade_of(h, &fade, &random);
        if (rc) return rc;
        float in = 0.0f;
        int32_t started = 0;
        rc = script_host_fade_start(h, slot, fade, random, &v->node->master->entry_fade, s->present_fade, 1, &in,
                                    &started);
        if (rc) return rc;
        // The entry fade asked for a hold, so the node set playing in sub-phase 2 is held at once.
        // Clearing present_bind skips the restart notice in sub-phase 4, and
        // script_host_slot_frame resumes the node when the countdown ends.
        if (s->fade_hold_countdown > 0) {
          int32_t status = 0;
          if (!script_visible_hold(h, v->index, &status)) return status ? status : ZARN_EIO;
          s->fade_held = 1;
          s->hold_engaged = 1;
          s->present_bind = 0;
        }
        // The overlay follows the fade's own lead-in when there is one: 1.5 is passed on as it is,
        // while 0 becomes 0.5 seconds.
        rc = g_ops->overlay_transition_in(g_ops->context, h->gameplay, in > 0.0f ? in : kOverlaySeconds);
        if (rc) return rc;
      }
    } else {
      int rc = g_ops->movie_show(g_ops->context, h->gameplay);
      // movie_wait tells the caller that the movie is what it waits for. present_phase stays 3, so
      // the next call tries the show again.
      if (rc == ZARN_EBUSY) s->movie_wait = 1;
      if (rc) return rc;
    }
    s->present_phase = 4;
  }
  if (s->present_phase == 4) {
    if (s->present_bind) {
      int rc = is_group(c->number) ? script_host_slot_restart_notify(h, (uint32_t)c->handle)
                                   : g_ops->movie_update(g_ops->context, h->gameplay);
      if (rc) return rc;
    }
    s->present_phase = 0;
  }
  return 0;
}

int present_step(ScriptHost* h, ScriptHostSlot* s, int32_t fade_flag, int32_t bind_flag) {
  // A failed start is answered with the same error until end_run resets the slot; ZARN_EBUSY is
  // not kept, so a waiting start can go on.
  if (s->start_error) return s->start_error;
  int rc = present_body(h, s, fade_flag, bind_flag);
  if (rc && rc != ZARN_EBUSY) s->start_error = rc;
  return rc;
}

// The end sequence from its stored phase; every give-back runs once, its failure kept in
// the end errors, so that a failed presentation still gives everything back.
int end_run(ScriptHost* h, ScriptHostSlot* s) {
  uint32_t slot = index_of(h, s);
  GameplayContext* g = h->gameplay;
  if (s->end_phase == 0) {
    // Carried over first, because phase 6 clears start_error and the cause of the failure would be
    // lost.
    latch(&s->end_error, s->start_error);
    s->end_phase = 1;
  }
  if (s->end_phase == 1) {
    if (s->waiting_pause || s->pause_phase) {
      if (s->pause_phase == 0) s->waiting_pause = 1;  // so the toggle below takes effect
      int rc = pause_run(h, s, 0, 1);
      // Only a busy step stops the end. Another failure is latched and the pause words are cleared
      // by hand, so that a broken pause cannot block the give-backs that follow.
      if (rc == ZARN_EBUSY) return rc;
      latch(&s->end_error, rc);
      s->pause_phase = 0;
      s->waiting_pause = 0;
    }
    s->end_phase = 2;
  }
  if (s->end_phase == 2) {
    if (s->pause_count) {
      // Nested pauses are folded into one, so that a single release reaches zero: a count of 3
      // becomes 1, then 0. Phase 1 has to come first, as a set waiting_pause would make this
      // release do nothing.
      s->pause_count = 1;
      int rc = pause_run(h, s, 0, 0);
      if (rc == ZARN_EBUSY) return rc;
      latch(&s->end_error, rc);
      s->pause_phase = 0;
      s->pause_count = 0;
    }
    s->end_phase = 3;
  }
  // Taken while command_phase still tells; phase 6 sets it to idle. Phases 3 and 4 undo view and
  // HUD only for a presentation that got as far as running.
  bool running = s->command_phase == PHASE_RUNNING;
  if (s->end_phase == 3) {
    if (s->ring_first_flag && s->end_restore && running) {
      latch(&s->end_error, g ? g_ops->overlay_restore_view(g_ops->context, g) : ZARN_ENODATA);
      ScreenFadeProcess* fade = nullptr;
      GameRandom* random = nullptr;
      if (s->fade_held && fade_of(h, &fade, &random) == 0 && fade->active) latch(&s->end_error, screen_fade_update(fade));
    }
    s->end_phase = 4;
  }
  if (s->end_phase == 4) {
    if (s->ring_first_flag && running) latch(&s->end_error, g ? script_host_hud_signal(g, 1) : ZARN_ENODATA);
    s->end_phase = 5;
  }
  if (s->end_phase == 5) {
    StepResult r = {};
    // A retire already pending for a different count is completed with that count before the whole
    // ring is retired.
    if (s->retire_pending && s->retire_requested != (int32_t)SCRIPT_RING_COMMANDS) {
      int rc = script_host_ring_retire(h, slot, s->retire_requested, &r);
      latch(&s->end_error, r.error);
      latch(&s->end_error2, r.error2);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
    }
    int rc = script_host_ring_retire(h, slot, SCRIPT_RING_COMMANDS, &r);
    latch(&s->end_error, r.error);
    latch(&s->end_error2, r.error2);
    // end_phase stays 5 until the ring is empty of work, so the state words below are not reset
    // while commands are still being given back.
    if (!r.done) return rc ? rc : ZARN_EBUSY;
    s->end_phase = 6;
  }
  // advance_fade is left out of this reset on purpose of use: advance reads it after the end to
  // restore fade_held and to time the overlay.
  if (s->end_phase == 6) {
    s->fade_hold_countdown = 0;
    s->pause_count = 0;
    s->skip_countdown = 0;
    s->command_phase = PHASE_IDLE;
    s->hold_engaged = 0;
    s->waiting_pause = 0;
    s->fade_held = 0;
    s->result_word = -1;
    s->jump_base = 0;
    s->start_error = 0;
    s->advance_phase = 0;
    s->advance_count = 0;
    s->pause_phase = 0;
    s->step_sub_phase = 0;
    s->step_next = 0;
    s->step_current = 0;
    s->present_phase = 0;
    h->error = 0;
    s->end_phase = 7;
  }
  if (s->end_phase == 7) {
    // The sound goes only when asked for, and only if this slot is the active one or a release for
    // it has already begun. The second test lets a resumed call finish, since the release empties
    // active_slot at its start.
    if (slot < 2 && s->end_release &&
        (h->active_slot.load() == (int32_t)slot || (h->sound_release.active && h->sound_release.slot == (int32_t)slot))) {
      StepResult r = {};
      int rc = script_host_sound_release(h, &r);
      latch(&s->end_error, r.error);
      latch(&s->end_error2, r.error2);
      if (!r.done) {
        if (rc == ZARN_EBUSY) return rc;
        // A failure other than busy is recorded and the end completes regardless, so the slot does
        // not stay owned because of the sound.
        latch(&s->end_error, rc);
      }
    }
    s->end_phase = 0;
  }
  return 0;
}

int advance(ScriptHost* h, ScriptHostSlot* s) {
  uint32_t slot = index_of(h, s);
  if (s->advance_phase == 0) {
    if (s->result_word >= 0) {
      int32_t ready = 0;
      int rc = command_ready(h, s, s->result_word, &ready);
      if (rc) return rc;
      // The next command is not ready, so the current one is put under the exclusive pause.
      // script_host_slot_frame lifts that pause once the command is ready and then advances again.
      if (!ready) return pause_run(h, s, 1, 1);
    }
    if (s->waiting_pause) return 0;
    // result_word is the ring position of the next command. At 2, two commands are retired and the
    // wanted one becomes the head; at 0 or below there is nothing to move to and the slot ends.
    if (s->result_word > 0) {
      s->skip_countdown = 0;
      s->advance_count = s->result_word;
      s->advance_phase = 1;
    } else {
      s->advance_fade = s->fade_held;
      s->advance_phase = ADVANCE_END;
    }
  }
  if (s->advance_phase == 1) {
    while (s->advance_count > 0) {
      StepResult r = {};
      int rc = script_host_ring_retire(h, slot, 1, &r);
      script_host_error_latch(h, &r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      // Counted down one retire at a time, so a busy ring resumes with the number still left.
      s->advance_count--;
    }
    s->result_word = -1;
    s->jump_base = 0;
    s->advance_phase = 2;
  }
  if (s->advance_phase == 2) {
    ScriptCommand* c = head(s);
    if (!c) return ZARN_ENODATA;
    int rc = is_group(c->number) ? play_head(h, s, c) : g_ops->movie_show(g_ops->context, h->gameplay);
    if (rc) return rc;
    s->advance_phase = 3;
  }
  if (s->advance_phase == 3) {
    ScriptCommand* c = head(s);
    if (!c) return ZARN_ENODATA;
    if (is_group(c->number)) {
      int rc = script_host_slot_restart_notify(h, (uint32_t)c->handle);
      if (rc) return rc;
    }
    // A fade held over from the previous command now covers the new one, so the end of its
    // countdown has to resume the head and not advance.
    if (s->fade_held) s->hold_engaged = 1;
    s->advance_phase = 4;
  }
  if (s->advance_phase == 4) {
    int32_t p = -1;
    // With the new head playing, the follow-up is started ahead of time. Its position goes into
    // result_word, where a later advance finds it.
    int rc = script_host_ring_start(h, slot, 1, 0, h->frame, &p);
    if (rc) return rc;
    s->result_word = p;
    s->advance_phase = 0;
    return 0;
  }
  if (s->advance_phase == ADVANCE_END) {
    int still = 0;
    StepResult r = {};
    // Release is 0, so the end does not wait in its last phase. That phase comes after the reset
    // of advance_phase, and a wait there would lose the place of this sequence.
    int rc = script_host_slot_end(h, slot, h, 0, 0, &still, &r);
    script_host_error_latch(h, &r);
    if (!r.done) return rc ? rc : ZARN_EBUSY;
    // The reset cleared it; the screen stays faded while the exit fade runs out.
    s->fade_held = s->advance_fade;
    s->advance_phase = ADVANCE_OVERLAY_OUT;
  }
  if (s->advance_phase == ADVANCE_OVERLAY_OUT) {
    if (s->ring_first_flag) {
      float seconds = kOverlaySeconds;
      ScreenFadeProcess* fade = nullptr;
      GameRandom* random = nullptr;
      if (s->advance_fade && fade_of(h, &fade, &random) == 0 && fade->active) {
        // The overlay takes as long as the fade has left: 0.5 in, 1.0 hold and 0.5 out with 0.75
        // elapsed give 1.25 seconds. A fade past its end gives 0.
        seconds = fade->in + fade->hold + fade->out - fade->elapsed;
        if (seconds < 0.0f) seconds = 0.0f;
      }
      int rc = g_ops->overlay_transition_out(g_ops->context, h->gameplay, seconds);
      if (rc) return rc;
    }
    s->advance_fade = 0;
    s->advance_phase = 0;
  }
  return 0;
}

int sound_release_run(ScriptHost* h, int32_t force, StepResult* result) {
  *result = StepResult{};
  ScriptSoundRelease& r = h->sound_release;
  // No active slot and no release under way means the sound is already given back, which makes a
  // repeated call harmless.
  if (h->active_slot.load() == (int32_t)SCRIPT_HOST_NO_SLOT && !r.active) {
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  GameplayContext* g = h->gameplay;
  AudioServices* sound = sound_of(h);
  if (!g || !g->module || !sound) return ZARN_ENODATA;
  if (!r.active) {
    int32_t a = h->active_slot.load();
    if (a < 0 || a > 1) return ZARN_ENOTSUP;
    r.active = 1;
    r.slot = a;
    // Fixed when the release begins. A later call continuing it with another force value does not
    // change it.
    r.force = force;
    r.waiting_clean = 1;
    r.error = 0;
    r.error2 = 0;
    // The slot is taken out of active_slot before the sound work, so from here on r.slot is the
    // record of whose sound is being released.
    h->active_slot.exchange((int32_t)SCRIPT_HOST_NO_SLOT);
    h->hold.exchange(0);
  }
  int32_t held = 0;
  int rc = g_ops->sound_held(g_ops->context, sound, &held);
  latch(&r.error, rc);
  if (held) {
    rc = g_ops->sound_end_request(g_ops->context, sound);
    if (rc == ZARN_EBUSY) return rc;
    if (rc) {
      latch(&r.error, rc);
      r.waiting_clean = 0;
    }
    // Quiescing is kept for a forced release that has already met an error; without force the
    // error is only reported.
    if (r.force && (r.error || r.error2)) {
      rc = g_ops->sound_quiesce(g_ops->context, sound);
      if (rc == ZARN_EBUSY) return rc;
      latch(&r.error2, rc);
    }
    latch(&r.error2, g_ops->sound_held_clear(g_ops->context, sound));
  }
  latch(&r.error2, g_ops->active_set(g_ops->context, g, 0));
  result->done = 1;
  result->error = r.error;
  result->error2 = r.error2;
  result->clean = r.error == 0 && r.error2 == 0;
  // Cleared last, after its errors are copied out. Until then r.active stays set, and a call after
  // ZARN_EBUSY continues this release.
  r = ScriptSoundRelease{};
  return 0;
}

}  // namespace

int script_host_player_command_start(ScriptHost* h, uint32_t slot, int32_t fade, int32_t bind,
                                     ScriptFrameContext* frame, int32_t* movie_wait) {
  if (movie_wait) *movie_wait = 0;
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !frame || !movie_wait) return ZARN_EINVAL;
  GameplayContext* g = h->gameplay;
  if (!g || !g->ready || g->script_host != h || !h->gameplay_enabled) return ZARN_ENODATA;
  // A set frame means a call is already inside the host. Starting then, or while the slot runs,
  // ends or releases sound, would mix two sequences.
  if (h->frame || h->sound_release.active || slot_busy(s) || s->run_state || s->end_phase) return ZARN_EBUSY;
  // A failed presentation waits for its end; it takes nothing again meanwhile.
  if (s->start_error) return s->start_error;
  s->movie_wait = 0;
  h->frame = frame;
  // A continued start finds its slot active and the presentation state on already.
  bool continued = h->active_slot.exchange((int32_t)slot) == (int32_t)slot;
  int rc = continued ? 0 : g_ops->active_set(g_ops->context, g, 1);
  // A busy or failed step leaves the slot active. The next call then counts as continued and does
  // not switch the gameplay state on twice.
  if (rc == 0) {
    rc = present_step(h, s, fade, bind);
    // Nothing was ready to present, so the active slot and the gameplay state taken above are
    // undone.
    if (rc == 0 && s->command_phase != PHASE_RUNNING) {
      h->active_slot.exchange((int32_t)SCRIPT_HOST_NO_SLOT);
      g_ops->active_set(g_ops->context, g, 0);
    }
  } else {
    h->active_slot.exchange((int32_t)SCRIPT_HOST_NO_SLOT);
  }
  *movie_wait = s->movie_wait;
  // The frame belongs to this call only; left set, it would make later starts answer ZARN_EBUSY.
  h->frame = nullptr;
  return rc;
}

int script_host_slot_end_fade(ScriptHost* h, uint32_t slot, int32_t* fade_started) {
  if (fade_started) *fade_started = 0;
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !fade_started) return ZARN_EINVAL;
  ScriptCommand* c = head(s);
  if (!c) return ZARN_ENODATA;
  return end_fade(h, s, c, fade_started);
}

int script_host_slot_advance(ScriptHost* h, uint32_t slot) {
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s) return ZARN_EINVAL;
  return advance(h, s);
}

int script_host_slot_frame(ScriptHost* h, uint32_t slot) {
  // Serves all slots of the host, not just the first two, and does not ask whether the slots are
  // open.
  if (!h || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  ScriptHostSlot* s = &h->slots.slots[slot];
  if (s->host != h) return ZARN_EINVAL;
  if (!h->gameplay) return ZARN_ENODATA;
  if (s->command_phase == PHASE_READY) return 0;
  if (s->command_phase == PHASE_LOADING) {
    ScriptCommand* c = head(s);
    if (!c) return ZARN_ENOTSUP;
    int32_t ready = 1;
    // A movie is ready as soon as it is looked at; other commands wait for their visible slot.
    if (!is_movie(c->number)) {
      ScriptVisibleSlot* v = nullptr;
      int rc = visible_of(h, c, &v);
      if (rc) return rc;
      rc = refreshed(h, v, &ready);
      if (rc) return rc;
    }
    if (ready) s->command_phase = PHASE_READY;
    return 0;
  }
  // A counted pause freezes the whole step, countdowns and a half-done advance included. The
  // exclusive pause is let through, because the block further down decides when to lift it.
  if (s->command_phase != PHASE_RUNNING || s->pause_count > 0) return 0;
  // A half-done advance is finished before anything else looks at the ring, whose head may be
  // about to change.
  if (s->advance_phase) return advance(h, s);
  if (s->fade_held) {
    ScreenFadeProcess* fade = nullptr;
    GameRandom* random = nullptr;
    int rc = fade_of(h, &fade, &random);
    if (rc) return rc;
    // Counts frames: from 3 it acts on the third call. An exit-side hold then advances, while an
    // engaged one sets the head command going.
    if (s->fade_hold_countdown > 0 && --s->fade_hold_countdown == 0) {
      if (!s->hold_engaged) return advance(h, s);
      ScriptCommand* c = head(s);
      if (!c) return ZARN_ENODATA;
      if (is_group(c->number)) {
        ScriptVisibleSlot* v = nullptr;
        rc = visible_of(h, c, &v);
        if (rc) return rc;
        int32_t status = 0;
        if (!script_visible_resume(h, v->index, &status)) return status ? status : ZARN_EIO;
      } else {
        rc = g_ops->movie_show(g_ops->context, h->gameplay);
        if (rc) return rc;
      }
    }
    // The slot stops being held only when the fade itself is over and no countdown is left.
    if (!fade->active && s->fade_hold_countdown == 0) {
      s->fade_held = 0;
      s->hold_engaged = 0;
    }
  }
  // The head is paused until the follow-up is ready. The pause must be lifted before advancing, as
  // advance does nothing while waiting_pause is set.
  if (s->waiting_pause) {
    int32_t ready = 0;
    int rc = command_ready(h, s, s->result_word, &ready);
    if (rc) return rc;
    if (!ready) return 0;
    rc = pause_run(h, s, 0, 1);
    if (rc) return rc;
    return advance(h, s);
  }
  // script_host_player_skip sets this to 1, so the skip takes effect on the next frame step that
  // gets here. A held fade is dropped first, along with its countdown.
  if (s->skip_countdown > 0) {
    if (--s->skip_countdown > 0) return 0;
    if (s->fade_held) {
      ScreenFadeProcess* fade = nullptr;
      GameRandom* random = nullptr;
      if (fade_of(h, &fade, &random) == 0 && fade->active) {
        int rc = screen_fade_update(fade);
        if (rc) return rc;
      }
      s->fade_held = 0;
      s->hold_engaged = 0;
      s->fade_hold_countdown = 0;
    }
    return advance(h, s);
  }
  ScriptCommand* c = head(s);
  if (!c) return ZARN_ENODATA;
  if (is_movie(c->number)) {
    int32_t finished = 0;
    int rc = g_ops->movie_finished(g_ops->context, h->gameplay, &finished);
    if (rc) return rc;
    if (!finished) return 0;
    // The end fade comes before the advance, because it reads the head command that advance may
    // retire.
    rc = end_fade(h, s, c);
    if (rc) return rc;
    return advance(h, s);
  }
  if (!is_group(c->number)) return ZARN_ENOTSUP;
  ScriptVisibleSlot* v = nullptr;
  int rc = visible_of(h, c, &v);
  if (rc) return rc;
  // Only polls the loading; the state it leads to is acted on at the next frame step.
  if (v->state == SCRIPT_VISIBLE_LOADING) {
    int32_t ready = 0;
    return refreshed(h, v, &ready);
  }
  if (v->state == SCRIPT_VISIBLE_READY) return advance(h, s);
  // A group command is finished when its node reaches the last step, whether it is running or
  // held.
  if ((v->state == SCRIPT_VISIBLE_RUNNING || v->state == SCRIPT_VISIBLE_HELD) && v->node &&
      v->node->state == SCRIPT_NODE_LAST_STEP) {
    rc = end_fade(h, s, c);
    if (rc) return rc;
    return advance(h, s);
  }
  return 0;
}

int script_host_player_skip(ScriptHost* h, uint32_t slot) {
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s) return ZARN_EINVAL;
  // A skip already counting down is left alone, so a button kept pressed does not start another.
  if (s->command_phase != PHASE_RUNNING || s->skip_countdown != 0) return 0;
  ScriptCommand* c = head(s);
  if (!c) return ZARN_EINVAL;
  if (!(c->flags & SCRIPT_COMMAND_SKIPPABLE)) return 0;
  s->skip_countdown = 1;
  // No follow-up has been started yet, so one is asked for now. Its position is not kept; the
  // countdown carries the skip on.
  if (s->result_word < 0) {
    int32_t p = -1;
    return script_host_ring_start(h, slot, 1, 1, h->frame, &p);
  }
  int32_t found = -1;
  int rc = script_host_ring_start(h, slot, (uint32_t)s->result_word, 1, h->frame, &found);
  if (rc) return rc;
  // The skip may settle on a different command than the one prepared. What the old one holds is
  // given back and its handle set to -1 before result_word moves, so that it is not released a
  // second time.
  if (found != s->result_word) {
    ScriptCommand* old = script_host_ring_at(&s->ring, (uint32_t)s->result_word);
    if (!old) return ZARN_ENODATA;
    if (is_group(old->number) && old->handle != -1) {
      ScriptVisibleSlot* v = nullptr;
      rc = visible_of(h, old, &v);
      if (rc) return rc;
      StepResult r = {};
      rc = script_visible_release(h, v->index, &r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      old->handle = -1;
    } else if (is_movie(old->number) && old->handle != -1) {
      rc = g_ops->movie_stop_now(g_ops->context, h->gameplay);
      if (rc) return rc;
      old->handle = -1;
    }
    s->result_word = found;
  }
  if (s->result_word >= 0) return advance(h, s);
  return 0;
}

int script_host_player_pause(ScriptHost* h, uint32_t slot, int32_t on, int32_t exclusive) {
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s) return ZARN_EINVAL;
  // Unlike a direct call of pause_run inside this code, an outside request is turned away while
  // the slot is being run, ended or retired.
  if (slot_busy(s) || s->run_state) return ZARN_EBUSY;
  if (!h->gameplay) return ZARN_ENODATA;
  return pause_run(h, s, on, exclusive);
}

int script_host_slot_unpause(ScriptHost* h, uint32_t slot, StepResult* result) {
  if (result) *result = StepResult{};
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !result) return ZARN_EINVAL;
  // Each slot has its own cursor, which gathers errors over several calls until the result is
  // handed out.
  ScriptHostCursor& k = h->unpause[slot];
  if (!k.active) {
    k.active = 1;
    k.phase = 0;
    k.result = StepResult{};
  }
  if (k.phase == 0) {
    // A toggle left halfway finishes in its stored direction, and that may be a pause. The block
    // below then lifts the exclusive pause if it is set.
    if (s->pause_phase) {
      int rc = pause_run(h, s, 0, 1);
      if (rc == ZARN_EBUSY) return rc;
      latch(&k.result.error, rc);
    }
    k.phase = 1;
  }
  if (s->waiting_pause) {
    int rc = pause_run(h, s, 0, 1);
    if (rc == ZARN_EBUSY) return rc;
    latch(&k.result.error, rc);
  }
  *result = k.result;
  result->done = 1;
  result->clean = result->error == 0;
  k = ScriptHostCursor{};
  return 0;
}

int script_host_slot_end(ScriptHost* h, uint32_t slot, void* owner, int32_t restore, int32_t release,
                         int* still_owned, StepResult* result) {
  if (still_owned) *still_owned = 0;
  if (result) *result = StepResult{};
  if (!h || !owner || !still_owned || !result || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  ScriptHostSlot* s = &h->slots.slots[slot];
  if (s->host != h) return ZARN_EINVAL;
  // The slot must be unowned or owned by this caller, and so must an end already begun.
  // ending_busy refuses a call made from within end_run.
  if ((s->owner && s->owner != owner) || (s->end_owner && s->end_owner != owner) || s->ending_busy) {
    return ZARN_EBUSY;
  }
  // The flags of the call that begins the end hold to its finish; a continuing call's restore and
  // release are ignored.
  if (!s->end_owner) {
    s->end_restore = restore ? 1 : 0;
    s->end_release = release ? 1 : 0;
  }
  s->end_owner = owner;
  s->ending_busy = 1;
  int rc = end_run(h, s);
  s->ending_busy = 0;
  result->error = s->end_error;
  result->error2 = s->end_error2;
  // The end is unfinished and the caller stays its owner, so it must call again with the same
  // owner. The errors so far are already in result.
  if (rc || s->end_phase) {
    *still_owned = 1;
    return rc ? rc : ZARN_EBUSY;
  }
  result->done = 1;
  result->clean = s->end_error == 0 && s->end_error2 == 0;
  // Cleared after they are reported, so the next end of this slot starts without them.
  s->end_error = 0;
  s->end_error2 = 0;
  s->end_owner = nullptr;
  return result->error2;
}

int script_host_slot_end_continue(ScriptHost* h, uint32_t slot, void* owner, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !owner || !result || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  // No end by this owner is pending, either because it finished or because none was begun, and
  // both count as done.
  if (h->slots.slots[slot].end_owner != owner) {
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  int still = 0;
  // The zeros are ignored, because end_owner is set and the stored flags apply.
  return script_host_slot_end(h, slot, owner, 0, 0, &still, result);
}

int script_host_slot_end_self(ScriptHost* h, uint32_t slot, int32_t restore) {
  if (!h) return ZARN_EINVAL;
  int still = 0;
  StepResult r = {};
  // The host itself acts as the owner, the same one advance uses, so an end begun there can be
  // continued here.
  int rc = script_host_slot_end(h, slot, h, restore, 1, &still, &r);
  script_host_error_latch(h, &r);
  // Once the end is done, the first error is preferred over the call's own code, which carries
  // only error2.
  if (r.done && r.error) return r.error;
  return rc;
}

int script_host_sound_release(ScriptHost* h, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !result) return ZARN_EINVAL;
  // Forced: if an error turns up while the sound is held, it is quiesced before the hold is
  // cleared.
  return sound_release_run(h, 1, result);
}

int script_host_sound_release_try(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  StepResult r = {};
  int rc = sound_release_run(h, 0, &r);
  script_host_error_latch(h, &r);
  return rc;
}

int script_host_slots_reset(ScriptHost* h, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !result) return ZARN_EINVAL;
  if (h->frame || h->load_busy) return ZARN_EBUSY;
  ScriptHostCursor& k = h->reset;
  if (!k.active) {
    k.active = 1;
    k.phase = 0;
    k.result = StepResult{};
    // The host's sticky error opens the report, since it is cleared once the reset is done.
    k.result.error = h->error;
  }
  // k.phase doubles as the slot index, so a slot that is not done is the first one tried on the
  // next call and finished slots are not run again.
  for (; k.phase < (int32_t)SCRIPT_HOST_SLOTS; ++k.phase) {
    int still = 0;
    StepResult r = {};
    int rc = script_host_slot_run(&h->slots, (uint32_t)k.phase, h, &still, &r);
    latch(&k.result.error, r.error);
    latch(&k.result.error2, r.error2);
    if (!r.done) return rc ? rc : ZARN_EBUSY;
  }
  // Only a release already under way is finished here; the reset does not begin one.
  if (h->sound_release.active) {
    StepResult r = {};
    int rc = sound_release_run(h, 1, &r);
    latch(&k.result.error, r.error);
    latch(&k.result.error2, r.error2);
    if (!r.done) return rc ? rc : ZARN_EBUSY;
  }
  h->error = 0;
  *result = k.result;
  result->done = 1;
  result->clean = result->error == 0 && result->error2 == 0;
  k = ScriptHostCursor{};
  return 0;
}

int script_host_slot_restart_notify(ScriptHost* h, uint32_t visible) {
  if (!h || visible >= SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_EINVAL;
  int32_t restarted = 0, status = 0;
  if (!script_visible_restart(h, visible, &restarted, &status)) return status ? status : ZARN_EIO;
  ScriptRegistryOwner* owner = h->registry.owner;
  const ScriptObjectNode* n = h->visible[visible].node;
  // Handlers hear only of a real restart, and only when the registry has an owner and the slot a
  // node.
  if (!restarted || !owner || !n) return 0;
  ScriptHandlerSet* set = script_handlers_of(&h->registry);
  for (uint32_t row = 0; row < 2; ++row) {
    ScriptHandlerGroup* g = owner->view_rows[row];
    if (!g) continue;
    bool keyed = false;
    for (uint32_t i = 0; i < g->cursor && g->members; ++i) {
      const ScriptHandlerMember* m = g->members[i];
      if (!m || m->entry < 0) continue;
      if (m->entry >= (int32_t)SCRIPT_REGISTRY_ENTRIES) return ZARN_EINVAL;
      const ScriptRegistryEntry& e = h->registry.entries[m->entry];
      // A row is concerned when a member's entry is not idle and carries this node's id as its
      // key.
      if (e.state != SCRIPT_ENTRY_IDLE && e.key == n->id) keyed = true;
    }
    // Called after the member loop, so a row with several matching members is restarted once.
    if (keyed && set) {
      int rc = script_handler_row_restart(&set->rows[row]);
      if (rc) return rc;
    }
  }
  return 0;
}

int script_host_presentations_update(ScriptHost* h) {
  if (!h || !h->frame) return ZARN_EINVAL;
  GameplayContext* g = h->gameplay;
  if (!g) return ZARN_ENODATA;
  int32_t active = -1;
  if (h->sound_release.active) {
    if (h->sound_release.slot > 1) return ZARN_EINVAL;
    int rc = script_host_sound_release_try(h);
    if (rc) return rc;
    active = h->sound_release.slot;
  } else {
    // Slots are stepped before the visible slots, movie and handlers, so those see this frame's
    // decisions. A nonzero code, ZARN_EBUSY included, ends the update here.
    for (uint32_t i = 0; i < SCRIPT_HOST_SLOTS; ++i) {
      int rc = script_host_slot_frame(h, i);
      if (rc) return rc;
    }
    int32_t status = 0;
    if (!script_visible_frame_current(h, &status)) return status ? status : ZARN_EIO;
    int rc = g_ops->movie_update(g_ops->context, g);
    if (rc) return rc;
    ScriptHandlerSet* set = script_handlers_of(&h->registry);
    if (set) {
      rc = script_handler_set_frame(set);
      if (rc) return rc;
    }
    active = h->active_slot.load();
    // With no presentation active there is neither skip input to read nor a HUD flag to maintain.
    if (active == (int32_t)SCRIPT_HOST_NO_SLOT) return 0;
    if (active < 0 || active > 1) return ZARN_ENOTSUP;
    ScriptHostSlot* s = &h->slots.slots[active];
    if (s->command_phase == PHASE_RUNNING) {
      ScriptCommand* c = head(s);
      // During an exclusive pause the skip input is not read, as the follow-up is still loading.
      if (c && (c->flags & SCRIPT_COMMAND_SKIPPABLE) && !s->waiting_pause) {
        RaceSession* session = h->frame->session;
        if (!session || session->human_count > 2) return ZARN_ERANGE;
        for (int32_t i = 0; i < session->human_count; ++i) {
          int32_t down = 0;
          rc = g_ops->skip_down(g_ops->context, session, (uint32_t)i, &down);
          if (rc) return rc;
          // A nonzero hold blocks skipping. The first player pressing is enough, and the break
          // keeps a second one from skipping again in the same frame.
          if (down && h->hold.load() == 0) {
            rc = script_host_player_skip(h, (uint32_t)active);
            if (rc) return rc;
            break;
          }
        }
      }
    } else {
      // The active slot is no longer running, so its sound is given back. A busy release is taken
      // up by the branch above on the next update.
      int rc2 = script_host_sound_release_try(h);
      if (rc2) return rc2;
    }
  }
  // The HUD's flag bit 1 while the active presentation waits in a pause.
  if (!g->ui_manager) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = g_ops->hud_present(g_ops->context, g, &present);
  if (rc) return rc;
  if (!present) return 0;
  if (!g->hud_flags) return ZARN_ENODATA;
  const ScriptHostSlot* s = active >= 0 && active < 2 ? &h->slots.slots[active] : nullptr;
  if (s && s->command_phase == PHASE_RUNNING && s->waiting_pause) {
    g->hud_flags->flags = (uint8_t)(g->hud_flags->flags | 2u);
  } else {
    // Only bit 1 is cleared, so flags of 3 become 1 and word is kept; flags of 2 become 0 and word
    // is cleared with them.
    g->hud_flags->flags = (uint8_t)(g->hud_flags->flags & ~2u);
    if (g->hud_flags->flags == 0) g->hud_flags->word = 0;
  }
  return 0;
}

int script_presentation_sound_quiesce(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  AudioServices* sound = sound_of(h);
  if (!sound) return ZARN_ENODATA;
  return g_ops->sound_quiesce(g_ops->context, sound);
}

int script_presentation_state_off(ScriptHost* h) {
  if (!h || !h->gameplay) return ZARN_ENODATA;
  return g_ops->active_set(g_ops->context, h->gameplay, 0);
}
