// The drain, the stop, the speech shutdown and the greeting.
#include "audio/game/speech/sound_drain.h"

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "audio/game/step_fold.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Keeps a failure that carries no code from being returned as 0, which callers would read as
// success: 0 becomes ZARN_EIO, and a real code passes unchanged.
int code_or_io(int e) { return e != 0 ? e : ZARN_EIO; }

// Shared entry check: ZARN_EINVAL without services or an owner context, ZARN_EPERM when the caller
// is not on the owner. It runs before a step touches its phase, so a refused call leaves the
// progress as it was.
int engine_gate(SoundSystem* s) {
  if (!s->services || !s->services->owner_context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// The first failure wins: a word that already holds a code is left alone, so later consequences do
// not hide the original cause.
void latch(int32_t* word, int rc) {
  if (*word == 0) *word = rc;
}

void add_first(StepResult* r, int32_t e) {
  if (e != 0 && r->error == 0) r->error = e;
}

SpeechSystem* speech_of(SoundSystem* s) { return s->services ? s->services->speech_system : nullptr; }

// A bound-only stop of one handle, folded into the result: true when done.
bool handle_stopped(SoundSystem* s, SpeechHandle* h, StepResult* keep, int* status) {
  SpeechStepResult r = {};
  const int rc = speech_handle_stop(&s->speech, h, 1, &r);
  if (!r.done) {
    // A hard failure is recorded and counts as finished, so a handle that cannot be stopped does
    // not block the drain. Only a busy or unfinished stop makes the caller wait.
    if (rc != 0 && !step_busy(rc)) {
      step_add_error(keep, rc);
      return true;
    }
    *status = rc != 0 ? rc : ZARN_EBUSY;
    keep->clean = r.quiet ? 1 : 0;
    return false;
  }
  step_add_error(keep, r.first_error);
  step_add_error(keep, r.second_error);
  return true;
}

// Phase 0 is a shutdown not begun and 7 one that has ended. Only 1 to 6 mean work left halfway
// that somebody has to carry on.
bool shutdown_between(const SoundDrainState* d) { return d->shutdown_phase >= 1 && d->shutdown_phase <= 6; }

// The speech shutdown run to its end within one call, or its status.
int run_shutdown(SoundSystem* s) {
  StepResult r = {};
  const int rc = speech_shutdown_step(s, &r);
  if (rc != 0) return rc;
  return r.done ? ZARN_OK : ZARN_EBUSY;
}

// Answers for a drain that has to be called again. An rc of 0 becomes ZARN_EBUSY, so "no error but
// not finished" is never returned as success, and clean is passed on only while no error is
// recorded.
int drain_pending(SoundDrainState* d, StepResult* out, int rc) {
  *out = d->drain_result;
  out->done = 0;
  out->clean = !out->error && !out->error2 ? d->drain_result.clean : 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

}  // namespace

// The event end's race session and request borrow, given back together.
int race_session_borrow_return(SoundSystem* s) {
  EventEndBlock* e = &s->event_end;
  if (!e->race_session) return ZARN_OK;
  RaceSession* race = e->race_session;
  if (race->borrows == 0) return ZARN_EINVAL;
  // The requests go back first. If that fails, the count and the pointer stay untouched and the
  // borrow is still on record; only a successful return lowers the count and clears the pointer,
  // so a second call finds nothing to do.
  const int rc = sound_system_return_requests(s);
  if (rc != 0) return rc;
  --race->borrows;
  e->race_session = nullptr;
  return ZARN_OK;
}

int game_sound_error_get(SoundSystem* s, int32_t* error) {
  if (error) *error = 0;
  if (!s || !error) return ZARN_EINVAL;
  // The order is the priority: with both an announce error and a music error set, the announce
  // error is reported. The words are only read here, not cleared.
  const int32_t words[] = {s->event_choice.choice_error, (int32_t)s->event_end.end_error,
                           (int32_t)s->event_end.end_second_error, s->speech.announce_error,
                           game_music_state(s)->seq.music_error};
  for (int32_t w : words)
    if (w != 0) {
      *error = w;
      break;
    }
  return ZARN_OK;
}

// Resumable walk through phases 1 to 6. Phases that succeed follow one another in the same call;
// the first non-zero code leaves shutdown_phase where it is, so the next call repeats just that
// phase. With the voices still stopping, for instance, phase 2 answers ZARN_EBUSY and the next
// call starts at phase 2. At 7 it answers done at once.
int speech_shutdown_step(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  SoundDrainState* d = &s->drain;
  d->shutdown_started = 1;
  if (d->shutdown_phase == 0) d->shutdown_phase = 1;
  const AudioDataOps* ops = audio_data_ops();
  SpeechSystem* speech = speech_of(s);
  while (d->shutdown_phase < 7) {
    SpeechStepResult r = {};
    int32_t busy = 0;
    switch (d->shutdown_phase) {
      // Without a speech system, phases 1, 3, 4 and 5 have nothing to work on and count as passed.
      // The voice phases 2 and 6 still run, because they work on the runtime in SoundSystem.
      case 1: rc = speech ? ops->speech_selection_reset(ops->context, speech) : 0; break;
      case 2:
        rc = ops->speech_voices_stop(ops->context, &s->speech, &busy, &r);
        // An unfinished stop must be turned into ZARN_EBUSY before first_error is looked at,
        // otherwise an rc of 0 would advance the phase with voices still running.
        if (rc == 0 && !r.done) rc = ZARN_EBUSY;
        if (rc == 0) rc = r.first_error;
        break;
      case 3: rc = speech ? ops->speech_system_clear(ops->context, speech) : 0; break;
      case 4: rc = speech ? ops->speech_slots_release(ops->context, speech) : 0; break;
      case 5: rc = speech ? ops->speech_groups_free(ops->context, speech) : 0; break;
      case 6:
        rc = ops->speech_voices_release(ops->context, &s->speech, &r);
        if (rc == 0 && !r.done) rc = ZARN_EBUSY;
        if (rc == 0) rc = r.first_error;
        break;
      default: rc = ZARN_EPROTO; break;
    }
    if (rc != 0) return rc;
    ++d->shutdown_phase;
  }
  out->done = 1;
  return ZARN_OK;
}

// Each phase is its own if, not an else branch, so one call falls through as many phases as it
// can. A wait returns through drain_pending with drain_phase unchanged, and the next call enters
// at that phase. Everything found on the way gathers in drain_result, which must therefore outlive
// the single call.
int game_sound_quiesce_step(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (s->announce.running) return ZARN_EBUSY;
  SoundDrainState* d = &s->drain;
  EventEndBlock* e = &s->event_end;
  SpeechRuntime* r = &s->speech;
  GameMusicState* m = game_music_state(s);
  StepResult* keep = &d->drain_result;
  if (d->drain_phase == 0) {
    *keep = StepResult{};
    // Takes over the errors that were there before the drain, since the reset at the end clears
    // their words. The choice error comes first, then the end error, then the announce error.
    keep->error = s->event_choice.choice_error ? s->event_choice.choice_error
                  : e->end_error               ? (int32_t)e->end_error
                                               : r->announce_error;
    keep->error2 = (int32_t)e->end_second_error;
    d->drain_phase = 1;
  }
  if (d->drain_phase == 1) {
    // Cleared on every pass through this phase, because in the drain only handle_stopped sets it.
    // A clean of 1 thus goes out only with the answer for a handle still being stopped.
    keep->clean = 0;
    int status = 0;
    if (!handle_stopped(s, &e->closing_line.handle, keep, &status)) return drain_pending(d, out, status);
    e->closing_line = SoundClosingLine{};
    if (!handle_stopped(s, &e->end_handle, keep, &status)) return drain_pending(d, out, status);
    if (!handle_stopped(s, &e->announce_handle, keep, &status)) return drain_pending(d, out, status);
    // A speech shutdown that someone began and left halfway is completed before the later phases
    // look at the speech state.
    if (shutdown_between(d)) {
      rc = run_shutdown(s);
      if (rc != 0) return drain_pending(d, out, rc);
    }
    d->drain_phase = 2;
  }
  if (d->drain_phase == 2) {
    // Phase 7 without an error means lines are still held, so they get their chance to play before
    // the selection is cleared below. This phase does not wait: the drain goes on to phase 3
    // whether or not they played.
    if (!d->shutdown_started && r->announce_phase == 7 && r->announce_error == 0) {
      int32_t played = 0;
      rc = speech_play_held(r, speech_of(s), &played);
      if (rc == ZARN_EBUSY) {
        // Busy may hide a failed launch. If the runtime has a launch error, that code replaces the
        // busy one, so the cause is what gets recorded.
        int32_t flag = 0, launch = 0;
        speech_launch_error(r, &flag, &launch);
        if (launch != 0) rc = launch;
      }
      if (rc == 0) {
        r->announce_phase = 8;
      } else {
        add_first(keep, rc);
        latch(&r->announce_error, rc);
        latch(&m->seq.music_error, rc);
        s->announce.speech_failed = 1;
      }
    }
    d->drain_phase = 3;
  }
  if (d->drain_phase == 3) {
    if (!d->shutdown_started && (s->announce.speech_failed || r->announce_phase > 6)) {
      int32_t cleared = 0;
      rc = speech_selection_clear(r, speech_of(s), &cleared);
      // A busy answer is not returned here, because the launch error below decides whether waiting
      // makes sense.
      if (rc != 0 && !step_busy(rc)) return drain_pending(d, out, rc);
      if (!cleared) {
        int32_t flag = 0, launch = 0;
        speech_launch_error(r, &flag, &launch);
        if (launch != 0) {
          add_first(keep, launch);
        } else if (!(r->announce_error != 0 && r->announce_phase >= 7)) {
          // Nothing has failed, so the selection is merely still in use: wait and try again. After
          // a launch error, or an announce error from phase 7 on, waiting is given up and speech
          // is shut down instead.
          return drain_pending(d, out, ZARN_EBUSY);
        }
        rc = run_shutdown(s);
        if (rc != 0) return drain_pending(d, out, rc);
      }
    }
    d->drain_phase = 4;
  }
  if (d->drain_phase == 4) {
    if (e->commentary_pending) {
      StepResult f = {};
      rc = game_sound_request_finish(s, e, &f);
      // A hard failure ends the request as far as the drain is concerned: it is recorded and the
      // pending mark drops. Busy or unfinished keeps the mark, so the next call asks again.
      if (rc != 0 && !step_busy(rc)) {
        step_add_error(keep, rc);
      } else if (!f.done) {
        return drain_pending(d, out, rc);
      } else {
        step_add_error(keep, f.error);
        step_add_error(keep, f.error2);
      }
      e->commentary_pending = 0;
    }
    d->drain_phase = 5;
  }
  if (d->drain_phase == 5) {
    if (s->event_choice.borrowed) {
      rc = sound_system_return_requests(s);
      if (rc != 0) step_add_error(keep, rc);
      s->event_choice.borrowed = 0;
    }
    d->drain_phase = 6;
  }
  rc = race_session_borrow_return(s);
  if (rc != 0) {
    step_add_error(keep, rc);
    e->race_session = nullptr;
  }
  // From here on nothing waits, so the state is reset in one go. It has to come last, as the
  // phases above still read the announce phase, the errors and the borrow marks. The music error
  // is not among the words cleared, so game_sound_error_get still reports it afterwards.
  s->event_choice.random_change = MusicRandomChange{};
  r->announce_hold = 0;
  r->announce_phase = 0;
  // Once a shutdown has been started its phase is kept, so a later speech_shutdown_step carries on
  // from there, or answers done at once at 7, and does not repeat the releases.
  if (!d->shutdown_started) d->shutdown_phase = 0;
  e->wait = 0;
  s->announce.opening_mark = 0;
  s->event_choice.phase = 0;
  e->phase = 0;
  e->kind = 0;
  e->requester = nullptr;
  e->random_change = SoundRandomChange{};
  e->track_change = MusicRandomChange{};
  e->event_end_active = 0;
  s->announce.payload = AnnouncePayload{};
  s->announce.has_payload = 0;
  s->announce.mask = 0;
  e->end_error = 0;
  r->announce_error = 0;
  s->event_choice.choice_error = 0;
  e->end_second_error = 0;
  s->announce.speech_failed = 0;
  // Folded in and then cleared, so that the next drain does not report the same failures again.
  step_add_error(keep, s->stop_all.first_error);
  step_add_error(keep, s->stop_all.second_error);
  s->stop_all.first_error = 0;
  s->stop_all.second_error = 0;
  *out = *keep;
  out->done = 1;
  out->clean = 0;
  *keep = StepResult{};
  d->drain_phase = 0;
  return ZARN_OK;
}

int game_sound_quiesce(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  // Only the requester of the current event end may drain it. For anyone else, or a null
  // requester, nothing of theirs is pending, so the answer is done and the state stays untouched.
  if (!requester || s->event_end.requester != requester) {
    out->done = 1;
    return ZARN_OK;
  }
  return game_sound_quiesce_step(s, out);
}

// Phases 1 to 3 cancel the timers under the engine lock, 4 settles the speech shutdown and 5 runs
// the drain until it is done. The timers go first so that none of them fires into state the drain
// is resetting.
int game_sound_stop_step(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (s->announce.running) return ZARN_EBUSY;
  SoundDrainState* d = &s->drain;
  StepResult* keep = &d->stop_result;
  SpeechRuntime* r = &s->speech;
  auto pending = [&](int status) {
    return step_pending(keep, out, status, 0);
  };
  if (d->stop_phase == 0) {
    *keep = StepResult{};
    // Read before the drain runs, because the drain clears these three words.
    keep->error = s->event_end.end_error ? (int32_t)s->event_end.end_error
                  : r->announce_error    ? r->announce_error
                                         : s->event_choice.choice_error;
    d->stop_phase = 1;
  }
  if (d->stop_phase >= 1 && d->stop_phase <= 3) {
    SoundEngine* engine = s->host_owner.engine;
    if (!engine) return ZARN_EINVAL;
    rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
    // Failures leave this loop by break, not return, so that the unlock below is always reached.
    // If phases 1 and 2 finish and 3 is busy, stop_phase stays 3 and the next call retries only
    // the last cancel.
    while (rc == 0 && d->stop_phase <= 3) {
      // A cancel from inside a timer callback would free entries under the walk.
      if (s->host.timers.run_depth != 0) {
        rc = ZARN_EBUSY;
        break;
      }
      int32_t first = 0, done = 0;
      int step = 0;
      if (d->stop_phase == 1) {
        step = music_cue_cancel(s, &first, &done);
      } else if (d->stop_phase == 2) {
        step = announce_timers_cancel(s, &done);
      } else {
        step = sound_timer_cancel(&s->host.timers, speech_window_timer, s, &done);
      }
      // Cancel errors are kept apart in stop_error, which survives between calls, and join the
      // result only once the drain has finished.
      if (first != 0) latch(&d->stop_error, first);
      if (step != 0 && !step_busy(step)) latch(&d->stop_error, step);
      if (!done) {
        rc = step != 0 ? step : ZARN_EBUSY;
        break;
      }
      ++d->stop_phase;
    }
    const int unlock = sound_engine_unlock(engine);
    // The cancel status goes before an unlock failure. If only the unlock failed, stop_phase is
    // already 4 and the timers are not cancelled a second time.
    if (rc != 0) return pending(rc);
    if (unlock != 0) return pending(unlock);
  }
  if (d->stop_phase == 4) {
    // Also the way back in after a shutdown begun below had to wait: its phase is then between 1
    // and 6, so it is continued without recording the launch error twice.
    if (shutdown_between(d)) {
      rc = run_shutdown(s);
      if (rc != 0) return pending(rc);
    } else if (!d->shutdown_started) {
      int32_t flag = 0, launch = 0;
      speech_launch_error(r, &flag, &launch);
      // Only a failed launch switches speech off: a plain stop leaves it for the next race.
      if (launch != 0) {
        add_first(keep, launch);
        latch(&r->announce_error, launch);
        rc = run_shutdown(s);
        if (rc != 0) return pending(rc);
      }
    }
    d->stop_phase = 5;
  }
  StepResult drained = {};
  // The drain keeps its own phase, so a drain already begun through game_sound_quiesce is
  // continued here, not restarted.
  rc = game_sound_quiesce_step(s, &drained);
  if (rc != 0 || !drained.done) return pending(rc);
  step_add_error(keep, drained.error);
  step_add_error(keep, drained.error2);
  step_add_error(keep, d->stop_error);
  d->stop_error = 0;
  *out = *keep;
  out->done = 1;
  *keep = StepResult{};
  d->stop_phase = 0;
  // Possible only because the drain leaves music_error standing.
  if (game_music_state(s)->seq.music_error != 0) d->stopped_with_error = 1;
  return ZARN_OK;
}

// Asks for the greeting once. Done with ZARN_OK means the matter is settled, not that something
// was said: a muted bus, an excluded mode, a hold marker or a cue that is not admitted all count
// as done.
int game_sound_announce(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  if (s->mix.bus[3].requested == 0.0f) {
    *done = 1;
    return ZARN_OK;
  }
  GameModule* module = game_module_current_get();
  if (!module || !module->gameplay_context || !module->event_mode) return ZARN_ENODATA;
  GameDataService* data = s->services->game_data;
  if (!data) return ZARN_ENODATA;
  int32_t present = 0;
  rc = game_data_has_section(data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  // A depth past the end of the mode table reads as mode 0, which keeps the index in bounds and
  // does not suppress the greeting.
  const uint32_t mode = module->mode_depth < GAME_MODULE_MODE_ENTRIES ? module->modes[module->mode_depth] : 0;
  const RaceSession* race = &module->gameplay_context->session;
  if (race->rider_count < 0) return ZARN_ENODATA;
  if (mode == 4 || module->event_mode->player_mode == 2 || race->rider_count >= 2) {
    *done = 1;
    return ZARN_OK;
  }
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  int first = 0;
  int32_t held = 0;
  // A hold marker in the command ring: the sounds are held, nothing is said.
  first = sound_queue_find(s, 0, 0, &held);
  int32_t admitted = 0;
  // A cue is admitted before the options are read, so nothing is requested for a line the runtime
  // turns down.
  if (first == 0 && !held)
    first = speech_cue_admit(&s->speech, 0, GREETING_CUE, nullptr, GREETING_SPEAKER, 1.0f, 0, 0, &admitted);
  if (first == 0 && admitted) {
    GameOptions* options = nullptr;
    int error = 0;
    if (!game_data_get_options(data, &options, &error)) {
      first = code_or_io(error);
    } else if (!options) {
      first = ZARN_ENODATA;
    } else {
      const uint32_t language = (options->words[0] >> 22) & 7u;
      SpeechEventRequest q = {};
      q.code = GREETING_EVENT;
      // The language is a three-bit field, and the request wants a single bit. Values 1 to 3 give
      // 2, 4 and 8; 0 and 4 to 7 fall back to 1. Flags of 0x00800000 hold 2 and give 4, while
      // 0x01400000 holds 5 and gives 1.
      q.words[0] = language >= 1 && language <= 3 ? (int32_t)(1u << language) : 1;
      q.words[1] = 1;
      q.words[2] = 2;
      q.count = 3;
      int32_t queued = 0;
      SpeechSystem* speech = speech_of(s);
      first = speech ? speech_event_request(speech, &q, &queued) : ZARN_ENODATA;
    }
  }
  const int unlock = sound_engine_unlock(engine);
  // Done needs both the work and the unlock to succeed; when both fail, the earlier error is the
  // one returned.
  if (first == 0 && unlock == 0) *done = 1;
  return first != 0 ? first : unlock;
}

// Runs when the window's time is up and closes it. The argument must be the SoundSystem that was
// scheduled, and the stop's phase 3 cancels by this same function and argument pair, so the two
// have to stay in step.
void speech_window_timer(SoundTimerResult* result, void* argument, SoundTimerEntry*) {
  if (!result) return;
  *result = {};
  result->done = 1;
  if (argument) static_cast<SoundSystem*>(argument)->event_end.speech_window = 0;
}

int script_speech_window_open(SoundSystem* s, int32_t* opened) {
  if (opened) *opened = 0;
  if (!s || !opened) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  s->event_end.speech_window = 1;
  uint8_t payload[SOUND_TIMER_PAYLOAD] = {};
  // Starts at -1, so opened becomes 1 only if the scheduler really handed back an entry.
  int32_t index = -1;
  const int first = sound_timer_schedule(&s->host.timers, SPEECH_WINDOW_MS, speech_window_timer, s, nullptr, payload,
                                         &index);
  const int unlock = sound_engine_unlock(engine);
  if (first == 0 && unlock == 0) *opened = index >= 0 ? 1 : 0;
  return first != 0 ? first : unlock;
}

int script_speech_window_speaking(SoundSystem* s, int32_t* speaking) {
  if (speaking) *speaking = 0;
  if (!s || !speaking) return ZARN_EINVAL;
  // A closed window answers "not speaking" without asking the voices, even if that speaker is
  // being heard for some other reason.
  if (!s->event_end.speech_window) return ZARN_OK;
  int32_t yes = 0;
  const int rc = speech_voice_speaking(&s->speech, SPEECH_WINDOW_SPEAKER, &yes);
  if (rc != 0) return rc;
  *speaking = yes ? 1 : 0;
  return ZARN_OK;
}
