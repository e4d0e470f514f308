// The sound system's quiesce, retirement and teardown. Every step is guarded by the presence
// of what it ends, so a call that stopped on a busy member resumes there, and a staging
// record from a failed creation is torn down by the same steps, only its built members.
#include "audio/game/sound_retire.h"

#include <stdlib.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/level_sound.h"
#include "audio/game/region_ambience.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/sound_queue.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/step_fold.h"
#include "audio/game/speech/speech_system.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

enum : uint32_t { RETIRE_LINE_CAP = ZARN_LOG_CAP_MOST };

std::atomic<uint32_t> g_retire_lines{0};

void latch(int32_t* slot, int32_t code) {
  if (*slot == 0) *slot = code;
}

// A finished step's errors go to the retire errors; an unfinished one ends the call.
void collect(AudioServices* a, int32_t first, int32_t second) {
  latch(&a->retire_error, first);
  latch(&a->retire_second_error, second);
}

int pending(int rc) { return rc != 0 ? rc : ZARN_EBUSY; }

SoundEngine* engine_of(const AudioServices* a) { return a->device.core ? a->device.core->engine : nullptr; }

int step(AudioServices* a, int rc, const StepResult& r) {
  if (!r.done) return pending(rc);
  collect(a, r.error, r.error2);
  return ZARN_OK;
}

// Whatever of the record still runs work the teardown would free from under it.
int activity(SoundSystem* s) {
  const LevelMusicBlock& level = s->music_state.level;
  if (s->main_cue.active || s->timed_cue.active || s->menu_music.frontend_cue.active) return 1;
  if (s->menu_music.stopping || s->frame_executing || s->current_request_active) return 1;
  if (level.active || level.finishing || s->stop_all.phase != 0) return 1;
  if (sound_queue_pending(s)) return 1;
  if (s->gameplay.speed_loop_active || s->gameplay.speed_loop_params_pushed) return 1;
  return s->host.owner && sound_timer_table_idle(&s->host.timers) != 0;
}

int pause_held(const SoundSystem* s) {
  const SoundPauseHooks& p = s->pause;
  return p.overlay_requester || p.overlay.state != 0 || p.pause_state != 0 || p.sounds_paused ||
         sound_pause_busy(s);
}

// The speech runtime only answers once it is linked to the engine (stage 7); a record
// stopped before that has no speech work running.
int speech_idle(SoundSystem* s) {
  if (!s->speech_made || !s->speech.timers) return 0;
  return speech_runtime_idle(&s->speech);
}

// ---- the quiesce --------------------------------------------------------------------------

int finish(SoundSystem* s, int (*fn)(SoundSystem*, StepResult*)) {
  StepResult r{};
  int rc = fn(s, &r);
  return step(s->services, rc, r);
}

// The block whose music request is under way ends first: the request's borrows are its.
// A request of anybody else is waited for.
int quiesce_music_request(SoundSystem* s) {
  if (!s->current_request_active && s->music_request.phase == 0) return ZARN_OK;
  const void* who = s->music_request.requester;
  StepResult r{};
  int rc = 0;
  if (who == s) {
    rc = game_music_request_finish_own(s, &r);
  } else if (who == &s->music_state.level.random_change) {
    rc = level_music_finish(s, &r);
  } else if (who == &s->char_tune) {
    rc = chartune_finish(s, &r);
  } else if (who == &s->race_music) {
    rc = race_music_finish(s, &r);
  } else if (who == &s->level_begin) {
    rc = level_sound_begin_finish(s, &r);
  } else if (who && who == s->region_nodes) {
    rc = region_ambience_finish(s, &r);
  } else if (who == &s->script_sound.sequence && s->script_sound.sequence.requester) {
    rc = game_sound_script_sequence_finish(s, const_cast<ScriptInstance*>(s->script_sound.sequence.requester), &r);
  } else if (who == &s->event_end && s->event_end.requester) {
    rc = game_sound_quiesce(s, s->event_end.requester, &r);
  } else {
    return ZARN_EBUSY;
  }
  if ((rc = step(s->services, rc, r)) != 0) return rc;
  return s->current_request_active ? ZARN_EBUSY : ZARN_OK;
}

// Work other objects hold is theirs to end: waited for.
int quiesce_others(SoundSystem* s) {
  if (s->services->request_count || s->menu_music.stopping) return ZARN_EBUSY;
  return ZARN_OK;
}

int quiesce_pause(SoundSystem* s) {
  SoundPauseHooks& p = s->pause;
  if (p.pause_state != 0 || (p.sounds_paused && !p.overlay_requester)) {
    StepResult r{};
    int rc = sound_pause_release_own(s, &r);
    if ((rc = step(s->services, rc, r)) != 0) return rc;
  }
  return pause_held(s) ? ZARN_EBUSY : ZARN_OK;
}

// The speed loop still being started or faded, then the gameplay stop's speech side: it
// cancels the announcements' timers and drains the event end and the event choice.
int quiesce_speed_and_speech(SoundSystem* s) {
  const GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->speed_loop_active || b->speed_loop_stopping || b->speed_loop_fade_state != 0 || b->speed_loop_stop_done) {
    int rc = finish(s, speed_loop_stop);
    if (rc != 0) return rc;
  }
  return finish(s, game_sound_stop_step);
}

// Every block that may still hold a borrow, a request or a cue, each ended in turn. The
// event end and the results' closing line were drained with the gameplay stop above.
int quiesce_blocks(SoundSystem* s) {
  int rc = finish(s, game_music_request_finish_own);
  if (rc == 0) {
    const CharTuneBlock& t = s->char_tune;
    if (t.phase != 0 || t.finish_phase != 0 || t.request_started || t.ui_suspended) rc = finish(s, chartune_finish);
  }
  if (rc == 0) rc = finish(s, race_music_finish);
  if (rc == 0) rc = finish(s, race_intro_finish_own);
  if (rc == 0) rc = finish(s, intro_speech_finish);
  ScriptSoundBlock& script = s->script_sound;
  if (rc == 0 && script.sequence.step != 0 && script.sequence.requester) {
    StepResult r{};
    rc = step(s->services,
              game_sound_script_sequence_finish(s, const_cast<ScriptInstance*>(script.sequence.requester), &r), r);
  }
  if (rc == 0 && s->cues.owned.requester) {
    StepResult r{};
    rc = step(s->services, game_cue_owned_finish(s, s->cues.owned.requester, &r), r);
  }
  if (rc == 0 && script.object.active && script.object.requester) {
    StepResult r{};
    rc = step(s->services, game_sound_object_stop(s, const_cast<ScriptInstance*>(script.object.requester), &r), r);
  }
  if (rc == 0) rc = finish(s, level_sound_tail_finish);
  if (rc == 0) rc = finish(s, level_sound_begin_finish);
  if (rc != 0) return rc;
  // A node set the course left would leak with the record.
  if (s->region_nodes && (s->region_nodes->phase != 0 || s->region_nodes->closing)) {
    rc = finish(s, region_ambience_finish);
    if (rc != 0) return rc;
  }
  rc = region_nodes_destroy(s);
  if (step_busy(rc)) return rc;
  latch(&s->services->retire_error, rc);
  return ZARN_OK;
}

// The blocks' ends gave their borrows back; what is still out is somebody else's.
int quiesce_holders(SoundSystem* s) {
  const AudioServices* a = s->services;
  if (a->request_count || a->request_borrows || a->session_borrows) return ZARN_EBUSY;
  if (s->current_request_active || s->event_end.requester) return ZARN_EBUSY;
  return ZARN_OK;
}

int world_failed(const SoundSystem* s) { return s->world_load.error != 0 || s->world_banks.error != 0; }

// A load or unload under way is its caller's to finish; one that failed is unloaded here.
int quiesce_world(SoundSystem* s) {
  const SoundWorldLoad& w = s->world_load;
  const int loading = w.phase != 0 && w.phase != SOUND_WORLD_LOADED && w.unload_phase == 0;
  if (!world_failed(s) && (loading || w.unload_phase != 0)) return ZARN_EBUSY;
  if (s->world_banks.pending || s->stop_all.phase != 0) return ZARN_EBUSY;
  if (s->region_nodes && (s->region_nodes->phase != 0 || s->region_nodes->closing)) return ZARN_EBUSY;
  if (world_failed(s)) {
    int rc = finish(s, sound_world_unload);
    if (rc != 0) return rc;
  }
  const SoundFrameBlock& f = s->frame;
  if (s->frame_open || f.flash_params_pushed || f.flash_started || f.flash_state == SOUND_FLASH_FAILED) {
    int rc = finish(s, sound_frame_reset);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int slot_finish(SoundSystem* s, CueSlot* slot) {
  if (!slot->active && !slot->finishing && !slot->instances_live) return ZARN_OK;
  StepResult r{};
  int rc = game_cue_slot_finish(s, slot, &r);
  return step(s->services, rc, r);
}

// The front end's cue and its release, when the menu-music block is nobody's or this
// drain's; then the command ring's deferred push.
int quiesce_menu_music(SoundSystem* s) {
  UiSoundEvents& u = s->menu_music;
  if (u.stopping) return ZARN_EBUSY;
  const bool ours = (!u.suspend_requester || u.suspend_requester == s) &&
                    (!u.release_requester || u.release_requester == s) && !u.transition_requester;
  if (!ours) return ZARN_EBUSY;
  if (u.release_requester == s || u.frontend_cue.active || u.cue_finish_pending) {
    int32_t flag = 0;
    StepResult r{};
    int rc = step(s->services, ui_audio_release(&u, s, &flag, &r), r);
    if (rc != 0) return rc;
  }
  int rc = slot_finish(s, &u.frontend_cue);
  if (rc != 0) return rc;
  if (sound_queue_pending(s)) {
    SoundQueueCompletion c{};
    rc = sound_queue_finish_pending(s, &c);
    if (!c.done) return pending(rc);
    collect(s->services, c.first_error, c.second_error);
  }
  return ZARN_OK;
}

// The event hold, the zone fade and a loop restart, the speech runtime at rest, then the
// timed cue and the timer table under the engine lock.
int quiesce_timers(SoundSystem* s) {
  int rc = finish(s, object_sound_event_hold_release);
  if (rc != 0) return rc;
  if (s->object_events.failed.busy) return ZARN_EBUSY;
  int32_t reset = 0;
  rc = zone_step_reset(s, &reset);
  if (!reset) return pending(rc);
  latch(&s->services->retire_error, rc);
  StepResult r{};
  rc = step(s->services, loop_restart_finish(s, nullptr, &r), r);
  if (rc != 0) return rc;
  if ((rc = speech_idle(s)) != 0) return rc;
  SoundEngine* e = engine_of(s->services);
  if (!e) return ZARN_ENODEV;
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  r = {};
  rc = game_cue_timed_stop(s, &r);
  rc = step(s->services, rc, r);
  // Every entry's release runs here; later schedules are refused.
  if (rc == 0 && s->host.owner) rc = sound_timer_close(&s->host.timers);
  int unlocked = sound_engine_unlock(e);
  return rc != 0 ? rc : unlocked;
}

// ---- the teardown -------------------------------------------------------------------------

int tick_hook_remove(SoundSystem* s, AudioServices* a) {
  if (!s->tick_hook_registered) return ZARN_OK;
  SoundEngine* e = engine_of(a);
  if (!e) return ZARN_ENODEV;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  rc = sound_device_hook_remove(&a->device, sound_system_tick_hook, s);
  if (rc == 0) s->tick_hook_registered = 0;
  int unlocked = sound_engine_unlock(e);
  return rc != 0 ? rc : unlocked;
}

int speech_step(AudioServices* a, int rc, const SpeechStepResult& r) {
  if (!r.done) return pending(rc);
  collect(a, r.first_error, r.second_error);
  return ZARN_OK;
}

// Phases 0..4 of the speech side; a language switch stopped in its phases 1..4 hands its
// phase over, so its half-done release is finished here rather than started again.
int speech_release(SoundSystem* s, AudioServices* a) {
  if (s->language_phase >= 1 && s->language_phase <= 4) {
    s->speech_phase = s->language_phase;
    s->language_phase = 0;
  }
  if (!s->speech_made) return ZARN_OK;
  // A record stopped before stage 7 has not linked its runtime yet.
  if (!s->speech.timers) s->speech.timers = &s->host.timers;
  if (!s->speech.context) s->speech.context = a->owner_context;
  const AudioDataOps* ops = audio_data_ops();
  SpeechSystem* speech = a->speech_system;
  int holds = speech && ops->speech_system_holds(ops->context, speech) == 1;
  if (!holds && s->speech_phase == 0 && ops->speech_voices_held(ops->context, &s->speech) != 1) return ZARN_OK;
  for (;;) {
    int rc = 0;
    switch (s->speech_phase) {
      case 0: {
        if (speech) {
          rc = ops->speech_events_release(ops->context, speech);
          if (rc != 0) return rc;
        }
        SpeechStepResult r{};
        int32_t word = 0;
        rc = speech_step(a, ops->speech_voices_stop(ops->context, &s->speech, &word, &r), r);
        break;
      }
      case 1:
        if (speech) rc = ops->speech_requests_reset(ops->context, speech);
        break;
      case 2:
        if (a->speech_archives) rc = ops->speech_banks_release(ops->context, a->speech_archives);
        break;
      case 3:
        if (a->speech_archives) rc = ops->speech_archives_free(ops->context, a->speech_archives);
        break;
      default: {
        SpeechStepResult r{};
        rc = speech_step(a, ops->speech_voices_release(ops->context, &s->speech, &r), r);
        if (rc == 0) {
          s->speech_phase = 0;
          return ZARN_OK;
        }
        break;
      }
    }
    if (rc != 0) return rc;
    ++s->speech_phase;
  }
}

int music_release(SoundSystem* s, AudioServices* a) {
  if (!s->music.library.parsed && !s->music.loaded) return ZARN_OK;
  if (s->music.library.parsed && music_library_free(&s->music.library) != 1) {
    int32_t e = s->music.library.error;
    return e != 0 ? e : ZARN_EIO;
  }
  s->music.loaded = 0;
  (void)a;
  return ZARN_OK;
}

// The front end's sequencer plays on the record's banks and streams: it goes before them.
int sequencer_release(AudioServices* a) {
  AudioFrontendLinks* f = &a->frontend;
  if (!f->sequencer) return ZARN_OK;
  SoundSequencer* q = static_cast<SoundSequencer*>(f->sequencer);
  SequenceStatus st{};
  if (!sound_sequencer_destroy(&q, &st)) return st.first_error != 0 ? st.first_error : ZARN_EIO;
  f->sequencer = nullptr;
  f->sequencer_ready = 0;
  f->streams_ready = 0;
  return ZARN_OK;
}

int world_player_release(SoundSystem* s, AudioServices* a) {
  if (s->world_player.owner_linked || s->world_player_made) {
    SoundHostResult r{};
    int rc = sound_world_link_teardown(&s->world_player, &r);
    if (!r.done) return pending(rc);
    collect(a, r.first_error, r.second_error);
    s->world_player_made = 0;
    if (a->world_player == &s->world_player) a->world_player = nullptr;
  }
  if (s->speech_channels.channels) {
    SpeechChannelStep r{};
    int rc = speech_channels_close_all(&s->speech_channels, &r);
    if (rc != 0) return rc;
    collect(a, r.first_error, 0);
    s->speech_channels_made = 0;
  }
  return ZARN_OK;
}

int host_release(SoundSystem* s, AudioServices* a) {
  if (s->timed_cue_params_present) {
    sound_params_free(&s->timed_cue_params);
    s->timed_cue_params_present = 0;
  }
  if (s->host.owner) {
    SoundHostResult r{};
    int rc = sound_host_teardown(&s->host, &r);
    if (!r.done) return pending(rc);
    collect(a, r.first_error, r.second_error);
  }
  const VoicePlayerInterface* players = s->world_player.players;
  if (players && players->player.retain_count.load() != 0) return ZARN_EBUSY;
  return ZARN_OK;
}

// The speech system and the archive list outlive a language switch; they go with the record.
int speech_records_free(AudioServices* a) {
  if (a->speech_system) {
    const AudioDataOps* ops = audio_data_ops();
    int rc = ops->speech_system_free(ops->context, &a->speech_system);
    if (rc != 0) return rc;
    a->speech_system = nullptr;
  }
  if (a->speech_archives) {
    int rc = speech_bank_table_destroy(&a->speech_archives->banks);
    if (rc != 0) return rc;
    free(a->speech_archives);
    a->speech_archives = nullptr;
  }
  return ZARN_OK;
}

int record_free(SoundSystem* s, AudioServices* a) {
  int rc = speech_records_free(a);
  if (rc != 0) return rc;
  if (a->sound_system == s) a->sound_system = nullptr;
  if (a->staging_sound_system == s) a->staging_sound_system = nullptr;
  if (a->world_owner.system == s) a->world_owner.system = nullptr;
  if (a->speech_runtime == &s->speech) a->speech_runtime = nullptr;
  if (a->music == &s->music.library) a->music = nullptr;
  free(s);
  return ZARN_OK;
}

int device_present(const AudioServices* a) { return a->device.attached || a->device.core || a->device.provider; }

// The device chain goes last: until here the mix thread runs and callbacks may still land.
int device_detach(AudioServices* a) {
  SoundDevice* d = &a->device;
  if (device_present(a) || d->retire_registered) {
    int rc = sound_device_retire_callback(d);
    if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || !d->retired) return pending(rc);
    latch(&a->retire_error, rc);
  }
  if (d->context) {
    int rc = sound_device_unregister(d);
    if (rc != 0) return rc;
  }
  a->context = nullptr;
  return ZARN_OK;
}

int teardown_record(SoundSystem* s, AudioServices* a) {
  if (a->request_count) return ZARN_EBUSY;
  if (pause_held(s) || activity(s)) return ZARN_EBUSY;
  int rc = 0;
  if (s == a->sound_system && !s->retired) return ZARN_EBUSY;
  if ((rc = tick_hook_remove(s, a)) != 0) return rc;
  if ((rc = speech_release(s, a)) != 0) return rc;
  if (s->creation_stage > SOUND_SYSTEM_STAGES) return ZARN_ENOTSUP;
  SoundConfig* c = &s->config;
  if (c->language_archive || c->language_job_pending) {
    int32_t error = 0;
    rc = sound_language_archive_unmount(s, &error);
    if (rc != 0) return rc;
    latch(&a->retire_second_error, error);
  }
  sound_queue_release(s);
  if ((rc = sound_reader_close(a, &c->mix_reader)) != 0) return rc;
  if ((rc = slot_finish(s, &s->menu_music.frontend_cue)) != 0) return rc;
  if ((rc = sound_reader_close(a, &c->songs_reader)) != 0) return rc;
  if ((rc = sound_reader_close(a, &c->names_reader)) != 0) return rc;
  if (s->speech_made) {
    SpeechStepResult r{};
    rc = speech_step(a, speech_runtime_retire(&s->speech, &r), r);
    if (rc != 0) return rc;
    s->speech_made = 0;
  }
  if ((rc = music_release(s, a)) != 0) return rc;
  if ((rc = sequencer_release(a)) != 0) return rc;
  if ((rc = world_player_release(s, a)) != 0) return rc;
  if (activity(s)) return ZARN_EBUSY;
  if ((rc = host_release(s, a)) != 0) return rc;
  return record_free(s, a);
}

}  // namespace

int sound_reader_close(AudioServices* a, SoundInfReader* reader) {
  if (!a || !reader) return ZARN_EINVAL;
  InfText* t = &reader->text;
  if (!t->text && !t->file_handle) return ZARN_OK;
  inf_text_free(t);
  if (!t->file_handle) return ZARN_OK;
  // A close that failed keeps its handle: its code goes to the second error, then once more.
  latch(&a->retire_second_error, t->close_error != 0 ? t->close_error : ZARN_EIO);
  inf_text_free(t);
  if (!t->file_handle) return ZARN_OK;
  return t->close_error != 0 ? t->close_error : ZARN_EIO;
}

int sound_system_quiesce(SoundSystem* s) {
  if (!s || !s->services || s->services->sound_system != s) return ZARN_EINVAL;
  AudioServices* a = s->services;
  if (!a->owner_context && !a->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(a)) return ZARN_EPERM;
  if (a->avalanche_borrows) return ZARN_EBUSY;
  if (s->retired) return ZARN_OK;
  if (s->frame_executing) return ZARN_EBUSY;
  int rc = quiesce_music_request(s);
  if (rc == 0) rc = quiesce_others(s);
  if (rc == 0) rc = quiesce_pause(s);
  if (rc == 0) rc = quiesce_speed_and_speech(s);
  if (rc == 0) rc = quiesce_blocks(s);
  if (rc == 0) rc = quiesce_holders(s);
  if (rc == 0) rc = quiesce_world(s);
  if (rc == 0) rc = slot_finish(s, &s->main_cue);
  if (rc == 0) rc = quiesce_menu_music(s);
  if (rc == 0) rc = quiesce_timers(s);
  if (rc != 0) return rc;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  b->error = 0;
  b->cursor = 0;
  b->blocked = 0;
  s->frame.gameplay_phase = 0;
  s->retired = 1;
  s->frame_open = 0;
  s->frame_phase = 0;
  s->frame_step = 0.0f;
  return ZARN_OK;
}

int sound_system_teardown(AudioServices* a) {
  if (!a) return ZARN_EINVAL;
  SoundSystem* s = a->sound_system ? a->sound_system : a->staging_sound_system;
  if (s) {
    int rc = teardown_record(s, a);
    if (rc != 0) return rc;
  } else {
    int rc = speech_records_free(a);
    if (rc != 0) return rc;
  }
  return device_detach(a);
}

uint32_t sound_retire_lines_dropped(void) {
  uint32_t n = g_retire_lines.load();
  return n > RETIRE_LINE_CAP ? n - RETIRE_LINE_CAP : 0;
}

int sound_system_retire(AudioServices* a, StepResult* out) {
  if (out) step_result_clear(out);
  if (!a || !out) return ZARN_EINVAL;
  if (a->tearing_down || a->creating) return ZARN_EBUSY;
  SoundSystem* s = a->sound_system ? a->sound_system : a->staging_sound_system;
  const HostContext* owner = a->owner_context ? a->owner_context : a->context;
  if (owner) {
    if (!host_context_is_owner(owner)) return ZARN_EPERM;
  } else if (s || device_present(a)) {
    return ZARN_EINVAL;
  }
  if (a->request_count || a->request_borrows || a->world_borrows || a->avalanche_borrows || a->session_borrows ||
      a->world_owner.world)
    return ZARN_EBUSY;
  if (s) {
    if (s == a->sound_system && !s->retired) return ZARN_EBUSY;
    if (activity(s)) return ZARN_EBUSY;
    int rc = speech_idle(s);
    if (rc != 0) return rc;
  }
  if (a->speech_system) {
    const AudioDataOps* ops = audio_data_ops();
    if (ops->speech_system_busy(ops->context, a->speech_system) == 1) return ZARN_EBUSY;
  }
  if (s || device_present(a)) a->retiring = 1;
  a->tearing_down = 1;
  int rc = sound_system_teardown(a);
  a->tearing_down = 0;
  // The device waiting for its mix thread to end (a period at most) is no failure: no line.
  if (rc == ZARN_EBUSY && a->device.thread_ending) {
    out->error = a->retire_error;
    out->error2 = a->retire_second_error;
    return rc;
  }
  if (rc != 0) {
    const SoundSystem* left = a->sound_system ? a->sound_system : a->staging_sound_system;
    if (g_retire_lines.fetch_add(1) < RETIRE_LINE_CAP) {
      zarn_log("sound process retirement: error=%d owner=%d speech_phase=%u sequence=%d device_phase=%u slot=%zu\n",
               rc, left ? 1 : 0, left ? left->speech_phase : 0u, a->frontend.sequencer ? 1 : 0, a->device.stage,
               (size_t)a->device.voice_cursor);
    }
    out->error = a->retire_error;
    out->error2 = a->retire_second_error;
    return rc;
  }
  a->retiring = 0;
  uint32_t dropped = sound_retire_lines_dropped();
  if (dropped) zarn_log("sound process retirement: %u further lines not shown\n", dropped);
  g_retire_lines.store(0);
  out->done = 1;
  out->error = a->retire_error;
  out->error2 = a->retire_second_error;
  a->retire_error = 0;
  a->retire_second_error = 0;
  return out->error2;
}
