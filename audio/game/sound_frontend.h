// The front end's own sound: a fourteen-phase start that sets the front-end mix levels,
// loads the front-end banks into bank slot 0, suspends the front-end audio of the menus and
// starts the "charsel" music over the front end's sequencer, and a five-phase stop that
// winds it down and gives bank slot 0 back. Both resumable: a phase that cannot finish
// answers 11 or 16 and is taken up again by the next call. The start latches its first
// failure until the stop; the stop never latches. Also the owner-thread call the other
// threads post sound work through, and the sequencer record's creation.
//
// Engine thread only (1 elsewhere), except sound_owner_call.
#pragma once

#include <stdint.h>

#include "audio/engine/core/sound_stream.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/stream/bank_list.h"
#include "host/common/results.h"

struct AudioServices;
struct MusicPlayer;
struct SoundSystem;
struct TickThread;

enum : uint32_t {
  SOUND_FRONTEND_STARTED = 14,
  SOUND_FRONTEND_BANK_SLOT = 0,
  SOUND_FRONTEND_MUSIC_SLOT = 12,  // the bank slot the menu music's loop bank goes to
  SOUND_FRONTEND_MUSIC_BUS = 1,
  SOUND_FRONTEND_HUD_EVENT = 5,
  SOUND_FRONTEND_PATH_BYTES = 256,
};

#define SOUND_FRONTEND_MUSIC "charsel"

// The front-end level table: every entry 1.0 but entry 2.
extern const float kSoundFrontendLevels[20];

struct SoundFrontendBlock {
  uint32_t phase;  // 0..14
  uint32_t bus_cursor;
  int32_t error;  // latched
  uint32_t banks_pending;
  BankList bank_list;
  uint8_t bank_list_loaded;
  uint64_t bank_cursor;
  char base_path[SOUND_FRONTEND_PATH_BYTES];
  uint8_t base_path_set;
  uint8_t params_pushed;
  int32_t params_depth;
  uint8_t saved_value;
  MusicPlayer* cue_slot;  // the player being started, until it is the current one
  int32_t duck_mode;
  uint32_t suspend_started;
  // The stop.
  uint32_t stop_phase;  // 0..4
  uint32_t stop_sub;
  uint32_t slot0_seen;
  int32_t stop_error;
  int32_t stop_second_error;
  // The sound stream set of the front end's sequencer, its instrument map and the word it
  // reads to know whether music volume changes apply; made once.
  SoundStreamSetHolder streams;
  SoundStreamRegistry instrument_map;
  int32_t stream_enable;
  uint8_t streams_made;
  uint8_t sequencer_made;
  // Set when the next start-up intro is the one with the DJ; taken (read and cleared) by
  // the front end as it picks the intro movie.
  uint8_t second_intro;
};

// 0 started; 16 when called again after that; the latched error; 22, 1 or 16 refusals.
int sound_frontend_start(SoundSystem* system);
// Fills {done, error, second error, flag}: done at once when nothing of the front end is
// active. The status is the step's code or 16 while not done, else 0.
int sound_frontend_stop(SoundSystem* system, StepResult* out);
// The stop, answering its error once it is done with one.
int sound_frontend_stop_status(SoundSystem* system, StepResult* out);
// The front end's sound taken down as the front end retires: the stop driven as far as it
// goes now. 0 once it has ended; 16 (or the step's code) while it is still winding down;
// the stop's first error, once, when it ended with one; the stop's refusals.
int sound_frontend_teardown(SoundSystem* system);
// 1 when the second-intro byte was set, which it no longer is; 0 otherwise (and for no
// system).
int sound_second_intro_take(SoundSystem* system);

// bool: a zero-filled enabled sequencer over the tick thread at its rate, into an empty
// slot; 22 a taken slot, no tick thread or a rate not above 0, 12 no memory.
int sound_sequencer_record_create(SoundSequencer** slot, TickThread* tick_thread, int32_t rate, int32_t* out_error);

// What a posted call hands its callback.
struct SoundOwnerCall {
  SoundSystem* system;
  int32_t value;
  int32_t result;
};
typedef void (*SoundOwnerFn)(SoundOwnerCall* call);

// Runs fn on the owner thread: directly there, elsewhere posted through the renderer's
// owner link and waited for (120 without that link; a failed post its code or 5). The
// result is the callback's.
int sound_owner_call(SoundSystem* system, int32_t value, SoundOwnerFn fn);
