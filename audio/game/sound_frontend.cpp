// The front-end sound start and stop, the sequencer record and the owner-thread call.
#include "audio/game/sound_frontend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/step_fold.h"
#include "audio/game/ui_audio.h"
#include "game/loop/game_module.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/tick_thread.h"

// Phase 0 of the start copies all twenty floats over the mix levels in one go, so the array behind
// mix.levels must hold at least twenty. The third one sits at 0.6 and the rest at full level.
const float kSoundFrontendLevels[20] = {1.0f, 1.0f, 0.6f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

namespace {

constexpr int32_t kFadeOutMs = 1000;

// The null tests come first because the live-system lookup reads through s->services. A system
// that is not the registered live one gets ZARN_EINVAL, and a call from another thread gets
// ZARN_EPERM before any state is touched.
int entry_check(const SoundSystem* s) {
  if (!s || !s->services || sound_system_live(s->services) != s || !s->services->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// The first error wins: latching 5 and then 7 answers 5 both times. A zero code is turned into
// ZARN_EIO so that a failure cannot be stored as success.
int latch(SoundFrontendBlock* b, int rc) {
  if (rc == 0) rc = ZARN_EIO;
  if (b->error == 0) b->error = rc;
  return b->error;
}

// The owner context when one is set, else the plain services context. start_music compares the
// tick thread's context with this and hands the same one to the music player.
HostContext* owner_of(const SoundSystem* s) {
  return s->services->owner_context ? s->services->owner_context : s->services->context;
}

// Unlocks whatever rc says, so no path through here leaves the engine locked. The caller's own
// error comes before an unlock error.
int unlock_with(SoundEngine* e, int rc) {
  int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// A resumable end: 0 when done (its first error in *error), else the code or 16.
int until_done(int rc, const StepResult& r, int32_t* error) {
  // The done word decides, not the code. A step that answers 0 without being done becomes
  // ZARN_EBUSY, so a caller cannot move past it. Once done, with error 0 and error2 5, the call
  // answers ZARN_OK and puts 5 in *error.
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  *error = r.error != 0 ? r.error : r.error2;
  return ZARN_OK;
}

// A front-end bank file (or the bank list) that cannot be loaded: its one line, once the
// start fails on it (the start latches that error, so a system prints it once).
int bank_failure(const char* path, int rc) {
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SOUND_FRONTEND_BANK_FAILURE error=%d path=%s", rc, path);
  return rc;
}

// Keeps the first two failures of a stop and drops later ones: 5, 0, 7, 9 leaves 5 and 7. The stop
// can thus carry on past a failed step and still report it at the end.
void add_stop_error(SoundFrontendBlock* b, int32_t e) {
  if (e == 0) return;
  if (b->stop_error == 0) b->stop_error = e;
  else if (b->stop_second_error == 0) b->stop_second_error = e;
}

// Phase 3: every front-end bank into slot 0 under the list's base directory.
int load_banks(SoundSystem* s, SoundFrontendBlock* b) {
  BankList* list = &b->bank_list;
  // The base directory is copied into the block once per start; phase 0 clears the flag. Later
  // calls then build their paths from the copy.
  if (!b->base_path_set && list->global_base_path) {
    const size_t n = strlen(list->global_base_path);
    // A length equal to the buffer size is refused too, as the terminator needs the last byte.
    if (n >= sizeof b->base_path) return ZARN_EOVERFLOW;
    memcpy(b->base_path, list->global_base_path, n + 1);
    b->base_path_set = 1;
  }
  // An empty list needs no base directory and passes; a list with entries but no base cannot be
  // turned into paths.
  if (list->frontend_count > 0 && !b->base_path_set) return ZARN_ENODATA;
  const SoundFrameOps* ops = sound_frame_ops();
  const int32_t priority = s->music.library.file_priority ? *s->music.library.file_priority : 0;
  // The cursor lives in the block, so a call that ended busy goes on with the file it stopped at
  // and does not queue the earlier ones again.
  while (b->bank_cursor < list->frontend_count) {
    char path[SOUND_FRONTEND_PATH_BYTES];
    // No separator is put between the parts, so the base must end in its own slash: base "snd/"
    // and entry "a.bnk" give "data/snd/a.bnk".
    const int n = snprintf(path, sizeof path, "data/%s%s", b->base_path, list->frontend_entries[b->bank_cursor]);
    // snprintf answers the full length it wanted, so a result of the buffer size or more means the
    // path was cut, and a cut path must not be loaded.
    if (n < 0 || (size_t)n >= sizeof path) return ZARN_EOVERFLOW;
    int32_t taken = 0;
    int rc = ops->bank_load(ops->context, s->host.loader, &s->host.banks, s->config.file_service,
                            SOUND_FRONTEND_BANK_SLOT, path, priority, &taken);
    if (rc != 0) return step_busy(rc) ? rc : bank_failure(path, rc);
    // Code 0 with taken 0 means the loader is full for now. The cursor stays put and the same file
    // is offered on the next call.
    if (!taken) return ZARN_EBUSY;
    ++b->bank_cursor;
  }
  return ZARN_OK;
}

// Phase 8: the stream set and the sequencer once, then the "charsel" player made current.
int start_music(SoundSystem* s, SoundFrontendBlock* b) {
  // Everything made here is guarded by its own flag or slot, because phase 8 can answer busy and
  // be entered again from the top.
  AudioServices* audio = s->services;
  TickThread* tick = static_cast<TickThread*>(audio->frontend.tick_thread);
  // The tick thread must belong to the owner context and have a rate above zero, since that rate
  // is passed to sound_sequencer_record_create, which refuses zero.
  if (!tick || tick->context != owner_of(s) || !audio->device.group || tick_thread_rate(tick) == 0)
    return ZARN_EINVAL;
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  // Runs once for the block. The sequencer is bound to the addresses of this stream set and
  // instrument map, so resetting them on a later start would pull the contents from under it.
  if (!b->streams_made) {
    b->streams = SoundStreamSetHolder{};
    b->stream_enable = 1;
    b->streams.set.music_enable = &b->stream_enable;
    sound_stream_registry_init(&b->instrument_map);
    audio->frontend.streams = &b->streams;
    audio->frontend.streams_ready = 1;
    b->streams_made = 1;
  }
  if (!audio->frontend.sequencer) {
    SoundSequencer* seq = nullptr;
    int32_t e = 0;
    if (!sound_sequencer_record_create(&seq, tick, (int32_t)tick_thread_rate(tick), &e)) return e ? e : ZARN_EIO;
    audio->frontend.sequencer = seq;
    b->sequencer_made = 1;
  }
  // A sequencer put in place by its owner comes bound; the one made here is bound here.
  if (b->sequencer_made && !audio->frontend.sequencer_ready) {
    // Creating and binding are separate steps: when the bind answers busy, the sequencer stays in
    // its place and the next call retries the bind alone.
    SoundSequencer* seq = static_cast<SoundSequencer*>(audio->frontend.sequencer);
    int rc = sound_sequencer_bind(seq, engine, audio->device.group, &audio->device.control, &b->streams,
                                  &b->instrument_map);
    if (rc != 0) return rc;
    audio->frontend.sequencer_ready = 1;
  }
  // A player already in cue_slot was made by an earlier call that could not get the engine lock;
  // it is used as it is.
  if (!b->cue_slot) {
    if (s->music.player) return ZARN_EBUSY;  // another player must go first
    MusicLibrary* lib = &s->music.library;
    uint32_t index = 0;
    int rc = music_library_find_song(lib, SOUND_FRONTEND_MUSIC, &index);
    if (rc != 0) return rc;
    GameMusicState* m = &s->music_state;
    m->current_track = (int32_t)index;
    if (!lib->songs[index].detail) return ZARN_ENODATA;
    // The frame pushed in phase 5 is still on the stack here, since phase 10 pops it, so the
    // player is created with that frame's parameters.
    SoundParams* p = &s->host.params;
    int32_t e = 0;
    if (!music_player_create(&b->cue_slot, lib, lib->songs[index].detail, audio->frontend.sequencer, engine,
                             owner_of(s), s, &p->frames[b->params_depth], SOUND_FRONTEND_MUSIC_SLOT,
                             b->saved_value, MUSIC_FLAG_SYNCHRONOUS, &e))
      return e ? e : ZARN_EIO;
  }
  // The player moves from cue_slot to the music system under the engine lock. Until then cue_slot
  // owns it, and a stop that comes in between retires it from there.
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  s->music.player = b->cue_slot;
  b->cue_slot = nullptr;
  return unlock_with(engine, ZARN_OK);
}

// Phase 11: the HUD hears that the front-end music began.
int tell_hud(SoundSystem* s) {
  // With the music bus silent there is nothing to announce. The negated test also treats a NaN
  // gain as silent.
  if (!(s->mix.bus[SOUND_FRONTEND_MUSIC_BUS].final_gain > 0.0f)) return ZARN_OK;
  GameModule* module = game_module_current_get();
  if (!module || !module->gameplay_context) return ZARN_OK;
  const AudioUiOps* ui = audio_ui_ops();
  UiScreen* screen = nullptr;
  int32_t slot = -1;
  int rc = ui->ui_screen_find(ui->context, "hud", &screen, &slot);
  if (rc != 0) return rc;
  if (!screen) return ZARN_OK;
  // A missing HUD screen is no error, but a screen found without a valid slot is refused.
  if (slot < 0) return ZARN_ENOTSUP;
  return ui->ui_screen_command(ui->context, screen, SOUND_FRONTEND_HUD_EVENT, 0);
}

// Runs phases until one cannot finish. A return leaves b->phase alone, so the next call enters the
// same phase again; a break moves on to the next. Work inside a phase must therefore be repeatable
// or keep its place in a cursor or flag, as the bus and bank loops do.
int run_start(SoundSystem* s, SoundFrontendBlock* b) {
  for (;;) {
    int rc = 0;
    switch (b->phase) {
      case 0:
        if (!s->mix.levels) return ZARN_EINVAL;
        memcpy(s->mix.levels, kSoundFrontendLevels, sizeof kSoundFrontendLevels);
        b->base_path_set = 0;
        b->bus_cursor = 0;
        break;
      case 1:
        while (b->bus_cursor < MIX_BUSES) {
          // Sets every bus again to the gain it already asked for, now that phase 0 has replaced
          // the levels.
          rc = sound_mix_set_bus_gain(&s->mix, b->bus_cursor, s->mix.bus[b->bus_cursor].requested);
          if (rc != 0) return rc;
          ++b->bus_cursor;
        }
        // Marks the front end as active for the stop until phase 1 of the stop clears it.
        b->banks_pending = 1;
        break;
      case 2: {
        const int32_t priority = s->music.library.file_priority ? *s->music.library.file_priority : 0;
        if (!b->bank_list_loaded) {
          if (!bank_list_load_fe(&b->bank_list, s->config.file_service, priority)) {
            const int32_t e = bank_list_error(&b->bank_list);
            // Busy goes back without a log line, because the next call simply tries the list
            // again.
            return step_busy(e) ? e : bank_failure(BANK_LIST_PATH, e);
          }
          b->bank_list_loaded = 1;
        }
        b->bank_cursor = 0;
        break;
      }
      case 3:
        rc = load_banks(s, b);
        if (rc != 0) return rc;
        break;
      case 4:
        rc = sound_mix_duck(&s->mix, MIX_DUCK_NONE, 0.0f, 1.0f);
        if (rc != 0) return rc;
        break;
      case 5: {
        SoundParams* p = &s->host.params;
        if (!p->volume_scale) return ZARN_EINVAL;
        rc = sound_params_push(p);
        if (rc != 0) return rc;
        b->params_pushed = 1;
        // The depth is remembered because phases 7, 8 and 10, and the stop, must all work on this
        // same frame.
        b->params_depth = p->depth;
        // Stores the address of the music bus gain, not its value, so phase 7 reads the gain as it
        // is by then.
        p->volume_scale[p->depth] = &s->mix.bus[SOUND_FRONTEND_MUSIC_BUS].final_gain;
        break;
      }
      case 6: {
        int32_t started = 0;
        StepResult r = {};
        // The block's address serves as the requester's identity. stop_music compares it with
        // suspend_requester to see whether this suspend is still held.
        rc = ui_audio_suspend(&s->menu_music, b, &started, &r);
        if (started) b->suspend_started = 1;
        if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
        const int32_t e = r.error ? r.error : r.error2 ? r.error2 : rc;
        if (e != 0) return e;
        break;
      }
      case 7: {
        SoundParams* p = &s->host.params;
        // The volume is saved as a byte before the scaling that follows; start_music later passes
        // this unscaled value to the new player.
        b->saved_value = (uint8_t)p->frames[b->params_depth].volume;
        rc = sound_params_scale_volume(p, *p->volume_scale[b->params_depth]);
        if (rc != 0) return rc;
        break;
      }
      case 8:
        rc = start_music(s, b);
        if (rc != 0) return rc;
        break;
      case 9: {
        MusicPlayer* player = s->music.player;
        if (!player) return ZARN_ENODATA;
        int32_t e = 0;
        if (!music_player_load_bank(player, s->services->random, &e)) return e ? e : ZARN_EIO;
        // The menu music is on again (the suspend before it cleared the byte); the new player
        // has taken no cue yet.
        GameMusicState* m = game_music_state(s);
        m->theme_id = -1;
        m->music_last_cue = -1;
        m->music_plays = 1;
        break;
      }
      case 10: {
        SoundParams* p = &s->host.params;
        // Frames are popped in stack order. If someone has pushed another on top, popping now
        // would remove theirs, so the start waits until the depth is back to its own.
        if (!b->params_pushed || p->depth != b->params_depth) return ZARN_EBUSY;
        rc = sound_params_pop(p);
        if (rc != 0) return rc;
        b->params_pushed = 0;
        break;
      }
      case 11:
        rc = tell_hud(s);
        if (rc != 0) return rc;
        break;
      case 12:
        // Remembered for the stop, which hands the music back when the mode was 2 here even if it
        // has changed since.
        b->duck_mode = (int32_t)s->mix.duck_mode;
        // Past the last theme, so the menus' next theme is applied even when it was the last.
        s->menu_music.requested_theme = UI_MUSIC_THEMES;
        break;
      case 13: {
        if (s->pause.overlay_requester) {
          StepResult r = {};
          rc = sound_overlay_release_own(s, &r);
          int32_t e = 0;
          rc = until_done(rc, r, &e);
          if (rc != 0) return rc;
          if (e != 0) return e;
        }
        // All files have been handed to the loader by now, so the list can go. The stop frees it
        // instead when the start did not get this far.
        if (b->bank_list_loaded) {
          if (!bank_list_free(&b->bank_list)) return bank_list_error(&b->bank_list);
          b->bank_list_loaded = 0;
        }
        ui_sound_error_clear(&s->menu_music);
        // Set directly and returned, skipping the increment below: this exact value is what
        // sound_frontend_start tests to refuse a second start.
        b->phase = SOUND_FRONTEND_STARTED;
        return ZARN_OK;
      }
      default:
        return ZARN_EINVAL;
    }
    ++b->phase;
  }
}

// True while anything of a start or of an unfinished stop is left. The stop words count as well,
// so a stop that answered busy is continued and not taken for finished.
bool frontend_active(const SoundFrontendBlock* b) {
  return b->phase || b->banks_pending || b->stop_phase || b->stop_sub || b->cue_slot || b->params_pushed ||
         b->bank_list_loaded;
}

// Phase 0 of the stop in three steps: the menus' audio stopped, a player still being
// started retired, then the music either handed back or faded out.
int stop_music(SoundSystem* s, SoundFrontendBlock* b) {
  // stop_sub records how far this has come. A step's error is noted before the counter moves, so a
  // busy answer from a later step does not repeat or report an earlier one twice.
  if (b->stop_sub == 0) {
    StepResult r = {};
    int32_t e = 0;
    int rc = until_done(ui_audio_stop(&s->menu_music, b, &r), r, &e);
    if (rc != 0) return rc;
    add_stop_error(b, e);
    b->suspend_started = 0;
    b->stop_sub = 1;
  }
  if (b->stop_sub == 1) {
    if (b->cue_slot) {
      MusicRetireResult r = {};
      int rc = music_player_retire(&b->cue_slot, &r);
      if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
      add_stop_error(b, r.first_error);
      add_stop_error(b, r.second_error);
    }
    b->stop_sub = 2;
  }
  // Parameters still pushed mean the start was cut off between phases 5 and 10. In that case, or
  // with duck mode 2, the menus' audio is stopped or suspended; otherwise music that is playing is
  // faded out over one second.
  if (b->params_pushed || s->mix.duck_mode == 2 || b->duck_mode == 2) {
    StepResult r = {};
    int32_t started = 0, e = 0;
    int rc = s->menu_music.suspend_requester == b ? ui_audio_stop(&s->menu_music, b, &r)
                                                   : ui_audio_suspend(&s->menu_music, b, &started, &r);
    rc = until_done(rc, r, &e);
    if (rc != 0) return rc;
    add_stop_error(b, e);
  } else if (s->music.player && s->music_state.music_plays) {
    int32_t e = 0;
    // The fade is started but not waited for, and a failure is noted without holding up the stop.
    if (!music_player_fade_out(s->music.player, kFadeOutMs, &e)) add_stop_error(b, e ? e : ZARN_EIO);
  }
  // Back to zero because phase 2 of the stop counts its own steps with the same word.
  b->stop_sub = 0;
  return ZARN_OK;
}

// The counterpart of run_start, resumable in the same way. Most real failures are noted with
// add_stop_error and passed over, so one broken step does not keep the later ones from releasing
// what they hold. Busy answers return and are retried.
int run_stop(SoundSystem* s, SoundFrontendBlock* b) {
  for (;;) {
    int rc = 0;
    switch (b->stop_phase) {
      case 0:
        rc = stop_music(s, b);
        if (rc != 0) return rc;
        break;
      case 1:
        if (b->params_pushed) {
          if (s->host.params.depth != b->params_depth) return ZARN_EBUSY;
          rc = sound_params_pop(&s->host.params);
          if (rc != 0) return rc;
          b->params_pushed = 0;
        }
        if (b->bank_list_loaded) {
          if (!bank_list_free(&b->bank_list)) add_stop_error(b, bank_list_error(&b->bank_list));
          // Cleared even when the free failed: the error is noted, and the stop does not try the
          // list again.
          b->bank_list_loaded = 0;
        }
        b->banks_pending = 0;
        break;
      case 2: {
        if (b->stop_sub == 0) {
          const SoundFrameOps* ops = sound_frame_ops();
          StepResult r = {};
          int32_t e = 0;
          // The gameplay sounds are drained before the timers are cancelled. stop_sub keeps a
          // finished drain from being run again when the cancel answers busy.
          rc = until_done(ops->gameplay_sounds_drain(ops->context, s, &r), r, &e);
          if (rc != 0) return rc;
          add_stop_error(b, e);
          b->stop_sub = 1;
        }
        int32_t done = 0;
        // This first cancel does not look at done. Phase 3 asks again and stays there until the
        // timers report done or fail.
        rc = sound_timer_cancel_all(&s->host.timers, &done);
        if (rc != 0 && !step_busy(rc)) add_stop_error(b, rc);
        else if (rc != 0) return rc;
        b->stop_sub = 0;
        break;
      }
      case 3: {
        int32_t done = 0;
        rc = sound_timer_cancel_all(&s->host.timers, &done);
        if (rc != 0 && !step_busy(rc)) add_stop_error(b, rc);
        else if (rc != 0 || !done) return rc != 0 ? rc : ZARN_EBUSY;
        break;
      }
      case 4: {
        BankSlotTable* banks = &s->host.banks;
        if (!banks->slots || banks->count <= SOUND_FRONTEND_BANK_SLOT) return ZARN_EINVAL;
        // Remembered in a flag because the slot may leave state 1 while its unload is under way;
        // later calls must still go on until the unload is done. A slot not seen in state 1 is
        // left alone.
        if (banks->slots[SOUND_FRONTEND_BANK_SLOT].state == 1) b->slot0_seen = 1;
        if (b->slot0_seen) {
          int32_t done = 0;
          rc = sound_bank_slot_unload(banks, SOUND_FRONTEND_BANK_SLOT, &done);
          if (rc != 0 && !step_busy(rc)) {
            add_stop_error(b, rc);
          } else if (rc != 0 || !done) {
            return rc != 0 ? rc : ZARN_EBUSY;
          }
        }
        // The cursors and phase words go back to zero so that a new start begins at phase 0 and
        // frontend_active no longer sees this one.
        b->phase = 0;
        b->bus_cursor = 0;
        b->bank_cursor = 0;
        b->stop_phase = 0;
        b->stop_sub = 0;
        b->slot0_seen = 0;
        return ZARN_OK;
      }
      default:
        return ZARN_EINVAL;
    }
    ++b->stop_phase;
  }
}

}  // namespace

// Called again while it answers busy, until it answers 0. A real failure is latched and repeated
// by later calls until a finished stop clears it; a start that has already finished answers
// ZARN_EBUSY.
int sound_frontend_start(SoundSystem* s) {
  int rc = entry_check(s);
  if (rc != 0) return rc;
  if (!s->mix.levels || !s->config.file_service || !s->music.library.file_priority) return ZARN_EINVAL;
  if (s->retired || s->services->retiring) return ZARN_EBUSY;
  SoundFrontendBlock* b = &s->frontend;
  if (b->error != 0) return b->error;
  if (b->phase == SOUND_FRONTEND_STARTED) return ZARN_EBUSY;
  rc = run_start(s, b);
  if (rc == 0 || step_busy(rc)) return rc;
  // The bank list is the start's own, which a finished start lets go of: a failed one lets
  // go of it too, as no stop may follow (the front end tears down only a started sound).
  if (b->bank_list_loaded && bank_list_free(&b->bank_list)) b->bank_list_loaded = 0;
  return latch(b, rc);
}

// Called again until out->done is set. ZARN_OK means the stop ended, not that it went without
// errors: those are in out, also while it is still busy.
int sound_frontend_stop(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundFrontendBlock* b = &s->frontend;
  // Nothing was started or left over, so the stop is done at once, even for a system that is
  // retiring.
  if (!frontend_active(b)) {
    out->done = 1;
    out->clean = 1;
    return ZARN_OK;
  }
  if (s->retired || s->services->retiring) return ZARN_EBUSY;
  // A pause or overlay still held is released before the music and banks are taken down. Both are
  // looked at on every call, so a busy release is taken up again here.
  if (s->pause.pause_requester) {
    StepResult r = {};
    int32_t e = 0;
    rc = until_done(sound_pause_release_own(s, &r), r, &e);
    if (rc != 0) return rc;
    add_stop_error(b, e);
  }
  if (s->pause.overlay_requester) {
    StepResult r = {};
    int32_t e = 0;
    rc = until_done(sound_overlay_release_own(s, &r), r, &e);
    if (rc != 0) return rc;
    add_stop_error(b, e);
  }
  rc = run_stop(s, b);
  // An error latched by the start is reported ahead of the first one the stop met.
  out->error = b->error != 0 ? b->error : b->stop_error;
  out->error2 = b->stop_second_error;
  if (rc != 0) {
    out->clean = out->error == 0 && out->error2 == 0;
    return rc;
  }
  out->done = 1;
  // Clearing the latched error is what lets sound_frontend_start run again.
  b->error = 0;
  b->stop_error = 0;
  b->stop_second_error = 0;
  return ZARN_OK;
}

// Unlike the plain stop, turns a finished stop with an error into that error code, while out still
// holds the details.
int sound_frontend_stop_status(SoundSystem* s, StepResult* out) {
  int rc = sound_frontend_stop(s, out);
  if (rc == 0 && out && out->done && out->error != 0) return out->error;
  return rc;
}

// Folds the whole result into one code, so 0 means the stop finished without a reported error. The
// caller repeats it while it answers busy.
int sound_frontend_teardown(SoundSystem* s) {
  StepResult r = {};
  const int rc = sound_frontend_stop(s, &r);
  if (rc != 0) return rc;
  if (!r.done) return ZARN_EBUSY;
  return r.error != 0 ? r.error : r.error2;
}

// Reading clears the flag, so one request is answered with 1 once and with 0 after that. A null
// system answers 0.
int sound_second_intro_take(SoundSystem* s) {
  if (!s) return 0;
  const int set = s->frontend.second_intro != 0;
  s->frontend.second_intro = 0;
  return set;
}

// Answers 1 for success and 0 for failure, with the reason in *out_error, which must not be null.
// The slot must be empty, so an existing sequencer is not overwritten.
int sound_sequencer_record_create(SoundSequencer** slot, TickThread* tick, int32_t rate, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!out_error) return 0;
  if (!slot || *slot || !tick || rate <= 0) {
    *out_error = ZARN_EINVAL;
    return 0;
  }
  if (!sound_sequencer_create(slot, tick, out_error)) return 0;
  (*slot)->tick_rate = (uint32_t)rate;
  return 1;
}

namespace {

// Lives on the stack of sound_owner_call, so the posted function must be finished with it before
// the post returns.
struct PostedCall {
  SoundOwnerCall call;
  SoundOwnerFn fn;
  int ran;
};

void on_owner(void* data) {
  PostedCall* p = static_cast<PostedCall*>(data);
  p->fn(&p->call);
  p->ran = 1;
}

}  // namespace

// On the owner thread the function runs directly, as no hand-over is needed. From elsewhere it
// goes through the draw context, and its result counts only when ran shows that it was really
// called; otherwise the post's error or ZARN_EIO is answered.
int sound_owner_call(SoundSystem* s, int32_t value, SoundOwnerFn fn) {
  if (!s || !s->services || !fn) return ZARN_EINVAL;
  PostedCall p = {{s, value, 0}, fn, 0};
  if (sound_services_on_owner(s->services)) {
    fn(&p.call);
    return p.call.result;
  }
  if (!s->services->draw) return ZARN_ENODATA;
  const SoundNeighbourOps* n = sound_neighbours_host();
  int32_t error = 0;
  int posted = n->draw_context_run_on_owner(n->context, s->services->draw, on_owner, &p, &error);
  if (!posted || !p.ran) return error != 0 ? error : ZARN_EIO;
  return p.call.result;
}
