// The level music block: the script's cue entry with the song change, the delayed start
// timer, the start that the timer asks for and the block's end; and the music cue send.
#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/results.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

std::atomic<uint64_t> g_timer_failures{0};

void timer_failure_line(int error) {
  // The count goes on past the cap, so the later report can give the true total while the log
  // holds only the first lines.
  const uint64_t n = g_timer_failures.fetch_add(1) + 1;
  if (n <= ZARN_LOG_CAP_MOST) zarn_log("LEVEL_MUSIC_TIMER_FAILURE error=%d", error);
}

// The pointers are tested first because the later checks read through them. A call off the owner
// thread is refused, and a system that is not usable answers 16 so that the caller may retry.
int level_gate(SoundSystem* s) {
  if (!s || !s->services || !s->host_owner.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

// One cue to the player: 1 when it was accepted; *error its failure (5 without a code).
int player_cue(MusicPlayer* p, int32_t cue, int32_t* error) {
  int32_t value = 0, started = 0, e = 0;
  *error = 0;
  if (!music_player_cue(p, cue, 0, &value, &started, &e)) {
    *error = e != 0 ? e : ZARN_EIO;
    return 0;
  }
  // A 0 with the error still 0 is a refusal and not a failure, so callers have to look at both
  // values.
  return started ? 1 : 0;
}

// Resumable through change_phase: pick the random change, fade the playing song out, then schedule
// the restart. While the phase is not 0, level_music_start answers 16, so the two cannot overlap.
int song_change(SoundSystem* s, GameMusicState* m) {
  LevelMusicBlock* b = &m->level;
  if (b->finishing || b->active || s->current_request_active) return ZARN_EBUSY;
  // A failure sticks: every later song change returns it until level_music_finish clears the
  // block.
  if (b->change_error) return b->change_error;
  if (b->change_phase == 0) {
    const uint32_t mode = s->mix.game_sound_mode;
    // Only sound modes 0, 1 and 3 change the song; the others succeed without doing anything.
    if (mode > 3 || mode == 2) return ZARN_OK;
    b->change_phase = 1;
  }
  if (b->change_phase == 1) {
    int32_t done = 0;
    int rc = music_random_change(s, &b->random_change, &done);
    if (rc != 0) return b->change_error = rc;
    // The phase stays at 1, so the next call carries on with the same random change.
    if (!done) return ZARN_EBUSY;
    b->change_phase = 2;
  }
  if (b->change_phase == 2) {
    if (m->music_plays && s->music.player) {
      int32_t e = 0;
      if (!music_player_fade_out(s->music.player, MUSIC_SONG_FADE_MS, &e)) return b->change_error = e ? e : ZARN_EIO;
    }
    b->change_phase = 3;
  }
  int32_t scheduled = 0;
  // The force argument is 1, so the timer asks for the start even if the sequencer is still in a
  // segment.
  int rc = level_music_schedule(s, MUSIC_SONG_RESTART_MS, MUSIC_SONG_RESTART_KIND, 1, &scheduled);
  if (rc != 0) return b->change_error = rc;
  b->change_phase = 0;
  return ZARN_OK;
}

}  // namespace

int game_music_cue(SoundSystem* s, int32_t cue) {
  int rc = level_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  if (cue == MUSIC_CUE_NOTHING) return ZARN_OK;
  // A song cue becomes a song change and is not remembered as the last cue, so sending it again is
  // not filtered out.
  if (cue >= MUSIC_CUE_SONG_FIRST && cue <= MUSIC_CUE_SONG_LAST) return song_change(s, m);
  if (!m->music_plays || cue == m->music_last_cue) return ZARN_OK;
  if (!s->music.player) {
    // Without a player the cue is remembered as if it had been sent, so the same cue is skipped if
    // a player appears later.
    m->music_last_cue = cue;
    return ZARN_OK;
  }
  int32_t error = 0;
  // A refused cue returns 0 but is not remembered, so the caller can send the same one again.
  if (player_cue(s->music.player, cue, &error)) m->music_last_cue = cue;
  return error;
}

int level_music_schedule(SoundSystem* s, int32_t delay_ms, int32_t kind, int32_t force, int32_t* scheduled) {
  if (scheduled) *scheduled = 0;
  if (!scheduled) return ZARN_EINVAL;
  int rc = level_gate(s);
  if (rc != 0) return rc;
  LevelMusicPayload payload = {kind, force, {0, 0}};
  uint8_t bytes[SOUND_TIMER_PAYLOAD];
  // The payload travels as raw bytes and level_music_timer copies it back by the struct's size, so
  // the struct and the byte array must stay equally large.
  memcpy(bytes, &payload, sizeof bytes);
  int32_t index = -1;
  // The callback and the system pointer are the pair that level_music_timer_cancel passes to
  // cancel the entry; both must match there.
  rc = sound_timer_schedule(&s->host.timers, delay_ms, level_music_timer, s, nullptr, bytes, &index);
  if (rc != 0) return rc;
  *scheduled = index >= 0 ? 1 : 0;
  return ZARN_OK;
}

void level_music_timer(SoundTimerResult* result, void* argument, SoundTimerEntry* entry) {
  if (!result) return;
  *result = {};
  SoundSystem* s = static_cast<SoundSystem*>(argument);
  // An error handed to the timer table would stop every later tick of the mix thread: a
  // failure ends this entry with a line instead.
  if (!s || !s->services || !entry) {
    timer_failure_line(ZARN_EINVAL);
    result->done = 1;
    return;
  }
  LevelMusicPayload payload;
  memcpy(&payload, entry->payload, sizeof payload);
  GameMusicState* m = game_music_state(s);
  // Without a player there is no segment to wait for, and the start is asked for at once.
  if (s->music.player) {
    SoundSequencer* q = static_cast<SoundSequencer*>(s->services->frontend.sequencer);
    int32_t segment = -1;
    int rc = q ? sound_sequencer_current_segment(q, &segment) : ZARN_EINVAL;
    if (rc != 0) {
      timer_failure_line(rc);
      result->done = 1;
      return;
    }
    if (segment != -1 && payload.force != 1) return;  // again after the same delay
  }
  // The callback only raises the request. The music itself is started by level_music_start, which
  // runs on the owner thread.
  m->level_music_wanted = 1;
  m->level.start_kind = payload.kind;
  result->done = 1;
}

int level_music_timer_cancel(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  return sound_timer_cancel(&s->host.timers, level_music_timer, s, done);
}

void level_music_timer_failures_report(void) {
  const uint64_t n = g_timer_failures.load();
  // Up to the cap each failure already has its own line, so a total is printed only beyond it.
  if (n > ZARN_LOG_CAP_MOST)
    zarn_log("LEVEL_MUSIC_TIMER_FAILURE lines=%llu shown=%u", static_cast<unsigned long long>(n),
             static_cast<unsigned>(ZARN_LOG_CAP_MOST));
}

void level_music_timer_failures_reset(void) { g_timer_failures.store(0); }

int music_cue_send(SoundSystem* s, int32_t cue, int32_t remember) {
  if (!s) return ZARN_EINVAL;
  if (!game_module_current_get()) return ZARN_ENODATA;
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  // A remembered cue that equals the last one is not sent twice, but the closing step below still
  // runs for it.
  if (m->music_plays && p && !(remember && cue == m->music_last_cue)) {
    int32_t error = 0;
    const int accepted = player_cue(p, cue, &error);
    if (error != 0) return error;
    // Unlike game_music_cue, a refusal is reported as 16. Returning here also leaves the music
    // marked as playing, so a retry can still close it.
    if (!accepted) return ZARN_EBUSY;
    if (remember) m->music_last_cue = cue;
  }
  if (m->theme_id != -1 || (cue != 10 && cue != 11 && cue != 18)) return ZARN_OK;
  // A closing cue of a track without a theme ends the music; a speed loop still sounding
  // from the last frame is cut with cue 8 first.
  if (m->music_plays && m->speed_loop_previous == 1 && p) {
    int32_t error = 0;
    const int accepted = player_cue(p, 8, &error);
    if (error != 0) return error;
    if (!accepted) return ZARN_EBUSY;
  }
  m->music_plays = 0;
  return ZARN_OK;
}

// ---- the level music start and end -----------------------------------------------------------

namespace {

// Bit n of a mask stands for music byte n. Byte 5 is set in the first mask and gives theme 1, byte
// 6 is set in the second and gives theme 2, and byte 4 is in neither and gives theme 3.
constexpr uint32_t kThemeOneBits = 0x64923;
constexpr uint32_t kThemeTwoBits = 0x18924C;

bool cues_held(const SoundSystem* s) {
  return s->main_cue.hold_count > 0 || s->main_cue.stop_pending || s->timed_cue.hold_count > 0 ||
         s->timed_cue.stop_pending || s->cues.loop_held;
}

int unlock_with(SoundEngine* e, int rc) {
  // Unlocks whatever rc is, and lets rc win over a failure of the unlock. Each early return under
  // the lock goes through here.
  const int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// The current course's music byte: 120 without module or section 0, 34 past course 22.
int course_music_byte(SoundSystem* s, int32_t* out) {
  GameModule* module = game_module_current_get();
  if (!module || !module->event_mode || !s->services->game_data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(s->services->game_data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  const uint32_t course = module->event_mode->course_index;
  if (course >= GAME_MODULE_COURSES) return ZARN_ERANGE;
  *out = module->course_music[course];
  return ZARN_OK;
}

}  // namespace

uint32_t music_theme_of_byte(int32_t b) {
  // A negative byte would shift by a negative count: it takes theme 3 as a byte past 21.
  if (b < 0 || b > 21) return 3;
  if (kThemeOneBits & (1u << b)) return 1;
  if (kThemeTwoBits & (1u << b)) return 2;
  return 3;
}

// Resumable: claims the request under the engine lock, chooses a theme, sends the music request
// until it is done, then clears the claim under the lock. Any 16 means call again, and the block
// remembers how far it got.
int level_music_start(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  if (!s || !s->services || !s->services->owner_context || !s->host_owner.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  GameMusicState* m = game_music_state(s);
  LevelMusicBlock* b = &m->level;
  if (b->finishing) return ZARN_EBUSY;
  SoundEngine* e = s->host_owner.engine;
  if (!b->active) {
    int rc = sound_engine_lock(e);
    if (rc != 0) return rc;
    // No request waiting is the ordinary case and counts as done.
    if (!m->level_music_wanted) {
      *done = 1;
      return unlock_with(e, 0);
    }
    const uint32_t mode = s->mix.game_sound_mode;
    // In a sound mode without level music the request is dropped rather than kept, except for
    // start kind 4, which goes ahead in any mode.
    if (b->start_kind != 4 && (mode > 3 || mode == 2)) {
      m->level_music_wanted = 0;
      *done = 1;
      return unlock_with(e, 0);
    }
    if (cues_held(s)) return unlock_with(e, ZARN_ENOTSUP);
    if (s->current_request_active || b->change_phase != 0) return unlock_with(e, ZARN_EBUSY);
    // From here on song_change is refused. The kind is copied because the timer may write
    // start_kind again while this start is still running.
    b->active = 1;
    b->start_phase = 1;
    b->mode_value = b->start_kind;
    rc = sound_engine_unlock(e);
    if (rc != 0) return rc;
  }
  if (b->error) return b->error;
  if (b->start_phase == 1 || b->start_phase == 2) {
    int32_t byte = m->music_byte_override;
    const int32_t mode = b->mode_value;
    // Kind 2 plays only an override byte; without one there is nothing to request, so the request
    // phase is skipped.
    if (mode == 2 && byte == MUSIC_BYTE_NONE) {
      b->start_phase = 4;
    } else if (mode != 0 && mode != 2) {
      b->start_phase = 3;
    } else {
      if (mode == 0 && byte == MUSIC_BYTE_NONE) {
        int rc = course_music_byte(s, &byte);
        if (rc != 0) return b->error = rc;
      } else if (mode == 0) {
        // For kind 0 an override serves a single start and is used up at once; the next one takes
        // the course's byte again.
        m->music_byte_override = MUSIC_BYTE_NONE;
      }
      if (mode == 2) {
        // For kind 2 the override is cleared only at the end, because a wait on the random change
        // comes back through here and has to read the same byte again.
        b->clear_override = 1;
        // These bytes take the random change and theme 0 in place of the mask lookup: byte 14
        // would otherwise give theme 1.
        if (byte >= 14 && byte <= 16) {
          b->start_phase = 2;
          int32_t changed = 0;
          int rc = music_random_change(s, &b->random_change, &changed);
          if (rc != 0) return b->error = rc;
          if (!changed) return ZARN_EBUSY;
          b->theme = 0;
        } else {
          b->theme = music_theme_of_byte(byte);
        }
      } else {
        b->theme = music_theme_of_byte(byte);
      }
      b->start_phase = 3;
    }
  }
  if (b->start_phase == 3) {
    const uint32_t theme = b->theme;
    // Kind 2 with byte 15 has theme 0 and sends request kind 2 with cue 36; byte 5 has theme 1 and
    // sends request kind 5 with cue 12.
    const int32_t kind = theme == 0 ? 2 : theme == 4 ? 3 : 5;
    const int32_t cue = theme != 0 ? 12 : (b->mode_value == 2 || b->mode_value == 3) ? 36 : 0;
    int32_t started = 0;
    StepResult r = {};
    int rc = game_music_request(s, kind, cue, theme, &b->random_change, &started, &r);
    // Kept in the block so that level_music_finish knows whether a request is still open and must
    // be wound up.
    b->request_started = (uint32_t)started;
    b->quiet = r.clean;
    if (r.error && !b->error) b->error = r.error;
    if (rc != 0) {
      // The two waiting codes are not stored, so the next call repeats this phase; anything else
      // sticks and is returned by later calls.
      if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN && !b->error) b->error = rc;
      return rc;
    }
    if (!r.done) return ZARN_EBUSY;
    b->request_started = 0;
    b->start_phase = 4;
  }
  // If the lock fails, phase 4 is kept and the next call repeats only this closing part.
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  if (b->clear_override) m->music_byte_override = MUSIC_BYTE_NONE;
  m->level_music_wanted = 0;
  b->active = 0;
  b->start_phase = 0;
  b->theme = 0;
  b->clear_override = 0;
  *done = 1;
  return unlock_with(e, 0);
}

int level_music_finish(SoundSystem* s, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  if (!s) return ZARN_EINVAL;
  GameMusicState* m = game_music_state(s);
  LevelMusicBlock* b = &m->level;
  SoundEngine* e = s->host_owner.engine;
  if (!e) {
    // Without an engine nothing can be wound up, so only a block that is already idle may report
    // done.
    const bool idle = b->change_phase == 0 && !b->active && b->random_change.phase == 0 && !m->level_music_wanted;
    if (!idle) return ZARN_EINVAL;
    out->done = 1;
    return ZARN_OK;
  }
  if (!b->finishing) {
    // Raised first, so that neither a start nor a song change can begin while the end is being
    // worked through over several calls.
    b->finishing = 1;
    b->finish_phase = 1;
  }
  int32_t first = b->error ? b->error : b->change_error ? b->change_error : b->random_change.error;
  int32_t second = 0;
  if (b->finish_phase == 1) {
    int32_t cancelled = 0;
    int rc = level_music_timer_cancel(s, &cancelled);
    // A failed cancel is noted as the second error and the end goes on; a cancel that is merely
    // not finished is asked for again at the next call.
    if (rc != 0) b->finish_second = rc;
    else if (!cancelled) return ZARN_EBUSY;
    b->finish_phase = 2;
  }
  if (b->finish_phase == 2) {
    if (b->request_started) {
      StepResult r = {};
      int rc = game_sound_request_finish(s, &b->random_change, &r);
      if (!r.done) {
        *out = StepResult{0, first, b->finish_second, r.clean};
        return rc != 0 ? rc : ZARN_EBUSY;
      }
      // The failures fill the free places in order: with none so far, 5 and 34 become the first
      // and the second error. With a first error already held, 5 becomes the second and 34 is
      // dropped.
      for (int32_t err : {r.error, r.error2})
        if (err && !first) first = err;
        else if (err && !b->finish_second) b->finish_second = err;
      b->request_started = 0;
    }
    b->finish_phase = 3;
  }
  // Copied out before the block is cleared, which would wipe it.
  second = b->finish_second;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  m->level_music_wanted = 0;
  *b = {};
  const int u = sound_engine_unlock(e);
  out->done = 1;
  out->error = first;
  out->error2 = second;
  // The collected failures travel in the out record. The return value carries only a failed
  // unlock, and only when there is no second error.
  return second == 0 && u != 0 ? u : ZARN_OK;
}
