// The music cue director's sequences: the special region cues, the finish line's cue with
// its delayed level music and announcement, the results cue that waits for the results
// speaker on a poll timer, and the cancel, idle test and stop that the drains use.
#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/speech/speech_runtime.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

constexpr int32_t kResultsSpeaker = 10;
constexpr int32_t kResultsPollMs = 100;
constexpr int32_t kFinishMusicMs = 2000;
constexpr int32_t kResultsFadeTime = 2000;  // 2.0 s in the player's fade units

std::atomic<uint64_t> g_poll_failures{0};

// The poll's end by an error: a line each, capped, then one line with the count so far.
void poll_failure_line(int error) {
  const uint64_t n = g_poll_failures.fetch_add(1) + 1;
  if (n <= ZARN_LOG_CAP_MOST) zarn_log("MUSIC_RESULTS_POLL_FAILURE error=%d", error);
  else if (n == ZARN_LOG_CAP_MOST + 1)
    zarn_log("MUSIC_RESULTS_POLL_FAILURE lines=%llu shown=%u", static_cast<unsigned long long>(n),
             static_cast<unsigned>(ZARN_LOG_CAP_MOST));
}

void poll_end(SoundTimerResult* r, int error) {
  r->done = 1;
  r->error = error;
  if (error != 0) poll_failure_line(error);
}

// The entry check of the public cues, made before any sequence state is touched: ZARN_EINVAL while
// a needed object is missing, ZARN_EPERM when the caller is not on the owner.
int seq_gate(SoundSystem* s) {
  if (!s || !s->services || !s->services->owner_context || !s->mix.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// Lets every exit under the lock be one return. The step's own error wins, and a failed unlock is
// reported only when the step itself succeeded.
int unlock_with(SoundEngine* e, int rc) {
  const int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// The cancel and the idle test both hold back while this is true, so a poll's entry is not taken
// away in the middle of a timer pass.
bool timers_running(const SoundSystem* s) { return s->host.timers.nesting > 0 || s->host.timers.run_depth > 0; }

// Event modes 6..11 are the short events: no finish or special music, no speech triggers.
int event_mode_of(SoundSystem* s, int32_t* out) {
  GameModule* module = game_module_current_get();
  if (!module || !module->event_mode || !s->services->game_data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(s->services->game_data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  *out = module->event_mode->event_number;
  return ZARN_OK;
}

bool short_event(int32_t mode) { return mode >= 6 && mode <= 11; }

bool plays_music(const SoundSystem* s, const GameMusicState* m) { return m->music_plays && s->music.player; }

// Leaves music_error and results_timers alone. The error has to outlive the sequence, and the
// count belongs to the poll, which lowers it itself or has it zeroed by the cancel.
void results_clear(MusicCueSequences& q) {
  q.results_phase = 0;
  q.results_from_timer = 0;
  q.results_retry = 0;
  q.results_error = 0;
  q.results_rider = nullptr;
  music_random_change_clear(&q.results_change);
}

void finish_clear(MusicCueSequences& q) {
  q.finish_phase = 0;
  q.finish_results_after = 0;
  q.finish_short_event = 0;
  q.finish_error = 0;
  q.finish_rider = nullptr;
}

// The announcement run keeps no sequence or error of its own yet: only the director's count.
int latched(const MusicCueSequences& q) {
  // results_error needs no test here, because the results cue's failure path leaves music_error
  // set as well.
  if (q.music_error) return q.music_error;
  return q.finish_error;
}

// A sequence waiting on its poll is not idle either: results_phase stays at 1 for as long as the
// speaker is talking.
bool sequences_idle(const SoundSystem* s, const MusicCueSequences& q) {
  return !timers_running(s) && q.results_phase == 0 && q.finish_phase == 0 && !q.switch_pending;
}

// The poll's call on the engine thread, with the lock lent to it.
struct PollCall {
  SoundSystem* system;
  int rc;
  int32_t done;
  int32_t finished;
  // Separates a call that never reached the actor from one that ran and failed. Only the first
  // kind may be retried on ZARN_EAGAIN.
  int ran;
};

void poll_on_actor(void* data) {
  PollCall* call = static_cast<PollCall*>(data);
  call->ran = 1;
  // Passes 1 for from_timer, to match the results_from_timer set when the poll was scheduled. With
  // 0 the sequence would answer ZARN_EBUSY to its own poll.
  call->rc = music_results_cue(call->system, 1, &call->done, &call->finished);
}

}  // namespace

// Takes cues 13 to 17, of which only 13 changes the music; the others raise speech triggers and
// record the region. If the player does not take cue 13, switch_pending stays set and the same
// rider's next call goes straight to the send, without raising the triggers again.
int music_special_cue(SoundSystem* s, Rider* rider, int32_t cue, int32_t* done) {
  if (done) *done = 0;
  if (!done || !rider || cue < 13 || cue > 17) return ZARN_EINVAL;
  int rc = seq_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueDirector& d = m->cues;
  MusicCueSequences& q = m->seq;
  SoundEngine* e = s->mix.engine;
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  if (!q.switch_pending) {
    // A repeat of the last special cue only records the region again. A pending switch must skip
    // this test, since special_cue already holds 13 by then and the unsent cue would pass for
    // done.
    if (d.special_cue == cue) {
      d.region_kind = 0;
      d.region_cue = cue;
      *done = 1;
      return unlock_with(e, 0);
    }
    d.special_cue = cue;
    if (!(d.region_kind == 0 && d.region_cue == cue)) {
      int32_t mode = 0;
      rc = event_mode_of(s, &mode);
      // The error is also latched in cue_error, which makes both region cues refuse while it
      // stands.
      if (rc != 0) return unlock_with(e, d.cue_error = rc);
      if (!short_event(mode) && s->speech_made) {
        if (cue == 13) {
          s->speech.triggers[3] = 1;
        } else {
          s->speech.triggers[5] = 1;
          d.cue_speech_value = cue;
          s->speech.triggers[0] = 1;
        }
      }
    }
    // Cue 15, for example, ends here with its triggers raised and no music sent. So does 13 when
    // no music plays or 13 was the last cue.
    if (cue != 13 || !plays_music(s, m) || m->music_last_cue == 13) {
      d.region_kind = 0;
      d.region_cue = cue;
      *done = 1;
      return unlock_with(e, 0);
    }
    q.switch_pending = 1;
    q.switch_rider = rider;
  } else if (cue != 13 || q.switch_rider != rider) {
    return unlock_with(e, ZARN_EBUSY);
  }
  // Any failure keeps switch_pending and switch_rider, so the send is tried again on the next
  // call.
  rc = music_cue_send(s, 13, 1);
  if (rc != 0) return unlock_with(e, rc);
  m->music_last_cue = 13;
  q.switch_pending = 0;
  q.switch_spare = 0;
  q.switch_rider = nullptr;
  d.region_kind = 0;
  d.region_cue = 13;
  *done = 1;
  return unlock_with(e, 0);
}

// Runs the finish as a sequence that the caller repeats until *done is 1. ZARN_EBUSY from the
// player or the results cue leaves finish_phase where it was, to be resumed by the same rider. Any
// other failure of a step is latched in finish_error and answered on each later call until the
// cancel clears it.
int music_finish_cue(SoundSystem* s, Rider* rider, int32_t* done) {
  if (done) *done = 0;
  if (!done || !rider) return ZARN_EINVAL;
  int rc = seq_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueDirector& d = m->cues;
  MusicCueSequences& q = m->seq;
  if (q.finish_error) return q.finish_error;
  auto fail = [&](int error) { return d.cue_error = q.finish_error = error; };
  if (q.finish_phase == 0) {
    int32_t mode = 0;
    rc = event_mode_of(s, &mode);
    if (rc != 0) return fail(rc);
    // Without a region of kind -1 to arm it, or when 11 was already the last special cue, there is
    // nothing to play and the call counts as done.
    if (!d.finish_armed || d.special_cue == 11) {
      *done = 1;
      return ZARN_OK;
    }
    d.special_cue = 11;
    q.finish_rider = rider;
    // Settled once at the start, so a resumed call takes the same path. Despite its name it
    // governs both follow-ups: the results cue in a short event and the finish announcement in the
    // others. A region already recorded as cue 11 gets neither.
    q.finish_results_after = !(d.region_kind == 0 && d.region_cue == 11);
    q.finish_short_event = short_event(mode);
    q.finish_phase = 1;
  } else if (q.finish_rider != rider) {
    return ZARN_EBUSY;
  }
  if (q.finish_short_event) {
    if (q.finish_results_after) {
      int32_t results_done = 0, finished = 0;
      // The results cue also reports done when it has only scheduled its poll. The finish may
      // therefore end here while the poll still waits for the speaker; that is why finished is not
      // looked at.
      rc = music_results_cue(s, 0, &results_done, &finished);
      if (rc != 0) return rc == ZARN_EBUSY ? rc : fail(rc);
      if (!results_done) return ZARN_EBUSY;
    }
  } else {
    if (q.finish_phase == 1) {
      // The phase moves on only after the player has taken cue 11, so a busy player gets the same
      // cue again and the delayed music is not scheduled before it.
      rc = music_cue_send(s, 11, 1);
      if (rc == ZARN_EBUSY) return rc;
      if (rc != 0) return fail(rc);
      q.finish_phase = 2;
    }
    if (q.finish_phase == 2) {
      int32_t scheduled = 0;
      rc = level_music_schedule(s, kFinishMusicMs, 4, s->mix.bus2_link ? 1 : 0, &scheduled);
      if (rc != 0) return fail(rc);
      q.finish_phase = 3;
    }
    if (q.finish_phase == 3 && q.finish_results_after) {
      int32_t scheduled = 0;
      rc = announce_schedule_finish(s, (int32_t)s->results_announce, &scheduled);
      if (rc != 0) return fail(rc);
    }
  }
  // The arming is used up, so another finish needs a new region of kind -1.
  d.finish_armed = 0;
  finish_clear(q);
  *done = 1;
  return ZARN_OK;
}

// Steps through results_phase: 1 waits for the speaker, 2 fades the player, 3 sends cue 18, 4
// changes the track, 5 schedules the level music, and 6 schedules the track's announcement. A
// repeated call resumes at the stored phase. *done with *finished 0 means a poll is waiting; both
// are 1 only after the announcement is scheduled.
int music_results_cue(SoundSystem* s, int32_t from_timer, int32_t* done, int32_t* finished) {
  if (done) *done = 0;
  if (finished) *finished = 0;
  if (!done || !finished) return ZARN_EINVAL;
  int rc = seq_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueSequences& q = m->seq;
  const uint32_t timer = from_timer ? 1 : 0;
  // A sequence that is waiting to be asked again must not move on while a cancel is part way
  // through.
  if (q.results_retry && q.cancel_running) return ZARN_EBUSY;
  if (q.music_error) return q.music_error;
  if (q.results_error) return q.results_error;
  // The sequence belongs either to direct callers or to the poll. Once the poll has it, a direct
  // call gets ZARN_EBUSY, so the two cannot both advance the phase.
  if (q.results_phase != 0 && q.results_from_timer != timer) return ZARN_EBUSY;
  // The error goes into both fields, but an earlier music_error is kept, so the first failure is
  // the one reported.
  auto fail = [&](int error) {
    q.results_retry = 0;
    if (!q.music_error) q.music_error = error;
    return q.results_error = error;
  };
  auto wait = [&]() {
    // Marks this ZARN_EBUSY as a wait. The poll callback repeats the call only when it sees the
    // mark, and treats a ZARN_EBUSY without it as an error that ends the poll.
    q.results_retry = 1;
    return ZARN_EBUSY;
  };
  if (q.results_phase == 0) {
    q.results_phase = 1;
    q.results_from_timer = timer;
  }
  q.results_retry = 0;
  if (q.results_phase == 1) {
    int32_t speaking = 0;
    if (s->speech_made) {
      rc = speech_voice_speaking(&s->speech, kResultsSpeaker, &speaking);
      if (rc != 0) return fail(rc);
    }
    // A direct call schedules the poll and hands over; a call from the poll schedules nothing,
    // since its own timer entry is still there. Both leave the phase at 1, so the next tick tests
    // the speaker again.
    if (speaking) {
      if (!timer) {
        if (q.results_timers < 0) return fail(ZARN_EOVERFLOW);
        uint8_t payload[SOUND_TIMER_PAYLOAD] = {};
        int32_t index = -1;
        rc = sound_timer_schedule(&s->host.timers, kResultsPollMs, music_results_poll_callback, s, nullptr, payload,
                                  &index);
        if (rc != 0) return fail(rc);
        if (index < 0) return fail(ZARN_EOVERFLOW);
        q.results_timers += 1;
        // The poll carries the sequence on from here.
        q.results_from_timer = 1;
      }
      *done = 1;
      return ZARN_OK;
    }
    q.results_phase = 2;
  }
  if (q.results_phase == 2) {
    if (!s->mix.bus2_link && s->music.player) {
      int32_t e = 0;
      // The player may refuse without giving a reason, and ZARN_EIO then stands in so that the
      // failure is not latched as 0.
      if (!music_player_fade_out(s->music.player, kResultsFadeTime, &e)) return fail(e ? e : ZARN_EIO);
    }
    q.results_phase = 3;
  }
  if (q.results_phase == 3) {
    if (plays_music(s, m) && m->music_last_cue != 18) {
      rc = music_cue_send(s, 18, 1);
      if (rc == ZARN_EBUSY) return wait();
      if (rc != 0) return fail(rc);
    }
    q.results_phase = 4;
  }
  if (q.results_phase == 4) {
    int32_t changed = 0;
    // The change may take several calls. Its progress lives in results_change, which is why that
    // is cleared with the sequence and not between retries.
    rc = music_random_change(s, &q.results_change, &changed);
    if (rc != 0) return fail(rc);
    if (!changed) return wait();
    q.results_phase = 5;
  }
  if (q.results_phase == 5) {
    int32_t scheduled = 0;
    rc = level_music_schedule(s, kFinishMusicMs, 1, 1, &scheduled);
    if (rc != 0) return fail(rc);
    q.results_phase = 6;
  }
  // The catalogue keeps no announcement value of its own: the track's index stands for it.
  const int32_t track = m->current_track;
  if (track < 0 || (uint64_t)track >= s->music.library.song_count) return fail(ZARN_ENODATA);
  int32_t scheduled = 0;
  rc = announce_schedule_track(s, track, &scheduled);
  if (rc != 0) return fail(rc);
  results_clear(q);
  *done = 1;
  *finished = 1;
  return ZARN_OK;
}

void music_results_poll_callback(SoundTimerResult* r, void* argument, SoundTimerEntry*) {
  // Returning without poll_end keeps the timer entry for another tick; poll_end is what finishes
  // it, with or without an error.
  if (!r) return;
  SoundSystem* s = static_cast<SoundSystem*>(argument);
  AudioServices* audio = s ? s->services : nullptr;
  HostContext* context = audio ? (audio->owner_context ? audio->owner_context : audio->context) : nullptr;
  SoundEngine* engine = s ? s->host_owner.engine : nullptr;
  if (!s || !audio || !context || !context->actor || !engine) return poll_end(r, ZARN_EINVAL);
  PollCall call = {s, ZARN_EIO, 0, 0, 0};
  int error = 0;
  const int ok = sound_engine_call_on_actor(engine, context->actor, poll_on_actor, &call, &error);
  if (!call.ran) {
    if (error == ZARN_EAGAIN) return;  // the lock was lent out: the next tick tries again
    return poll_end(r, error != 0 ? error : ZARN_EIO);
  }
  MusicCueSequences& q = game_music_state(s)->seq;
  if (call.rc == ZARN_EBUSY && q.results_retry) return;
  if (call.rc == 0 && !ok) call.rc = error != 0 ? error : ZARN_EIO;
  if (call.rc != 0) return poll_end(r, call.rc);
  if (!call.finished) return;  // still speaking: polled again
  if (q.results_timers <= 0) return poll_end(r, ZARN_EINVAL);
  // The count drops with the finished poll, so a later cancel does not look for an entry that has
  // ended.
  q.results_timers -= 1;
  poll_end(r, 0);
}

// May need several calls: ZARN_EBUSY means ask again. The return value speaks of the cancel
// itself, while *first hands over the error that the sequences had latched when the cancel began.
int music_cue_cancel(SoundSystem* s, int32_t* first, int32_t* done) {
  if (first) *first = 0;
  if (done) *done = 0;
  if (!s || !first || !done) return ZARN_EINVAL;
  GameMusicState* m = game_music_state(s);
  MusicCueSequences& q = m->seq;
  SoundEngine* e = s->host_owner.engine;
  const bool active = q.results_phase || q.finish_phase || q.switch_pending || q.results_timers > 0;
  // Without an engine there is no lock to take, so only a state with nothing running can be called
  // cancelled.
  if (!e) {
    if (active) return ZARN_EINVAL;
    *done = 1;
    return ZARN_OK;
  }
  // Taken only on the first call, so a retry after ZARN_EBUSY still reports the error found at the
  // start and not one raised since.
  if (!q.cancel_running) {
    q.cancel_running = 1;
    q.cancel_error = q.music_error ? q.music_error
                     : q.results_error ? q.results_error
                     : q.finish_error ? q.finish_error
                                      : q.switch_spare;
  }
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    if (!q.music_error) q.music_error = rc;
    return rc;
  }
  if (timers_running(s)) return unlock_with(e, ZARN_EBUSY);
  // The poll has to go before the sequence is cleared. A tick that found results_phase at 0 would
  // start a whole new results sequence from the timer.
  if (q.results_timers > 0) {
    int32_t cancelled = 0;
    rc = sound_timer_cancel(&s->host.timers, music_results_poll_callback, s, &cancelled);
    if (rc != 0) return unlock_with(e, rc);
    if (!cancelled) return unlock_with(e, ZARN_EBUSY);
    q.results_timers = 0;
  }
  results_clear(q);
  finish_clear(q);
  q.switch_pending = 0;
  q.switch_spare = 0;
  q.switch_rider = nullptr;
  *first = q.cancel_error;
  *done = 1;
  // Lowered only on completion. Until then region cues are answered with ZARN_EBUSY, so nothing
  // new starts between two cancel calls.
  q.cancel_running = 0;
  q.cancel_error = 0;
  return unlock_with(e, 0);
}

int music_cues_idle(SoundSystem* s, int32_t* idle) {
  if (idle) *idle = 0;
  if (!idle) return ZARN_EINVAL;
  int rc = seq_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  // A latched error is answered in place of the idle state, so a drain that waits for idle learns
  // of the failure.
  rc = latched(m->seq);
  if (rc != 0) return rc;
  SoundEngine* e = s->mix.engine;
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  *idle = sequences_idle(s, m->seq) ? 1 : 0;
  return unlock_with(e, 0);
}

// Stops in a fixed order: the level music timer, the announcement timers, then the sequences.
// stop_phase remembers the steps that are through, so a caller who got ZARN_EBUSY at the second
// does not repeat the first.
int music_cues_stop(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = seq_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueSequences& q = m->seq;
  rc = latched(q);
  if (rc != 0) return rc;
  SoundEngine* e = s->mix.engine;
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // Asked only before the first step: a stop does not break into a running sequence, but one
  // already under way goes on.
  if (q.stop_phase == 0 && !sequences_idle(s, q)) return unlock_with(e, ZARN_EBUSY);
  int32_t step_done = 0;
  if (q.stop_phase == 0) {
    rc = level_music_timer_cancel(s, &step_done);
    if (rc != 0) return unlock_with(e, rc);
    if (!step_done) return unlock_with(e, ZARN_EBUSY);
    q.stop_phase = 1;
  }
  if (q.stop_phase == 1) {
    rc = announce_timers_cancel(s, &step_done);
    if (rc != 0) return unlock_with(e, rc);
    if (!step_done) return unlock_with(e, ZARN_EBUSY);
    q.stop_phase = 2;
  }
  int32_t first = 0;
  // The cancel locks the host owner's engine while this lock is still held. Where both are the
  // same engine the lock is taken twice, so it has to nest.
  rc = music_cue_cancel(s, &first, &step_done);
  // An error the sequences had latched fails the stop even though the cancel went through.
  // stop_phase stays at 2, so the next call comes straight back to the cancel.
  if (rc == 0 && first != 0) rc = first;
  if (rc != 0) return unlock_with(e, rc);
  if (!step_done) return unlock_with(e, ZARN_EBUSY);
  q.stop_phase = 0;
  *done = 1;
  return unlock_with(e, 0);
}
