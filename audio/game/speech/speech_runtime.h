// The sound side of speech: the runtime that owns the speech voices, the cue gate that
// decides whether a gameplay cue may speak at all, the detach of a rider's voice reference
// before the rider goes away, and the runtime's retirement.
//
// Engine thread only. Every entry but the init checks the owner thread and takes the
// SoundEngine lock of the timer table, which guards the runtime's fields; the lock is
// recursive, so callers that already hold it (the rider sounds) may call in.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_config.h"

struct ChannelGroup;
struct FileService;
struct GameDataService;
struct HostContext;
struct MixBuses;
struct RiderVoiceRef;
struct SoundHost;
struct SoundParams;
struct SpeechArchiveList;
struct SoundTimerTable;
struct SpeechChannel;
struct SpeechChannelTable;

enum : uint32_t {
  SPEECH_VOICES = 2,
  SPEECH_GATE_SLOTS = 10,
  SPEECH_GATE_HOLD = 180,  // update passes
  SPEECH_TRIGGERS = 13,
  SPEECH_ARCHIVE_NAMES = 5,
  SPEECH_ARCHIVE_NAME_MAX = 24,
  SPEECH_LAUNCH_PATH = 256,
  SPEECH_BUSY_FULL = 0xFFFFFFFFu,
  SPEECH_READY_MS = 500,  // a playing last item this close to its end lets the next one queue
};

struct SpeechCueSlot {
  uint32_t active;
  uint32_t hold;  // update passes left
  int32_t voice;
  int32_t cue;
  RiderVoiceRef* voice_ref;  // retained by the slot; null for announcer cues
  int32_t speaker;           // 0..9 a character, 10..12 announcers
  float level;               // 0 or less: the launch picks the tuning level
  uint64_t tag;              // non-zero: the launch refuses, the detach leaves it
};

struct SpeechCueGate {
  SpeechCueSlot slots[SPEECH_GATE_SLOTS];
};

// The line being launched; its stages belong to the speech update.
struct SpeechLaunch {
  uint32_t stage;
  uint32_t queued;
  uint32_t playing;
  int32_t error;
  uint64_t line_offset;
  int32_t item_id;
  int32_t remaining_ms;
  int32_t speaker;
  int32_t speech_class;
  float level;
  RiderVoiceRef* ref;
  uint32_t rider_human;
  int32_t rider_index;
  char path[SPEECH_LAUNCH_PATH];
};

// The front part of a voice is its speech configuration, which the configuration reader
// owns; the runtime's part follows.
struct SpeechVoice {
  SpeechConfig config;
  SpeechChannelTable* channels;
  int32_t channel;
  int32_t speaker_index;
  uint32_t params_depth;
  uint32_t params_pushed;
  uint32_t busy;  // SPEECH_BUSY_FULL is the full mark
  uint32_t refs;  // the runtime's own (1 from creation) and pending playback callbacks
  uint32_t free_when_idle;
  uint32_t stopping;
  uint32_t prefetch_due;
  RiderVoiceRef* launch_ref;  // retained
  uint32_t launch_ref_human;
  int32_t launch_ref_index;
  SpeechLaunch launch;
};

// A borrow of a speech channel by whoever stops its speech.
struct SpeechHandle {
  SpeechChannel* channel;
  uint32_t first_error;
  uint32_t second_error;
};

struct SpeechStepResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t quiet;
};

// The speech system's words that tell the detach that scheduling or dispatch is under way.
// Read through the runtime's link; without one there is no such work (group -1).
struct SpeechSystemWords {
  uint32_t schedule[2];
  int32_t dispatch_group;
  uint32_t dispatch[3];
};

struct SpeechRuntime {
  SpeechRuntime** holder;
  SpeechVoice** voices;  // SPEECH_VOICES entries
  SpeechVoice* voice_building;
  SoundTimerTable* timers;
  MixBuses* mix;
  const float* duck_level;
  const float* duck_time;
  SoundHost* host;
  HostContext* context;  // the owner of the sound system, for the owner-thread check
  GameDataService* game_data;
  SpeechCueGate gate;
  uint8_t triggers[SPEECH_TRIGGERS];
  void* owner;
  const SpeechSystemWords* speech_words;
  uint32_t update_cursor;
  uint32_t update_stage;
  uint32_t update_active;
  uint32_t stopping;
  uint32_t play_cursor;
  uint32_t play_active;
  uint32_t play_busy;
  uint32_t frame_busy;
  uint32_t lost;
  int32_t lost_error;
  uint32_t stop_active;
  uint32_t stop_mode;
  uint32_t stop_cursor;
  uint32_t reset_active;
  SpeechStepResult stop_result;
  SpeechStepResult reset_result;
  SpeechHandle own_handle;
  SpeechHandle* current_handle;
  float frontend_level;
  uint32_t last_class;
  char archive_names[SPEECH_ARCHIVE_NAMES][SPEECH_ARCHIVE_NAME_MAX];
  // What the announcement speech and the results commentary publish to the update: the
  // announcement's phase, its latched error and its hold of speech, and whether a
  // commentary block is active (the triggered play needs one).
  uint32_t announce_phase;
  int32_t announce_error;
  uint32_t announce_hold;
  uint32_t commentary_active;
  // The update and launch records print at most SPEECH_LOG_CAP lines a kind per runtime;
  // the rest are counted and reported once when the runtime retires.
  uint32_t log_used[8];
  uint64_t log_dropped;
};

// Owner check (1 off the owner, when the runtime has a context) then the SoundEngine lock of
// the timer table (22 without an engine; the lock's status).
int speech_runtime_lock(SpeechRuntime* runtime);
int speech_runtime_unlock(SpeechRuntime* runtime);

// 22 null argument or already initialised; 16 slot not empty; 12 no memory for the voice table.
int speech_runtime_init(SpeechRuntime* runtime, SpeechRuntime** holder);

// Creates voice 0: a parameter frame scaled by the level link opens speech channel 0 with a
// stream buffer of SPEECH_CHANNEL_BUFFER bytes, then the voice's speech configuration is
// read (language headers on, voice tag 0) with the lock released and the voice busy. 22 on
// a missing argument, a speech list without its speech system, a runtime without voice
// table, or when voice 0 exists or a voice is being built; 16 while a stop or reset runs;
// 12. A failure after the allocation leaves the voice in voice_building.
int speech_voice_create(SpeechRuntime* runtime, SoundParams* params, SpeechChannelTable* channels, ChannelGroup* group,
                        FileService* files, const int32_t* read_priority, SpeechArchiveList* archives,
                        const float* level);

// The cue gate. *admitted is cleared first. 22 null out or uninitialised runtime; 16 while a
// stop or reset is active; the retain's status (nothing stored then). A full gate just does
// not admit.
int speech_cue_admit(SpeechRuntime* runtime, int32_t voice, int32_t cue, RiderVoiceRef* voice_ref, int32_t speaker,
                     float level, uint64_t tag, int32_t refresh, int32_t* admitted);

// One completed update pass: every active hold minus one; a slot at 0 frees itself and
// releases its reference. 22 uninitialised.
int speech_gate_tick(SpeechRuntime* runtime);

// Drops every use of a rider's reference before the rider goes. 16 (not done) while any
// speech work is in progress (reported once per runtime on stderr), 129 when a tagged slot
// holds it, 16 while a voice holding it is busy, launching or holds a parameter frame.
int speech_voice_ref_detach(SpeechRuntime* runtime, RiderVoiceRef* voice_ref, SpeechStepResult* out);

// 0 when no handle other than the own one is being stopped and no voice is busy; else 16.
int speech_runtime_idle(SpeechRuntime* runtime);

// Destroys the runtime once it is quiet and its voices are released (16 until then).
int speech_runtime_retire(SpeechRuntime* runtime, SpeechStepResult* out);

enum : int32_t {
  SPEECH_CLASS_DJ = 2,
  SPEECH_CLASS_CHARACTER = 4,
  SPEECH_CLASS_FRONTEND = 11,
};

// The level a line of a class plays at (null: none): class 11 the front-end level, above
// 10 none, class 4 the per-character level of speaker 0..9 (none for a negative speaker),
// else the class's mix bus. A DJ line (class 2) first ducks the music.
const float* speech_class_level(SpeechRuntime* runtime, int32_t speech_class, int32_t speaker);

// Stops the speech of a handle: an unbound handle borrows voice 0's channel and becomes the
// runtime's current handle; each call runs one stop step (16, quiet, until done). With
// bound_only an unbound handle is done at once. 16 while another handle is being stopped,
// 22 for a bound handle that is not the current one.
int speech_handle_stop(SpeechRuntime* runtime, SpeechHandle* handle, int32_t bound_only, SpeechStepResult* out);
// The same on the runtime's own handle.
int speech_stop(SpeechRuntime* runtime, SpeechStepResult* out);

// Whether voice 0 or 1 may take its next line: its channel has no queued item, or exactly
// one that plays with less than 500 ms left. 22 for another voice; 16 while it stops.
int speech_voice_ready(SpeechRuntime* runtime, int32_t voice, int32_t* ready);

// Whether voice 0's current item is a playing speech slot's line of that speaker (the
// speaker value its parameter frame carried). 22 without a sound host once an item plays.
int speech_voice_speaking(SpeechRuntime* runtime, int32_t speaker, int32_t* yes);
// Stops voice 0's line when it is that speaker's: one stop step of the voice's channel,
// *done when the step finished (16 while the voice is busy, launching or holds a parameter
// frame). Done at once without voice 0 or a current item; a line of another speaker, or
// one that is not playing, leaves *done 0.
int speech_voice_stop_speaker(SpeechRuntime* runtime, int32_t speaker, int32_t* done);

struct SpeechSystem;

// The speech state a script waits on before it lets its presentation go on: 1.0 while voice
// 0 or 1 has speech pending or playing (a request queued for it in the speech system, a line
// being launched, or an item on its channel), else 0.0. 22 for another voice; the lock's
// status (1 off the owner thread).
int speech_voice_state(SpeechRuntime* runtime, const SpeechSystem* speech, int32_t voice, float* out);

// The event mode class a rider's single speech event takes its argument from (1 selects
// argument 1; the caller maps the others by its rule bytes). A course-valued rule (flag byte
// 2) gives 1 while the rider's rank at its last checkpoint is 1..course value, else 2; any
// other rule gives its kind byte. The event flag picks nothing yet. 22 without out.
enum : uint8_t { SPEECH_RULE_COURSE_VALUED = 2 };
int speech_event_mode(uint8_t flag, uint8_t kind, int32_t course_value, int32_t rider_value, int32_t event_flag,
                      int32_t* out);

// 1 while the runtime holds a voice (entry 0 or 1, or one being built); 0 otherwise.
int speech_runtime_holds_voices(const SpeechRuntime* runtime);

// The stop (speech_voices_stop) and the release (speech_voices_release) of every voice,
// resumable: 16 while work remains, with the place kept. The stop closes each voice's
// channel after its configuration work ends (*busy 1 while a channel is still borrowed);
// the release tears down each configuration and drops the runtime's reference on the voice,
// which is freed once no playback callback holds it and it is not busy. 16 for the other
// mode while one is active, and while another handle is being stopped or a frame or play
// step runs; a lost runtime gives its stored failure. Done fills *out.
int speech_voices_stop(SpeechRuntime* runtime, int32_t* busy, SpeechStepResult* out);
int speech_voices_release(SpeechRuntime* runtime, SpeechStepResult* out);

struct SoundTimerEntry;
struct SoundTimerResult;

// What a playback callback waits for: the item id on the voice's channel and the class of
// its line (the timer entry's payload).
struct SpeechPlaybackPayload {
  int32_t item;
  int32_t speech_class;
};

// Schedules the start callback (poll 0) or the 200 ms poll callback (poll 1) of a queued
// line on the runtime's timer table. The entry holds a reference on the voice and a borrow
// of its channel until its release runs. 22 for missing arguments, 132 at a full count, 16
// while the channel closes, 12; the table's status. *scheduled 0 when no entry was free.
int speech_playback_schedule(SpeechRuntime* runtime, SpeechVoice* voice, const SpeechPlaybackPayload* payload,
                             int32_t delay_ms, int32_t poll, int32_t* scheduled);
// Run by the timer table under the engine lock. The start callback gives the line its class
// level (129 for a class without one) and lets the item play once it is the channel's
// current one; otherwise the poll takes over. The poll waits while two items are queued and
// the current one does not play yet, and hands a playing one to the start callback at its
// remaining time.
void speech_start_callback(SoundTimerResult* result, void* runtime, SoundTimerEntry* entry);
void speech_poll_callback(SoundTimerResult* result, void* runtime, SoundTimerEntry* entry);
