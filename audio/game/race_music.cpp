// The character tune and the race music hand-over: two requesters over the shared music.
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/race_sounds.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/step_fold.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/ui_audio.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Indexed by the position 0..9 read from the event mode, so position 0 gives cue 10 and position 3
// gives cue 1. No entry is 0, which leaves 0 free to mean "no cue".
const uint32_t kTuneCue[CHAR_TUNE_POSITIONS] = {10, 2, 8, 1, 5, 9, 3, 7, 4, 6};

// A call can fail and leave its code at 0; latching that 0 would read as success, so it becomes
// ZARN_EIO.
int code_or_io(int32_t e) { return e != 0 ? e : ZARN_EIO; }

int gate(SoundSystem* s) {
  if (!s || !s->services || !s->host_owner.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

// Reads the first element of the replay manager as its state, 1..9 meaning a replay is playing. A
// missing context or manager counts as state 0, not playing.
bool replay_playing(const GameplayContext* g) {
  const int32_t w = g && g->replay_manager ? (int32_t)g->replay_manager[0] : 0;
  return w >= 1 && w <= 9;
}

GameplayContext* gameplay_of(GameModule* module) { return module ? module->gameplay_context : nullptr; }

// The music mode in which gameplay music is left alone.
bool music_off(const SoundSystem* s) { return s->mix.game_sound_mode == 2 || s->mix.game_sound_mode > 3; }

// The flag lives in the tune block and again in the game music state; setting both here keeps them
// equal.
void tune_done_set(SoundSystem* s, uint8_t value) {
  s->char_tune.tune_done = value;
  game_music_state(s)->char_tune_done = value;
}

// Entry check of start, wait and resume. Once an error is latched they all return it and do no
// work until chartune_finish, which skips this check, has reset the block.
int tune_gate(SoundSystem* s) {
  int rc = gate(s);
  if (rc != 0) return rc;
  CharTuneBlock* t = &s->char_tune;
  if (t->finish_phase != 0) return ZARN_EBUSY;
  if (t->error) return t->error;
  if (t->result.error2) return t->result.error2;
  return ZARN_OK;
}

// The first error wins and is what comes back: with 5 already latched, a later 34 is dropped and
// the call returns 5.
int tune_latch(CharTuneBlock* t, int rc) {
  if (t->error == 0) t->error = rc;
  return t->error;
}

}  // namespace

uint32_t chartune_cue_of(int32_t position) {
  return position >= 0 && position < CHAR_TUNE_POSITIONS ? kTuneCue[position] : 0;
}

// Call again until *done is set. Phase 0 decides whether a tune is due and saves the track; later
// calls find step 1 and go straight to repeating the request. The step tells which of start (1),
// wait (2) or resume (3) owns a non-zero phase.
int chartune_start(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = tune_gate(s);
  if (rc != 0) return rc;
  CharTuneBlock* t = &s->char_tune;
  // Cleared ahead of the early returns, so a call that stops before the request does not leave the
  // previous call's value behind.
  if (t->step == 1) t->quiet = 0;
  GameModule* module = game_module_current_get();
  GameplayContext* g = gameplay_of(module);
  if (!module || !g || !g->replay_manager) return ZARN_ENODATA;
  GameMusicState* m = game_music_state(s);
  if (t->phase == 0) {
    // Having no tune to play is a success: *done is set while phase and step stay 0, so nothing is
    // left to finish.
    if (replay_playing(g) || s->mix.game_sound_mode == 2) {
      *done = 1;
      return ZARN_OK;
    }
    EventMode* e = module->event_mode;
    if (!e) return ZARN_ENODATA;
    int32_t kind = 0;
    rc = event_mode_kind_get(e, &kind);
    if (rc != 0) return rc;
    if (kind != 3 || e->stage_value > 2) {
      *done = 1;
      return ZARN_OK;
    }
    // Checked before the value is used to look up a player; 10 is refused here with ZARN_ERANGE.
    if (e->featured_rider > 9) return ZARN_ERANGE;
    int32_t character = 0, position = 0;
    rc = event_mode_player_values_get(e, e->featured_rider, &character, &position);
    if (rc != 0) return rc;
    // A position outside the cue table is no error, the tune is just skipped.
    if (position < 0 || position > 9) {
      *done = 1;
      return ZARN_OK;
    }
    // Saved before the request is made, because chartune_wait later writes this track back as the
    // current one. The flag outlives the start step for that reason.
    t->saved_track = m->current_track;
    t->has_saved_track = 1;
    t->phase = 1;
    t->step = 1;
    t->cue = chartune_cue_of(position);
  } else if (t->step != 1) {
    return ZARN_EBUSY;
  }
  int32_t started = 0;
  StepResult r = {};
  // The block's address is the requester identity; chartune_finish passes the same pointer to
  // finish this request.
  rc = game_music_request(s, 7, (int32_t)t->cue, 0, t, &started, &r);
  // Stored before the return code is looked at, so chartune_finish still finishes a request that
  // started and then failed.
  t->request_started = (uint32_t)started;
  t->quiet = r.clean;
  if (r.error) tune_latch(t, r.error);
  if (r.error2 && !t->result.error2) t->result.error2 = r.error2;
  if (rc != 0) {
    // A busy code or a clean result goes back unlatched and the caller may try again. Anything
    // else is latched and blocks the tune until the finish.
    if (!r.clean && !step_busy(rc)) return tune_latch(t, rc);
    return rc;
  }
  if (t->error) return t->error;
  // When the request is still running the call returns ZARN_OK with *done 0; phase 1 and step 1
  // stay set for the next call.
  if (r.done) {
    t->request_started = 0;
    t->phase = 0;
    t->step = 0;
    *done = 1;
  }
  return ZARN_OK;
}

// Runs after the start step and arranges the return of the level music. What it leaves in
// tune_done and cue36_wanted selects the road chartune_resume takes.
int chartune_wait(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = tune_gate(s);
  if (rc != 0) return rc;
  CharTuneBlock* t = &s->char_tune;
  GameMusicState* m = game_music_state(s);
  if (t->phase != 0) {
    if (t->step != 2) return ZARN_EBUSY;
    if (t->phase == 2) {
      tune_done_set(s, 1);
      t->phase = 0;
      t->step = 0;
      *done = 1;
      return ZARN_OK;
    }
  } else {
    if (m->music_plays && (!s->music.player || m->theme_id != MUSIC_THEME_CHARACTER)) {
      // The tune never played: nothing to bring back; the resume sends the follow-up cue.
      t->cue36_wanted = 1;
      tune_done_set(s, 0);
      t->step = 0;
      *done = 1;
      return ZARN_OK;
    }
    // The saved track is needed only while music plays, since only then is it written back below.
    if (m->music_plays && !t->has_saved_track) return ZARN_ENODATA;
    t->step = 2;
    t->cue36_wanted = 0;
    tune_done_set(s, 0);
    // With gameplay music left alone there is no return to schedule, so the tune counts as done at
    // once.
    if (music_off(s)) {
      tune_done_set(s, 1);
      t->step = 0;
      *done = 1;
      return ZARN_OK;
    }
    if (m->music_plays) m->current_track = t->saved_track;
    t->phase = 1;
  }
  int32_t scheduled = 0;
  rc = level_music_schedule(s, CHAR_TUNE_RETURN_MS, MUSIC_SONG_RESTART_KIND, 1, &scheduled);
  // A failure here or just below leaves step 2 with a non-zero phase, which is how chartune_finish
  // knows that the level music must be finished too.
  if (rc != 0 && !scheduled) return tune_latch(t, rc);
  t->phase = 2;
  if (rc != 0) return tune_latch(t, rc);
  tune_done_set(s, 1);
  t->phase = 0;
  t->step = 0;
  *done = 1;
  return ZARN_OK;
}

// With tune_done set it suspends the menu music; otherwise it sends the follow-up cue if
// chartune_wait asked for one. With neither to do, it completes in one call.
int chartune_resume(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = tune_gate(s);
  if (rc != 0) return rc;
  CharTuneBlock* t = &s->char_tune;
  GameMusicState* m = game_music_state(s);
  if (t->phase != 0 && t->step != 3) return ZARN_EBUSY;
  if (t->phase == 0) {
    t->phase = 1;
    t->step = 3;
    t->resume_result = StepResult{};
  }
  // Valid for one call only: it is set again below just when the suspension is still waiting
  // without errors, and chartune_is_quiet reads it.
  t->ui_quiet = 0;
  if (t->tune_done) {
    int32_t started = 0;
    StepResult r = {};
    rc = ui_audio_suspend(&s->menu_music, t, &started, &r);
    // A suspension that began but has not completed is remembered, so that chartune_finish stops
    // it for this requester.
    if (started && !r.done) {
      t->ui_suspended = 1;
      if (!r.error && !r.error2) t->ui_quiet = (int32_t)r.clean;
    }
    // Errors are kept twice: in resume_result for this call's caller, and in the block, where they
    // close the entry check and reach the finish.
    if (r.error) {
      if (!t->resume_result.error) t->resume_result.error = r.error;
      tune_latch(t, r.error);
    }
    if (r.error2) {
      if (!t->resume_result.error2) t->resume_result.error2 = r.error2;
      if (!t->result.error2) t->result.error2 = r.error2;
    }
    // An unfinished suspension with code 0 is reported as ZARN_EBUSY, so ZARN_OK from this
    // function implies done.
    if (!r.done) {
      *out = t->resume_result;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    t->ui_suspended = 0;
  } else if (t->cue36_wanted && m->music_plays && m->music_last_cue != CHAR_TUNE_FOLLOW_CUE) {
    int32_t value = 0, started = 0, e = 0;
    MusicPlayer* p = s->music.player;
    // Without a player both ok and e are 0, so code_or_io turns the failure into ZARN_EIO.
    const int ok = p ? music_player_cue(p, CHAR_TUNE_FOLLOW_CUE, 0, &value, &started, &e) : 0;
    if (!ok) {
      const int32_t failed = code_or_io(e);
      if (!t->resume_result.error) t->resume_result.error = failed;
      tune_latch(t, failed);
      *out = t->resume_result;
      return t->error;
    }
    // Not started and not failed: phase 1 and step 3 stay set, and the next call sends the cue
    // again.
    if (!started) {
      *out = t->resume_result;
      return ZARN_EBUSY;
    }
    m->music_last_cue = CHAR_TUNE_FOLLOW_CUE;
  }
  tune_done_set(s, 0);
  t->cue36_wanted = 0;
  t->phase = 0;
  t->step = 0;
  t->resume_result = StepResult{};
  out->done = 1;
  return ZARN_OK;
}

// Reduces the step result to a done flag. The step's own error takes precedence over the return
// code, which matters when the code only says busy.
int chartune_resume_step(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = chartune_resume(s, &r);
  *done = (int32_t)r.done;
  return r.error ? r.error : rc;
}

// Gives 1 only while the resume's suspension is waiting without errors, this block is still the
// menu music's suspend requester and no release has been requested. It changes nothing.
int chartune_is_quiet(const SoundSystem* s) {
  if (!s) return 0;
  const CharTuneBlock* t = &s->char_tune;
  return t->step == 3 && t->phase == 1 && t->ui_suspended && !t->error && t->finish_phase == 0 &&
                 s->menu_music.suspend_requester == t && s->menu_music.release_requester == nullptr &&
                 t->ui_quiet != 0
             ? 1
             : 0;
}

// Resumable teardown: each phase undoes one thing the steps may have left running, and a pending
// one returns with its phase kept, so the next call continues there. It does not ask whether the
// sound system is usable, so it can run when the other steps are refused.
int chartune_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (!s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  CharTuneBlock* t = &s->char_tune;
  if (t->finish_phase == 0) {
    t->finish_phase = 1;
    const int32_t second = t->result.error2;
    // Carries the errors latched by the earlier steps into the final result. From here the
    // non-zero finish phase makes start, wait and resume return ZARN_EBUSY.
    t->result = StepResult{0, t->error, second, 0};
  }
  if (t->finish_phase == 1) {
    if (t->request_started) {
      StepResult r = {};
      int rc = game_sound_request_finish(s, t, &r);
      // request_started stays set on this return, so the next call finishes the same request
      // again.
      if (!r.done) return step_pending(&t->result, out, rc, r.clean);
      step_add_error(&t->result, r.error);
      step_add_error(&t->result, r.error2);
      step_add_error(&t->result, rc);
      t->request_started = 0;
    }
    t->finish_phase = 2;
  }
  if (t->finish_phase == 2) {
    if (t->phase != 0 && t->step == 2) {
      StepResult r = {};
      int rc = level_music_finish(s, &r);
      if (!r.done) return step_pending(&t->result, out, rc, r.clean);
      step_add_error(&t->result, r.error);
      step_add_error(&t->result, r.error2);
    }
    t->finish_phase = 3;
  }
  if (t->finish_phase == 3) {
    if (t->ui_suspended) {
      StepResult r = {};
      int rc = ui_audio_stop(&s->menu_music, t, &r);
      if (!r.done) {
        // A real failure is recorded and the teardown moves on; code 0 or a busy code means the
        // stop is still under way and must be called again.
        if (rc != 0 && !step_busy(rc)) {
          step_add_error(&t->result, rc);
        } else {
          return step_pending(&t->result, out, rc, r.clean);
        }
      } else {
        step_add_error(&t->result, r.error);
        step_add_error(&t->result, r.error2);
      }
      t->ui_suspended = 0;
    }
  }
  // Copied out before the block that holds it is reset. The second copy of the done flag lies
  // outside the block and needs its own clearing.
  StepResult result = t->result;
  result.done = 1;
  result.clean = 0;
  *t = CharTuneBlock{};
  game_music_state(s)->char_tune_done = 0;
  *out = result;
  // Errors gathered on the way are in *out; the return code only says that the teardown completed.
  return ZARN_OK;
}

// ---- the race music hand-over ------------------------------------------------------------

namespace {

int race_latch(RaceMusicBlock* b, int rc) {
  if (b->error == 0) b->error = rc;
  return b->error;
}

// A cancel's failure is both the first and the second error.
int cancel_latch(RaceMusicBlock* b, int rc) {
  if (b->error == 0) b->error = rc;
  if (b->result.error2 == 0) b->result.error2 = rc;
  return b->error;
}

// True while another user of the shared music is midway through its own steps; the hand-over waits
// for all of them before it cancels anything.
bool others_busy(SoundSystem* s) {
  const GameMusicState* m = game_music_state(s);
  const LevelMusicBlock& l = m->level;
  return sound_pause_busy(s) || s->music_request.phase != 0 || s->char_tune.phase != 0 || l.change_phase != 0 ||
         l.active != 0 || m->script_change.phase != 0;
}

// Returns after the call's status as the phases of the suspension and the announcement want:
// 0 with done goes on, 0 without gives 16, 11 and 16 are passed back, others are latched.
int step_status(RaceMusicBlock* b, int rc, bool done) {
  // A latched error outranks the current call's status, even a successful one.
  if (b->error) return b->error;
  if (rc == 0) return done ? ZARN_OK : ZARN_EBUSY;
  if (step_busy(rc)) return rc;
  return race_latch(b, rc);
}

// A finished phase moves b->phase on and loops, so one call can run from 0 to 9; a phase that must
// wait returns with b->phase unchanged. The caller holds the SoundEngine lock.
int race_phases(SoundSystem* s, RaceMusicBlock* b, int32_t* done) {
  GameMusicState* m = game_music_state(s);
  int rc = 0;
  for (;;) {
    switch (b->phase) {
      case 0: {
        if (music_off(s)) {
          *done = 1;
          return ZARN_OK;
        }
        // Tested in phase 0 only, while nothing has been changed, so a busy return here leaves no
        // trace in the block.
        if (others_busy(s)) return ZARN_EBUSY;
        int32_t idle = 0;
        rc = music_cues_idle(s, &idle);
        if (rc != 0) return rc;
        if (!idle) return ZARN_EBUSY;
        b->phase = 1;
        break;
      }
      // The level timer, the announcement timers and the music cue are cancelled in this order by
      // one shared body; the increment after phase 3 leads to phase 4.
      case 1:
      case 2:
      case 3: {
        int32_t finished = 0, first = 0;
        if (b->phase == 1) rc = level_music_timer_cancel(s, &finished);
        else if (b->phase == 2) rc = announce_timers_cancel(s, &finished);
        else rc = music_cue_cancel(s, &first, &finished);
        if (rc != 0 && !step_busy(rc)) return cancel_latch(b, rc);
        // The finished flag outranks a busy code: finished with busy goes on, unfinished with code
        // 0 waits.
        if (!finished) return rc != 0 ? rc : ZARN_EBUSY;
        ++b->phase;
        break;
      }
      case 4: {
        const int32_t theme = m->theme_id;
        const bool hand_over = (theme >= 1 && theme <= 3) || theme == RACE_MUSIC_THEME_KIND3;
        // While music plays, only themes 1..3 and RACE_MUSIC_THEME_KIND3 are handed over. Theme 0,
        // for example, ends the work as done with a fresh block.
        if (m->music_plays && (!s->music.player || !hand_over)) {
          *b = RaceMusicBlock{};
          *done = 1;
          return ZARN_OK;
        }
        m->cues.special_cue = RACE_RESULTS_CUE;
        s->pause.speech_held = 1;
        b->phase = 5;
        break;
      }
      case 5: {
        int32_t started = 0;
        StepResult r = {};
        rc = ui_audio_suspend(&s->menu_music, b, &started, &r);
        if (started && !r.done) {
          b->ui_suspended = 1;
          b->ui_quiet = r.clean && !r.error && !r.error2 ? 1 : 0;
        }
        if (r.error) race_latch(b, r.error);
        if (r.error2) {
          race_latch(b, r.error2);
          if (!b->result.error2) b->result.error2 = r.error2;
        }
        // The phase advances before the status check, so the loop goes on in phase 6 when no error
        // is latched.
        if (r.done) {
          b->ui_suspended = 0;
          b->phase = 6;
        }
        rc = step_status(b, rc, r.done != 0);
        if (rc != 0) return rc;
        break;
      }
      case 6: {
        int32_t finished = 0;
        // The change keeps its progress in the block between calls; race_music_finish falls back
        // to its error when the block has none.
        rc = music_random_change(s, &b->random_change, &finished);
        if (rc != 0) return step_busy(rc) ? rc : race_latch(b, rc);
        if (!finished) return ZARN_EBUSY;
        b->phase = 7;
        break;
      }
      case 7: {
        int32_t started = 0;
        StepResult r = {};
        rc = game_music_request(s, 2, 0, 0, b, &started, &r);
        b->request_started = (uint32_t)started;
        b->ui_quiet = r.clean;
        if (r.error) race_latch(b, r.error);
        if (r.error2 && !b->result.error2) b->result.error2 = r.error2;
        // Busy or clean results can be retried and are not latched, as in chartune_start.
        if (rc != 0) return step_busy(rc) || r.clean ? rc : race_latch(b, rc);
        if (b->error) return b->error;
        if (!r.done) return ZARN_EBUSY;
        b->request_started = 0;
        b->phase = 8;
        break;
      }
      case 8: {
        const int32_t track = m->current_track;
        const MusicLibrary* lib = &s->music.library;
        // The negative test must come first, since the cast would turn -1 into a huge index. With
        // 12 songs, track 11 is accepted and 12 refused.
        if (track < 0 || (uint64_t)track >= lib->song_count || !lib->songs[track].detail)
          return race_latch(b, ZARN_ENODATA);
        int32_t scheduled = 0;
        rc = announce_schedule_handover(s, m->announced_value, &scheduled);
        rc = step_status(b, rc, scheduled != 0);
        if (rc != 0) return rc;
        b->phase = 9;
        break;
      }
      case 9:
        *b = RaceMusicBlock{};
        *done = 1;
        return ZARN_OK;
      default:
        return race_latch(b, ZARN_EPROTO);
    }
  }
}

}  // namespace

// Call until *done is set; the phase kept in the block carries the progress. The lock is held
// across all phases that one call runs.
int race_music_start(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  RaceMusicBlock* b = &s->race_music;
  SoundEngine* engine = s->host_owner.engine;
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  b->ui_quiet = 0;
  if (b->finish_phase != 0) rc = ZARN_EBUSY;
  else if (b->error) rc = b->error;
  else if (b->result.error2) rc = b->result.error2;
  else rc = race_phases(s, b, done);
  const int unlock = sound_engine_unlock(engine);
  if (unlock != 0) {
    // When the phases completed, the block has been reset and stays free of the unlock error, but
    // the caller still gets the code with *done set.
    if (!*done) race_latch(b, unlock);
    if (rc == 0) rc = unlock;
  }
  return rc;
}

int race_music_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (!s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  RaceMusicBlock* b = &s->race_music;
  if (b->finish_phase == 0) {
    // Nothing started and nothing failed: done at once, without touching the announcement timers.
    if (b->phase == 0 && !b->ui_suspended && !b->request_started && !b->error && !b->result.error2) {
      out->done = 1;
      return ZARN_OK;
    }
    b->finish_phase = 1;
    b->result.error = b->error ? b->error : b->random_change.error;
  }
  if (b->finish_phase == 1) {
    int32_t finished = 0;
    int rc = announce_timers_cancel(s, &finished);
    // A failed cancel is noted as the second error and treated as finished, so it cannot hold up
    // the rest of the teardown.
    if (rc != 0 && !step_busy(rc)) {
      if (!b->result.error2) b->result.error2 = rc;
      finished = 1;
    }
    if (!finished) return step_pending(&b->result, out, rc, 0);
    b->finish_phase = 2;
  }
  if (b->finish_phase == 2) {
    if (b->request_started) {
      StepResult r = {};
      int rc = game_sound_request_finish(s, b, &r);
      if (!r.done) return step_pending(&b->result, out, rc, r.clean);
      step_add_error(&b->result, r.error);
      step_add_error(&b->result, r.error2);
      step_add_error(&b->result, rc);
      b->request_started = 0;
    }
    b->finish_phase = 3;
  }
  if (b->finish_phase == 3 && b->ui_suspended) {
    StepResult r = {};
    int rc = ui_audio_stop(&s->menu_music, b, &r);
    // A false return means stop here with the code written to rc; ui_suspended is still set then,
    // so the next call repeats the stop.
    if (!step_fold(&b->result, out, rc, r, &rc)) return rc;
    b->ui_suspended = 0;
  }
  StepResult result = b->result;
  result.done = 1;
  result.clean = 0;
  *b = RaceMusicBlock{};
  *out = result;
  return ZARN_OK;
}
