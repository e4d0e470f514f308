// The speed loop: while the focused rider's motion value is large a looped sound (instrument
// 32 of bank slot 0, keyed by speed_loop_hook) swells over the frames of the motion record,
// and the music level drops with it. When the rider calms down the loop is faded out and the
// music is given back its level. Also the level sent to the music's loop tracks.
#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_music.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

constexpr uint32_t kFocusNone = 15;
constexpr uint32_t kCourses = 23;
constexpr uint32_t kLoopTarget = 0x11000002u;
constexpr float kActiveMotion = 2.0f;
constexpr float kLoudMotion = 3.9994986f;
constexpr float kMotionScale = 0.8425197f;
constexpr float kLevelFloor = 20.0f;
constexpr float kLevelTop = 127.0f;

bool waiting(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }
int fail_code(int32_t e) { return e != 0 ? e : ZARN_EIO; }

// A NaN operand compares as unordered, so greater and at_least both answer false for it. As a
// result max_of and min_of give back their first argument when either one is a NaN.
bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
bool at_least(float a, float b) {
  const int c = x87_compare_f32(a, b);
  return c == X87_GREATER || c == X87_EQUAL;
}
float max_of(float a, float b) { return greater(b, a) ? b : a; }
float min_of(float a, float b) { return greater(a, b) ? b : a; }

// At least 127 gives 127, below 20 gives 20; a NaN stays as it is for the caller's clamp.
float clamp_level(float v) {
  if (at_least(v, kLevelTop)) return kLevelTop;
  if (greater(kLevelFloor, v)) return kLevelFloor;
  return v;
}

// A float level as a voice's volume: truncated, then held to 0..127 (a NaN gives 0).
int32_t volume_of(float v) {
  // The NaN test is made on the float itself, since the truncated integer no longer tells a NaN
  // from a number. For example 73.9 gives 73, -4 gives 0 and 300 gives 127.
  const int64_t n = x87_f32_to_int(v);
  if (x87_compare_f32(v, v) == X87_UNORDERED || n < 0) return 0;
  return n > 127 ? 127 : (int32_t)n;
}

// A gain cell never holds a NaN; a voice would take it as its level.
float gain_of(float v) { return x87_compare_f32(v, v) == X87_UNORDERED ? 0.0f : v; }

// A player without a sequence counts as no player here, so the volume, cue and level steps built
// on this skip it instead of failing.
MusicPlayer* cue_slot_of(SoundSystem* s) {
  MusicPlayer* p = s->music.player;
  return p && p->sequence ? p : nullptr;
}

bool music_plays(SoundSystem* s) { return game_music_state(s)->music_plays && s->music.player; }

bool duck_allows(const SoundSystem* s) { return s->mix.duck_mode != 2; }

void cue_volume(SoundSystem* s, int32_t volume) {
  if (MusicPlayer* p = cue_slot_of(s)) p->volume = volume;
}

// One cue command to the music: 0 taken, 16 not yet, else its failure.
int cue_command(MusicPlayer* p, int32_t cue) {
  int32_t value = 0, started = 0, e = 0;
  if (!music_player_cue(p, cue, 0, &value, &started, &e)) return fail_code(e);
  // The cue call can succeed without having started the cue. That is told as busy, so a fade keeps
  // its state and sends the same cue again on the next call.
  return started ? ZARN_OK : ZARN_EBUSY;
}

SoundEngine* engine_of(SoundSystem* s) { return s->host_owner.engine; }

// The step's own failure wins over an unlock failure, which is answered only when the step itself
// succeeded.
int unlock_with(SoundEngine* e, int rc) {
  const int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// The course's music value and the event mode keep the music level where it is.
int loud_condition(SoundSystem* s, const GameModule* module, float b, bool* loud) {
  *loud = false;
  // A quiet motion or silent music answers ZARN_OK with *loud false. The event data is checked
  // only after that, so its absence is an error only where it would be used.
  if (!greater(b, kLoudMotion) || !music_plays(s)) return ZARN_OK;
  if (!module->event_mode) return ZARN_ENODATA;
  const uint32_t course = module->event_mode->course_index;
  if (course >= kCourses) return ZARN_ERANGE;
  // Values from 8 to 13, both ends included, keep loud false: 9 leaves the music alone, while 7
  // goes on to the event mode kind and the toggle cue.
  const int32_t v = module->course_music[course];
  if (v >= 8 && v <= 13) return ZARN_OK;
  if (module->event_mode_kind == 2 || module->event_mode_kind == 3) return ZARN_OK;
  *loud = game_music_state(s)->cues.toggle_cue == 0;
  return ZARN_OK;
}

// Used by the last fade state and by speed_loop_stop. A failed fade does not reach its last state,
// so its latched error stays for speed_loop_stop to clear.
void fade_words_clear(GameplaySoundBlock* b) {
  b->speed_loop_fade_state = 0;
  b->speed_loop_fade_error = 0;
  b->fade_cue_slot = nullptr;
  b->fade_context = nullptr;
  b->speed_loop_stopping = 0;
}

}  // namespace

// Sends a gain as a sequencer volume on a scale of 100: 0.5 goes out as 50, and 1.5 as 127 because
// volume_of caps it. The first failure is latched and answered at once by later calls. Silent
// music, no sequence, or volume_follows off makes it a successful no-op.
int music_level_send(SoundSystem* s, float level) {
  if (!s || !s->services) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->music_level_error != 0) return b->music_level_error;
  MusicPlayer* p = cue_slot_of(s);
  if (!music_plays(s) || !p || !p->volume_follows) return ZARN_OK;
  SoundSequencer* q = static_cast<SoundSequencer*>(s->services->frontend.sequencer);
  int32_t e = 0;
  if (!q) {
    e = ZARN_ENODATA;
  } else if (sound_sequencer_set_volume(q, kLoopTarget, volume_of(x87_expr_mul(level, 100.0f)), &e)) {
    return ZARN_OK;
  }
  b->music_level_error = fail_code(e);
  return b->music_level_error;
}

// Runs states 1 to 6, going on in the same call for as long as the steps succeed. A wait code
// returns with the state kept, so the next call repeats just that step; other failures are latched
// and answered from then on.
int speed_loop_fade(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->speed_loop_fade_error != 0) return b->speed_loop_fade_error;
  GameModule* module = game_module_current_get();
  const GameplayContext* g = module ? module->gameplay_context : nullptr;
  // The gameplay context and the cue player must be the ones noted when the fade began. If either
  // was replaced meanwhile, the cues and volumes below would go to other music, so the fade gives
  // up.
  if (g != b->fade_context || cue_slot_of(s) != b->fade_cue_slot) {
    b->speed_loop_fade_error = SPEED_LOOP_FADE_LOST;
    return b->speed_loop_fade_error;
  }
  MusicPlayer* p = cue_slot_of(s);
  for (;;) {
    int rc = ZARN_OK;
    switch (b->speed_loop_fade_state) {
      case 1: {
        SoundEngine* e = engine_of(s);
        if (!e) {
          rc = ZARN_EINVAL;
          break;
        }
        rc = sound_engine_lock(e);
        if (rc != 0) break;
        SoundStopStatus st = {};
        // Stops by owner key, as speed_loop_start keeps no slot pointer once it has succeeded. The
        // cursor lives in the block so that an unfinished stop can go on in a later call; the
        // playing mark and the level are cleared only when it is finished.
        rc = unlock_with(e, sound_slot_stop_owned(&s->host, speed_loop_hook, &b->speed_loop_cursor, &st));
        if (rc == 0 && !st.finished) rc = ZARN_EBUSY;
        if (rc == 0) {
          b->speed_loop_playing = 0;
          b->speed_loop_level = 0.0f;
        }
        break;
      }
      case 2:
        // The end cue is sent only if the start cue was taken. The mark for that falls in the next
        // state, so a busy cue still finds it raised and is tried again.
        if (p && b->loop_cue_given && duck_allows(s)) rc = cue_command(p, SPEED_LOOP_CUE_END);
        break;
      case 3:
        b->loop_cue_given = 0;
        break;
      case 4:
        cue_volume(s, 127);
        break;
      case 5:
        // An error latched by an earlier music_level_send comes back here and becomes the fade's
        // error too.
        rc = music_level_send(s, b->music_level);
        break;
      case 6:
        fade_words_clear(b);
        b->speed_loop_active = 0;
        return ZARN_OK;
      default:
        rc = ZARN_EINVAL;
        break;
    }
    if (rc != 0) {
      if (waiting(rc)) return rc;
      b->speed_loop_fade_error = rc;
      return rc;
    }
    ++b->speed_loop_fade_state;
  }
}

// Plays the instrument under a parameter frame that lasts just for this call. speed_loop_active
// stands during the start and stays up on a failure, together with the slot, handle and frame
// marks, so that speed_loop_stop knows what to undo.
int speed_loop_start(SoundSystem* s, int32_t* playing) {
  if (playing) *playing = 0;
  if (!s || !playing) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->speed_loop_fade_state != 0 || b->speed_loop_stopping || b->speed_loop_stop_done) return ZARN_EBUSY;
  if (b->speed_loop_playing) {
    *playing = 1;
    return ZARN_OK;
  }
  // With no fade under way, an active mark here means a start that did not succeed. Its error is
  // answered again rather than playing a second time, until speed_loop_stop clears it.
  if (b->speed_loop_active) return b->speed_loop_error != 0 ? b->speed_loop_error : ZARN_EBUSY;
  SoundHost* host = &s->host;
  if (!host->banks.slots || host->banks.count <= (uint64_t)SPEED_LOOP_BANK_SLOT || !host->slots ||
      !host->banks.instances)
    return ZARN_ENODATA;
  int rc = game_sound_lock_idle(s);
  if (rc != 0) return rc;
  SoundEngine* e = engine_of(s);
  SoundParams* p = &host->params;
  // The frame stack must be empty (depth -1), so that the loop's frame is the bottom one. The
  // engine lock is held from here on, so each way out has to give it back.
  if (p->depth != -1) return unlock_with(e, ZARN_EBUSY);
  b->speed_loop_active = 1;
  b->speed_loop_error = 0;
  rc = sound_params_push(p);
  if (rc == 0) {
    const int32_t d = p->depth;
    b->speed_loop_params_pushed = 1;
    b->speed_loop_params_depth = d;
    p->busy = 1;
    // The frame gets the address of speed_loop_level, not a copy of its value. The hook set next
    // doubles as the owner key by which the fade and the stop find the loop's slots.
    p->volume_scale[d] = &b->speed_loop_level;
    p->frame_callback[d] = {speed_loop_hook, s};
    rc = sound_params_scale_volume(p, b->speed_loop_level);
    if (rc == 0) {
      const BankSlot& slot = host->banks.slots[SPEED_LOOP_BANK_SLOT];
      const int32_t bank = slot.state == 1 ? slot.blob_index : -1;
      SoundResult r = {};
      sound_instrument_play(&r, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                            SPEED_LOOP_INSTRUMENT, &p->frames[d], &b->speed_loop_list);
      b->speed_loop_play_issued = 1;
      b->speed_loop_handle = r.code;
      // A negative code without an error is a failure, except SOUND_CODE_NOTHING: then no slot is
      // taken and the start still counts as a success.
      if (r.error != 0) rc = r.error;
      else if (r.code < 0 && r.code != SOUND_CODE_NOTHING) rc = ZARN_EIO;
      if (rc == 0 && r.code >= 0) {
        SoundSlot* taken = nullptr;
        rc = sound_slot_acquire_core(host, p, r.code, bank, SPEED_LOOP_INSTRUMENT, p->volume[d], &taken);
        b->speed_loop_slot = taken;
        if (rc == 0 && taken) taken->bank = bank;
      }
    }
    p->busy = 0;
    // The frame never stays on the stack under later sounds, whatever the play did.
    if (p->depth == d) {
      const int popped = sound_params_pop(p);
      // The mark falls only when the pop worked. Otherwise it tells speed_loop_stop that the frame
      // is still there, at the depth noted above.
      if (popped == 0) b->speed_loop_params_pushed = 0;
      if (rc == 0) rc = popped;
    }
  }
  if (rc != 0) {
    b->speed_loop_error = rc;
    return unlock_with(e, rc);
  }
  // On success the slot and the issued play are forgotten, and from now on the loop is reached by
  // its owner key. Left up, play_issued would make a later speed_loop_stop act on an old handle.
  b->speed_loop_slot = nullptr;
  b->speed_loop_play_issued = 0;
  b->speed_loop_active = 0;
  b->speed_loop_playing = 1;
  *playing = 1;
  return unlock_with(e, ZARN_OK);
}

// Takes back a failed start or a fade under way. The slot, play and frame steps each clear their
// mark when they are through, so a call repeated after ZARN_EBUSY goes on where it stood. A loop
// that plays normally has none of the marks tested below and is answered as done, untouched.
int speed_loop_stop(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (!b->speed_loop_stopping && !b->speed_loop_active && b->speed_loop_fade_state == 0 && !b->speed_loop_stop_done) {
    out->done = 1;
    return ZARN_OK;
  }
  SoundHost* host = &s->host;
  SoundEngine* e = engine_of(s);
  if (!e || !host->slots) return ZARN_EINVAL;
  // Done once per stop: one error (the fade's, else the start's, else the cursor's) is put into
  // the result before the words that hold it are cleared. speed_loop_stop_done keeps a repeated
  // call from gathering again.
  if (!b->speed_loop_stop_done) {
    int32_t cursor_error = 0;
    int rc = sound_slot_stop_owned_finish(host, &b->speed_loop_cursor, &cursor_error);
    if (rc != 0) return rc;
    const int32_t first = b->speed_loop_fade_error != 0 ? b->speed_loop_fade_error
                          : b->speed_loop_error != 0    ? b->speed_loop_error
                                                        : cursor_error;
    b->speed_loop_result = StepResult{0, first, 0, 0};
    b->speed_loop_stop_done = 1;
    b->speed_loop_stopping = 1;
  }
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // A fade's owner-key stop is carried to its end first.
  if (b->speed_loop_fade_state != 0 || b->speed_loop_cursor.started) {
    SoundStopStatus st = {};
    rc = sound_slot_stop_owned(host, speed_loop_hook, &b->speed_loop_cursor, &st);
    if (rc != 0 || !st.finished) return unlock_with(e, rc != 0 ? rc : ZARN_EBUSY);
    if (st.first_error != 0 && b->speed_loop_result.error2 == 0) b->speed_loop_result.error2 = st.first_error;
    b->speed_loop_fade_state = 0;
  }
  if (b->speed_loop_slot) {
    SoundStopStatus st = {};
    rc = sound_slot_stop(host, b->speed_loop_slot, &st);
    if (rc != 0 || !st.finished) return unlock_with(e, rc != 0 ? rc : ZARN_EBUSY);
    b->speed_loop_slot = nullptr;
  }
  if (b->speed_loop_play_issued && b->speed_loop_handle >= 0) {
    rc = sound_slot_stop_instance_by_id(host, b->speed_loop_handle);
    if (rc != 0) return unlock_with(e, rc);
    b->speed_loop_play_issued = 0;
  }
  if (b->speed_loop_params_pushed) {
    // The pop takes the top frame, so the stop waits while the depth is not the one noted at the
    // start; otherwise it would remove another sound's frame.
    if (host->params.depth != b->speed_loop_params_depth) return unlock_with(e, ZARN_EBUSY);
    rc = sound_params_pop(&host->params);
    if (rc != 0) return unlock_with(e, rc);
    b->speed_loop_params_pushed = 0;
  }
  const SoundInstanceList& l = b->speed_loop_list;
  if (l.table || l.handles || l.count) {
    SoundListStop ls = {};
    rc = sound_instance_list_stop(host->banks.instances, &b->speed_loop_list, &ls);
    if (rc != 0 || !ls.done) return unlock_with(e, rc != 0 ? rc : ZARN_EBUSY);
  }
  rc = sound_engine_unlock(e);
  *out = b->speed_loop_result;
  out->done = 1;
  // The loop's words go back to their start; whether it played is the sound reset's to clear.
  b->speed_loop_active = 0;
  b->speed_loop_params_pushed = 0;
  b->speed_loop_play_issued = 0;
  b->speed_loop_stopping = 0;
  b->speed_loop_stop_done = 0;
  b->speed_loop_result = StepResult{};
  b->speed_loop_params_depth = -1;
  b->speed_loop_handle = -1;
  b->speed_loop_error = 0;
  b->speed_loop_second_error = 0;
  b->speed_loop_cursor = SoundOwnedStopCursor{};
  b->speed_loop_list = SoundInstanceList{};
  b->speed_loop_slot = nullptr;
  fade_words_clear(b);
  // The words are reset even when the unlock failed. The return value gives that failure or else
  // the second error; the first error is found only in out->error.
  if (rc != 0) return rc;
  return out->error2;
}

// One frame: pick the rider, get the motion value, then either put the music back, begin a fade,
// or set the levels and, on the first active frame, start the loop. A fade under way takes the
// whole call until it ends.
int speed_loop_update(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  GameplaySoundBlock* b = gameplay_sound_block(s);
  if (b->speed_loop_fade_state != 0) return speed_loop_fade(s);
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g || !g->session.initialised) return ZARN_ENODATA;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  const uint32_t focus = replay ? *replay : kFocusNone;
  Rider* rider = nullptr;
  rc = race_session_pick_sound_rider(&g->session, (int32_t)focus, -1, &rider);
  if (rc != 0) return rc;
  if (!rider || rider->links.race_session != &g->session || !rider->life.active) return ZARN_ENODATA;
  const bool previous = b->loop_flag != 0;
  GameplayRiderFacts f = {};
  const GameplaySoundOps* ops = gameplay_sound_ops();
  rc = ops->rider_facts(ops->context, rider, nullptr, &f);
  if (rc != 0) return rc;
  // The motion value.
  float motion = 0.0f;
  bool fresh = false;
  if (f.motion_mode == 1) {
    if (!f.has_motion) return ZARN_ENODATA;
    if (previous) {
      // While the loop flag is up, the value taken at its start is reused, so a falling motion
      // does not end the loop by itself. It ends when motion_mode leaves 1 or the focus becomes 1
      // to 9.
      motion = b->motion_value;
    } else if (f.motion_state == 1 || f.motion_state == 3) {
      motion = f.motion_time[0];
      fresh = true;
    }
  }
  const bool named_focus = focus != 0 && focus < 10;
  const bool active = greater(motion, kActiveMotion) && !named_focus;
  bool loud = false;
  // Asked before the block is written, so a failure here leaves the loop flag and motion words of
  // the last frame as they were.
  rc = loud_condition(s, module, motion, &loud);
  if (rc != 0) return rc;
  if (fresh) {
    b->motion_value = motion;
    b->motion_peak = 0.0f;
  }
  const float music_gain = s->mix.bus[MUSIC_LEVEL_MIX_BUS].final_gain;
  b->music_level = music_gain;
  b->loop_flag_previous = b->loop_flag;
  b->loop_flag = 0;
  game_music_state(s)->speed_loop_previous = b->loop_flag_previous;
  if (!active) {
    if (!previous) {
      cue_volume(s, 127);
      return music_level_send(s, b->music_level);
    }
    if (b->speed_loop_active) return ZARN_EBUSY;
    b->speed_loop_fade_state = 1;
    b->fade_cue_slot = cue_slot_of(s);
    b->fade_context = g;
    b->speed_loop_stopping = 1;
    b->speed_loop_active = 1;
    return speed_loop_fade(s);
  }
  b->loop_flag = 1;
  // The peak only rises while the loop runs, so its ratio to the fixed threshold does not go back.
  const float peak = max_of(f.motion_time[1], b->motion_peak);
  b->motion_peak = peak;
  if (!previous) {
    // Set once, on the first active frame. With times 1 and 5 and a peak of 1, half is 2 and the
    // threshold 3. The minimum of 0.5 keeps the threshold above the peak, and so above zero for
    // the division below.
    const float half = x87_expr_div(x87_expr_sub(f.motion_time[2], f.motion_time[1]), 2.0f);
    b->motion_threshold = x87_expr_add(max_of(half, 0.5f), peak);
  }
  const float threshold = b->motion_threshold;
  // 0.8425197 times 127 is about 107, so a motion of 2 gives about 20 and larger ones less. Past
  // the active limit the clamp therefore holds this level at its floor of 20.
  float level = clamp_level(
      x87_expr_mul(kLevelTop, x87_expr_sub(1.0f, x87_expr_div(x87_expr_mul(motion, kMotionScale), 2.0f))));
  const bool reached = at_least(peak, threshold);
  int32_t volume = 0;
  float gain = 0.0f;
  // At the threshold the swell is complete: a level of 20 gives volume 20 and a loop gain of
  // 107/127, about 0.84.
  if (reached) {
    volume = volume_of(level);
    gain = x87_expr_div(x87_expr_sub(kLevelTop, level), kLevelTop);
  } else {
    // At t = 0.5 the dip is 127 - 53.5 = 73.5, and the loop tracks get (147 - 73.5)/127, about
    // 0.58 of the music gain. As t nears 1 they get all of it, which is the value sent once the
    // threshold is reached.
    const float t = x87_expr_div(peak, threshold);
    if (loud) {
      const float dip = clamp_level(x87_expr_sub(kLevelTop, x87_expr_mul(107.0f, t)));
      b->music_level = x87_expr_div(x87_expr_mul(music_gain, x87_expr_sub(147.0f, dip)), kLevelTop);
      rc = music_level_send(s, b->music_level);
      if (rc != 0) return rc;
    }
    const float u = min_of(x87_expr_sub(kLevelTop, x87_expr_mul(x87_expr_sub(kLevelTop, level), t)), kLevelTop);
    level = max_of(level, u);
    volume = volume_of(min_of(level, kLevelTop));
    // The gain is taken from the whole-number volume, so the two share the full range: a level of
    // 73.5 gives volume 73 and gain 54/127, about 0.43.
    gain = x87_expr_div(x87_i32_to_f32(kLevelTop - volume), kLevelTop);
  }
  SoundEngine* e = engine_of(s);
  if (!e) return ZARN_EINVAL;
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  b->speed_loop_level = gain_of(gain);
  if (loud) cue_volume(s, volume);
  rc = unlock_with(e, ZARN_OK);
  if (rc != 0) return rc;
  if (loud && reached) {
    rc = music_level_send(s, music_gain);
    if (rc != 0) return rc;
  }
  rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // The value that stays carries the mix bus gain. It is written before the start below, because
  // speed_loop_start scales its first volume by this cell.
  b->speed_loop_level = gain_of(x87_expr_mul(gain, s->mix.bus[SPEED_LOOP_MIX_BUS].final_gain));
  rc = unlock_with(e, ZARN_OK);
  if (rc != 0 || previous) return rc;
  int32_t playing = 0;
  rc = speed_loop_start(s, &playing);
  if (rc != 0) return rc;
  if (!playing) return ZARN_EBUSY;
  MusicPlayer* p = cue_slot_of(s);
  if (loud && p && p->attached && duck_allows(s)) {
    rc = cue_command(p, SPEED_LOOP_CUE_START);
    if (rc != 0) return rc;
    b->loop_cue_given = 1;
  }
  return ZARN_OK;
}
