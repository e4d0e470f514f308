// Front-end audio over the sound system, its music player and the front end's sequencer.
// Every machine here keeps its step in the block and answers "not done" until it finishes,
// so the screens poll it once a frame.
#include "audio/game/ui_audio.h"

#include <stdio.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Indexed by event number. Events 5 and 6 hold -1, which ui_sound_play answers as a success with
// no sound. Several events share an instrument: 0 and 9 both give 3.
const int8_t kEventInstrument[UI_SOUND_EVENTS] = {3, 4, 2, 1, 13, -1, -1, 16, 17, 3, 4, 2, 1, 13, 18, 7};

// Stores the code and returns 0, the failure value of the functions here that answer 1 or 0, so
// one return statement does both.
int fail(int32_t* error, int rc) {
  if (error) *error = rc;
  return 0;
}

// These two codes mean the same call should be made again. The step machines below hand them back
// without latching them, so a later poll can still succeed.
int busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

// The first non-zero code wins: latching 5 and then 7 leaves 5. Steps can therefore call it on
// each poll without losing the original cause.
void latch(int32_t* to, int rc) {
  if (rc != 0 && *to == 0) *to = rc;
}

bool on_owner(const UiSoundEvents* u) { return u->system && sound_services_on_owner(u->system->services); }

// Null when the system or its services are absent. The steps that use the sequencer then skip
// their work instead of failing.
SoundSequencer* sequencer_of(const UiSoundEvents* u) {
  return u->system && u->system->services ? static_cast<SoundSequencer*>(u->system->services->frontend.sequencer)
                                          : nullptr;
}

MusicPlayer* player_of(const UiSoundEvents* u) { return u->music ? u->music->player : nullptr; }

// The music enabled byte and the current cue word are the sound system's music words, the
// ones gameplay music plays by: the stop clears the byte for both, and whichever start
// brings a player up next (the front end's or a music request) sets it again.
uint8_t& music_enabled(UiSoundEvents* u) { return game_music_state(u->system)->music_plays; }
// Returned by reference, so an assignment through it writes the sound system's own word and
// gameplay music sees the new cue.
int32_t& current_cue(UiSoundEvents* u) { return game_music_state(u->system)->music_last_cue; }

// True from the moment a suspend or release is claimed until it reports done. Theme changes, cues
// and new transitions answer busy meanwhile.
bool held_elsewhere(const UiSoundEvents* u) { return u->suspend_requester || u->release_requester || u->stopping; }

bool request_blocks(const UiSoundEvents* u) { return u->system->current_request_active && !u->request_calling; }

// Lives on post_play's stack and is read back as soon as the run-on-owner call returns, so the
// callback must have finished with it by then.
struct OwnerPlay {
  UiSoundEvents* ui;
  uint32_t instrument;
  int rc;
};

void owner_play(void* data) {
  OwnerPlay* p = static_cast<OwnerPlay*>(data);
  p->rc = ui_sound_play_owner(p->ui, p->instrument);
}

// Takes a play request to the thread that owns the draw context, waits for its answer and turns
// the status into the 1 or 0 convention.
int post_play(UiSoundEvents* u, uint32_t instrument, int32_t* error) {
  if (!u->system || !u->renderer || !u->system->services) return fail(error, ZARN_EINVAL);
  // The result starts as ZARN_EIO, so a callback that did not write it reads as a failure and not
  // as a played sound.
  OwnerPlay p{u, instrument, ZARN_EIO};
  const SoundNeighbourOps* n = sound_neighbours_host();
  int32_t err = 0;
  if (!n->draw_context_run_on_owner(n->context, u->system->services->draw, owner_play, &p, &err))
    return fail(error, err ? err : ZARN_EIO);
  if (p.rc != 0) return fail(error, p.rc);
  return 1;
}

// The music allowed checks up to the game module; *module the current one.
int allowed_base(UiSoundEvents* u, GameModule** module) {
  SoundSystem* s = u->system;
  // The block must be bound to its own system's music. Otherwise the library checked here and the
  // player cued later could belong to different systems.
  if (!s || u->music != &s->music) return ZARN_EINVAL;
  const MusicLibrary* lib = &s->music.library;
  // Song masks are 64 bits wide with one bit per song, so 64 is the limit. Each song must also be
  // covered by the detail count.
  if (lib->song_count > 64 || lib->song_count > lib->detail_count) return ZARN_EINVAL;
  if (held_elsewhere(u) || !sound_system_usable(s) || !on_owner(u)) return ZARN_EBUSY;
  *module = game_module_current_get();
  if (!*module) return ZARN_ENODEV;
  return 0;
}

// Shared by the cue entry points. A return of 1 with *started at 0 means the player has not
// started the cue yet, and the caller sends the same cue again on its next poll.
int send_cue(UiSoundEvents* u, int32_t cue, int32_t* started, int32_t* error) {
  int32_t e = 0;
  if (!ui_music_allowed(u, &e)) return fail(error, e);
  MusicPlayer* p = player_of(u);
  // With music off or no player there is nothing to wait for. Reporting the cue as started lets a
  // polling screen move on, and the current cue word is left alone.
  if (!music_enabled(u) || !p) {
    *started = 1;
    return 1;
  }
  int32_t value = 0;
  if (!music_player_cue(p, cue, 0, &value, started, &e)) return fail(error, e);
  // Written once the player reports a start, so the word does not name a cue that is still
  // waiting.
  if (*started) current_cue(u) = cue;
  return 1;
}

// Mode 0 counts the configured songs, modes 1 and 3 count the radio mask. Mode 2 leaves the
// previous counts in place.
void recount(SoundSystem* s, uint32_t mode, UiSoundEvents* u) {
  if (mode == 0)
    ui_song_stats_update(s, s->config.enabled_songs);
  else if (mode == 1 || mode == 3)
    ui_song_stats_update(s, u->radio_mask);
}

}  // namespace

// Has to run before the other calls, since they refuse a block without a system. A missing
// renderer is accepted here, but sound requests then fail with ZARN_EINVAL.
void ui_audio_init(UiSoundEvents* u, SoundSystem* s) {
  if (!u || !s) return;
  u->music = &s->music;
  u->system = s;
  u->renderer = s->services ? s->services->renderer : nullptr;
  // Handles are tested with >= 0, so a zeroed field would look like a reserved handle and keep
  // transitions from starting.
  u->reserved_handle = -1;
  game_music_words_init(s);  // the current cue word starts at none
  u->frontend_cue.instance = -1;
  u->frontend_cue.held_handle = -1;
}

void ui_sound_error_clear(UiSoundEvents* u) {
  if (u) u->ui_sound_error = 0;
}

int32_t ui_sound_instrument(uint32_t event) { return event < UI_SOUND_EVENTS ? kEventInstrument[event] : -1; }

// Plays one instrument from the UI bank on the owner thread. It returns a status, 0 for success,
// unlike the 1 or 0 functions around it. Refusals before the parameter push are not latched, so
// they can be retried; a failure after it is.
int ui_sound_play_owner(UiSoundEvents* u, uint32_t instrument) {
  if (!u) return ZARN_EINVAL;
  SoundSystem* s = u->system;
  if (!s || !sound_system_usable(s) || !on_owner(u)) return ZARN_EBUSY;
  // After a latched failure each further play answers the same code until ui_sound_error_clear is
  // called.
  if (u->ui_sound_error) return u->ui_sound_error;
  if (!s->host.banks.slots || !s->host.slots || s->host.banks.count <= UI_SOUND_BANK_SLOT) return ZARN_EINVAL;
  SoundEngine* e = s->host_owner.engine;
  int rc = e ? sound_engine_lock(e) : 0;
  if (rc != 0) return rc;
  SoundParams* p = &s->host.params;
  int first = sound_params_push(p);
  if (first == 0) {
    const int32_t d = p->depth;
    SoundPlayParams* f = &p->frames[d];
    // Read before the bus gain is applied below. This unscaled volume is what sound_slot_acquire
    // receives.
    const int32_t before = p->volume[d];
    float* gain = &s->mix.bus[UI_SOUND_GAIN_BUS].final_gain;
    // The frame keeps a pointer to the bus gain, not a copy of its value, so the mix has to
    // outlive the frame.
    p->volume_scale[d] = gain;
    first = sound_params_scale_volume(p, *gain);
    if (first == 0) {
      const BankSlot* b = &s->host.banks.slots[UI_SOUND_BANK_SLOT];
      // A bank slot in any state but 1 is passed on as bank -1, and the play call's own answer
      // decides what happens.
      const int32_t bank = b->state == 1 ? b->blob_index : -1;
      SoundResult r{};
      sound_instrument_play_detached(&r, s->host.blobs, s->host.banks.instances, s->host.listeners, s->host.random,
                                     bank, instrument, f);
      // A negative code without an error still counts as a failure and becomes ZARN_EIO. Otherwise
      // it would go on to the slot call as if it were a valid result.
      if (r.error != 0 || r.code < 0) {
        first = r.error != 0 ? r.error : ZARN_EIO;
        fprintf(stderr, "native UI audio event stopped: bank=%d instrument=%u error=%d game_result=%d partial=%u\n",
                bank, instrument, first, r.code, (unsigned)r.changed);
      } else {
        SoundSlot* taken = nullptr;
        first = sound_slot_acquire(&s->host, r.code, bank, (int32_t)instrument, before, &taken);
        if (first == 0 && taken) taken->bank = bank;
      }
    }
    // Popped even when scaling or playing failed, to keep the parameter stack balanced. A pop
    // error is reported only if nothing failed earlier.
    int popped = sound_params_pop(p);
    if (first == 0) first = popped;
  }
  // Nothing returns between the lock and this point, so each successful lock is matched by an
  // unlock.
  if (e) {
    int u2 = sound_engine_unlock(e);
    if (first == 0) first = u2;
  }
  // From here the error answers later plays too. The transition relies on this to tell a retryable
  // busy code from one that would repeat.
  latch(&u->ui_sound_error, first);
  return first;
}

int ui_sound_play(UiSoundEvents* u, uint32_t event, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u) return fail(error, ZARN_EINVAL);
  const int32_t instrument = ui_sound_instrument(event);
  // Events without an instrument, and numbers past the end of the table, succeed silently. Callers
  // need not know which events have a sound.
  if (instrument < 0) return 1;
  return post_play(u, (uint32_t)instrument, error);
}

int ui_sound_play_default(UiSoundEvents* u, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u) return fail(error, ZARN_EINVAL);
  // Instrument 0 does not appear in the event table, so this is the way to play it by default.
  return post_play(u, 0, error);
}

// Theme 0 depends on what is playing: with current cue 4 it gives 9, with current cue 0 it gives
// 0. Theme 9 maps to 2, other themes below UI_MUSIC_THEMES map to themselves, and the rest give
// -1.
int32_t ui_music_theme_cue(uint32_t theme, int32_t current) {
  if (theme == 0) return current > 0 ? 9 : 0;
  if (theme == 9) return 2;
  return theme < UI_MUSIC_THEMES ? (int32_t)theme : -1;
}

// Called repeatedly with the same theme until the change goes through. A return of 1 can also mean
// the player has not started it yet; theme_pending then stays set and the next call sends the cue
// again.
int ui_music_play_theme(UiSoundEvents* u, int32_t theme, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u || !u->system || !u->music) return fail(error, ZARN_EINVAL);
  if (held_elsewhere(u) || u->system->current_request_active) return fail(error, ZARN_EBUSY);
  if (u->theme_pending) {
    // Another theme waits for this change; the same one hears its latched error.
    if (theme != u->requested_theme) return fail(error, ZARN_EBUSY);
    if (u->theme_error) return fail(error, u->theme_error);
  } else {
    if (theme == u->requested_theme) return 1;
    // Remembered before the range check, so an out-of-range theme such as -1 plays nothing but
    // still replaces the last request. Asking for the earlier theme afterwards counts as a new
    // change.
    u->requested_theme = theme;
    if (theme < 0 || theme > 9) return 1;
    // Worked out once, when the request is accepted. Theme 0 depends on the current cue, so
    // recomputing it on a later poll could switch the target halfway.
    u->theme_cue = ui_music_theme_cue((uint32_t)theme, current_cue(u));
    u->theme_pending = 1;
  }
  const int32_t cue = u->theme_cue;
  if (!music_enabled(u) || current_cue(u) == cue) {
    u->theme_pending = 0;
    return 1;
  }
  MusicPlayer* p = player_of(u);
  // Without a player the word is still updated, so the next request compares against the theme
  // that was asked for.
  if (!p) {
    current_cue(u) = cue;
    u->theme_pending = 0;
    return 1;
  }
  int32_t value = 0, started = 0, e = 0;
  int ok = music_player_cue(p, cue, 0, &value, &started, &e);
  if (!ok) {
    // The error stays with the pending theme: repeating the request returns it without cueing the
    // player again.
    u->theme_error = e ? e : ZARN_EIO;
    return fail(error, u->theme_error);
  }
  if (started) {
    current_cue(u) = cue;
    u->theme_pending = 0;
  }
  return 1;
}

int ui_music_allowed(UiSoundEvents* u, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u) return fail(error, ZARN_EINVAL);
  GameModule* m = nullptr;
  int rc = allowed_base(u, &m);
  if (rc) return fail(error, rc);
  // The gameplay context may be absent, as in the menus. ui_frontend_only is the stricter check
  // and refuses whenever one exists.
  GameplayContext* g = m->gameplay_context;
  // With gameplay, music follows its own sound system only.
  if (g && g->sound != u->system) return fail(error, ZARN_EBUSY);
  return 1;
}

int ui_frontend_only(UiSoundEvents* u, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u) return fail(error, ZARN_EINVAL);
  GameModule* m = nullptr;
  int rc = allowed_base(u, &m);
  if (rc) return fail(error, rc);
  // Answers ZARN_ENOTSUP and not a busy code, so pollers can tell a running game from a short
  // wait.
  if (m->gameplay_context) return fail(error, ZARN_ENOTSUP);
  return 1;
}

int ui_music_cue(UiSoundEvents* u, int32_t cue, int32_t* started, int32_t* error) {
  if (started) *started = 0;
  if (!error) return 0;
  *error = 0;
  if (!u || !started) return fail(error, ZARN_EINVAL);
  return send_cue(u, cue, started, error);
}

int ui_music_track_cue(UiSoundEvents* u, int32_t track, int32_t* started, int32_t* error) {
  if (started) *started = 0;
  if (!error) return 0;
  *error = 0;
  if (!u || !started || !u->music) return fail(error, ZARN_EINVAL);
  const MusicLibrary* lib = &u->music->library;
  // The sign is tested before the cast, since a negative track would turn into a huge unsigned
  // index. A song without a detail record is refused as well.
  if (track < 0 || (uint64_t)track >= lib->song_count || !lib->songs[track].detail) return fail(error, ZARN_EINVAL);
  // The catalogue's songs are cued by their index; a negative one plays nothing.
  const int32_t cue = track;
  if (cue < 0) {
    *started = 1;
    return 1;
  }
  return send_cue(u, cue, started, error);
}

int ui_transition_flag_clear(UiSoundEvents* u, int32_t* error) {
  if (!ui_frontend_only(u, error)) return 0;
  u->transition_held = 0;
  return 1;
}

int ui_transition_idle(UiSoundEvents* u, int32_t* error) {
  if (!ui_frontend_only(u, error)) return 0;
  // The screens are idle only when the transition hold is clear and no handle is reserved. Handle
  // 0 counts as reserved.
  if (u->transition_held || u->reserved_handle >= 0) return fail(error, ZARN_ENOTSUP);
  return 1;
}

// Rebuilds the playlist figures from nothing, so a repeated call does not add up. Mask bits beyond
// the library are dropped: mask binary 1011 with two songs gives song_mask 3 and a count of 2.
void ui_song_stats_update(SoundSystem* s, uint64_t mask) {
  if (!s) return;
  SoundConfig& c = s->config;
  c.song_mask = 0;
  c.playlist_song_count = 0;
  for (uint32_t& n : c.category_counts) n = 0;
  const MusicLibrary& lib = s->music.library;
  const uint64_t cap = MUSIC_SONGS_MAX;
  const uint64_t tracks = lib.song_count < cap ? lib.song_count : cap;
  for (uint64_t i = 0; i < tracks; ++i) {
    const uint64_t bit = 1ull << (i % 64);
    if (!(mask & bit)) continue;
    c.song_mask |= bit;
    ++c.playlist_song_count;
    // Bounded by all three category sizes, so neither the song's flags nor the count array is read
    // or written past its end.
    for (uint32_t k = 0; k < UI_SONG_CATEGORIES && k < SOUND_SONG_CATEGORIES && k < MUSIC_CATEGORIES; ++k)
      if (lib.songs[i].category[k]) ++c.category_counts[k];
  }
}

// Switches the sound mode, recounts the playlist and then sets the bus link. If the link step
// fails, mode_step stays set, and a repeat with the same arguments retries the link without
// recounting.
int ui_music_mode_set(UiSoundEvents* u, uint32_t mode, uint32_t link, int32_t* done, int32_t* error) {
  if (done) *done = 0;
  if (!error) return 0;
  *error = 0;
  if (!u || !done || mode > 3) return fail(error, ZARN_EINVAL);
  if (!ui_frontend_only(u, error)) return 0;
  SoundSystem* s = u->system;
  const uint8_t f = link ? 1 : 0;
  if (u->mode_step == 0) {
    if (mode == s->mix.game_sound_mode) {
      *done = 1;
      return 1;
    }
    // Written before the work is finished, so a retry finds the mode already equal. It is the
    // non-zero mode_step that keeps the retry from taking the early exit above.
    s->mix.game_sound_mode = mode;
    u->mode_value = mode;
    u->mode_link = f;
  } else if (mode != u->mode_value || f != u->mode_link) {
    // An unfinished change has to be completed with its own mode and link before another is
    // accepted.
    return fail(error, ZARN_EBUSY);
  }
  if (u->mode_step == 0) {
    recount(s, mode, u);
    u->mode_step = 1;
  }
  u->mode_step = 2;
  // Mode 2 passes 0 whatever link was asked for.
  int rc = sound_mix_link_bus2(&s->mix, mode == 2 ? 0u : f);
  if (rc != 0) return fail(error, rc);
  u->mode_step = 0;
  *done = 1;
  return 1;
}

int ui_radio_mask_set(UiSoundEvents* u, uint64_t mask, int32_t* error) {
  if (!ui_frontend_only(u, error)) return 0;
  // A mode change in progress may have counted songs from the old mask, so the mask is not
  // replaced until it ends.
  if (u->mode_step) return fail(error, ZARN_EBUSY);
  if (mask == u->radio_mask) return 1;
  u->radio_mask = mask;
  const uint32_t mode = u->system->mix.game_sound_mode;
  // Modes 0 and 2 only store the mask; a later switch to mode 1 or 3 counts from it.
  if (mode == 1 || mode == 3) ui_song_stats_update(u->system, mask);
  return 1;
}

// ---- the course transition ------------------------------------------------------------------

int ui_audio_transition_begin(UiSoundEvents* u, const void* requester, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!u || !requester || !u->system || !u->system->services) return fail(error, ZARN_EINVAL);
  if (held_elsewhere(u)) return fail(error, ZARN_EBUSY);
  if (!on_owner(u)) return fail(error, ZARN_EPERM);
  SoundSystem* s = u->system;
  // Refused while another requester holds the transition or its end has started, so begin and end
  // steps cannot interleave.
  if (!sound_system_usable(s) || s->services->tearing_down ||
      (u->transition_active && u->transition_requester != requester) || u->transition_end_step)
    return fail(error, ZARN_EBUSY);
  // A failed begin keeps answering its first error until the transition is ended, which clears it.
  if (u->transition_errors[0]) return fail(error, u->transition_errors[0]);
  if (!u->transition_active) {
    if (u->loading.busy || u->loading.loaded || u->reserved_handle >= 0) return fail(error, ZARN_EBUSY);
    u->transition_active = 1;
    u->transition_requester = requester;
    u->transition_held = 0;
    // An overlay pause skips straight to the finished step 7. An open speech window skips the
    // pause and starts at the sound, step 2. Otherwise the pause comes first.
    u->transition_begin_step = s->pause.overlay_paused ? 7u : s->event_end.speech_window ? 2u : 1u;
  }
  auto failed = [&](int rc) {
    latch(&u->transition_errors[0], rc ? rc : ZARN_EIO);
    return fail(error, u->transition_errors[0]);
  };
  // Runs as many steps as it can in one call. A step that must wait returns without advancing
  // transition_begin_step, so the next poll resumes there.
  for (;;) {
    switch (u->transition_begin_step) {
      case 1: {
        int32_t owned = 0;
        StepResult r{};
        int rc = sound_pause_set(s, u, 1, &owned, &r);
        // Marks a pause that was taken but is not finished. If the transition ends in this state,
        // the end releases the pause instead of resuming normally.
        if (owned) u->pause_owned = 1;
        if (!r.done) {
          if (rc != 0 && !busy_code(rc)) return failed(rc);
          return fail(error, rc ? rc : ZARN_EBUSY);
        }
        u->transition_held = 1;
        u->pause_owned = 0;
        u->transition_begin_step = 2;
        break;
      }
      case 2: {
        int32_t e = 0;
        if (!ui_sound_play(u, 9, &e)) {
          // A busy code is retried only if the play left no latched error. A latched one would
          // return the same code on each poll, and the transition would wait forever.
          if (!busy_code(e) || u->ui_sound_error) return failed(e);
          return fail(error, e);
        }
        u->music_kept = s->mix.game_sound_mode != 2;
        // Mode 2 jumps to step 7, leaving out the fade, the loading sound and the cue change.
        u->transition_begin_step = s->mix.game_sound_mode == 2 ? 7u : 3u;
        break;
      }
      case 3:
        if (music_enabled(u) && player_of(u)) {
          int32_t e = 0;
          if (!music_player_fade_out(player_of(u), 1000, &e)) {
            if (busy_code(e)) return fail(error, e);
            return failed(e);
          }
        }
        u->transition_begin_step = 4;
        break;
      case 4: {
        const AudioUiOps* ui = audio_ui_ops();
        int32_t handle = -1;
        int rc = ui->loading_sound_load(ui->context, u->loading.picture, &handle);
        if (rc != 0) {
          if (busy_code(rc) && !u->loading.busy) return fail(error, rc);
          return failed(rc);
        }
        u->loading.handle = handle;
        // Set only after a successful load. The end uses this flag to decide whether there is a
        // handle to unload.
        u->loading.loaded = 1;
        u->transition_begin_step = 5;
        break;
      }
      case 5:
        if (music_enabled(u) && current_cue(u) > 0) {
          MusicPlayer* p = player_of(u);
          if (p) {
            int32_t value = 0, started = 0, e = 0;
            if (!music_player_cue(p, 0, 0, &value, &started, &e)) return failed(e);
            // Stays on step 5, so the next poll sends cue 0 again. The cue word is cleared only
            // once the player has started it.
            if (!started) return fail(error, ZARN_EBUSY);
          }
          current_cue(u) = 0;
        }
        u->transition_begin_step = 6;
        break;
      case 6:
        if (music_enabled(u) && player_of(u) && sequencer_of(u)) {
          int32_t e = 0;
          if (!sound_sequencer_set_parameter(sequencer_of(u), UI_MUSIC_TARGET, 127, &e)) return failed(e);
        }
        u->transition_begin_step = 7;
        break;
      // The finished step is kept, so further calls by the same requester return 1 until the end
      // resets it.
      case 7: return 1;
      default: return failed(ZARN_EPROTO);
    }
  }
}

// Undoes the begin from whichever step it reached. The return value is the end's own error, while
// the begin's error is reported in out->error.
int ui_audio_transition_end(UiSoundEvents* u, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!u || !requester || !out || !u->system || !u->system->services) return ZARN_EINVAL;
  if (!on_owner(u)) return ZARN_EPERM;
  SoundSystem* s = u->system;
  if (!sound_system_usable(s) || s->services->tearing_down) return ZARN_EBUSY;
  if (!u->transition_active) {
    out->done = 1;
    return ZARN_OK;
  }
  if (u->transition_requester != requester) return ZARN_EBUSY;
  if (u->transition_end_step == 0) u->transition_end_step = 1;
  if (u->transition_end_step == 1) {
    // An unfinished or forced pause is released. A completed one is resumed through
    // sound_pause_set with 0.
    if (u->pause_owned || u->force_release) {
      StepResult r{};
      int rc = sound_pause_release(s, u, &r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      latch(&u->transition_errors[1], r.error);
      u->pause_owned = 0;
      u->force_release = 0;
    } else if (u->transition_held) {
      int32_t owned = 0;
      StepResult r{};
      int rc = sound_pause_set(s, u, 0, &owned, &r);
      if (owned) u->resume_owned = 1;
      if (!r.done) {
        // A resume that failed while this block holds the hook is forced back instead.
        if (owned && r.error) u->force_release = 1;
        return rc ? rc : ZARN_EBUSY;
      }
    }
    // Cleared before the unload, so a busy unload is retried without resuming the sound a second
    // time.
    u->transition_held = 0;
    u->resume_owned = 0;
    u->transition_end_step = 2;
  }
  if (u->loading.loaded) {
    const AudioUiOps* ui = audio_ui_ops();
    int rc = ui->loading_sound_unload(ui->context, u->loading.handle);
    // Busy keeps the handle for the next poll. Any other error is latched and the handle given up,
    // so the transition can still end.
    if (rc != 0 && busy_code(rc)) return rc;
    latch(&u->transition_errors[1], rc);
    u->loading.loaded = 0;
    u->loading.handle = -1;
  }
  *out = StepResult{1, u->transition_errors[0], u->transition_errors[1], 0};
  // Saved because the error fields are reset below, before the return.
  const int32_t second = u->transition_errors[1];
  u->transition_active = 0;
  u->transition_requester = nullptr;
  u->transition_begin_step = u->transition_end_step = 0;
  u->transition_errors[0] = u->transition_errors[1] = 0;
  u->music_kept = 0;
  return second;
}

// ---- suspend, release and stop --------------------------------------------------------------

int ui_audio_check(UiSoundEvents* u) {
  if (!u || !u->system) return ZARN_EINVAL;
  if (!sound_system_usable(u->system) || u->pending_links[0] || u->pending_links[1]) return ZARN_EBUSY;
  return 0;
}

int ui_audio_cue_stop(UiSoundEvents* u, int32_t* done) {
  if (done) *done = 0;
  if (!u || !done || !u->system) return ZARN_EINVAL;
  // Drops a cue still queued in the player, so it cannot start after the stop.
  if (MusicPlayer* p = player_of(u)) p->pending_cue = -1;
  CueSlot* c = &u->frontend_cue;
  // cue_finish_pending keeps the finish going across polls, even if the slot has already cleared
  // its own flags.
  if (c->active || c->finishing || u->cue_finish_pending) {
    u->cue_finish_pending = 1;
    StepResult r{};
    int rc = game_cue_slot_finish(u->system, c, &r);
    latch(&u->release_first_error, r.error);
    latch(&u->release_second_error, r.error2);
    if (!r.done) return rc ? rc : ZARN_EBUSY;
    u->cue_finish_pending = 0;
  }
  u->cue_stop_step = 0;
  *done = 1;
  return ZARN_OK;
}

// Takes the music down in steps kept in stop_step, in the order 0, 6, 1, 2, 3, 4, 5. Check *done
// before the return value: a finished stop with a kept error sets *done to 1 and returns 0.
int ui_audio_stop_step(UiSoundEvents* u, int32_t* error, int32_t* done) {
  if (done) *done = 0;
  if (!error) return 0;
  *error = 0;
  if (!u || !u->system || !u->music || !done) return fail(error, ZARN_EINVAL);
  SoundSystem* s = u->system;
  if (request_blocks(u)) return fail(error, ZARN_EBUSY);
  if (!on_owner(u)) return fail(error, ZARN_EPERM);
  if (u->pending_links[0] || u->pending_links[1]) return fail(error, ZARN_EBUSY);
  // A cue stop left unfinished is completed first. Its errors move to the suspend fields and the
  // release fields are cleared, so they are reported once.
  if (u->cue_stop_step || u->cue_finish_pending) {
    int32_t d = 0;
    int rc = ui_audio_cue_stop(u, &d);
    latch(&u->suspend_first_error, u->release_first_error);
    latch(&u->suspend_second_error, u->release_second_error);
    u->release_first_error = u->release_second_error = 0;
    if (!d) return fail(error, rc ? rc : ZARN_EBUSY);
    u->release_requester = nullptr;
  }
  // A step that has not finished keeps its place: its error latched, else 16.
  auto wait = [&](int rc, uint32_t flag) {
    // Busy codes are not latched; keeping one would make a simple wait look like the cause of a
    // failure.
    if (rc != 0 && !busy_code(rc)) latch(&u->suspend_first_error, rc);
    u->suspend_flag = flag;
    return fail(error, rc ? rc : ZARN_EBUSY);
  };
  for (;;) {
    switch (u->stop_step) {
      case 0:
        u->callback_cursor = 0;
        u->stop_step = 6;
        break;
      case 6:
        // The cursor lives in the block, so a cancel that has to wait resumes at the same timer
        // slot and not from the first.
        for (; u->callback_cursor < UI_TIMER_SLOTS; ++u->callback_cursor) {
          SoundTimerFn fn = u->timer_callbacks[u->callback_cursor];
          if (!fn) continue;
          int32_t d = 0;
          int rc = sound_timer_cancel(&s->host.timers, fn, u, &d);
          if (rc != 0 || !d) return wait(rc, 1);
        }
        u->stop_step = 1;
        break;
      case 1: {
        // Guards the main player's retirement, so a wait on the front-end player or the cue below
        // does not repeat it.
        if (!u->music_stopped) {
          // The bank slot outlives the player's retirement; the unload below needs it.
          if (MusicPlayer* p = player_of(u)) u->bank_unload_pending = (uint32_t)p->bank_slot + 1u;
          MusicRetireResult r{};
          int rc = music_player_retire(&u->music->player, &r);
          latch(&u->suspend_second_error, r.first_error);
          if (rc != 0 || !r.done) return wait(rc, 1);
          u->music_stopped = 1;
        }
        if (u->frontend_player) {
          MusicRetireResult r{};
          int rc = music_player_retire(&u->frontend_player, &r);
          latch(&u->suspend_second_error, r.first_error);
          if (rc != 0 || !r.done) return wait(rc, 1);
        }
        u->frontend_player_pending = 0;
        CueSlot* c = &u->frontend_cue;
        if (c->active || c->finishing) {
          StepResult r{};
          int rc = game_cue_slot_finish(s, c, &r);
          latch(&u->suspend_second_error, r.error);
          if (!r.done) return wait(rc, 1);
        }
        u->stop_step = 2;
        break;
      }
      case 2: {
        if (u->bank_unload_pending) {
          const uint32_t index = u->bank_unload_pending - 1u;
          // The pending value is cleared before the error returns, so the next poll moves past a
          // bad index instead of failing on it again. The slot is stored plus one, with 0 for
          // none: slot 3 is held as 4.
          if (index >= s->host.banks.count || !s->host.banks.slots) {
            u->bank_unload_pending = 0;
            return wait(ZARN_EINVAL, 0);
          }
          if (s->host.banks.slots[index].state == 1) {
            int32_t d = 0;
            int rc = sound_bank_slot_unload(&s->host.banks, index, &d);
            if (rc != 0 || !d) return wait(rc, 1);
          }
          u->bank_unload_pending = 0;
        }
        u->stop_step = 3;
        break;
      }
      case 3: {
        // A sequencer failure holds the machine here, answering the same code, until ui_audio_stop
        // clears it.
        if (u->stop_latched_error) return fail(error, u->stop_latched_error);
        SoundSequencer* q = sequencer_of(u);
        if (q && u->music_stopped) {
          if (u->sequencer_sub_step == 0) {
            int32_t d = 0, e = 0;
            if (!sound_sequencer_pause_music(q, 0, &d, &e)) {
              if (e == 0) e = ZARN_EIO;
              if (busy_code(e)) return wait(e, 1);
              u->stop_latched_error = e;
              return fail(error, e);
            }
            // Sub-step 1 still has targets to pause, sub-step 2 has none left. Storing it keeps a
            // wait on the targets from pausing the music again.
            u->sequencer_sub_step = d ? 1u : 2u;
          }
          if (u->sequencer_sub_step == 1) {
            SequenceResult r{};
            int rc = sound_sequencer_pause_targets(q, u, UI_SEQUENCE_TARGET, 0, &r);
            if (!r.done) {
              if (r.error) {
                u->stop_latched_error = r.error;
                return fail(error, r.error);
              }
              return wait(rc, 1);
            }
            u->sequencer_sub_step = 2;
          }
        }
        u->sequencer_sub_step = 0;
        u->stop_step = 4;
        break;
      }
      case 4:
        // Turned off after the player, its bank and the sequencer are dealt with, so the steps
        // before this one still see the old value.
        music_enabled(u) = 0;
        u->stop_step = 5;
        break;
      case 5: {
        // The player is retired once more with the enabled byte off, before the stop counts as
        // done.
        MusicRetireResult r{};
        int rc = music_player_retire(&u->music->player, &r);
        if (rc != 0 || !r.done) return wait(rc, 1);
        u->stop_step = 0;
        u->music_stopped = 0;
        *done = 1;
        if (u->suspend_second_error) return fail(error, u->suspend_second_error);
        return 1;
      }
      default: return fail(error, ZARN_EPROTO);
    }
  }
}

// Polled by one requester until out->done is set. The first successful check claims the block, and
// other requesters get busy until the claim ends.
int ui_audio_suspend(UiSoundEvents* u, const void* requester, int32_t* flag, StepResult* out) {
  if (!flag || !out) return ZARN_EINVAL;
  *flag = 0;
  *out = StepResult{};
  if (!u || !requester || !u->system) return ZARN_EINVAL;
  if (!on_owner(u)) return ZARN_EPERM;
  if (u->stopping || (u->suspend_requester && u->suspend_requester != requester) || u->release_requester)
    return ZARN_EBUSY;
  if (u->suspend_requester != requester) {
    int rc = ui_audio_check(u);
    if (rc) return rc;
    if (request_blocks(u)) return ZARN_EBUSY;
    u->suspend_requester = requester;
    u->suspend_flag = 0;
  }
  *flag = 1;
  int32_t error = 0, done = 0;
  int ok = ui_audio_stop_step(u, &error, &done);
  // An error latched by the sequencer step is shown here too, unless a retirement error came
  // before it.
  const int32_t second = u->suspend_second_error ? u->suspend_second_error : u->stop_latched_error;
  out->done = (uint32_t)done;
  out->error = u->suspend_first_error;
  out->error2 = second;
  // Filled only when no error is held. ZARN_EAGAIN reports 1; otherwise it is the flag left by the
  // last waiting step.
  if (!out->error && !out->error2) out->clean = busy_code(error) && error == ZARN_EAGAIN ? 1u : u->suspend_flag;
  if (done) {
    u->suspend_requester = nullptr;
    u->suspend_first_error = u->suspend_second_error = 0;
    u->suspend_flag = 0;
    return ok ? 0 : error;
  }
  return error ? error : ZARN_EBUSY;
}

// Finishes the front-end cue and leaves the players alone. It is refused while a suspend, a stop
// or a front-end player is still in progress.
int ui_audio_release(UiSoundEvents* u, const void* requester, int32_t* flag, StepResult* out) {
  if (!flag || !out) return ZARN_EINVAL;
  *flag = 0;
  *out = StepResult{};
  if (!u || !requester || !u->system) return ZARN_EINVAL;
  if (!on_owner(u)) return ZARN_EPERM;
  if (u->suspend_requester || u->stopping || u->stop_step || u->frontend_player || u->frontend_player_pending ||
      (u->release_requester && u->release_requester != requester))
    return ZARN_EBUSY;
  if (u->release_requester != requester) {
    int rc = ui_audio_check(u);
    if (rc) return rc;
    u->release_requester = requester;
    u->release_flag = 0;
    // Marks the cue stop as started, so ui_audio_stop_step can pick it up if it runs before the
    // stop is over.
    u->cue_stop_step = 1;
  }
  *flag = 1;
  int32_t done = 0;
  int rc = ui_audio_cue_stop(u, &done);
  out->done = (uint32_t)done;
  out->error = u->release_first_error;
  out->error2 = u->release_second_error;
  if (!out->error && !out->error2 && !done) out->clean = 1;
  if (done) {
    u->release_requester = nullptr;
    u->release_first_error = u->release_second_error = 0;
    u->release_flag = 0;
    return 0;
  }
  return rc ? rc : ZARN_EBUSY;
}

// Drives an unfinished suspend to its end for the same requester. With no suspend outstanding it
// reports done at once.
int ui_audio_stop(UiSoundEvents* u, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!u || !requester || !out || !u->system) return ZARN_EINVAL;
  if (!u->suspend_requester) {
    out->done = 1;
    return ZARN_OK;
  }
  if (u->suspend_requester != requester) return ZARN_EBUSY;
  // The suspend's errors are copied on the first call only, so later polls do not overwrite what
  // the stop itself has latched.
  if (!u->stopping) {
    u->stopping = 1;
    u->stop_first_error = u->suspend_first_error;
    u->stop_second_error = u->suspend_second_error ? u->suspend_second_error : u->stop_latched_error;
  }
  // Without this, step 3 would return the old sequencer error on each poll and the stop could not
  // finish.
  u->stop_latched_error = 0;
  if (u->stop_step == 3) {
    SoundSequencer* q = sequencer_of(u);
    if (u->sequencer_sub_step == 1 && q) {
      // The claim already sent is taken back, so no sequencer call is left for this block.
      SequenceResult r{};
      int rc = sound_sequencer_pause_targets_undo(q, u, &r);
      // An undo the sequencer is still dispatching is asked again; a failed one is latched.
      if (!r.done && busy_code(rc)) return rc;
      latch(&u->stop_first_error, r.error ? r.error : rc);
      latch(&u->stop_second_error, r.second_error);
    }
    // Sub-step 2 makes step 3 skip both sequencer calls and go on to switching the music off.
    u->sequencer_sub_step = 2;
  }
  int32_t error = 0, done = 0;
  int ok = ui_audio_stop_step(u, &error, &done);
  if (!done) return error ? error : ZARN_EBUSY;
  const int32_t status = ok ? 0 : error;
  *out = StepResult{1, u->stop_first_error, u->stop_second_error ? u->stop_second_error : status, 0};
  // Taken from the filled result, since the stored errors are cleared next. The suspend's first
  // error is reported only through out->error.
  const int32_t second = out->error2;
  u->suspend_requester = nullptr;
  u->stopping = 0;
  u->stop_first_error = u->stop_second_error = u->stop_latched_error = 0;
  u->suspend_first_error = u->suspend_second_error = 0;
  u->suspend_flag = 0;
  return second;
}
