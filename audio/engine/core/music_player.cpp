/*
 * Plays one song on a sequence it is handed, working through the SoundMusicOps table. Creation
 * builds the path prefix and buffers and asks the library for the sequence file; repeated open
 * steps load it, open the streams, send a parked cue and from then on refresh volume and low-pass.
 * Progress sits in phase fields of the player, so an unfinished call is simply made again. The
 * library's active_player links the player to the beat query, which reads it under the engine
 * lock. Retirement takes the player apart in steps and frees it last.
 */
#include "audio/engine/core/music_player.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/music_ops.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/services/host_context.h"

namespace {

const char kMusicArchive[] = "data/audio/music.big";
const char kMusicArchiveSecond[] = "data/audio/music2.big";

// Room for the longest prefix, a name of up to MUSIC_FILE_NAME_MAX characters and the terminator,
// so full_path cuts nothing within those limits.
constexpr uint32_t PATH_BYTES = (uint32_t)MUSIC_PATH_PREFIX_BYTES + (uint32_t)MUSIC_FILE_NAME_MAX + 1;

// Returns 0, the failure value of the entries that use it, so that setting the error and leaving
// fit in one statement. Without out_error the 0 is all the caller gets.
int fail(int32_t* out_error, int32_t error) {
  if (out_error) *out_error = error;
  return 0;
}

// 0 when the caller may go on; else the entry's answer (1 off the engine thread, 16 once
// retirement began).
int32_t entry_refusal(const MusicPlayer* p) {
  // The null test has to come first because the others read the player. A call from a foreign
  // thread gets ZARN_EPERM even while the player retires.
  if (!p) return ZARN_EINVAL;
  if (!host_context_is_owner(p->service)) return ZARN_EPERM;
  if (p->retiring) return ZARN_EBUSY;
  return 0;
}

void full_path(const MusicPlayer* p, const char* name, char out[PATH_BYTES]) {
  snprintf(out, PATH_BYTES, "%s%s", p->path_prefix, name);
}

int lock(SoundEngine* engine) { return engine ? sound_engine_lock(engine) : ZARN_EINVAL; }

// Only the first error sticks. music_player_open_step returns it on every later call, so a failed
// opening is not tried again on the same player.
int32_t latch_open(MusicPlayer* p, int32_t error) {
  if (p->open_error == 0) p->open_error = error;
  return p->open_error;
}

// One open of a stream; 0 when taken, else the error (5 for a refusal without one).
int32_t open_stream(MusicPlayer* p, void** stream, uint32_t id, const char* name, int32_t value, uint32_t tracks,
                    int32_t second, uint8_t* buffer, uint64_t size, int32_t* slot) {
  const SoundMusicOps* ops = sound_music_ops();
  char path[PATH_BYTES];
  full_path(p, name, path);
  int32_t error = 0;
  int taken = ops->sequence_open_stream(ops->context, p->sequence, stream, id, path, value, &p->frame, tracks, second,
                                        buffer, size, slot, &error);
  if (taken) return 0;
  // 0 means taken to the callers, so a refusal that set no error must be given one here.
  return error != 0 ? error : ZARN_EIO;
}

// The cue runs under the engine lock. Once the lock was taken, *out_value is written even when the
// cue fails; when the lock fails it stays untouched.
int32_t send_cue(MusicPlayer* p, int32_t cue, int32_t* out_value) {
  const SoundMusicOps* ops = sound_music_ops();
  int err = lock(p->engine);
  if (err != 0) return err;
  int32_t value = 0;
  err = ops->sequence_cue(ops->context, p->sequence, cue, &value);
  sound_engine_unlock(p->engine);
  if (out_value) *out_value = value;
  return err;
}

// Scales the player's volume by the song's level in percent and by the mix level, if there is one.
// With path_level 80, volume 100 and a mix level of 0.5 this gives 0.8 * 100 * 0.5 = 40, so the
// result is on the scale of volume and not 0 to 1. The mix level is read through its pointer on
// each call, so a change shows at the next refresh.
float song_volume(const MusicPlayer* p) {
  float v = x87_expr_div(x87_i32_to_f32(p->song->path_level), 100.0f);
  v = x87_expr_mul(v, x87_i32_to_f32(p->volume));
  if (p->mix_level) v = x87_expr_mul(v, *p->mix_level);
  return x87_expr_mul(v, 1.0f);
}

// Keeps the first two errors of a retirement and drops later ones. 0 is ignored, so results can be
// passed in without a test.
void record_retire_error(MusicPlayer* p, int32_t error) {
  if (error == 0) return;
  if (p->retire.first_error == 0)
    p->retire.first_error = error;
  else if (p->retire.second_error == 0)
    p->retire.second_error = error;
}

}  // namespace

// *slot must be null on entry and receives the player right after the allocation. A failure from
// there on returns 0 with a partly built player still in *slot, which the caller hands to
// music_player_retire.
int music_player_create(MusicPlayer** slot, MusicLibrary* library, MusicSongDetail* song, void* sequence,
                        SoundEngine* engine, HostContext* service, SoundSystem* system, const SoundPlayParams* frame,
                        int32_t bank_slot, int32_t volume, uint32_t flags, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!slot || *slot || !library || !song || !sequence || !engine || !service || !system || !frame || !out_error)
    return fail(out_error, ZARN_EINVAL);
  const SoundMusicOps* ops = sound_music_ops();
  SoundPlayParams* top = nullptr;
  int32_t depth = -1;
  int err = ops->system_top_frame(ops->context, system, &top, &depth);
  if (err != 0) return fail(out_error, err);
  // The caller's frame must be the system's top one, at depth 0 to 3; the same depth later selects
  // the mix level.
  if (top != frame || depth < 0 || depth > 3) return fail(out_error, ZARN_EINVAL);

  MusicPlayer* p = (MusicPlayer*)calloc(1, sizeof *p);
  if (!p) return fail(out_error, ZARN_ENOMEM);
  *slot = p;
  p->library = library;
  p->song = song;
  p->sequence = sequence;
  p->engine = engine;
  p->service = service;
  p->system = system;
  // calloc left these at 0, which counts as a real cue or slot number. -1 stands for none, and the
  // tests for >= 0 in the open step and in retirement rely on it.
  p->pending_cue = -1;
  p->main_slot = -1;
  p->loop_slot = -1;
  p->spare = -1;
  p->volume_follows = 1;
  p->bank_slot = bank_slot;
  p->volume = volume;
  p->flags = flags;

  p->main_buffer = (uint8_t*)malloc(MUSIC_MAIN_BUFFER_BYTES);
  p->loop_buffer = (uint8_t*)malloc(MUSIC_LOOP_BUFFER_BYTES);
  if (!p->main_buffer || !p->loop_buffer) return fail(out_error, ZARN_ENOMEM);

  err = ops->system_scale_volume(ops->context, system, x87_expr_div(x87_i32_to_f32(song->path_level), 100.0f));
  if (err != 0) return fail(out_error, err);
  // Copied after the volume scaling, so the copy given to the streams includes whatever the
  // scaling did to the frame.
  p->frame = *frame;
  const float* level = nullptr;
  // A missing mix level does not fail the creation; the pointer stays null and song_volume leaves
  // the factor out.
  if (ops->system_mix_level(ops->context, system, depth, &level) == 0) p->mix_level = level;

  const char* archive = song->song_big == 1 ? kMusicArchive : kMusicArchiveSecond;
  int n = snprintf(p->path_prefix, sizeof p->path_prefix, "%s%s", archive, library->global_base_path);
  // n counts the characters without the terminator, so 63 is the longest prefix that fits in 64
  // bytes and n == 64 already means a cut one.
  if (n < 0 || (size_t)n >= sizeof p->path_prefix) return fail(out_error, ZARN_EOVERFLOW);

  int synchronous = (flags & MUSIC_FLAG_SYNCHRONOUS) != 0;
  char path[PATH_BYTES];
  full_path(p, song->sequence_file, path);
  if (!music_library_load_sequence(library, path, synchronous))
    return fail(out_error, library->error != 0 ? library->error : ZARN_EIO);
  p->load_requested = 1;
  // Set only once the library has accepted the load. From here music_library_beat_remaining can
  // find the player, and retirement has to take it out again.
  library->active_player = p;
  library->music_active = 1;
  // An asynchronous creation ends with the file possibly still loading; the caller goes on with
  // music_player_open_step until it reports done.
  if (!synchronous) return 1;
  int32_t done = 0;
  // One step is enough when the sequence is ready, since it runs through all the phases in a
  // single call.
  if (!music_player_open_step(p, &done, out_error)) return 0;
  return done ? 1 : fail(out_error, ZARN_EAGAIN);
}

// Phase 0 loads the sequence, 1 opens the main stream, 2 opens the loop stream and sends the
// parked cue, 3 is open. The tests follow each other without else, so one call gets as far as it
// can. Returning 1 with *out_done 0 means the file is still loading. An open player may be stepped
// further, and each such call refreshes low-pass and volume.
int music_player_open_step(MusicPlayer* p, int32_t* out_done, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_done) *out_done = 0;
  if (!out_done || !out_error) return fail(out_error, ZARN_EINVAL);
  int32_t refusal = entry_refusal(p);
  if (refusal) return fail(out_error, refusal);
  if (p->open_error != 0) return fail(out_error, p->open_error);
  const SoundMusicOps* ops = sound_music_ops();
  int synchronous = (p->flags & MUSIC_FLAG_SYNCHRONOUS) != 0;

  if (p->open_phase == 0) {
    if (!music_library_sequence_ready(p->library, synchronous)) {
      if (p->library->error != 0) return fail(out_error, latch_open(p, p->library->error));
      return 1;
    }
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!music_library_sequence_data(p->library, &data, &size))
      return fail(out_error, latch_open(p, p->library->error != 0 ? p->library->error : ZARN_EIO));
    // From here music_player_cue sends directly instead of parking the cue.
    p->attached = 1;
    int err = lock(p->engine);
    if (err != 0) return fail(out_error, latch_open(p, err));
    int32_t slot = -1;
    err = ops->sequence_load(ops->context, p->sequence, data, size, &slot);
    sound_engine_unlock(p->engine);
    // A load that reports success but gives no slot counts as failed.
    if (err == 0 && slot < 0) err = ZARN_EIO;
    if (err != 0) return fail(out_error, latch_open(p, err));
    p->loaded = 1;
    p->open_phase = 1;
  }
  if (p->open_phase == 1) {
    int32_t err = open_stream(p, &p->main_stream, MUSIC_MAIN_ID, p->song->main_stream, 500, 2, 150, p->main_buffer,
                              MUSIC_MAIN_BUFFER_BYTES, &p->main_slot);
    if (err != 0) return fail(out_error, latch_open(p, err));
    p->open_phase = 2;
  }
  if (p->open_phase == 2) {
    // Retirement repeats this test to decide whether there is a loop stream to close, so
    // loop_count must stay the same while the player lives.
    if (p->song->loop_count > 0) {
      int32_t err = open_stream(p, &p->loop_stream, MUSIC_LOOP_ID, p->song->loop_stream, 10, 1, 0, p->loop_buffer,
                                MUSIC_LOOP_BUFFER_BYTES, &p->loop_slot);
      if (err != 0) return fail(out_error, latch_open(p, err));
    }
    // The phase moves on and the parked cue is cleared before it is sent, so the streams are not
    // opened twice and the cue goes out at most once, even when sending fails.
    p->open_phase = 3;
    if (p->pending_cue >= 0) {
      int32_t cue = p->pending_cue;
      p->pending_cue = -1;
      p->cue_from_open = 1;
      int32_t value = 0, started = 0, error = 0;
      // Forced, so a cue accepted earlier is still sent if the player has been muted since.
      int ok = music_player_cue(p, cue, 1, &value, &started, &error);
      p->cue_from_open = 0;
      if (!ok) return fail(out_error, latch_open(p, error));
    }
    *out_done = 1;
    return 1;
  }
  int err = ops->sequence_set_lowpass(ops->context, p->sequence, p->song->lowpass);
  if (err != 0) return fail(out_error, latch_open(p, err));
  p->lowpass = p->song->lowpass;
  // Once a fade was taken the volume is left alone; setting it here would work against the fade.
  if (!p->fading && p->volume_follows) {
    err = ops->sequence_set_volume(ops->context, p->sequence, song_volume(p));
    if (err != 0) return fail(out_error, latch_open(p, err));
  }
  *out_done = 1;
  return 1;
}

// Returns 1 when the bank is loaded or the song has no loop. ZARN_EBUSY asks for another call,
// while a load error or a loop_count above 1 is kept in bank_error and returned from then on. Bad
// arguments are not kept, so a corrected call can still succeed.
int music_player_load_bank(MusicPlayer* p, GameRandom* random, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!out_error) return 0;
  int32_t refusal = entry_refusal(p);
  if (refusal) return fail(out_error, refusal);
  if (p->bank_phase == 2 || p->song->loop_count <= 0) return 1;
  if (p->bank_error != 0) return fail(out_error, p->bank_error);
  if (!random || !p->library->file_service || !p->library->file_priority || p->bank_slot < 0 ||
      p->bank_slot >= (int32_t)MUSIC_BANK_SLOTS)
    return fail(out_error, ZARN_EINVAL);
  if (p->song->loop_count != 1) return fail(out_error, p->bank_error = ZARN_ENOTSUP);
  if (p->bank_phase == 0) {
    // The number drawn is not used, but the generator moves on by one. Phase 1 limits this to one
    // draw per player: two busy calls and a successful third advance it once, not three times.
    random_next(random);
    // Retirement also reads this phase: any value but 0 means the bank slot has to be retired,
    // even if the load never finished.
    p->bank_phase = 1;
  }
  const SoundMusicOps* ops = sound_music_ops();
  char path[PATH_BYTES];
  full_path(p, p->song->loop_stream, path);
  int32_t loaded = 0;
  int err = ops->bank_slot_load(ops->context, p->system, p->bank_slot, path, p->library->file_service,
                                *p->library->file_priority, &loaded);
  if (err != 0) return fail(out_error, p->bank_error = err);
  if (!loaded) return fail(out_error, ZARN_EBUSY);
  p->bank_state = 1;
  p->bank_phase = 2;
  return 1;
}

// Passes the loaded bank slot to the sequence under the loop's id. It acts only in bank_state 1;
// an undelivered command leaves that state for the next call, and a delivered one turns later
// calls into no-ops. All of these return 1.
int music_player_sequence_command(MusicPlayer* p, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!out_error) return 0;
  int32_t refusal = entry_refusal(p);
  if (refusal) return fail(out_error, refusal);
  if (p->bank_slot < 0 || p->bank_slot >= (int32_t)MUSIC_BANK_SLOTS) return fail(out_error, ZARN_EINVAL);
  if (p->bank_state != 1) return 1;
  const SoundMusicOps* ops = sound_music_ops();
  int32_t delivered = 0;
  int err = ops->sequence_command(ops->context, p->sequence, MUSIC_LOOP_ID, p->bank_slot, &delivered);
  if (err != 0) return fail(out_error, err);
  if (delivered) p->bank_state = 2;
  return 1;
}

int music_player_cue(MusicPlayer* p, int32_t cue, int force, int32_t* out_value, int32_t* out_started,
                     int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_started) *out_started = 0;
  if (!out_started || !out_error) return fail(out_error, ZARN_EINVAL);
  int32_t refusal = entry_refusal(p);
  if (refusal) return fail(out_error, refusal);
  // A muted player reports the cue as started without sending it, and *out_value is not written.
  if (p->muted && !force) {
    *out_started = 1;
    return 1;
  }
  if (!p->attached) {
    // Only the first early cue is kept; the open step sends it once the streams are open.
    if (p->pending_cue < 0) {
      p->pending_cue = cue;
      *out_started = 1;
    }
    // A further early cue also ends here, with 1 returned but *out_started at 0.
    return 1;
  }
  int32_t err = send_cue(p, cue, out_value);
  if (err != 0) return fail(out_error, err);
  *out_started = 1;
  return 1;
}

// A fade that was not taken is no failure: the call returns 1 with *out_result 0. Errors come back
// negated, so ZARN_EBUSY, 16, arrives as -16.
int music_player_fade(MusicPlayer* p, int32_t time, int32_t* out_result) {
  if (!out_result) return 0;
  *out_result = 0;
  int32_t refusal = entry_refusal(p);
  if (refusal) {
    *out_result = -refusal;
    return 0;
  }
  const SoundMusicOps* ops = sound_music_ops();
  int32_t taken = 0;
  int err = ops->sequence_event_time(ops->context, p->sequence, MUSIC_MAIN_ID, time, &taken);
  if (err != 0) {
    *out_result = -err;
    return 0;
  }
  if (taken) p->fading = 1;
  *out_result = taken ? 1 : 0;
  return 1;
}

int music_player_fade_out(MusicPlayer* p, int32_t time, int32_t* out_error) {
  if (out_error) *out_error = 0;
  int32_t result = 0;
  // Turns the negated error positive again. A fade that was not taken also returns 1 here, so a
  // caller who must tell the two apart uses music_player_fade.
  if (!music_player_fade(p, time, &result)) return fail(out_error, -result);
  return 1;
}

// Takes back a pause change that did not complete, in two steps marked in recover_state so that a
// repeated call skips what is done. It does not use entry_refusal, because retirement calls it
// after setting retiring and would be refused.
int music_player_pause_recover(MusicPlayer* p, int32_t* out_result) {
  if (!p || !out_result) return ZARN_EINVAL;
  *out_result = 0;
  if (p->pause_phase == 0) return 0;
  const SoundMusicOps* ops = sound_music_ops();
  if (!(p->recover_state & 1)) {
    // In phase 1 the pause event was not asked for yet, so there is nothing to cancel and the step
    // counts as done.
    int32_t done = 1;
    if (p->pause_phase >= 2) {
      int err = ops->sequence_cancel_pause(ops->context, p->sequence, &done);
      if (err != 0 && p->pause_error == 0) p->pause_error = err;
      // A failed cancel is recorded and passed over; waiting on it could keep the recovery from
      // ever ending.
      if (err != 0) done = 1;
    }
    if (!done) return ZARN_EBUSY;
    p->recover_state |= 1;
  }
  if (!(p->recover_state & 2)) {
    int32_t taken = 0;
    // Sets the opposite of the target: a failed pause (target 1) is set back to running (0).
    int err = ops->sequence_set_paused(ops->context, p->sequence, !p->pause_target, &taken);
    if (err != 0 && p->pause_error == 0) p->pause_error = err;
    if (err == 0 && !taken) return ZARN_EBUSY;
    p->recover_state |= 2;
  }
  *out_result = p->pause_error;
  p->recover_result = p->pause_error;
  p->pause_phase = 0;
  p->pause_target = 0;
  p->pause_error = 0;
  p->recover_state = 0;
  return 0;
}

// The caller repeats the call with the same target while it gets ZARN_EBUSY. Example: the first
// call sets the state and finds the event not done, leaving phase 2; the second goes straight to
// the event, and when that is done phase 0 returns and the call answers 1. The opposite target is
// refused in between.
int music_player_set_paused(MusicPlayer* p, int paused, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!out_error) return 0;
  int32_t refusal = entry_refusal(p);
  if (refusal) return fail(out_error, refusal);
  int32_t target = paused ? 1 : 0;
  if (p->pause_phase == 0) {
    p->pause_target = target;
    p->pause_phase = 1;
  } else if (p->pause_target != target) {
    return fail(out_error, ZARN_EBUSY);
  }
  const SoundMusicOps* ops = sound_music_ops();
  if (p->pause_phase == 1) {
    int32_t taken = 0;
    int err = ops->sequence_set_paused(ops->context, p->sequence, target, &taken);
    if (err != 0) {
      p->pause_error = err;
      p->pause_phase = 3;
    } else if (!taken) {
      return fail(out_error, ZARN_EBUSY);
    } else {
      p->pause_phase = 2;
    }
  }
  if (p->pause_phase == 2) {
    int32_t done = 0;
    int err = ops->sequence_pause_event(ops->context, p->sequence, MUSIC_LOOP_ID, target, &done);
    if (err != 0) {
      p->pause_error = err;
      p->pause_phase = 3;
    } else if (!done) {
      return fail(out_error, ZARN_EBUSY);
    } else {
      p->pause_phase = 0;
      return 1;
    }
  }
  // Reached only in phase 3. The call fails even when the recovery succeeds, returning the error
  // that caused it; after that the phase is 0 and a new request can start.
  int32_t result = 0;
  int err = music_player_pause_recover(p, &result);
  if (err != 0) return fail(out_error, err);
  return fail(out_error, result != 0 ? result : ZARN_EIO);
}

// Called again until out->done is 1. Each stage is passed once and its errors are collected in the
// player, so a return of 0 means the player is gone and not that all went well; first_error and
// second_error tell that.
int music_player_retire(MusicPlayer** slot, MusicRetireResult* out) {
  if (!slot || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  MusicPlayer* p = *slot;
  if (!p) {
    out->done = 1;
    return 0;
  }
  if (!host_context_is_owner(p->service)) return out->code = ZARN_EPERM;
  const SoundMusicOps* ops = sound_music_ops();
  int err = lock(p->engine);
  if (err != 0) return out->code = err;
  int32_t uses = 0;
  err = ops->system_uses_player(ops->context, p->system, p, slot, &uses);
  int32_t busy = p->busy;
  sound_engine_unlock(p->engine);
  if (err != 0) return out->code = err;
  // Tested before retiring is set, so a first call refused here leaves the player fully usable.
  if (uses || busy) return out->code = ZARN_EBUSY;

  if (!p->retiring) {
    p->retiring = 1;
    p->retire.first_error = p->open_error != 0 ? p->open_error : p->bank_error;
  }
  if (p->pause_phase != 0) {
    int32_t result = 0;
    // A pause change in progress is undone while the streams are still open, before any stage
    // closes them.
    if (music_player_pause_recover(p, &result) != 0) return out->code = ZARN_EBUSY;
    record_retire_error(p, result);
  }
  if (p->retire_phase == 0) {
    if (p->bank_phase != 0) {
      int32_t done = 0;
      err = ops->bank_slot_retire(ops->context, p->system, p->bank_slot, &done);
      record_retire_error(p, err);
      if (err == 0 && !done) return out->code = ZARN_EBUSY;
    }
    p->retire_phase = 1;
  }
  if (p->retire_phase == 1) {
    if (!p->main_stop_sent) {
      // Set before the stop is sent, so a close that is busy and comes round again does not stop
      // the stream twice.
      p->main_stop_sent = 1;
      record_retire_error(p, ops->sequence_stop_id(ops->context, p->sequence, MUSIC_MAIN_ID));
    }
    if (p->main_stream || p->main_slot >= 0) {
      err = ops->sequence_close_stream(ops->context, p->sequence, &p->main_stream, &p->main_slot);
      // Only a busy close holds the retirement up. Other errors are recorded and the next stage
      // follows.
      if (err == ZARN_EBUSY) return out->code = ZARN_EBUSY;
      record_retire_error(p, err);
    }
    p->retire_phase = 2;
  }
  if (p->retire_phase == 2) {
    if (p->song->loop_count > 0) {
      if (!p->loop_stop_sent) {
        p->loop_stop_sent = 1;
        record_retire_error(p, ops->sequence_stop_id(ops->context, p->sequence, MUSIC_LOOP_ID));
      }
      if (p->loop_stream || p->loop_slot >= 0) {
        err = ops->sequence_close_stream(ops->context, p->sequence, &p->loop_stream, &p->loop_slot);
        if (err == ZARN_EBUSY) return out->code = ZARN_EBUSY;
        record_retire_error(p, err);
      }
    }
    p->retire_phase = 3;
  }
  err = lock(p->engine);
  if (err != 0) return out->code = err;
  // The beat query uses the player under this same lock, so after this block it can no longer
  // reach the memory freed below. The comparison leaves another player alone if it has become the
  // active one meanwhile.
  if (p->library->active_player == p) {
    p->library->active_player = nullptr;
    p->library->music_active = 0;
  }
  sound_engine_unlock(p->engine);
  out->done = 1;
  out->first_error = p->retire.first_error;
  out->second_error = p->retire.second_error;
  free(p->main_buffer);
  free(p->loop_buffer);
  free(p);
  *slot = nullptr;
  return 0;
}

// Relies on the engine lock and not on the calling thread. At 120 bpm a beat lasts 60 / 120 * 1000
// = 500 ms; at position 1300 two whole beats have passed, 300 ms of the third are gone and 200
// remain. Exactly on a beat the answer is a full beat, 500, not 0.
int music_library_beat_remaining(MusicLibrary* library, SoundEngine* engine, int32_t* out_active, float* out_ms) {
  if (!library || !engine || !out_active || !out_ms) return ZARN_EINVAL;
  *out_active = 0;
  *out_ms = 0.0f;
  int err = sound_engine_lock(engine);
  if (err != 0) return err;
  const MusicPlayer* p = (const MusicPlayer*)library->active_player;
  *out_active = library->music_active != 0;
  if (!*out_active || !p) {
    sound_engine_unlock(engine);
    return 0;
  }
  if (p->library != library || p->engine != engine || !p->sequence || !p->song) err = ZARN_ENODATA;
  else if (p->retiring) err = ZARN_EBUSY;
  float position = 0.0f;
  const SoundMusicOps* ops = sound_music_ops();
  if (err == 0) err = ops->sequence_position(ops->context, p->sequence, &position);
  float bpm = err == 0 ? p->song->bpm : 0.0f;
  // Position and bpm are copied by now, so the arithmetic needs no lock.
  sound_engine_unlock(engine);
  if (err != 0) return err;
  // Written as a negation so that NaN is refused along with zero and negative values, before the
  // division.
  if (!(bpm > 0.0f)) return ZARN_EDOM;
  float beat = x87_expr_mul(x87_expr_div(60.0f, bpm), 1000.0f);
  float whole = float_floor(x87_expr_div(position, beat));
  *out_ms = x87_expr_sub(beat, x87_expr_sub(position, x87_expr_mul(whole, beat)));
  return 0;
}
