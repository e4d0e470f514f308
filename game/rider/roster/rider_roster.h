// Making and unmaking riders: creation in fifteen ordered steps that link a rider to the
// gameplay, world, replay and sound services, its scope, graphics part, control record and
// controller; the resumable teardown that undoes exactly what the creation flags record and
// frees the record once; the guarded destroy entries of the race session's slots; and the
// race session's creation, link and destroy entries over them. The services of libraries
// that are not built yet (the sound system, the replay manager, the computer controller, the
// gameplay's borrow counters) are reached through RiderRosterOps, whose unbuilt entries
// answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"
#include "host/common/results.h"

struct GameModule;
struct InputMapSet;
struct RaceSessionOps;
struct RacePositionTracker;
struct RiderScope;
struct NativeActor;
struct RiderControlContext;
struct RiderLoadInputs;

// What creation needs of the gameplay besides its own pointer.
struct RiderRosterServices {
  void* world_holder;
  void* render_settings;
  void* draw_context;
  void* octree;
  RaceSession* race_session;
  void* replay_manager;
  GameModule* module;
  const void* effect_params;  // what the visual build takes: a RiderVisualSettings
  const float* scope_table;   // the game module's scope table
  void* input_pool;           // the replay manager's input record pool
  void* tracker;              // the race session's course tracker
  int32_t loading;            // the race session is loading
};

// What the computer set-up reads: the event's kind, the 52 speed values, the module's event
// style, line style and course index, the options' flag word, the selected character's
// career word, the path table and the render settings' reference vector.
struct RiderComputerInputs {
  int32_t event_kind;
  const float* speed_table;
  uint8_t event_style;
  uint8_t line_style;
  int32_t course_index;
  uint32_t option_flags;
  int32_t career_word;
  const void* path_table;
  RiderVec4 reference;
};

// What the sound system says of a sound request: its latched error, whether it still runs,
// and the code it answers while it runs (0: none given).
struct RiderSoundRequestState {
  int32_t error;
  int32_t busy;
  int32_t pending_code;
};

// One start-configuration entry of the event: the two players' and the shared one.
struct RiderStartEntry {
  uint32_t flags;
  int32_t value;
  int32_t time;
};

// One step of creation or teardown each; 0 or a code. The resumable ones fill a StepResult
// and are called again while it is not done.
struct RiderRosterOps {
  void* context;
  void* (*allocate)(void* context, size_t size);  // zero-filled, 16-aligned; null when out of memory
  void (*release)(void* context, void* block);
  // 120 when a service is missing (the gameplay not open, no module, world holder, render
  // settings, created race session or open replay manager).
  int (*services)(void* context, GameplayContext* gameplay, RiderRosterServices* out);
  // 22 unless the sound state names the system as its owner and the system the state.
  int (*sound_link_check)(void* context, void* sound_system, void* sound_state);
  int (*gameplay_borrow)(void* context, GameplayContext* gameplay);  // 16 refused, 132 full
  int (*gameplay_return)(void* context, GameplayContext* gameplay);
  int (*world_borrow)(void* context, void* world_holder);
  int (*world_return)(void* context, void* world_holder);
  int (*replay_borrow)(void* context, void* manager);
  int (*replay_return)(void* context, void* manager);
  int (*sound_requests_borrow)(void* context, void* sound_system, Rider* rider);
  int (*sound_requests_return)(void* context, void* sound_system, Rider* rider);
  int (*voice_open)(void* context, Rider* rider);
  int (*voice_close)(void* context, Rider* rider);    // asks the voice reference to close
  int (*voice_release)(void* context, Rider* rider);  // releases it for good
  int (*pose_init)(void* context, Rider* rider);
  int (*scope_setup)(void* context, Rider* rider, const RiderRosterServices* services);
  int (*graphics_setup)(void* context, Rider* rider, const RiderRosterServices* services);
  int (*scope_bind)(void* context, Rider* rider, void* script_registry);
  int (*visual_open)(void* context, Rider* rider, const RiderRosterServices* services);
  // Kind 1: the computer controller with the group flag; kinds 0 and 2 the human one and
  // the input stream from the pool.
  int (*controller_install)(void* context, Rider* rider, uint32_t group, const RiderRosterServices* services);
  int (*input_stream_return)(void* context, Rider* rider);
  int (*port_release)(void* context, Rider* rider);
  int (*shutdown_step)(void* context, Rider* rider, StepResult* out);
  int (*sound_request_finish)(void* context, Rider* rider, StepResult* out);
  int (*visual_close)(void* context, Rider* rider);
  int (*sound_release_rider)(void* context, Rider* rider, StepResult* out);
  int (*scope_destroy)(void* context, Rider* rider, StepResult* out);
  int (*graphics_release)(void* context, Rider* rider, void* tracker, StepResult* out);
  int (*replay_flush)(void* context, GameplayContext* gameplay, Rider* rider);
  int (*replay_track_destroy)(void* context, Rider* rider);
  // 0 while the race session and the gameplay are quiet for removing this rider, else 16.
  int (*session_quiet)(void* context, GameplayContext* gameplay, Rider* rider);
  // The computer set-up's readings of the game data, module, options and profile (120 when
  // a section, the options or the profile's records are missing) and its controller table.
  int (*computer_inputs)(void* context, Rider* rider, GameModule* module, ProfileState* profile,
                         GameDataService* game_data, RiderComputerInputs* out);
  int (*computer_controller_install)(void* context, Rider* rider);
  // The course's class (22 without a created race session or module, 120 without the
  // course data or sections).
  int (*course_class)(void* context, RaceSession* session, GameDataService* game_data, int32_t* out);
  // The model load's inputs for this rider (render settings and loading blocks).
  int (*load_inputs)(void* context, Rider* rider, const RiderStepContext* step, RiderLoadInputs* out);
  // The engine's native actor and the game options' tick rate (120 when the module,
  // options, rate record or host link is missing).
  int (*load_wait_link)(void* context, GameplayContext* gameplay, NativeActor** actor, int32_t* rate);
  // 1 while the game module refuses input bindings, 0 when it takes them, else a code.
  int (*bindings_refused)(void* context, GameModule* module);
  // A sound request's words (120 without one).
  int (*sound_request_state)(void* context, void* request, RiderSoundRequestState* out);
  // The speech system's abort of the requests of a voice reference, resumable.
  int (*speech_abort_voice)(void* context, void* sound_system, void* voice_ref, StepResult* out);
  // 0 while the sound system has its slot table, else 120.
  int (*sound_slots_present)(void* context, void* sound_system);
  // 1 when sound slot `index` (0..63) plays for the voice reference, 0 when not, else a code.
  int (*sound_slot_holds)(void* context, void* sound_system, uint32_t index, const void* voice_ref);
  int (*sound_slot_stop)(void* context, void* sound_system, uint32_t index, StepResult* out);
  // The current step's recorded input of a replay track; its answer is the caller's.
  int (*replay_track_read_input)(void* context, void* track, void** record, void** buffer, uint32_t* count);
  // The replay input queue's answer for its next record, taking nothing.
  int (*replay_input_take)(void* context, Rider* rider);
  // 1 while the scope's script object has a call waiting to run, 0 when not, else a code.
  int (*script_call_pending)(void* context, const RiderScope* scope);
  // The race session's course tracker entry of the rider (22 held or missing, 28 full, 16 busy).
  int (*tracker_attach)(void* context, Rider* rider, RacePositionTracker* tracker);
  // The event's start configuration: the two players' entries and the shared one.
  int (*start_entries)(void* context, GameplayContext* gameplay, RiderStartEntry out[3]);
  // Runs fn on the draw context's owner thread: 1 when it ran, else 0 with *status.
  int (*run_on_owner)(void* context, void* draw_context, void (*fn)(void* data), void* data, int32_t* status);
};
// The steps that exist call the landed code (scope, graphics, visuals, controller, control
// shutdown); the rest answer 129.
const RiderRosterOps* rider_roster_ops_unbuilt(void);
const RiderRosterOps* rider_roster_ops(void);
const RiderRosterOps* rider_roster_ops_install(const RiderRosterOps* ops);  // null: the unbuilt table

// A request that runs on the draw context's owner: kind 0 borrows the sound system's
// gameplay requests, 1 binds the scope to the script registry in `arg`, 2 borrows the
// input port of `pad` and `scheme` from the InputMapSet in `arg` into `out`.
enum : uint32_t {
  RIDER_OWNER_SOUND_REQUESTS = 0,
  RIDER_OWNER_SCOPE_BIND = 1,
  RIDER_OWNER_INPUT_PORT = 2,
};
struct RiderOwnerRequest {
  Rider* rider;
  void* arg;
  void** out;
  uint32_t pad;
  uint32_t scheme;
  uint32_t kind;
  int32_t result;  // written by the request
};
// The request's result; 22 bad arguments or kind; 120 without the gameplay, its world
// holder, render settings or draw context; the owner call's own failure, else 5.
int rider_owner_request(Rider* rider, RiderOwnerRequest* request);

// What creation allocates: the Rider first (the block is the rider), then its control
// record, body and own control context.
struct RiderRosterBlock;
RiderControlContext* rider_own_context(Rider* rider);

// 0 and the rider in *slot; 22 bad arguments or links, 120 a service missing, 16 the race
// session loading, 12 no memory (slot left empty); else the failing step's code with the
// rider left in the slot and the code latched in its error.
int rider_create(Rider** slot, const RiderCreateParams* params, int32_t kind, uint32_t group);
int rider_create_human(Rider** slot, const RiderCreateParams* params);
int rider_create_computer(Rider** slot, const RiderCreateParams* params, uint32_t group, int32_t check);
int rider_create_replay(Rider** slot, const RiderCreateParams* params);

// One resumable teardown pass over the rider (given twice, as both must agree): 16 while a
// camera is attached, its frame runs or the race session loads; done frees the record.
int rider_destroy(Rider* rider, Rider* same, StepResult* out);
// The guarded entries: done with 0 for an empty slot, which they clear once the rider is gone.
int rider_destroy_request(Rider** slot, StepResult* out);
int rider_destroy_computer(Rider** slot, StepResult* out);
int rider_destroy_replay(Rider** slot, StepResult* out);

int gameplay_is_closing(GameplayContext* gameplay);
// The rider's sound system, voice reference, sound request and scope: 22 for a foreign
// rider or a null out; 105 while not usable; 120 without a sound system or an initialised
// scope of this rider.
int rider_sound_refs_get(Rider* rider, void** sound_system, void** voice_ref, void** sound_request, void** scope);
// The status of the rider's sound request: 22 for a null or foreign rider, 120 without a
// request, its error when set, 0 when idle, else its pending code or 16.
int rider_sound_request_status(Rider* rider);
// Resumable: asks the speech system once to abort the requests of the rider's voice
// reference, then stops every sound slot that still plays for it; 0 once none does. 120
// without the sound system or its slot table.
int rider_speech_release(Rider* rider);
// A replay rider's recorded input of the current step: 22 null outs or a foreign rider,
// 105 while not usable, 2 for other kinds; else the track's answer.
int rider_replay_input_read(Rider* rider, void** record, void** buffer, uint32_t* count);
// 0 for a null rider or one of another kind; else the replay input queue's answer.
int rider_replay_input_pending(Rider* rider);
// Prints the MODULE_HUMAN_GUARD line once per rider while its gameplay closes.
void rider_guard_report(Rider* rider, Rider* same, Rider** slot);

// The services of the race session's creation that its parameters do not carry.
struct RiderRosterParams {
  void* script_registry;
  void* sound_system;
  void* sound_state;
  GameDataService* game_data;
  void* scope_links[2];
  FileService* file_service;  // the riders' model loads read through it
};
void rider_roster_params_install(const RiderRosterParams* params);  // null: none
void rider_roster_params_get(RiderRosterParams* out);

// ---- selection slots and the computer set-up ----------------------------------------------------

// Boost and start values from the three entries: 22 for a foreign rider, null entries or
// the wrong kind; the player form 22 for an index above 1 or without trick feedback.
int rider_slot_flags_apply(Rider* rider, const RiderStartEntry entries[3]);
int rider_slot_flags_apply_player(Rider* rider, const RiderStartEntry entries[3], uint32_t player);

// The pace and speed values from what the set-up read (selection 0 gets none).
int rider_computer_pace(Rider* rider, const RiderComputerInputs* in);
int rider_computer_setup(Rider* rider, GameModule* module, ProfileState* profile, GameDataService* game_data);
// 0 or the first failure, which stays latched in ai_setup_error.
int rider_computer_setup_run(Rider* handle);
int rider_controller_install_computer(Rider* rider, uint32_t group, GameModule* module, ProfileState* profile,
                                      GameDataService* game_data);
// The attribute level 7, 4 or 1 by the course's class written into the rider's selection slot.
int rider_computer_attributes_set(RaceSession* session, Rider* rider, GameDataService* game_data);

inline Rider* rider_from_entry(void* entry) { return static_cast<Rider*>(entry); }
inline Rider* rider_from_handle(void* handle) { return static_cast<Rider*>(handle); }
// The gameplay of a usable rider, else null.
GameplayContext* rider_gameplay_get(Rider* rider);
// 105 unusable; a computer rider 0 with null when handed itself; else 0 with the rider.
int rider_input_target(Rider* rider, Rider** out);
// 22 null; 105 unusable or a replay rider without its track; else 0.
int rider_check_ready(Rider* rider);
// 22 foreign or not human; 16 unusable; 120 without a load context; else its file service
// and step context.
int rider_load_context_get(Rider* rider, FileService** service, RiderStepContext* step);

// A human rider's borrow of its selection slot's pad with its scheme: 22 bad arguments or
// no selection; 16 while the rider is not usable, resets, its scope closes, it already
// holds a binding or the session loads; 129 while the module refuses bindings; 34 for a pad
// above 3 or a scheme above 1; 16 when the slot's pad or scheme differ; else the set's code.
int rider_port_bind(Rider* rider, InputMapSet* set, uint32_t pad, uint32_t scheme);

// ---- the model load -------------------------------------------------------------------------------

// One step of a rider's model load with the session's step context; *done 1 once loaded.
// 22 bad arguments or a step context of another gameplay, session, world or profile; 16
// while the rider is not usable, resets, or holds a load context of another file service.
int rider_load_start(Rider* rider, FileService* service, const RiderStepContext* step, int32_t* done,
                     StepResult* result);
int rider_load_start_human(Rider* rider, FileService* service, const RiderStepContext* step, int32_t* done);
int rider_load_start_computer(Rider* rider, FileService* service, const RiderStepContext* step, int32_t* done);
int rider_load_start_replay(Rider* rider, FileService* service, const RiderStepContext* step, int32_t* done);
// The wait between two load steps: 1000 / rate milliseconds, rate 0 counting as 100; 22
// for a negative rate.
int rider_load_wait_ms(int32_t rate, uint32_t* out);
// A load step, then a wait on the engine's native actor so that file jobs progress; no wait
// for a rider already loaded, a failed step or a result carrying an error.
int rider_load_step_wait(Rider* rider, FileService* service, const RiderStepContext* step, int32_t* done,
                         StepResult* result);

// Fills the race session's creation, link, creation parameters, destroy, load step and
// computer set-up entries.
void rider_roster_race_ops_fill(RaceSessionOps* ops);
