// The start gate's countdown and gate opening, and the results screen's music.
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/race_sounds.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/race_intro.h"
#include "audio/game/speech/speech_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/race_session.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

constexpr int32_t kTicksPerNumber = 60;
constexpr int32_t kResultsTrigger = 12;

bool busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }
int code_or_io(int32_t e) { return e != 0 ? e : ZARN_EIO; }

// Keeps the first two errors in the order they come: one in error, the next in error2. Later ones
// are dropped, and 0 is not an error.
void add_error(StepResult* r, int32_t e) {
  if (e == 0) return;
  if (r->error == 0) r->error = e;
  else if (r->error2 == 0) r->error2 = e;
}

SoundSystem* sound_of(GameModule* module) {
  return module && module->links ? sound_system_live(module->links->sound_system) : nullptr;
}

// The first error stands and is also what is returned, so a later failure with another code still
// answers the earlier one.
int gate_latch(GameplayStartGateBlock* b, int rc) {
  if (b->error == 0) b->error = rc;
  return b->error;
}

// Whether the replay manager's state lets the gate's sounds be skipped.
bool replay_skip(const GameplayContext* g) {
  // States 3, 5, 6, 8 and 9 skip outright. 1, 4 and 7 skip once the play position has reached the
  // end, and 1 and 7 also when replay_live is 0. So a 4 with time left keeps its sounds whatever
  // replay_live says.
  const uint32_t w = g->replay_manager[0];
  if (w == 3 || w == 5 || w == 6 || w == 8 || w == 9) return true;
  if ((w == 1 || w == 4 || w == 7) && g->replay_play_position >= g->replay_play_end) return true;
  if ((w == 1 || w == 7) && g->replay_live == 0) return true;
  return false;
}

// Derived from the phase and the finish mark, so it has to run after either changes. It stays 1
// during an unfinished end even if the phase is already 0.
void running_update(GameplayContext* g) {
  g->start_gate.running = g->start_gate.phase != 0 || g->start_gate_end.started != 0 ? 1 : 0;
}

// Runs phase after phase until one waits or fails; the phase is kept in the block, so the next
// call repeats it. A gate opening goes 1, 2, 3, 4, 5, 6 and a running countdown 1, 6. Phase 8
// follows only when the cue started, and 7 ends both ways.
int gate_phases(GameplayContext* g, GameplayStartGateBlock* b, SoundSystem* s) {
  GameModule* module = g->module;
  int rc = 0;
  for (;;) {
    switch (b->phase) {
      case 1: {
        int32_t present = 0;
        rc = game_data_has_section(s->services->game_data, 0, &present);
        if (rc != 0) return rc;
        if (!present) return ZARN_ENODATA;
        // With ticks left, say 180, only the number cue is due. At 0 the gate opens: the event,
        // the HUD and the intro come first, then phase 6 with number 0.
        b->phase = g->session.countdown_ticks >= 1 ? 6 : 2;
        break;
      }
      case 2:
        rc = world_event_fire(g, name_hash("StartgateOpen"));
        // A failed event is latched but does not end the phase, so the HUD is still told in phase
        // 3 before the error is answered.
        if (rc != 0) gate_latch(b, rc);
        b->phase = 3;
        break;
      case 3: {
        StepResult r = {};
        rc = hud_start_gate_notify(g, &r);
        if (r.error) gate_latch(b, r.error);
        else if (rc != 0 && !busy_code(rc)) gate_latch(b, rc);
        // An unfinished notify does not answer ZARN_OK: an rc of 0 becomes busy. Within this call,
        // the error latched here or in phase 2 is looked at only after that.
        if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
        if (b->error) return b->error;
        b->phase = 4;
        break;
      }
      case 4: {
        int32_t current = 0;
        StepResult r = {};
        rc = race_intro_play(s, b, &current, &r);
        // Noted even when the call fails, as start_gate_finish chooses by it whether the intro has
        // to be ended.
        b->intro_started = (uint32_t)current;
        b->intro_quiet = r.clean;
        if (r.error) gate_latch(b, r.error);
        if (r.error2 && !b->second_error) b->second_error = r.error2;
        if (rc != 0) {
          // A failure marked clean is passed on without being latched here, so the phase can be
          // tried again. One that is neither clean nor busy is latched and holds the gate until
          // start_gate_finish.
          if (!r.clean && !busy_code(rc)) return gate_latch(b, rc);
          return rc;
        }
        if (b->error) return b->error;
        if (!r.done) return ZARN_EBUSY;
        b->phase = 5;
        break;
      }
      case 5:
        // The deferred kind is held back until the intro step is through and is then moved, not
        // copied, to the pending words. With none deferred, the pending words are left alone.
        if (g->deferred_kind != 0) {
          g->pending = g->deferred_kind;
          g->pending_arg = g->deferred_arg;
          g->deferred_kind = 0;
          g->deferred_arg = 0;
        }
        b->phase = 6;
        break;
      case 6: {
        // Only whole numbers make a cue: 180 ticks give 3, 120 give 2 and 0 gives 0, while 150
        // leaves a rest of 30 and goes straight to phase 7.
        const int32_t n = g->session.countdown_ticks;
        if (n % kTicksPerNumber != 0) {
          b->phase = 7;
          break;
        }
        int32_t done = 0, started = 0;
        StepResult r = {};
        // held_cue is raised only if the pending start cue appeared during this call, so that
        // start_gate_finish ends the cue raised by this gate and not one that stood before.
        const uint32_t held_before = s->cues.start_cue_pending;
        rc = game_cue_start_gate(s, n / kTicksPerNumber, b, &done, &started, &r);
        if (!held_before && s->cues.start_cue_pending) b->held_cue = 1;
        b->cue_started = (uint32_t)started;
        b->cue_quiet = r.clean;
        if (r.error) gate_latch(b, r.error);
        if (r.error2 && !b->second_error) b->second_error = r.error2;
        if (rc != 0) {
          if (!r.clean && !busy_code(rc)) gate_latch(b, rc);
          return rc;
        }
        if (!done) return b->error ? b->error : ZARN_EBUSY;
        b->phase = started ? 8 : 7;
        break;
      }
      case 8: {
        int32_t current = 0;
        StepResult r = {};
        rc = game_music_request_level(s, b, &current, &r);
        b->cue_started = (uint32_t)current;
        b->cue_quiet = r.clean;
        if (r.error) gate_latch(b, r.error);
        if (rc != 0) return busy_code(rc) || r.clean ? rc : gate_latch(b, rc);
        if (b->error) return b->error;
        if (!r.done) return ZARN_EBUSY;
        // The level request is through, so the mark falls and start_gate_finish has no request
        // left to end.
        b->cue_started = 0;
        b->phase = 7;
        break;
      }
      case 7: {
        // Gives back the borrow taken by start_gate_step. The pointer is cleared with it, or
        // start_gate_finish would return the same borrow a second time.
        rc = sound_system_return_requests(s);
        b->sound_system = nullptr;
        b->phase = 0;
        (void)module;
        return rc != 0 ? gate_latch(b, rc) : ZARN_OK;
      }
      default:
        return gate_latch(b, ZARN_EPROTO);
    }
  }
}

}  // namespace

// Begins the gate or carries on with it; the caller repeats it while it answers busy. An end that
// has started blocks it, as both work on the same block.
int start_gate_step(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  if (g->start_gate_end.started) return ZARN_EBUSY;
  GameModule* module = g->module;
  if (!g->initialised || !module || !module->links || !g->session.initialised || !g->replay_manager ||
      !g->ui_manager)
    return ZARN_EINVAL;
  SoundSystem* s = sound_of(module);
  if (!s || !s->services || !s->services->game_data) return ZARN_ENODATA;
  GameplayStartGateBlock* b = &g->start_gate;
  int rc = 0;
  if (b->phase == 0) {
    if (g->current != 3 || !g->state_valid || !g->ready || g->replay_hold[0] || g->replay_hold[1])
      return ZARN_EBUSY;
    // This skip and the play_kind 4 answer below come before the borrow, so they leave nothing to
    // give back.
    if (replay_skip(g)) return ZARN_OK;
    if (module->play_kind == 4) {
      int32_t present = 0;
      return game_data_has_section(s->services->game_data, 0, &present);
    }
    if (module->session_stage > 2) return ZARN_ENOTSUP;
    rc = sound_system_borrow_requests(s);
    if (rc != 0) return rc;
    // The stage and kind are noted beside the system so that later calls can tell whether they
    // still serve the same start. If one of them changed, the gate answers busy rather than go on.
    b->sound_system = s;
    b->session_stage = module->session_stage;
    b->play_kind = module->play_kind;
    b->phase = 1;
  } else {
    if (b->error) return b->error;
    if (b->sound_system != s || b->session_stage != module->session_stage || b->play_kind != module->play_kind)
      return ZARN_EBUSY;
  }
  rc = gate_phases(g, b, s);
  running_update(g);
  return rc;
}

namespace {

// The answer of an unfinished end: the errors so far, done 0, and clean only as long as no error
// was gathered. An rc of 0 becomes busy, so the caller knows to call again.
int end_pending(GameplayContext* g, StepResult* out, int rc, uint32_t quiet) {
  *out = g->start_gate_end.result;
  out->done = 0;
  out->clean = !out->error && !out->error2 ? quiet : 0;
  running_update(g);
  return rc != 0 ? rc : ZARN_EBUSY;
}

}  // namespace

// Ends a gate in whatever phase it stands, over several calls if needed; step and branch keep the
// place. Errors of the parts are gathered in out, and the return is ZARN_OK once it is done. A
// gate without a borrow has no sound system here and goes straight to the reset.
int start_gate_finish(GameplayContext* g, StepResult* out) {
  if (out) *out = StepResult{};
  if (!g || !out) return ZARN_EINVAL;
  GameplayStartGateBlock* b = &g->start_gate;
  GameplayStartGateEnd* e = &g->start_gate_end;
  if (!e->started) {
    e->started = 1;
    e->step = 0;
    e->result = StepResult{0, b->error, 0, 0};
  }
  if (!e->result.error2) e->result.error2 = b->second_error;
  SoundSystem* s = b->sound_system;
  if (s) {
    if (e->step == 0) {
      // The request is ended before the intro or the start cue. Its mark falls only when that is
      // done, so a waiting call comes back to the same request.
      if (b->cue_started) {
        StepResult r = {};
        int rc = game_sound_request_finish(s, b, &r);
        if (!r.done) return end_pending(g, out, rc, r.clean);
        add_error(&e->result, r.error);
        add_error(&e->result, r.error2);
        b->cue_started = 0;
        b->cue_quiet = 0;
      }
      e->step = 1;
    }
    if (e->step == 1) {
      // Chosen once and kept over repeated calls. A started intro goes before a held cue; with
      // neither, branch 3 is done at once.
      if (e->branch == 0) e->branch = b->intro_started ? 1 : b->held_cue ? 2 : 3;
      StepResult r = {};
      int rc = 0;
      if (e->branch == 1) rc = race_intro_finish(s, b, &r);
      else if (e->branch == 2) rc = game_cue_start_finish(s, &r);
      else r.done = 1;
      if (!r.done) {
        // A hard failure is gathered and the end goes on, so a part that cannot stop does not keep
        // the borrow from being returned. A wait leaves the step at 1.
        if (rc != 0 && !busy_code(rc)) add_error(&e->result, rc);
        else return end_pending(g, out, rc, r.clean);
      } else {
        add_error(&e->result, r.error);
        add_error(&e->result, r.error2);
      }
      b->intro_started = 0;
      b->intro_quiet = 0;
      b->held_cue = 0;
      e->step = 2;
    }
    if (e->step == 2) {
      const int rc = sound_system_return_requests(s);
      b->sound_system = nullptr;
      if (rc != 0 && !e->result.error2) e->result.error2 = rc;
    }
  }
  // Copied out before the end record is cleared, as the result lives inside it.
  StepResult result = e->result;
  result.done = 1;
  result.clean = 0;
  b->held_cue = 0;
  b->phase = 0;
  b->error = 0;
  b->second_error = 0;
  *e = GameplayStartGateEnd{};
  running_update(g);
  *out = result;
  return ZARN_OK;
}

// ---- the results screen's music ----------------------------------------------------------

namespace {

int rec_latch(ResultsSoundRecord* r, int rc) {
  if (r->error == 0) r->error = rc;
  return r->error;
}

// The commentary's closing line. The results commentary is not here yet: the line answers
// unbuilt, which the record latches.
int closing_line(SoundSystem*, ResultsClosingLine*, int32_t, int32_t, int32_t* done, int32_t* quiet) {
  *done = 0;
  *quiet = 0;
  return ZARN_ENOTSUP;
}

int closing_line_stop(SoundSystem*, ResultsClosingLine* line, int32_t* done) {
  *line = ResultsClosingLine{};
  *done = 1;
  return ZARN_OK;
}

// Phase 4 or 5 settles the music, 6 looks in the queue, 7 chooses the speech, 9 and 91 announce
// the track, and 10 releases and clears the record. The phase stays in the record, so a busy
// answer repeats just the step that was waiting.
int results_phases(SoundSystem* s, ResultsSoundRecord* r, GameModule* module, RaceSession* session, int32_t* done) {
  GameMusicState* m = game_music_state(s);
  int rc = 0;
  for (;;) {
    switch (r->phase) {
      case 0:
      case 1:
        if (r->phase == 0) {
          if (!session->initialised) return ZARN_ENODATA;
          // The limit and the system's borrow come before the count is raised, so a refusal leaves
          // the session's count untouched and phase 0 can be tried again.
          if (session->borrows == AUDIO_BORROWS_FULL) return ZARN_EOVERFLOW;
          rc = sound_system_borrow_requests(s);
          if (rc != 0) return rc;
          ++session->borrows;
          r->race_session = session;
          r->session_borrowed = 1;
          r->phase = 1;
        }
        s->race_start_tick = race_session_tick_get(session);
        r->phase = 2;
        break;
      case 2: {
        int32_t present = 0;
        rc = game_data_has_section(s->services->game_data, 0, &present);
        if (rc != 0) return rc;
        if (!present) return ZARN_ENODATA;
        const uint8_t k = module->play_kind;
        // Play kinds 5 and 6 go on to the music and the track; others release at once. Music that
        // already plays goes to the cue step, otherwise a request is made.
        r->phase = k == 5 || k == 6 ? (m->music_plays ? 4 : 5) : 10;
        break;
      }
      case 4: {
        MusicPlayer* p = s->music.player;
        if (m->music_last_cue != 0 && p) {
          int32_t value = 0, started = 0, e = 0;
          if (!music_player_cue(p, 0, 0, &value, &started, &e)) return rec_latch(r, code_or_io(e));
          // The last cue is forgotten only when the player has started cue 0; until then this
          // phase waits and sends it again.
          if (!started) return ZARN_EBUSY;
          m->music_last_cue = 0;
        } else if (!p) {
          m->music_last_cue = 0;
        }
        r->phase = 6;
        break;
      }
      case 5: {
        int32_t started = 0;
        StepResult q = {};
        rc = game_music_request(s, 1, 0, 0, r, &started, &q);
        // Noted on failure too, so that results_sound_finish knows there is a request to end.
        r->request_started = (uint32_t)started;
        r->quiet = q.clean;
        if (q.error) rec_latch(r, q.error);
        if (q.error2 && !r->second_error) r->second_error = q.error2;
        if (rc != 0) return busy_code(rc) || q.clean ? rc : rec_latch(r, rc);
        if (r->error) return r->error;
        if (!q.done) return ZARN_EBUSY;
        r->request_started = 0;
        r->phase = 6;
        break;
      }
      case 6: {
        int32_t held = 0;
        rc = sound_queue_find(s, 0, 0, &held);
        if (rc != 0) return rec_latch(r, rc);
        // If the queue search reports a hold, the results end here, with no commentary and no
        // track announcement.
        r->phase = held ? 10 : 7;
        break;
      }
      case 7: {
        const uint8_t mode = module->event_mode_kind;
        // Mode kinds 4 and 5 take a speech step: the closing line in stage 2, a speech trigger
        // raised under the engine lock in other stages. Other kinds go straight to the track.
        if ((mode == 4 || mode == 5) && module->session_stage == 2) {
          r->phase = 8;
        } else if (mode == 4 || mode == 5) {
          SoundEngine* engine = s->host_owner.engine;
          rc = sound_engine_lock(engine);
          if (rc != 0) return rc;
          s->speech.triggers[kResultsTrigger] = 1;
          rc = sound_engine_unlock(engine);
          if (rc != 0) return rec_latch(r, rc);
          r->phase = 9;
        } else {
          r->phase = 9;
        }
        break;
      }
      case 8: {
        int32_t finished = 0, quiet = 0;
        rc = closing_line(s, &r->closing_line, 0, 0, &finished, &quiet);
        if (rc != 0 || r->closing_line.error) {
          r->commentary_started = 1;
          return rec_latch(r, rc != 0 ? rc : code_or_io(r->closing_line.error));
        }
        if (!finished) {
          r->quiet = quiet ? 1 : 0;
          return ZARN_EBUSY;
        }
        r->phase = 81;
        break;
      }
      case 81:
        rc = intro_speech_play_now(s);
        if (rc != 0) {
          r->commentary_started = 1;
          return rec_latch(r, rc);
        }
        r->phase = 9;
        break;
      case 9: {
        const int32_t t = m->current_track;
        // Checked before the announcement mark is set, so an index outside the library does not
        // become the announced value: with 12 songs, -1 and 12 are both refused.
        if (t < 0 || (uint64_t)t >= s->music.library.song_count) return rec_latch(r, ZARN_ENODATA);
        SoundEngine* engine = s->host_owner.engine;
        rc = sound_engine_lock(engine);
        if (rc != 0) return rc;
        s->track_announced = 1;
        rc = sound_engine_unlock(engine);
        if (rc != 0) return rec_latch(r, rc);
        r->phase = 91;
        break;
      }
      case 91:
        // The track's index stands for its announcement value (the catalogue keeps none).
        m->announced_value = m->current_track;
        r->phase = 10;
        break;
      case 10:
        // The release reads the borrow mark and session from the record, so it has to run before
        // the record is cleared. *done is 1 even if the release failed, and rc then carries the
        // error.
        rc = results_sound_release(s, r);
        *r = ResultsSoundRecord{};
        *done = 1;
        return rc;
      default:
        return rec_latch(r, ZARN_EPROTO);
    }
  }
}

}  // namespace

// Gives back both borrows taken in phase 0. A wrong session count is reported but does not keep
// the system's borrow from being returned. The mark falls in either case, so a second call does
// nothing.
int results_sound_release(SoundSystem* s, ResultsSoundRecord* r) {
  if (!s || !r) return ZARN_EINVAL;
  int first = 0;
  if (r->session_borrowed) {
    RaceSession* session = r->race_session;
    if (!session || session->borrows == 0) {
      first = ZARN_EINVAL;
    } else {
      --session->borrows;
    }
    const int back = sound_system_return_requests(s);
    if (first == 0) first = back;
    r->session_borrowed = 0;
    r->race_session = nullptr;
  }
  return first;
}

// A latched error is answered again by later calls until the record is cleared, which
// results_sound_finish does. Once that end has begun, this answers busy instead of going on.
int results_sound_start(SoundSystem* s, ResultsSoundRecord* r, int32_t* done) {
  if (done) *done = 0;
  if (!s || !r || !done) return ZARN_EINVAL;
  if (!s->services || !s->services->owner_context || !s->services->game_data || !s->host_owner.engine)
    return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  r->quiet = 0;
  r->quiet_copy = 0;
  if (!sound_system_usable(s) || r->finish_started) return ZARN_EBUSY;
  if (r->error) return r->error;
  if (r->second_error) return r->second_error;
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g) return ZARN_ENODATA;
  RaceSession* session = &g->session;
  // The borrow count was raised on the session in the record, so a record begun for another
  // session is not carried on here.
  if (r->race_session && r->race_session != session) return ZARN_EBUSY;
  return results_phases(s, r, module, session, done);
}

// Ends the results from whatever phase they stand in: the commentary, then the music request, then
// the borrows. finish_step keeps the place between calls, and only the first two steps can wait.
int results_sound_finish(SoundSystem* s, ResultsSoundRecord* r, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !r || !out) return ZARN_EINVAL;
  if (!r->finish_started) {
    r->finish_started = 1;
    r->finish_step = 0;
    r->result = StepResult{0, r->error, 0, 0};
  }
  if (!r->result.error2) r->result.error2 = r->second_error;
  auto waiting = [&](int rc, uint32_t quiet) {
    *out = r->result;
    out->done = 0;
    out->clean = !out->error && !out->error2 ? quiet : 0;
    return rc != 0 ? rc : ZARN_EBUSY;
  };
  if (r->finish_step == 0) {
    int32_t finished = 0;
    int rc = closing_line_stop(s, &r->closing_line, &finished);
    if (!finished) return waiting(rc, 0);
    if (r->commentary_started) {
      SpeechSystem* speech = s->services ? s->services->speech_system : nullptr;
      if (speech) {
        // The plan is cleared only while the speech system is not busy; otherwise the end waits
        // with commentary_started still up.
        if (speech_system_busy(speech)) return waiting(ZARN_EBUSY, 0);
        speech_play_plan_clear(&speech->plan);
      }
      r->commentary_started = 0;
    }
    r->finish_step = 1;
  }
  if (r->finish_step == 1) {
    if (r->request_started) {
      StepResult q = {};
      int rc = game_sound_request_finish(s, r, &q);
      if (!q.done) return waiting(rc, q.clean);
      add_error(&r->result, q.error);
      add_error(&r->result, q.error2);
      r->request_started = 0;
    }
    r->finish_step = 2;
  }
  if (r->finish_step == 2 && r->session_borrowed) {
    if (!r->race_session || r->race_session->borrows == 0) {
      add_error(&r->result, ZARN_EINVAL);
    } else {
      // A refused return is reported; the end still completes.
      add_error(&r->result, sound_system_return_requests(s));
      --r->race_session->borrows;
    }
    r->session_borrowed = 0;
  }
  StepResult result = r->result;
  result.done = 1;
  result.clean = 0;
  *r = ResultsSoundRecord{};
  *out = result;
  // The first error is found in out->error; the return value is the second one, or 0 when there
  // was one at most.
  return result.error2;
}

// Form for a caller that can pass only a single pointer: arguments and answers both travel in the
// call record. The answers are cleared first, so a refused call leaves no old ones behind.
void results_sound_marshalled(void* data) {
  ResultsSoundCall* call = static_cast<ResultsSoundCall*>(data);
  if (!call) return;
  call->done = 0;
  call->result = StepResult{};
  if (call->finish) {
    call->status = results_sound_finish(call->system, call->record, &call->result);
    call->done = (int32_t)call->result.done;
  } else {
    call->status = results_sound_start(call->system, call->record, &call->done);
  }
}
