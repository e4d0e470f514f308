// The sound engine: the one audio core of the game program.
//
// It owns the engine lock, a recursive lock with an owner thread and a depth under which
// every sound call runs (the engine thread, the audio mix thread and any thread that starts
// or stops sounds), the 218 voice records through which sounds claim mixing channels, and
// the output format: 48000 frames per second, five panned speakers plus a low-frequency
// channel, and the master volume.
//
// A holder may lend the lock to a native actor's owner thread for one posted call. While it
// is lent, other threads wait on the lock's condition; the actor's owner thread, asking for
// the lock outside that call, keeps running its own pending calls in 1 ms slices so the
// lent call can never wait on it.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/stream/speaker_pan.h"
#include "files/recursive_lock.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"

struct SoundEngineVoiceRecord;
struct SoundInstanceTable;
struct SoundInstance;
struct SoundVoice;

enum : uint32_t {
  SOUND_ENGINE_RECORDS = 218,
  SOUND_ENGINE_INSTANCE_RANGE = 186,  // records 0..185: sound instances
  SOUND_ENGINE_MIDDLE_RANGE = 0,
  SOUND_ENGINE_STREAM_RANGE = 32,     // records 186..217: stream voices
  SOUND_ENGINE_RATE = 48000,
  SOUND_ENGINE_MASTER_VOLUME = 127,
  SOUND_ENGINE_STEAL_BIAS = 1,
  SOUND_ENGINE_SPEAKER_MODE = 5,      // 2 is the stereo mode
  SOUND_ENGINE_BUFFERS = 6,           // five panned speakers and the low-frequency channel
  SOUND_ENGINE_SCRATCH_FLOATS = 2052,
};

enum : uint16_t {
  SOUND_ENGINE_CAPS_A = 0x0420,
  SOUND_ENGINE_CAPS_B = 0x0024,
};

// Speaker angles: unsigned 16-bit fractions of a full turn, clockwise from the front.
extern const uint16_t SOUND_PAN_STEREO_DEFAULTS[2];
extern const uint16_t SOUND_PAN_SIX_DEFAULTS[6];
// The panned speakers in pan table row order: centre, front right, rear right, rear left,
// front left. Engine buffers 0..4 follow it; buffer 5 is the low-frequency channel.
extern const uint16_t SOUND_PAN_SPEAKERS_5[5];

enum : uint32_t {
  SOUND_RECORD_FREE = 0,
  SOUND_RECORD_VOICE = 1,     // a channel of a stream voice
  SOUND_RECORD_INSTANCE = 2,  // a channel of a sound instance
};

// One mixed mono channel.
struct SoundEngineVoiceRecord {
  uint32_t kind;
  SoundVoice* voice;
  SoundInstance* instance;
  uint32_t age_stamp;  // the mix tick when last taken or given back
  uint8_t priority;    // above 100 never stolen
  uint8_t active;      // 1 playing (the instance table also uses 2)
  uint8_t group_id;
  uint8_t last_member;
};

// The pan table rows followed by the speaker angle sets, filled when the output starts.
struct SoundPanBlock {
  uint8_t gains[SPEAKER_PAN_TABLE_BYTES];  // row = speaker, column = angle >> 8
  uint16_t stereo_angles[2];
  uint16_t six_angles[6];
  uint16_t speakers[5];
};

struct SoundEngine {
  RecursiveLock lock_mutex;          // one level per engine-lock level
  PlatformCond lock_cond;
  std::atomic<uintptr_t> owner;      // kept when depth returns to 0
  std::atomic<int32_t> depth;        // -1 is the full mark
  NativeActor* lent_actor;
  uint32_t lent;
  uint32_t in_call;
  SoundInstanceTable* instance_table;
  SoundEngineVoiceRecord* records;
  uint64_t record_count;
  uint64_t range_sizes[3];           // instance, middle, stream
  uint16_t caps_a;
  uint16_t caps_b;
  int32_t mix_tick;
  uint16_t output_rate;
  int8_t master_volume;
  uint8_t* pan_table;                // null until the output starts
  uint32_t panned_speakers;
  SoundPanBlock pan_block;
  uint8_t speaker_mode;
  uint8_t send_level;
  uint8_t output_started;
  uint8_t steal_bias;
  uint8_t voice_mix_pass;            // a render's voice walk is between steps
  uint64_t voice_mix_cursor;
  uint64_t voice_mix_frames;
  uint32_t voice_mix_buffer_count;
  float* voice_mix_buffers[SOUND_ENGINE_BUFFERS];
  float scratch[2][SOUND_ENGINE_SCRATCH_FLOATS];
  uint64_t scratch_fill[2];
  uint8_t render_pass;               // a render is between steps
  void* render_output;
  uint64_t render_capacity;
  uint64_t render_frames;
  uint32_t render_buffer_count;
  float* render_buffers[SOUND_ENGINE_BUFFERS];
};

// Creates the engine into an empty slot: 22 for a null or full slot, 12 without memory,
// the mutex's or condition's error. A failure leaves nothing made and the slot empty.
int sound_engine_create(SoundEngine** slot);

// Builds the pan table and starts the output (speaker mode 5). 22 for a missing engine or
// records, or an output already started; 16 while a render or voice walk is between steps
// or a record is in use; the pan table builder's error; else the unlock result.
int sound_engine_start_output(SoundEngine* engine);

// The lock. Lock: 22 null engine; the mutex's, wait's or drain's error (5 for a drain that
// failed without one); 36 when another thread is recorded as owner; 132 at full depth.
int sound_engine_lock(SoundEngine* engine);
// 1 for a null engine, depth 0 or a caller that is not the owner; else the mutex's result.
int sound_engine_unlock(SoundEngine* engine);
// 1 when the calling thread holds the lock.
int sound_engine_lock_held(const SoundEngine* engine);

// Runs fn(arg) on the actor's owner thread while the caller keeps its claim on the lock,
// lending the lock to that thread for the call when the caller is another thread. 1 when
// the call ran and nothing failed, else 0 with *out_error the first error: 1 for a caller
// without the lock, 16 when the lock is already lent to someone else. A failed mutex step
// while lending ends the process.
int sound_engine_call_on_actor(SoundEngine* engine, NativeActor* actor, NativeActorFn fn, void* arg, int* out_error);

// The posted half of a lend, run on the actor's owner thread.
struct SoundEngineLentCall {
  SoundEngine* engine;
  NativeActorFn fn;
  void* arg;
};
void sound_engine_lent_call(void* lent_call);

// Frees the voice records: 16 for a null engine, an attached instance table, a render or
// walk between steps or a record in use.
int sound_engine_release_voice_records(SoundEngine* engine);

// Destroys the engine held in *holder and clears it: 22 for a missing holder or engine; 16
// while a walk or render is between steps, an instance table is attached, the lock is lent
// or held, or a record is in use; the condition's or mutex's error.
int sound_engine_destroy(SoundEngine** holder);
