// The level sound begin, its tail, and their ends.
#include "audio/game/level_sound.h"

#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/audio_services.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/region_ambience.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_reset.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/race_intro.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/step_fold.h"
#include "audio/game/world/sound_triggers.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Runs the sound start of a course as two resumable step machines, each kept in a block inside
// SoundSystem, so a call does what it can and returns a busy status where it must wait. The begin
// works through its phases and runs the tail as its last one; the caller repeats the call until
// done is 1. A failure latched in a block refuses further calls until the finish function has
// ended the pending steps and cleared the block. The tail holds a borrow on the race session and
// one on the requests from its first phase until it completes or is finished.
constexpr float kDuckReleaseSeconds = 0.5f;

// Checks every link before it is followed, so the order of the tests matters. The system must also
// be the one its own services report as live, and the gameplay and the current module must point
// at each other, which turns away a context left from another module.
int entry_check(const SoundSystem* s, GameplayContext* g) {
  if (!s || !g || !s->services || sound_system_live(s->services) != s || !s->services->context ||
      !s->services->game_data || !g->module)
    return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (game_module_current_get() != g->module || g->module->gameplay_context != g) return ZARN_ENODATA;
  return ZARN_OK;
}

// The music director's refusal while its results sequence, its poll timers or an
// announcement still run.
int music_busy(SoundSystem* s) {
  const GameMusicState* m = game_music_state(s);
  // A latched music_error alone does not refuse the call; it only replaces the plain busy code
  // when one of these conditions holds. The tail clears it in phase 1.
  if (m->seq.results_phase != 0 || m->seq.results_timers > 0 || s->announce.running ||
      s->speech.announce_error != 0)
    return m->seq.music_error != 0 ? m->seq.music_error : ZARN_EBUSY;
  return ZARN_OK;
}

// Turns the presence flag into a status: a failed lookup keeps its own code, while a lookup that
// works but finds no section gives ZARN_ENODATA.
int section_present(SoundSystem* s, uint32_t section) {
  int32_t present = 0;
  const int rc = game_data_has_section(s->services->game_data, section, &present);
  if (rc != 0) return rc;
  return present ? ZARN_OK : ZARN_ENODATA;
}

// For a call that failed without setting an error: passing on its 0 would read as success.
int code_or_io(int e) { return e != 0 ? e : ZARN_EIO; }


// ---- the begin ------------------------------------------------------------------------------

int begin_latch(BeginBlock* b, int rc) {
  // Keeps the first failure but hands back the current one: with 5 latched and 16 passed in, error
  // stays 5 and the caller gets 16. The next begin call then returns 5.
  if (rc != 0 && b->error == 0) b->error = rc;
  return rc;
}

// Phase 1: the music mode and playlist the first rider's career keeps.
int career_settings(SoundSystem* s, GameplayContext* g, BeginBlock* b) {
  int rc = section_present(s, LEVEL_CAREER_SECTION);
  if (rc != 0) return rc;
  RaceSession* race = &g->session;
  Rider* rider = race->rider_count > 0 ? race->riders[0] : nullptr;
  if (!rider || rider->select.selection < 0 || rider->select.selection > 1) return ZARN_ENODATA;
  const SessionState* players = static_cast<const SessionState*>(g->session_state);
  if (!players) return ZARN_ENODATA;
  int8_t character = -1;
  rc = rider_voice_select(s->services->game_data, players, rider, 0, &character);
  if (rc != 0) return rc;
  // The range check has to come before the cast below, where a leftover -1 would become 4294967295
  // as a career index.
  if (character < 0 || character > 9) return ZARN_ERANGE;
  CareerSummary summary = {};
  int error = 0;
  if (!game_data_get_career_summary(s->services->game_data, 0, (uint32_t)character, &summary, &error))
    return code_or_io(error);
  b->career_mode = summary.end_word;
  b->career_playlist = summary.mask2;  // the audio screen's custom playlist
  return ZARN_OK;
}

// Polls the level music request with the block's address as its requester, so repeated calls refer
// to the same request. It latches its own failures, which is why the caller returns the result
// without latching it again.
int begin_request(SoundSystem* s, BeginBlock* b) {
  const GameMusicState* m = game_music_state(s);
  // Nothing is requested here, so request_started stays 0 and the finish has no request of this
  // block to end.
  if (m->music_plays && m->theme_id == LEVEL_BEGIN_THEME_PLAYING) return ZARN_OK;
  const GameModule* module = game_module_current_get();
  const int32_t cue = module && module->session_stage != 0 ? LEVEL_BEGIN_CUE : 0;
  int32_t current = 0;
  StepResult r = {};
  const int rc = game_music_request(s, 1, cue, 0, b, &current, &r);
  // Ownership is noted before any error is looked at, so a request that started and then failed is
  // still ended by level_sound_begin_finish.
  if (current || game_music_request_owned(s, b)) b->request_started = 1;
  b->quiet = r.clean;
  if (!r.clean) {
    begin_latch(b, r.error);
    if (r.error2 != 0 && b->second_error == 0) b->second_error = r.error2;
  }
  // An error latched from the step result wins over rc, even when rc itself is only busy or 0.
  if (b->error != 0) return b->error;
  if (rc != 0 && !step_busy(rc)) return begin_latch(b, rc);
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  b->request_started = 0;  // the request is over and gave its borrows back
  return ZARN_OK;
}

// Clears the flag under the engine lock. If the lock fails nothing has changed, so the phase has
// had no effect.
int release_music_wanted(SoundSystem* s) {
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  game_music_state(s)->level_music_wanted = 0;
  return sound_engine_unlock(engine);
}

void print_failure(SoundSystem* s, GameplayContext* g, int rc) {
  const TailBlock* t = &s->level_tail;
  const SoundResetBlock* reset = &s->reset;
  const CueSlot* cue = &s->main_cue;
  Rider* rider = nullptr;
  // Once all riders are started, rider_index equals rider_count, so a failure in a later phase
  // finds no rider here and the line shows -1 and 0 in the rider fields.
  if (g && t->rider_index < (uint32_t)g->session.rider_count && t->rider_index < LEVEL_TAIL_RIDERS)
    rider = g->session.riders[t->rider_index];
  int32_t slot = -1, selection = -1, mode = -1;
  int32_t req[5] = {0, 0, 0, 0, 0};
  if (rider) {
    slot = rider->select.player_index;
    selection = rider->select.selection;
    RiderLoopMotion m = {};
    const RiderLoopOps* ops = rider_loop_ops();
    if (ops->motion(ops->context, rider, &m) == 0) mode = m.mode;
    const SoundRequest* q = static_cast<const SoundRequest*>(rider->links.sound_request);
    if (q) {
      req[0] = q->instance;
      req[1] = q->latched_error;
      req[2] = (int32_t)q->active;
      req[3] = (int32_t)q->finishing;
      req[4] = (int32_t)q->instance_started;
    }
  }
  zarn_log("SOUND_BEGIN_TAIL_FAILURE error=%d tail=%u/%d index=%u player_stage=%u launch_owned=%u "
           "reset=%u/%d/first%d special=%d/%d/%u event=%u/%d/%d player=%d/%d/%d op=%u/%u/%u/%d/%d "
           "context=%d speech=%d\n",
           rc, (unsigned)t->phase, t->error, t->rider_index, t->rider_stage, t->launch_owned, reset->step,
           reset->error, reset->second_error, cue->latched_error, cue->finish_error, cue->active,
           s->announce.opening_mark, (int32_t)s->event_end.end_error, s->speech.announce_error, slot, selection,
           mode, (unsigned)req[0], (unsigned)req[1], (unsigned)req[2], req[3], req[4], s->host.params.depth,
           game_music_state(s)->seq.music_error);
}

// Each pass runs one phase, and only a phase that breaks out of the switch reaches the increment.
// A wait returns with the phase unchanged: if phase 2 is busy, the next call enters at phase 2
// again and does not reread the career settings of phase 1.
int begin_run(SoundSystem* s, GameplayContext* g, BeginBlock* b, int32_t* done) {
  for (;;) {
    int rc = 0;
    int32_t step_done = 0;
    switch (b->phase) {
      case 0:
        // A sound reset under way is waited out without latching anything, so the begin can simply
        // be called again.
        if (s->reset.step != 0) return ZARN_EBUSY;
        break;
      case 1:
        rc = career_settings(s, g, b);
        if (rc != 0) return begin_latch(b, rc);
        break;
      case 2:
        rc = music_mode_change(s, &b->mode_change, b->career_mode, &step_done);
        if (rc != 0 && !step_busy(rc)) return begin_latch(b, rc);
        // A step may return 0 and still not be finished; that case is reported as busy so the
        // caller does not take it for the end.
        if (!step_done) return rc != 0 ? rc : ZARN_EBUSY;
        break;
      case 3:
        rc = music_playlist_set(s, &b->mode_change, b->career_playlist, &step_done);
        if (rc != 0 && !step_busy(rc)) return begin_latch(b, rc);
        if (!step_done) return rc != 0 ? rc : ZARN_EBUSY;
        break;
      case 4:
        rc = begin_request(s, b);
        if (rc != 0) return rc;
        break;
      case 5:
        for (uint8_t& enabled : s->rider_sounds.player_sound_enabled) enabled = 0;
        break;
      case 6:
        rc = region_nodes_create(s, g);
        if (rc != 0) return begin_latch(b, rc);
        break;
      case 7:
        rc = release_music_wanted(s);
        if (rc != 0) return begin_latch(b, rc);
        break;
      case 8:
        rc = sound_mix_duck(&s->mix, MIX_DUCK_NONE, kDuckReleaseSeconds, 1.0f);
        if (rc != 0) return begin_latch(b, rc);
        break;
      case 9: {
        rc = section_present(s, 0);
        if (rc != 0) return begin_latch(b, rc);
        const GameModule* module = g->module;
        // The first-time flags are loaded only at session stage 0; later stages go straight on to
        // the tail.
        if (module->session_stage == 0) {
          rc = first_time_flags_load(s, g);
          if (rc != 0) return begin_latch(b, rc);
        }
        break;
      }
      case 10: {
        // The tail makes its own entry checks again and keeps its own phase, so this phase may be
        // entered many times while the tail moves on.
        rc = level_sound_tail(s, g, &step_done);
        if (rc == 0 && step_done) {
          *b = BeginBlock{};
          *done = 1;
          return ZARN_OK;
        }
        // A busy code alone does not mean waiting, since the tail can latch one as a failure, as
        // its reset phase does. Only with no latched tail error is it passed on as a wait.
        if (step_busy(rc) && s->level_tail.error == 0) return rc;
        if (rc == 0) return ZARN_EBUSY;
        // Printed once: the latched error refuses every later call.
        if (b->error == 0) print_failure(s, g, rc);
        return begin_latch(b, rc);
      }
      default:
        return begin_latch(b, ZARN_EINVAL);
    }
    ++b->phase;
  }
}

// ---- the tail -------------------------------------------------------------------------------

int tail_latch(TailBlock* t, int rc) {
  // Same rule as begin_latch, for the tail's block: the first failure stays and the current code
  // is returned.
  if (rc != 0 && t->error == 0) t->error = rc;
  return rc;
}

// Gives the race session's count and the request borrow back.
int tail_release(SoundSystem* s, TailBlock* t) {
  int rc = ZARN_OK;
  if (t->race_session) {
    rc = sound_session_borrow_move(s, t->race_session, -1);
    // Each borrow is forgotten even if giving it back failed, so a second call cannot lower the
    // count twice. The request borrow is still returned after a session failure, and the first of
    // the two errors is reported.
    t->race_session = nullptr;
  }
  if (t->request_borrowed) {
    const int back = sound_system_return_requests(s);
    if (rc == 0) rc = back;
    t->request_borrowed = 0;
  }
  return rc;
}

// Runs one stage for one rider: stage 0 only records the starting mode and surface class, and
// stages 1 to 3 each start a sound through the rider's one request. The class is worked out afresh
// on each call, so a retried stage uses the current surface.
int rider_start(SoundSystem* s, Rider* rider, SoundRequest* q, TailBlock* t) {
  int32_t handle = -1;
  const int32_t c = rider_surface_class(s, rider);
  switch (t->rider_stage) {
    case 0: {
      RiderLoopMotion m = {};
      const RiderLoopOps* ops = rider_loop_ops();
      int rc = ops->motion(ops->context, rider, &m);
      if (rc != 0) return rc;
      // player_slot indexes the three tables written below, so it has to be in range before any of
      // them is touched.
      if (m.player_slot < 0 || m.player_slot >= (int32_t)BOARD_CURVE_PLAYERS) return ZARN_ERANGE;
      RiderSoundBlock* rb = &s->rider_sounds;
      rb->recorded_mode[m.player_slot] = m.mode;
      rb->last_class[0][m.player_slot] = c;
      rb->last_class[1][m.player_slot] = c;
      return ZARN_OK;
    }
    case 1: return sound_request_rider_base(s, rider, q, &handle);
    case 2: return sound_request_rider_character_4(s, rider, c, q, &handle);
    default: return sound_request_rider_character_3(s, rider, c, q, &handle);
  }
}

// Phase 14: the four stages of every rider's loops.
int tail_riders(SoundSystem* s, TailBlock* t) {
  RaceSession* race = t->race_session;
  // Tested before the loop, so with 7 riders none is started and the tail latches ZARN_ERANGE.
  if (race->rider_count > (int32_t)LEVEL_TAIL_RIDERS) return tail_latch(t, ZARN_ERANGE);
  // Index and stage live in the block, so a wait resumes exactly where it stopped. If rider 1 is
  // busy at stage 2, the next call goes on with rider 1 at stage 2 and does not start rider 0 or
  // the earlier stages again.
  while (t->rider_index < (uint32_t)race->rider_count) {
    Rider* rider = race->riders[t->rider_index];
    if (!rider || !rider->links.voice_ref || !rider->links.sound_request) return tail_latch(t, ZARN_ENODATA);
    SoundRequest* q = static_cast<SoundRequest*>(rider->links.sound_request);
    while (t->rider_stage < 4) {
      // The request is shared by the stages, so a new start waits until its previous ending is
      // over.
      if (q->finishing) return ZARN_EBUSY;
      const bool was_active = q->active != 0;
      const int rc = rider_start(s, rider, q, t);
      if (rc != 0) {
        // The request was idle before this start and is active after it, so the failed start left
        // something running that belongs to the tail. From then on even ZARN_EBUSY is latched
        // rather than retried, and the tail's finish ends that request.
        if (!was_active && q->active) t->launch_owned = 1;
        if (rc == ZARN_EBUSY && !t->launch_owned) return rc;
        return tail_latch(t, rc);
      }
      ++t->rider_stage;
    }
    t->rider_stage = 0;
    ++t->rider_index;
  }
  return ZARN_OK;
}

// Reads the options and queues the speech event under one engine lock. The unlock runs whatever
// happened in between, and its error is reported only when the work itself gave none.
int opening_line(SoundSystem* s, GameplayContext* g, TailBlock* t) {
  SoundEngine* engine = s->host_owner.engine;
  SpeechSystem* speech = s->services->speech_system;
  if (!engine || !speech) return ZARN_ENODATA;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  GameOptions* options = nullptr;
  int error = 0;
  rc = game_data_get_options(s->services->game_data, &options, &error);
  const EventMode* mode = g->module->event_mode;
  if (rc == 0 && options && mode) {
    const uint32_t course = mode->course_index;
    SpeechEventRequest q = {};
    q.code = LEVEL_TAIL_EVENT;
    q.words[0] = (int32_t)intro_language_bit(options->words[0]);
    // The course number indexes course_music, so only 0 to 22 are looked up; a course of 23 sends
    // a mask of 0 instead.
    q.words[1] = course <= 22 ? (int32_t)intro_course_mask(g->module->course_music[course]) : 0;
    q.words[2] = 2;
    q.count = 3;
    int32_t queued = 0;
    rc = speech_event_request(speech, &q, &queued);
  } else if (rc != 0) {
    rc = code_or_io(error);
  }
  const int unlock = sound_engine_unlock(engine);
  (void)t;
  return rc != 0 ? rc : unlock;
}

// Phases name their successor themselves, and the numbers have gaps, so they cannot be stepped by
// adding one. Waits return with the phase unchanged, and a failure that must end the tail goes
// through tail_latch.
int tail_run(SoundSystem* s, GameplayContext* g, TailBlock* t, int32_t* done) {
  for (;;) {
    int rc = 0;
    switch (t->phase) {
      case 0: {
        if (s->reset.step != 0) return ZARN_EBUSY;
        RaceSession* race = &g->session;
        // At the highest count one more borrow would wrap to 0 and make a session in use look
        // free.
        if (race->borrows == UINT32_MAX) return tail_latch(t, ZARN_EOVERFLOW);
        rc = sound_system_borrow_requests(s);
        if (rc != 0) return rc;
        t->request_borrowed = 1;
        rc = sound_session_borrow_move(s, race, 1);
        if (rc != 0) {
          // race_session is still null here, so this gives back only the request borrow. The phase
          // stays 0 with nothing latched, and the next call takes both borrows anew.
          tail_release(s, t);
          return rc;
        }
        t->race_session = race;
        t->phase = 1;
        continue;
      }
      case 1: {
        GameMusicState* m = game_music_state(s);
        m->cues.special_cue = -1;
        m->seq.music_error = 0;
        s->drain.stopped_with_error = 0;
        t->state_word = LEVEL_TAIL_WAIT_STATE;
        t->phase = 3;
        continue;
      }
      case 3: {
        SoundWorld* world = s->services->sound_world;
        if (!world) return tail_latch(t, ZARN_ENODATA);
        rc = sound_world_leaf_clear(world);
        if (step_busy(rc)) return rc;
        // An empty leaf has nothing to clear.
        if (rc != 0 && rc != ZARN_ENODEV) return tail_latch(t, rc);
        t->phase = 4;
        continue;
      }
      case 4: {
        int32_t reset_done = 0;
        rc = sound_reset_poll(s, 1, &reset_done);
        if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) {
          // A busy reset is normally a plain wait. If it also reports done or holds an error,
          // waiting would not help, so the code is latched and the begin treats it as a failure.
          if (reset_done || s->reset.error != 0) tail_latch(t, rc);
          return rc;
        }
        if (rc != 0) return tail_latch(t, rc);
        if (!reset_done) return ZARN_EBUSY;
        t->rider_index = 0;
        t->rider_stage = 0;
        t->phase = 14;
        continue;
      }
      case 14:
        rc = tail_riders(s, t);
        if (rc != 0) return rc;
        t->phase = 15;
        continue;
      case 15:
        // Read from the borrowed session only after all riders' loops have started, so time spent
        // waiting on them is not counted in.
        s->race_start_tick = t->race_session->tick;
        t->phase = 16;
        continue;
      case 16: {
        rc = section_present(s, 0);
        if (rc != 0) return tail_latch(t, rc);
        // Once speech is switched off for good, the race still gets its music and loops.
        if (s->drain.shutdown_started) t->phase = LEVEL_TAIL_DONE;
        else t->phase = g->module->session_stage != 0 && s->mix.bus[3].requested != 0.0f ? 17 : 19;
        continue;
      }
      case 17: {
        SoundEngine* engine = s->host_owner.engine;
        if (!engine) return tail_latch(t, ZARN_EINVAL);
        rc = sound_engine_lock(engine);
        if (rc != 0) return rc;
        int32_t admitted = 0;
        const int first = speech_cue_admit(&s->speech, 0, LEVEL_TAIL_CUE, nullptr, LEVEL_TAIL_SPEAKER, 1.0f, 0, 0,
                                           &admitted);
        const int unlock = sound_engine_unlock(engine);
        // The engine is already unlocked at this point on both paths. The cue's own error is
        // latched ahead of an unlock error.
        if (first != 0) return tail_latch(t, first);
        if (unlock != 0) return tail_latch(t, unlock);
        // Only an admitted cue is followed by the opening line; a cue turned down goes directly to
        // the announcer's opening.
        t->phase = admitted ? 18 : 19;
        continue;
      }
      case 18:
        rc = opening_line(s, g, t);
        if (rc != 0) return tail_latch(t, rc);
        t->phase = 19;
        continue;
      case 19: {
        int32_t opened = 0;
        rc = announce_opening(s, &opened);
        if (rc != 0 && !step_busy(rc)) return tail_latch(t, rc);
        if (!opened) return rc != 0 ? rc : ZARN_EBUSY;
        t->phase = LEVEL_TAIL_DONE;
        continue;
      }
      case LEVEL_TAIL_DONE: {
        // Saved across the clearing of the block, because the gameplay sound update still waits
        // for this word after the tail has ended.
        const int32_t state_word = t->state_word;
        rc = tail_release(s, t);
        *t = TailBlock{};
        t->state_word = state_word;
        if (rc != 0) return rc;
        *done = 1;
        return ZARN_OK;
      }
      default:
        return tail_latch(t, ZARN_EINVAL);
    }
  }
}

// The checks the begin and the tail make before their own block's.
int step_entry(SoundSystem* s, GameplayContext* g, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = entry_check(s, g);
  if (rc != 0) return rc;
  // Comes before the callers look at their latched errors, so while the music is busy they report
  // that rather than their own failure.
  rc = music_busy(s);
  if (rc != 0) return rc;
  return g->module->session_stage > 2 ? ZARN_ENOTSUP : ZARN_OK;
}

}  // namespace

// May be called again until done is 1. Once an error is latched, each call that passes the entry
// checks returns it without running a phase, and a finish in progress refuses the call as busy.
int level_sound_begin(SoundSystem* s, GameplayContext* g, int32_t* done) {
  const int rc = step_entry(s, g, done);
  if (rc != 0) return rc;
  BeginBlock* b = &s->level_begin;
  if (b->finish_phase != 0) return ZARN_EBUSY;
  if (b->error != 0) return b->error;
  if (b->second_error != 0) return b->second_error;
  return begin_run(s, g, b, done);
}

int level_sound_tail(SoundSystem* s, GameplayContext* g, int32_t* done) {
  const int rc = step_entry(s, g, done);
  if (rc != 0) return rc;
  TailBlock* t = &s->level_tail;
  if (t->finish_phase != 0) return ZARN_EBUSY;
  if (t->error != 0) return t->error;
  // A tail started for one session cannot be carried on with another, because the borrow and the
  // rider position belong to the first.
  if (t->race_session && t->race_session != &g->session) return ZARN_EBUSY;
  return tail_run(s, g, t, done);
}

// Undoes a tail stopped at any phase, in steps that can each wait. finish_phase moves on only
// after a step has ended, so a repeated call skips what is done. Errors gather in the block's
// result and do not stop the later steps.
int level_sound_tail_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  TailBlock* t = &s->level_tail;
  if (t->phase == 0 && t->finish_phase == 0 && !t->race_session && !t->request_borrowed) {
    out->done = 1;
    return ZARN_OK;
  }
  // Every phase past 0 holds the session borrow, so a block without it is inconsistent and is
  // refused.
  if (t->phase != 0 && !t->race_session) return ZARN_EINVAL;
  if (t->finish_phase == 0) {
    t->finish_phase = 1;
    t->result = StepResult{};
    t->result.error = t->error;
  }
  int status = 0;
  if (t->finish_phase == 1) {
    if (t->phase == 19 && s->announce.opening_mark) {
      StepResult r = {};
      const int rc = game_sound_quiesce_step(s, &r);
      if (!step_fold(&t->result, out, rc, r, &status)) return status;
    }
    t->finish_phase = 2;
  }
  if (t->finish_phase == 2) {
    // Mode 1 is what the tail passes to sound_reset_poll, so a reset running in another mode is
    // left alone.
    if (s->reset.step != 0 && s->reset.mode == 1) {
      StepResult r = {};
      const int rc = sound_reset_cancel(s, 1, &r);
      if (!step_fold(&t->result, out, rc, r, &status)) return status;
    }
    t->finish_phase = 3;
  }
  if (t->finish_phase == 3) {
    // Only the rider at rider_index can have a half-started request, and launch_owned says whether
    // the tail's failed start left it active.
    if (t->phase == 14 && t->launch_owned && t->race_session &&
        t->rider_index < (uint32_t)t->race_session->rider_count) {
      Rider* rider = t->race_session->riders[t->rider_index];
      SoundRequest* q = rider ? static_cast<SoundRequest*>(rider->links.sound_request) : nullptr;
      if (q) {
        StepResult r = {};
        const int rc = sound_request_finish(q, &r);
        if (!step_fold(&t->result, out, rc, r, &status)) return status;
      }
    }
    t->finish_phase = 4;
  }
  if (t->phase == 18 && t->error != 0 && s->services && s->services->speech_system) {
    const AudioDataOps* ops = audio_data_ops();
    const int rc = ops->speech_selection_reset(ops->context, s->services->speech_system);
    if (step_busy(rc)) return step_pending(&t->result, out, rc, 0);
    // ZARN_ENOTSUP counts as nothing to reset and is not added to the errors.
    step_add_error(&t->result, rc == ZARN_ENOTSUP ? 0 : rc);
  }
  // The session borrow goes last, since the rider step above still reads the riders through it.
  const int rc = tail_release(s, t);
  *out = t->result;
  out->done = 1;
  const int32_t state_word = t->state_word;
  *t = TailBlock{};
  t->state_word = state_word;
  return rc;
}

// Ends the parts in reverse dependence: the tail first, then the music request, then the region
// nodes. Like the tail's finish, it is called again until out->done is 1.
int level_sound_begin_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  BeginBlock* b = &s->level_begin;
  if (b->phase == 0 && b->finish_phase == 0) {
    out->done = 1;
    return ZARN_OK;
  }
  int status = 0;
  if (b->finish_phase == 0) {
    b->finish_phase = 1;
    b->result = StepResult{};
    // The begin's own errors are reported if there are any; otherwise those the mode change kept
    // in its own block are used.
    if (b->error != 0 || b->second_error != 0) {
      b->result.error = b->error;
      b->result.error2 = b->second_error;
    } else {
      b->result.error = b->mode_change.error;
      b->result.error2 = b->mode_change.second_error;
    }
  }
  if (b->finish_phase == 1) {
    if (b->phase == 10 && (s->level_tail.phase != 0 || s->level_tail.race_session)) {
      StepResult r = {};
      const int rc = level_sound_tail_finish(s, &r);
      if (!step_fold(&b->result, out, rc, r, &status)) return status;
    }
    b->finish_phase = 2;
  }
  if (b->finish_phase == 2) {
    if (b->request_started || b->mode_change.request_started) {
      StepResult r = {};
      // A request can only be ended under the address that made it, which is either this block or
      // the mode change inside it.
      const void* requester = b->request_started ? static_cast<const void*>(b) : &b->mode_change;
      const int rc = game_sound_request_finish(s, requester, &r);
      if (!step_fold(&b->result, out, rc, r, &status)) return status;
    }
    b->finish_phase = 3;
  }
  // The node set lives from the begin to its end: a set left when the system goes leaks.
  if (s->region_nodes && (s->region_nodes->phase != 0 || s->region_nodes->closing)) {
    StepResult r = {};
    const int rc = region_ambience_finish(s, &r);
    if (!step_fold(&b->result, out, rc, r, &status)) return status;
  }
  // Reached again on each call while it is busy, with finish_phase already 3, so the tail and the
  // request are not ended twice.
  const int rc = region_nodes_destroy(s);
  if (step_busy(rc)) return step_pending(&b->result, out, rc, 0);
  step_add_error(&b->result, rc);
  *out = b->result;
  out->done = 1;
  *b = BeginBlock{};
  return ZARN_OK;
}
