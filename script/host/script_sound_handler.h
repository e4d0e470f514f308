// The sound member of the native handler set and its group: plays the five-part sound
// requests of script masters. Its part 0 runs functions of the course's script instance and
// remembers the functions to run when the request ends; part 1 stops game sound slots;
// part 2 sends cue codes (announcer, speech, rider voice); part 3 starts instruments in
// four sound slots; part 4 holds the weather effects while it runs.
//
// Engine thread only. Sound work checks the game sound's owner thread and runs under the
// sound engine lock. Everything the handler reaches of the game audio, the sound engine,
// the boot service's bank slots, the course and the command presentation goes through
// ScriptSoundNeighbours; until their owners fill it the entries answer 129.
//
// Member and group functions answer 1 done, 0 refused with the error in *status.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/sound_play.h"
#include "host/common/results.h"
#include "script/host/script_registry.h"

struct AudioServices;
struct GameplayContext;
struct Rider;
struct ScriptFrameContext;
struct ScriptHandlerSet;
struct ScriptHost;
struct ScriptInstance;
struct ScriptModuleSet;
struct ScriptTable;
struct SoundBankSlots;

enum : uint32_t {
  SCRIPT_SOUND_PARTS = 5,
  SCRIPT_SOUND_SLOT_COUNT = 4,
  SCRIPT_SOUND_END_CALLS = 20,
  SCRIPT_SOUND_MODULE_MAX = 49,
  SCRIPT_SOUND_NO_SCRIPT = 0x049A9AD4u,  // name_hash("NoScript"): run, but nothing to end
  SCRIPT_SOUND_STOP_NONE = 255,          // a part-1 entry that stops nothing
  SCRIPT_SOUND_REQUEST_TYPE = 7,
  SCRIPT_SOUND_SET_KIND = 5,
  SCRIPT_SOUND_SPEECH_EVENT_BASE = 0x1000000u,
  SCRIPT_SOUND_COURSE_MAX = 22,
};

struct ScriptSoundSlot {
  int32_t id;          // the started sound, -1 none
  int32_t instrument;  // the instrument index that started it, -1 none
};

struct ScriptSoundEndCall {
  uint32_t end_id;
  uint32_t module;
  ScriptTable* table;  // one reference
};

// The instrument start in progress: what must be undone when a request ends half way.
struct ScriptSoundPendingStart {
  SoundInstanceList list;
  uint32_t depth;      // parameter stack depth when the start began
  int32_t sound_id;    // -1 none
  uint8_t pending;
  uint8_t started;
  int32_t error;
};

// The sound member's state beside its member, member array and group in the handler set.
struct ScriptSoundState {
  ScriptSoundSlot slots[SCRIPT_SOUND_SLOT_COUNT];
  uint8_t stop_marks[SCRIPT_SOUND_SLOT_COUNT];
  uint8_t speech_pending;
  void* bank_slot;     // one reference while a request runs
  AudioServices* sound;  // one script user while a request runs
  ScriptSoundPendingStart start;
  uint8_t closing;
  int32_t first_error, second_error;
  int32_t stop_status;
  ScriptInstance* instance;  // borrowed while end calls are recorded
  ScriptSoundEndCall end_calls[SCRIPT_SOUND_END_CALLS];
  uint32_t end_count;
  uint32_t end_next;
  uint64_t call_counter;  // UINT64_MAX is full
  uint64_t failed_call;   // number of the last call that failed, 0 none
  int32_t sticky;
};

// What the handler reads of the game sound.
struct ScriptGameSoundState {
  int32_t system;         // it has its sound system
  int32_t owner_record;   // the system has its owner record
  int32_t lock;           // the game sound has its lock
  int32_t on_owner;       // the caller is on the game sound's owner thread
  int32_t current_owner;  // it is the sound system's current owner
  int32_t busy;
  int32_t changing;
  int32_t changing2;
  float level_a;           // speech cue levels of the current mix
  float level_b;
  float instrument_level;  // scales instrument volumes
  uint8_t hold;            // stops cue code 0 after the announcer line
};

struct ScriptSpeechRequest {
  uint32_t event_code;  // 0x1000000 | event id
  uint32_t language_mask;
  uint32_t selector1;
  uint32_t selector2;
  uint32_t slot_count;
};

struct ScriptSoundNeighbours {
  void* context;
  // The game sound and its counts.
  int (*game_sound_state)(void* context, AudioServices* sound, ScriptGameSoundState* out);
  int (*script_users_add)(void* context, AudioServices* sound, int32_t delta);  // 132 full, 22 at 0
  // The boot service's bank slots: the first slot in use with id takes a reference (null
  // when none has it); 132 at its full mark. Release: 22 when already 0.
  int (*bank_slot_retain)(void* context, SoundBankSlots* slots, uint32_t id, void** slot);
  int (*bank_slot_release)(void* context, void* slot);
  // The slot's loaded bank (null none), its bank index and the bank record's state.
  int (*bank_slot_bank)(void* context, void* slot, void** bank, int32_t* bank_index, int32_t* state);
  // Game audio.
  int (*game_sound_slot_stop)(void* context, AudioServices* sound, uint32_t slot);
  int (*game_sound_announce)(void* context, AudioServices* sound, int32_t* handled);
  int (*game_sound_playlist_step)(void* context, AudioServices* sound, int32_t* done);
  int (*game_sound_cue_schedule)(void* context, AudioServices* sound, uint32_t countdown, uint32_t a, uint32_t b,
                                 int32_t* scheduled);
  int (*rider_voice_cue_play)(void* context, AudioServices* sound, Rider* rider, int32_t flag);
  // 0 holding the sound engine lock while the game sound is idle, else 12 (not held).
  int (*game_sound_lock_idle)(void* context, AudioServices* sound);
  int (*game_sound_script_call_end)(void* context, AudioServices* sound, void* owner, uint64_t number,
                                    StepResult* result);
  int (*speech_cue_admit)(void* context, AudioServices* sound, uint32_t group, uint32_t event, uint32_t priority,
                          int32_t* admitted);
  int (*speech_event_request)(void* context, AudioServices* sound, const ScriptSpeechRequest* request);
  int (*speech_cue_state_get)(void* context, AudioServices* sound, uint32_t index, float* value);
  int (*rider_voice_select)(void* context, void* game_data_record, const Rider* rider, uint32_t which,
                            uint8_t* out);
  // The sound engine: its lock, bank count, parameter stack, instruments and sound slots.
  int (*sound_engine_lock)(void* context, AudioServices* sound);
  int (*sound_engine_unlock)(void* context, AudioServices* sound);
  int (*sound_engine_bank_count)(void* context, AudioServices* sound, uint32_t* count);  // 19 without engine
  int (*sound_params_depth)(void* context, AudioServices* sound, uint32_t* depth);
  int (*sound_params_push)(void* context, AudioServices* sound);  // 16 busy, 22 full
  int (*sound_params_volume)(void* context, AudioServices* sound, int32_t volume, float scale);
  int (*sound_params_pop)(void* context, AudioServices* sound);  // 22 empty
  int (*sound_instrument_play)(void* context, AudioServices* sound, void* bank, int32_t bank_slot,
                               uint32_t instrument, SoundInstanceList* list, int32_t* started);
  int (*sound_slot_acquire)(void* context, AudioServices* sound, int32_t id, int32_t instrument, int32_t volume);
  int (*sound_slot_find)(void* context, AudioServices* sound, int32_t id, int32_t* found);
  int (*sound_slot_stop_by_id)(void* context, AudioServices* sound, int32_t id, int32_t* done);
  // Under the lock: stops the started instance when it still exists; 19 without engine.
  int (*sound_instance_stop)(void* context, AudioServices* sound, int32_t id);
  int (*sound_instance_list_stop)(void* context, AudioServices* sound, SoundInstanceList* list, SoundListStop* out);
  // The course: its script instance with the module set it must use; the module of a
  // request (word 43 of the course event record when fixed, else the course's value);
  // the context's stop word; the course id with its entry of the first per-course table.
  int (*course_script)(void* context, GameplayContext* gameplay, ScriptInstance** instance,
                       ScriptModuleSet** modules);
  int (*course_module)(void* context, GameplayContext* gameplay, int32_t fixed, uint32_t* module);
  int (*gameplay_stop_word)(void* context, GameplayContext* gameplay, int32_t* set);
  int (*course_entry)(void* context, GameplayContext* gameplay, uint32_t* course, int32_t* entry);
  // The replay manager's first word, the module's flow flag, a rider's event result word.
  int (*focus_first_word)(void* context, GameplayContext* gameplay, int32_t* word);
  int (*flow_flag)(void* context, GameplayContext* gameplay, int32_t* flag);
  int (*event_result_word)(void* context, GameplayContext* gameplay, uint32_t rider, int32_t* word);
  // Game data: a section's presence, the option flag word (120 none) and the marker record.
  int (*game_data_has_section)(void* context, GameplayContext* gameplay, uint32_t section, int32_t* present);
  int (*game_options_flags)(void* context, GameplayContext* gameplay, uint32_t* flags);
  int (*game_marker_record)(void* context, GameplayContext* gameplay, int32_t* index, int32_t* set);
  // The command presentation: pause of a player slot.
  int (*player_pause)(void* context, ScriptHost* host, uint32_t slot, int32_t on, int32_t exclusive);
};

const ScriptSoundNeighbours* script_sound_neighbours(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptSoundNeighbours* script_sound_neighbours_install(const ScriptSoundNeighbours* table);
const ScriptSoundNeighbours* script_sound_neighbours_unbuilt(void);
// The game-data entries over the game module's services.
void script_sound_game_data_fill(ScriptSoundNeighbours* table);

// Sets the member and group tables of a handler set's sound member.
void script_sound_handler_bind(ScriptHandlerSet* set);
void script_sound_state_init(ScriptSoundState* state);
int script_sound_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type, int* accept,
                                int* status);
int script_sound_handler_update(ScriptHandlerMember* member, ScriptTrackSet* set, float time, uint32_t flags,
                                int* status);
int script_sound_handler_tick(ScriptHandlerMember* member, ScriptTrackSet* set, float time, float step,
                              uint32_t flags, int* status);
int script_sound_group_start(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status);
int script_sound_group_poll(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status);
// Resumable: 16 (or a step's code) with result.done clear until every step has run.
int script_sound_group_finish(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, StepResult* result);

// Runs function f of module m with the module's value table as self. An end call passes
// the slot of the table reference it recorded (null for a start call); an empty slot is 16.
// The call's number is the member's: a failing call leaves it as the last failed call.
int script_sound_handler_call(ScriptHandlerMember* member, ScriptInstance* instance, uint32_t module,
                              uint32_t function, ScriptTable** table);
int script_sound_handler_speech(ScriptHandlerSet* set, uint32_t event);
// One cue code of part 2.
int script_sound_handler_cue(ScriptHandlerSet* set, uint32_t code);
