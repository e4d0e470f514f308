// The gameplay sound update's machine, the race music fade-in, the zone fade and the cues of
// the progress, the countdown, the focus rider and the event's last seconds.
#include "audio/game/gameplay_sound.h"

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/object_sound.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

constexpr uint32_t kPlayers = 6;
// Stands in for the replay word when the focus records hold none, so the rider pick still gets a
// value.
constexpr uint32_t kFocusNone = 15;
constexpr float kTenth = 0.1f;
// The factor is negative, so seconds_of counts downwards from zero and now minus end in
// phase_seconds comes out as the seconds still left.
constexpr float kPerTick = -0.016666668f;
constexpr int32_t kSecondsWrap = 3600;
constexpr uint32_t kRaceMusicTarget = 0x11000001u;

int rider_facts_unbuilt(void*, const Rider*, const RiderStepContext*, GameplayRiderFacts* out) {
  if (out) *out = GameplayRiderFacts{};
  return ZARN_ENOTSUP;
}
int race_words_unbuilt(void*, const GameModule*, const GameplayContext*, GameplayRaceWords* out) {
  if (out) *out = GameplayRaceWords{};
  return ZARN_ENOTSUP;
}

const GameplaySoundOps kUnbuilt = {nullptr, rider_facts_unbuilt, race_words_unbuilt};
const GameplaySoundOps* g_ops = &kUnbuilt;

// Both codes ask for another try at a later frame. Callers use this test to return them without
// latching, since a latched code would stop the whole update.
bool waiting(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The first failure wins and is also what is returned: with 34 already latched, a later 16 answers
// 34. A caller must therefore pass the result on rather than its own rc.
int latch(GameplaySoundBlock* b, int rc) {
  if (rc != 0 && b->error == 0) b->error = rc;
  return b->error != 0 ? b->error : rc;
}

int rider_facts(const Rider* rider, const RiderStepContext* step, GameplayRiderFacts* out) {
  const GameplaySoundOps* o = g_ops;
  return o->rider_facts(o->context, rider, step, out);
}

// Kinds 1 to 9 count as special; 0 and 10 do not. Phases 7, 10 and 11 do nothing at all in a
// special event.
bool special_event(const GameplayRaceWords& w) { return w.event_kind > 0 && w.event_kind <= 9; }

// ---- the cues of phases 7, 10 and 11 ------------------------------------------------------------

// The SOUND_113DA0 line of a rider whose sound record was never set up: 32, then counted.
void uninitialised_line(GameplaySoundBlock* b, uint32_t player, int32_t kind) {
  // An uninitialised record is returned unlatched, so phase 7 meets the same player again at the
  // next frame. Without the cap that would print a line per frame.
  if (b->uninit_lines < ZARN_LOG_CAP_MOST) {
    ++b->uninit_lines;
    zarn_log("SOUND_113DA0 uninitialized player=%u kind=%d\n", player, kind);
  } else {
    ++b->uninit_suppressed;
  }
}

// The progress tenth and the countdown half-units of one local player's rider.
int player_cues(SoundSystem* s, GameplaySoundBlock* b, const GameplayContext* g, const GameplayRaceWords& w,
                uint32_t player, Rider* rider) {
  GameplayRiderFacts f = {};
  int rc = rider_facts(rider, nullptr, &f);
  if (rc != 0) return latch(b, rc);
  // A record with too few entries is latched and stops the update, while one that is merely not
  // ready yet is answered unlatched below and tried again.
  if (f.record_entries < GAMEPLAY_SOUND_RECORD_MIN) return latch(b, ZARN_ENODATA);
  if (!f.record_ready) {
    uninitialised_line(b, player, f.record_kind);
    return ZARN_ENOTSUP;
  }
  const int32_t local = rider->select.player_index;
  // Whole tenths of the course: progress 35 of 100 gives 0.35, then 3.5, then 3.
  const int64_t d = x87_floor_f32_to_int(x87_expr_div(x87_expr_div(f.progress, f.progress_total), kTenth));
  // The mark makes each tenth sound once. A jump from tenth 2 to tenth 5 gives a single cue, and
  // falling back gives none until the old mark is passed.
  if (d > 0 && d > b->progress_mark[player]) {
    if (local < 0 || local > 1) return latch(b, ZARN_ERANGE);
    int32_t played = 0;
    // The code of this cue only decides whether the mark moves. It is neither latched nor
    // returned, so the countdown below still runs in the same frame.
    rc = game_cue_rising(s, local, &played);
    // A refused cue is tried again at the next frame unless it was played after all.
    if (rc == 0 || played) b->progress_mark[player] = (int32_t)d;
  }
  // Doubling before the floor counts in half-units: a countdown of 2.5 becomes 5.
  const int64_t half = x87_floor_f32_to_int(x87_expr_add(f.countdown, f.countdown));
  // Asking for neither greater nor equal, instead of less, also lets an unordered comparison
  // through as running.
  const bool sign_runs = x87_compare_f32(f.countdown_sign, 0.0f) != X87_GREATER &&
                         x87_compare_f32(f.countdown_sign, 0.0f) != X87_EQUAL;
  // The cue needs the count to have dropped by exactly one since the last frame, so it sounds once
  // per step and a skipped step stays silent. It falls on 12, 10, 8 and 6, then on 4, 3, 2 and 1,
  // which is whole units down to 2 and half-units after that.
  if (half >= 1 && half <= 12 && b->countdown_mark[player] == half + 1 && (half < 5 || half % 2 == 0) && sign_runs &&
      !w.countdown_held && g->current == GAMEPLAY_RACING) {
    rc = game_cue_104(s);
    if (rc != 0) return latch(b, rc);
  }
  // Written even when no cue was due, because the test above compares with the frame just before.
  // The 64-bit count is clamped so that a huge value cannot wrap into a plausible mark.
  b->countdown_mark[player] = (int32_t)(half < INT32_MIN ? INT32_MIN : half > INT32_MAX ? INT32_MAX : half);
  return ZARN_OK;
}

int phase_player_cues(SoundSystem* s, GameplaySoundBlock* b, GameplayContext* g, const GameplayRaceWords& w) {
  if (special_event(w)) return ZARN_OK;
  // The mark arrays of the block have two entries, so the cursor must never go past 2 here.
  const uint32_t locals = w.player_mode == 2 ? 2u : 1u;
  // The cursor lives in the block: a return from inside the loop leaves it on the player that
  // failed, and the next update resumes there without repeating the cues of an earlier player.
  for (; b->cursor < locals; ++b->cursor) {
    Rider* rider = g->session.humans[b->cursor];
    if (!rider || !rider->life.active) continue;
    int rc = player_cues(s, b, g, w, b->cursor, rider);
    if (rc != 0) return rc;
  }
  // Phase 3 walks with the same cursor, so it has to be back at 0 before this phase ends.
  b->cursor = 0;
  return ZARN_OK;
}

int phase_focus_line(SoundSystem* s, GameplaySoundBlock* b, GameplayContext* g, const GameplayRaceWords& w) {
  if (special_event(w)) return ZARN_OK;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  const uint32_t word = replay ? *replay : kFocusNone;
  Rider* rider = nullptr;
  rc = race_session_pick_sound_rider(&g->session, (int32_t)word, -1, &rider);
  if (rc != 0) return rc;
  if (!rider) return ZARN_ENODATA;
  GameplayRiderFacts f = {};
  rc = rider_facts(rider, nullptr, &f);
  if (rc != 0) return latch(b, rc);
  const int32_t local = rider->select.player_index;
  // The line is spoken only when the same focus rider enters state 10. After a change of focus
  // just the index is noted, so a rider who already was in that state is not announced.
  if (local == b->focus_index_mark) {
    if (f.state == 10 && s->focus_state_mark != 10 && g->current == GAMEPLAY_RACING) {
      rc = rider_event_line_state(s, rider);
      if (rc != 0) return latch(b, rc);
    }
  } else {
    b->focus_index_mark = local;
  }
  // Set on both branches, so the frame after a focus change compares the new rider with its own
  // earlier state and not with the previous rider's.
  s->focus_state_mark = f.state;
  return ZARN_OK;
}

int32_t seconds_of(float ticks) { return (int32_t)x87_low32(x87_f32_to_int(x87_expr_mul(ticks, kPerTick))); }

int phase_seconds(SoundSystem* s, GameplaySoundBlock* b, GameModule* module, GameplayContext* g,
                  const GameplayRaceWords& w) {
  if (special_event(w) || !module->event_mode) return ZARN_OK;
  int32_t round = 0, goal = 0;
  uint8_t flag2 = 0, flag1 = 0;
  uint32_t limit = 0;
  int rc = event_mode_event_get(module->event_mode, &round, &goal, &flag2, &limit, &flag1);
  if (rc != 0) return rc;
  if (!flag1 || w.seconds_held) return ZARN_OK;
  const int32_t now = seconds_of(x87_u32_to_f32(race_session_tick_get(&g->session)));
  const int32_t end = seconds_of(x87_u32_to_f32(limit));
  // Both terms are negative seconds. With tick 3480 and limit 3600 they are -58 and -60, which
  // leaves 2 seconds to go. The 64-bit difference cannot overflow, and the remainder keeps its
  // sign, so time past the limit stays negative.
  const int32_t e = (int32_t)(((int64_t)now - end) % kSecondsWrap);
  const bool cued = e == 1 || e == 2 || e == 3 || e == 4 || e == 6 || e == 8 || e == 10;
  // Many frames share one second; the mark keeps the cue from sounding again in each of them.
  if (cued && e != b->event_seconds_mark) {
    int32_t played = 0;
    rc = game_cue_78_delayed(s, &played);
    // An unplayed cue returns before the mark moves, so phase 11 is entered again at the next
    // update and tries once more. A code that comes with a played cue is dropped.
    if (!played) return rc != 0 ? rc : ZARN_EBUSY;
  }
  if (e > 0) b->event_seconds_mark = e;
  return ZARN_OK;
}

// ---- the other phases -----------------------------------------------------------------------------

int phase_air_checks(SoundSystem* s, GameplaySoundBlock* b, GameplayContext* g) {
  if (!g->initialised) return ZARN_ENODATA;
  if (g->busy_word != 0) return ZARN_EBUSY;
  RiderSoundBlock* r = rider_sound_block(s);
  RaceSession* session = &g->session;
  if (g->current != GAMEPLAY_RACING) {
    // Outside a running race every player's check is switched off, so nothing carries over until a
    // flag is set again.
    for (uint8_t& e : r->player_sound_enabled) e = 0;
    return ZARN_OK;
  }
  // The flags and riders are walked up to six, so a larger count is refused before the walk
  // begins.
  if (session->rider_count > (int32_t)kPlayers) return latch(b, ZARN_ERANGE);
  for (; b->cursor < kPlayers; ++b->cursor) {
    if (!r->player_sound_enabled[b->cursor]) continue;
    Rider* rider = session->riders[b->cursor];
    // An enabled slot without a rider is not an error: its flag is cleared and the walk goes on.
    if (!rider) {
      r->player_sound_enabled[b->cursor] = 0;
      continue;
    }
    RiderStepContext step = {};
    int rc = race_session_step_context_get(session, &step);
    // Returned unlatched with the cursor in place, so the next update asks again for this same
    // rider.
    if (rc != 0) return rc;
    GameplayRiderFacts f = {};
    rc = rider_facts(rider, &step, &f);
    if (rc == 0) rc = rider_sound_air_check(s, rider, &step, &f.jump);
    if (rc != 0) return latch(b, rc);
  }
  b->cursor = 0;
  return ZARN_OK;
}

int phase_level_music(SoundSystem* s, GameplaySoundBlock* b) {
  b->blocked = 0;
  int32_t done = 0;
  int rc = level_music_start(s, &done);
  if (rc == 0 && done) return ZARN_OK;
  // The start waits while the level begin still delivers its music request.
  if (waiting(rc)) {
    b->blocked = 1;
    return rc;
  }
  // Success without done counts as a failure here and is latched as 5, since moving on would treat
  // an unfinished start as complete.
  return latch(b, rc != 0 ? rc : ZARN_EIO);
}

// The overlay's hold of the music is given back once the frame reaches its end.
int phase_overlay_release(SoundSystem* s, GameplaySoundBlock* b, const GameplayRaceWords& w) {
  const SoundPauseHooks& h = s->pause;
  if (!h.overlay_paused || w.overlay_kept) return ZARN_OK;
  // A hold of the gameplay overlay's own is the overlay's to release.
  if (h.overlay_requester && h.overlay_requester != s) return ZARN_OK;
  int32_t owned = 0;
  StepResult r = {};
  int rc = sound_overlay_pause(s, s, 0, &owned, &r);
  // The two failures go to different places: the first is latched in the block, the second is kept
  // in the system only if none is there yet.
  if (r.error != 0) latch(b, r.error);
  if (r.error2 != 0 && s->second_error == 0) s->second_error = r.error2;
  if (r.done) return b->error;
  // A resume under way, or a hook busy for now, without a failure is a wait of normal play.
  b->blocked = r.error == 0 && r.error2 == 0 && (r.clean || waiting(rc));
  // The hook may answer 0 while the resume is still under way. That is turned into 16, because a 0
  // would let the update close phase 9 too early.
  if (b->blocked) return rc != 0 ? rc : ZARN_EBUSY;
  return latch(b, rc != 0 ? rc : ZARN_EIO);
}

// Gives a failure that carries no code the value 5, so it cannot be read as success.
int fail_code(int32_t e) { return e != 0 ? e : ZARN_EIO; }

// The stored number is not the run order. Phases 0 to 6 step by one, then come 10, 11, 8 and 9; an
// unknown number also steps by one and is rejected by the update's switch.
int next_phase(uint32_t phase) {
  switch (phase) {
    case 7: return 10;
    case 10: return 11;
    case 11: return 8;
    case 8: return 9;
    case 9: return 0;
    default: return (int)phase + 1;
  }
}

}  // namespace

const GameplaySoundOps* gameplay_sound_ops(void) { return g_ops; }
const GameplaySoundOps* gameplay_sound_ops_unbuilt(void) { return &kUnbuilt; }
const GameplaySoundOps* gameplay_sound_ops_install(const GameplaySoundOps* ops) {
  const GameplaySoundOps* before = g_ops;
  // The table pointer is never null, which is why the calls through it go unchecked. The entries
  // are not checked either, so an installed table must fill both.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

GameplaySoundBlock* gameplay_sound_block(SoundSystem* s) {
  if (!s) return nullptr;
  GameplaySoundBlock* b = &s->gameplay;
  // The -1 words are set once, because 0 would pass for a real zone, bank or handle.
  if (!b->made) {
    b->focus_index_mark = -1;
    b->zone_id = -1;
    b->zone_fade_bank = -1;
    b->speed_loop_handle = -1;
    b->speed_loop_params_depth = -1;
    b->made = 1;
  }
  return b;
}

int gameplay_sound_update(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g) return ZARN_ENODATA;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->error != 0) return b->error;
  // A reference into the frame block: any return that leaves it alone makes the next call resume
  // at the same phase, and one call runs through all phases when nothing waits.
  uint32_t& phase = s->frame.gameplay_phase;
  GameplayRaceWords w = {};
  bool have_words = false;
  for (;;) {
    int rc = ZARN_OK;
    // The race words are read at most once per call, and only when phase 7 or a later one is
    // reached. A resumed call reads them afresh.
    if (phase >= 7 && !have_words) {
      const GameplaySoundOps* o = g_ops;
      rc = o->race_words(o->context, module, g, &w);
      if (rc != 0) return latch(b, rc);
      have_words = true;
    }
    switch (phase) {
      case 0:
        rc = speed_loop_update(s);
        if (rc != 0) {
          // A wait is passed on unlatched only while the loop's fade is running without an error.
          // The same code at another time is latched as a failure.
          const bool fade_waits = b->speed_loop_fade_state != 0 && b->speed_loop_fade_error == 0 && waiting(rc);
          return fade_waits ? rc : latch(b, rc);
        }
        break;
      case 1:
        // Until the sound tail is ready the frame ends here as a success, and the next one starts
        // over with the speed loop.
        if (s->level_tail.state_word != GAMEPLAY_TAIL_READY) {
          phase = 0;
          return ZARN_OK;
        }
        // Skipping the step during an overlay pause also holds the fade's counter, so the level
        // resumes where it stood.
        if (!s->pause.overlay_paused) {
          rc = race_music_fade_step(s);
          if (rc != 0) return latch(b, rc);
        }
        break;
      case 2:
        rc = sound_queue_expire(s);
        if (rc != 0) return latch(b, rc);
        break;
      case 3:
        rc = phase_air_checks(s, b, g);
        if (rc != 0) return rc;
        break;
      case 4:
        rc = object_sound_event_positions_update(s);
        if (rc != 0) return latch(b, rc);
        break;
      case 5:
        rc = phase_level_music(s, b);
        if (rc != 0) return rc;
        break;
      case 6: {
        Rider* first = g->session.riders[0];
        if (!first) return ZARN_ENODATA;
        rc = zone_fade_step(s, first);
        if (rc != 0) return rc;
        break;
      }
      case 7:
        rc = phase_player_cues(s, b, g, w);
        if (rc != 0) return rc;
        break;
      case 10:
        rc = phase_focus_line(s, b, g, w);
        if (rc != 0) return rc;
        break;
      case 11:
        rc = phase_seconds(s, b, module, g, w);
        if (rc != 0) return rc;
        break;
      case 8:
        break;
      case 9:
        rc = phase_overlay_release(s, b, w);
        if (rc != 0) return rc;
        phase = 0;
        return ZARN_OK;
      default:
        return latch(b, ZARN_EINVAL);
    }
    phase = (uint32_t)next_phase(phase);
  }
}

// ---- the race music fade-in -----------------------------------------------------------------------

int race_music_fade_step(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  const bool plays = m->music_plays && p;
  int32_t level = 127;
  // The race music has not taken over yet: its level rises over a length the focus rider's
  // attribute gives.
  if (!plays || !p->sequence || !p->attached) {
    RiderSoundBlock* r = rider_sound_block(s);
    // The counter restarts only when the cue word was something else, so a fade already under way
    // is not set back at each frame.
    if (b->race_music_cue != RACE_MUSIC_FADING) {
      b->race_music_cue = RACE_MUSIC_FADING;
      r->race_music_counter = 0;
    }
    Rider* focus = nullptr;
    int rc = sound_focus_rider_get(s, &focus);
    if (rc != 0) return rc;
    if (!focus) return ZARN_ENODATA;
    GameDataService* gd = s->services->game_data;
    if (!gd) return ZARN_ENODATA;
    int32_t present = 0;
    rc = game_data_has_section(gd, 3, &present);
    if (rc != 0) return rc;
    if (!present) return ZARN_ENODATA;
    GameplayRiderFacts f = {};
    rc = rider_facts(focus, nullptr, &f);
    if (rc != 0) return rc;
    // The length counts calls of this step: attribute 3 takes 800, 4 takes 1000 and 8 takes 1200.
    const int32_t length = f.attribute < 4 ? 800 : f.attribute < 8 ? 1000 : 1200;
    float t = x87_expr_div(x87_i32_to_f32(r->race_music_counter), x87_i32_to_f32(length));
    // Not greater than zero covers negative and unordered results as well as zero. The upper limit
    // matters when the attribute drops during the fade: a counter of 1000 against a length of 800
    // would give 1.25.
    if (x87_compare_f32(t, 0.0f) != X87_GREATER) t = 0.0f;
    if (x87_compare_f32(t, 1.0f) == X87_GREATER) t = 1.0f;
    level = (int32_t)x87_low32(x87_f32_to_int(x87_expr_mul(t, 127.0f)));
    if (level < 0) level = 0;
    if (level > 127) level = 127;
    // Counted after use, so the first call gives level 0, and 200 of 1000 gives 25. The counter
    // stops at the length, which holds the level at 127.
    if (r->race_music_counter < length) ++r->race_music_counter;
    b->race_music_level = level;
    // The fade advances even while no music plays; only the sending is left out. Past this point
    // the player is known to exist.
    if (!plays) return ZARN_OK;
  }
  b->race_music_level = level;
  if (!p->sequence) return ZARN_OK;
  SoundSequencer* q = static_cast<SoundSequencer*>(s->services->frontend.sequencer);
  if (!q) return ZARN_ENODATA;
  int32_t e = 0;
  if (!sound_sequencer_set_parameter(q, kRaceMusicTarget, level, &e)) return fail_code(e);
  return ZARN_OK;
}

// ---- the zone fade ----------------------------------------------------------------------------------

int zone_fade_step(SoundSystem* s, const Rider* rider) {
  if (!s || !rider) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  // The zone is examined only when idle. A resumed call goes straight to the banks, so a zone
  // change during a fade is noticed after it ends.
  if (b->zone_step == 0) {
    GameplayRiderFacts f = {};
    int rc = rider_facts(rider, nullptr, &f);
    if (rc != 0) return rc;
    // Being in no zone leaves the remembered zone alone, so leaving a zone and returning to it
    // starts no second fade.
    if (f.zone == -1 || f.zone == b->zone_id) return ZARN_OK;
    b->zone_id = f.zone;
    if (f.zone_kind < ZONE_FADE_KIND_MIN) return ZARN_OK;
    b->zone_step = 1;
    b->zone_fade_pending = 1;
    b->zone_cursor = 0;
  }
  SoundHost* host = &s->host;
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  while (b->zone_step == 1 || b->zone_step == 2) {
    const uint32_t slot = b->zone_step == 1 ? ZONE_FADE_BANK_FIRST : ZONE_FADE_BANK_SECOND;
    if (!host->banks.slots || host->banks.count <= slot) return ZARN_ENODATA;
    const BankSlot& bank = host->banks.slots[slot];
    // Only a bank in state 1 is faded; for any other the -1 makes the loop pass on to the next
    // step.
    b->zone_fade_bank = bank.state == 1 ? bank.blob_index : -1;
    if (b->zone_fade_bank >= 0) {
      int rc = sound_engine_lock(engine);
      if (rc != 0) return rc;
      // The cursor is handed over by address, and a failure returns with it and the step unchanged
      // here, so the next call continues in this bank. The engine is unlocked before the code is
      // looked at, and the fade's own code comes before the unlock's.
      rc = sound_slot_fade_out_bank(host, b->zone_fade_bank, ZONE_FADE_SECONDS, &b->zone_cursor);
      const int u = sound_engine_unlock(engine);
      if (rc == 0) rc = u;
      if (rc != 0) return rc;
    }
    b->zone_cursor = 0;
    ++b->zone_step;
  }
  b->zone_step = 0;
  b->zone_fade_pending = 0;
  b->zone_fade_bank = -1;
  return ZARN_OK;
}

int zone_step_reset(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  // The remembered zone is kept, so a rider still in it does not start the fade anew after the
  // reset.
  b->zone_step = 0;
  b->zone_fade_pending = 0;
  b->zone_cursor = 0;
  gameplay_sound_lines_report(s);
  *done = 1;
  return ZARN_OK;
}

int zone_ambience_stop(SoundSystem* s, float, ZoneStopStatus* out) {
  if (!s || !out) return ZARN_EINVAL;
  *out = ZoneStopStatus{};
  out->done = 1;
  return ZARN_OK;
}

int zone_ambience_stop_fade(SoundSystem* s, float seconds, ZoneStopStatus* out) {
  return zone_ambience_stop(s, seconds, out);
}

void gameplay_sound_lines_report(SoundSystem* s) {
  if (!s) return;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  // The line is printed only if something was dropped, but both counters start over in either
  // case.
  if (b->uninit_suppressed != 0)
    zarn_log("SOUND_113DA0 suppressed=%llu\n", (unsigned long long)b->uninit_suppressed);
  b->uninit_suppressed = 0;
  b->uninit_lines = 0;
}
