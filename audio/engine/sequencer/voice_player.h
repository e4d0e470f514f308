// The voice player: up to 16 crowd and world sequences ("voices") played at once, each
// with 16 MIDI-style channels, over a shared pool of 24 note slots holding the sound
// instances that note-on events start. The mix thread ticks it every 10 ms with the engine
// lock held; each tick advances every playing voice by its speed and turns its events into
// instance starts, releases, volumes, pans and bends.
//
// A voice is reached by a handle: its index OR-ed with a serial that advances by 32 at
// every start, so a handle kept after its voice stopped never reaches the next sequence
// on the same index. An invalid handle is not an error: the operation answers -8 (the
// activity query 0) and returns 0.
//
// Sequences are outside data. An event that cannot be played (a bad channel or pan, a
// loop end without a loop start, running past the last event, more than 128 x the event
// count read in one sequence tick, an instance call failing) stops that voice alone: its
// error is kept in the voice and the first one in the player, which the shutdown reports.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/core/mix_thread.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/sequencer/midx_sequence.h"
#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/patch.h"
#include "audio/engine/voice/sound_instance.h"

struct GameRandom;
struct SoundDevice;

enum : uint32_t {
  VOICE_PLAYER_VOICES = 16,
  VOICE_PLAYER_NOTES = 24,
  VOICE_PLAYER_CHANNELS = 16,
  VOICE_PLAYER_DRUM_CHANNEL = 9,
  VOICE_PLAYER_SERIAL_STEP = 32,
  VOICE_PLAYER_LOOP_BUDGET = 128,  // events read in one sequence tick, per event of the sequence
};

enum : int32_t {
  VOICE_HANDLE_NONE = -1,
  VOICE_CODE_INVALID = -8,  // no such voice (also a note slot whose channel had no program)
  VOICE_CODE_NO_VOICE = -9, // every voice plays
};

enum : uint8_t {
  VOICE_STATE_UNUSED = 0,
  VOICE_STATE_STOPPED = 2,
  VOICE_STATE_PLAYING = 3,
  VOICE_STATE_PAUSED = 5,
  VOICE_STATE_FADING = 6,  // what a resume reports for a playing voice whose fade runs
};

// What note-ons play from: the blob table, its patch listeners and the random generator of
// the sound device whose mix context ticks the player.
struct VoicePlayerBanks {
  MixThreadControl* mix;
  BankBlobTable* blobs;
  const PatchListeners* listeners;
  GameRandom* random;
};

struct VoiceNoteSlot {
  int32_t instance;  // -1 empty, -8 after a note-on on a channel without a program
  int8_t voice;
  int8_t channel;    // -1 empty
  uint8_t note;
  int8_t velocity;   // -1 once a note-off released it
};

struct VoiceChannel {
  uint8_t program;  // 0xFF none
  uint8_t volume;   // 0..127
  uint8_t bend;     // 64 centre
  uint8_t reserved;
  int16_t pan;      // the top 10 bits of the pan position
};

struct PlayerVoice {
  int32_t handle;  // -1 free
  uint8_t state;
  uint8_t wait;        // sequence ticks before the next event is read
  uint8_t loop_count;  // 0xFF until a loop end is met
  uint8_t loop_set;
  MidxSequenceSet* set;  // retained
  const MidxSequence* sequence;
  uint64_t cursor;
  uint64_t loop_start;
  // Mix ticks since the start and sequence ticks run, in 64 bits so neither the limit
  // nor the position wraps while the voice plays.
  uint64_t ticks;
  uint64_t position;
  uint32_t pause_cursor;
  int32_t pausing;
  uint16_t speed;  // percent
  uint16_t pan_offset;
  uint16_t pitch_scale;  // 4096 unchanged
  int16_t melodic_bank;
  int16_t drum_bank;  // negative: none
  int32_t volume;     // 16.16, 0..127
  int32_t fade_step;  // 0: no fade
  int32_t fade_target;
  VoiceChannel channels[VOICE_PLAYER_CHANNELS];
  int32_t error;         // what stopped the voice from its data or an instance call, 0 none
  uint8_t stop_pending;  // a stop in the tick did not finish; the next tick goes on with it
};

struct VoicePlayerStatus {
  int32_t done;
  int32_t error;
};

struct VoicePlayer {
  MixThreadControl* mix;
  const VoicePlayerBanks* banks;
  VoiceNoteSlot notes[VOICE_PLAYER_NOTES];
  PlayerVoice voices[VOICE_PLAYER_VOICES];
  int32_t* serial;        // shared with the bound context
  uint32_t* note_cursor;  // shared with the bound context
  std::atomic<uint64_t> retain_count;
  int32_t initialised;
  int32_t tick_registered;
  int32_t detach_pending;
  int32_t stopping;
  VoicePlayerStatus shutdown_status;  // the first error kept
};

// The player as the world link holds it, with the two words its bind shares.
struct VoicePlayerInterface {
  VoicePlayer player;
  int32_t serial;
  uint32_t note_cursor;
  VoicePlayerBanks banks;
};

// The 9 operations in slot order: is_active, set_volume, fade, stop, set_pan,
// set_pitch_scale, pause, retain, release.
const VoicePlayerOps* voice_player_ops(void);

// 22 for an engine-less mix context, or a player initialised, held or with a detach
// pending. Under the engine lock: clears the voices and notes, registers the tick and
// installs the quiesce hook. The registration's error, else the unlock's.
int voice_player_init(VoicePlayer* player, MixThreadControl* mix);
// 22 unless initialised and not bound, every argument given and the banks' mix context is
// the player's.
int voice_player_bind(VoicePlayer* player, const VoicePlayerBanks* banks, int32_t* serial, uint32_t* note_cursor);
// The blob table, listeners and generator of a sound device.
void voice_player_banks_of_device(VoicePlayerBanks* banks, SoundDevice* device);
// 22 unless initialised, or when the record still holds a captured sequence.
int voice_player_ref_init(VoicePlayer* player, VoicePlayerRecord* ref);

// params: the volume byte (0..127 taken), pan, and pitch (speed = pitch x 100 >> 12, and
// the pitch of every note). *handle -9 when every voice plays (not an error). 16 while
// stopping or for a retiring or unloaded set; 22 for a sequence not in the set or empty,
// or a player not bound.
int voice_player_start(VoicePlayer* player, MidxSequenceSet* set, const MidxSequence* sequence, int16_t melodic_bank,
                       int16_t drum_bank, const SoundPlayParams* params, int32_t* handle);
// *attempted: 1 once the lock was taken.
int voice_player_start_ex(VoicePlayer* player, MidxSequenceSet* set, const MidxSequence* sequence,
                          int16_t melodic_bank, int16_t drum_bank, const SoundPlayParams* params, int32_t* handle,
                          int32_t* attempted);
// Fills an empty description (22 otherwise) from the record's stored sequence, or from the
// voice of the handle. 19 without a mix context; 16 with no description when the handle is
// invalid, the sequence left its set or the set cannot be retained.
int voice_player_capture(VoicePlayerRecord* ref, int32_t handle, VoiceSequenceDesc* desc);
// Releases the description's set and clears it; nothing for an empty one.
int voice_player_desc_release(VoicePlayerRecord* ref, VoiceSequenceDesc* desc);
// 129 for a record of another player kind, an empty description or no attempted out.
int voice_player_start_desc(VoicePlayerRecord* ref, const VoiceSequenceDesc* desc, const SoundPlayParams* params,
                            int32_t* handle, int32_t* attempted);

// The operations; the caller holds the engine lock.
int voice_player_is_active(VoicePlayer* player, int32_t handle, int32_t* out);
// volume: 0..127 (clamped).
int voice_player_set_volume(VoicePlayer* player, int32_t handle, int32_t volume, int32_t* out);
// target: -1..127 (clamped); below 0 the voice stops once its volume passes below 0.
int voice_player_fade(VoicePlayer* player, int32_t handle, uint32_t ticks, int32_t target, int32_t* out);
int voice_player_stop(VoicePlayer* player, int32_t handle, int32_t* out);
int voice_player_set_pan(VoicePlayer* player, int32_t handle, int32_t pan_offset, int32_t arg, int32_t* out);
int voice_player_set_pitch_scale(VoicePlayer* player, int32_t handle, int32_t scale, int32_t* out);
// pause != 0 cuts the voice's notes (resumable from where a failed stop left off); 0
// resumes it (16 while a pause is still cutting). *out: the state after.
int voice_player_pause(VoicePlayer* player, int32_t handle, int32_t pause, int32_t* out);
int voice_player_retain(VoicePlayer* player);
int voice_player_release(VoicePlayer* player);

// The mix thread's tick callback (the engine lock held).
void voice_player_tick(void* player);
// Stops the notes of a voice and frees it; a failed note stop is returned at once and the
// next call goes on with the rest.
int voice_player_stop_voice(VoicePlayer* player, uint32_t index);

// Resumable: stops every voice, removes the tick callback and clears the quiesce hook.
// Not done: 16 or the error. Done: the first error kept; the player detaches now or at its
// last release.
int voice_player_shutdown(VoicePlayer* player, VoicePlayerStatus* out);
// The mix context's quiesce hook: the shutdown.
int voice_player_quiesce_hook(void* player, MixQuiesceResult* out);

// Tick failure lines dropped past the cap, their one-line report, and the test hook that
// starts the cap over.
uint64_t voice_player_failures_suppressed(void);
void voice_player_failures_suppressed_report(void);
void voice_player_failures_reset(void);
