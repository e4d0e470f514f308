// RaceSession: the riders of one race (up to two humans, five opponents, five event
// riders and a replay rider, six in all), the race phase, and the resumable operations
// that fill, reset and empty the rider table.
//
// Engine thread only. Operations that several parties may start record an owner and
// refuse the others with 16 until the owner has committed. Each operation latches its
// first error and returns it until committed. A session whose pool or tracker could not
// be allocated answers its init error (12) to everything and changes nothing; release
// frees what it has.
#pragma once

#include <stdint.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_snapshot_words.h"
#include "game/loop/race_session_ops.h"
#include "game/loop/sim_step.h"
#include "game/loop/sim_step_staging.h"
#include "game/world/types/avalanche_types.h"
#include "game/world/types/world_types.h"
#include "host/common/results.h"
#include "host/runtime/native_actor.h"

struct GameModule;
struct GameplayContext;
struct NativeActorFrame;
struct Rider;

enum : uint32_t {
  RACE_MAX_RIDERS = 6,
  RACE_MAX_HUMANS = 2,
  RACE_MAX_GROUP = 5,
  RACE_POOL_ENTRIES = 32,
  RACE_TRACKER_BLOCK_BYTES = 768,
};

enum RacePhase : uint32_t {
  RACE_PHASE_NONE = 0,
  RACE_PHASE_GAME_INIT = 1,
  RACE_PHASE_FREERIDE = 2,
  RACE_PHASE_PRERACE = 3,
  RACE_PHASE_COUNTDOWN = 4,
  RACE_PHASE_RACE = 5,
  RACE_PHASE_END_RACE = 6,
  RACE_PHASE_SHUTDOWN = 7,
};

enum : uint32_t {
  RACE_RESET_PLAIN = 1,
  RACE_RESET_PLAIN_INDEXED = 2,
  RACE_RESET_PRERACE = 3,
};

// The course position tracker the riders attach to.
struct RacePositionTracker {
  int32_t leader;  // -1 for none
  int32_t word;    // 1 when fresh
  int32_t count;
  uint32_t busy;
  uint8_t reserved[48];
  // The riders' position entries and the course object tracker they feed: the riders'
  // library lays its tracker block out here on first use (ready then set).
  uint32_t block_ready;
  alignas(16) uint8_t block[RACE_TRACKER_BLOCK_BYTES];
};

struct RacePoolEntry {
  uint32_t link;  // 2 while free
  int32_t index;  // -1 for none
  int32_t next;   // the next free entry, -1 at the end
  uint8_t data[36];
};
static_assert(sizeof(RacePoolEntry) == 48, "pool entries are 48 bytes");

struct RacePool {
  RacePoolEntry entries[RACE_POOL_ENTRIES];
  int32_t free_head;
  uint32_t busy[2];
  RaceSession* session;
};

// The record of one of the session's own resumable operations.
struct RaceOpRecord {
  uint32_t active;
  uint32_t stage;
  uint32_t index;
  StepResult result;
};

enum : uint32_t {
  RACE_OP_RESET_COMMIT = 0,
  RACE_OP_FILL_FINISH = 1,
  RACE_OP_GROUP_REMOVE = 2,
  RACE_OP_PLAYERS_UNLOAD = 3,
  RACE_OP_ROSTER_RELEASE = 4,
  RACE_OP_HUMAN_REMOVE = 5,
  RACE_OP_COUNT = 6,
};

struct RaceOperationRecords {
  RaceOpRecord ops[RACE_OP_COUNT];
  uint8_t reserved[616 - RACE_OP_COUNT * sizeof(RaceOpRecord)];
};
static_assert(sizeof(RaceOperationRecords) == 616, "operation records are 616 bytes");

struct RaceGroupAddOp {
  uint32_t group_plus_one;  // 1 opponents, 2 event riders
  uint32_t step;
  int32_t group_count_start;
  int32_t rider_count_start;
  int32_t next_rider;
  int32_t remaining;
  int32_t first_error;
  int32_t character;
  uint32_t reserved;
};

struct RaceGroupRemoveOp {
  uint32_t group_plus_one;
  uint32_t index;
  const void* owner;
  uint32_t checked;
};

struct RaceResetOp {
  uint32_t stage;  // 0..7
  uint32_t position;
  uint32_t kind;   // RACE_RESET_*
  int32_t first_error;
  const void* owner;
  StepResult result;
};

struct RaceFillOp {
  GameModule* module;
  uint32_t clean;
  uint32_t busy;
  int32_t error;
  StepResult result;
};

struct RacePlayersLoadOp {
  uint32_t state;  // 1..5, 0 idle
  uint32_t index;
  uint32_t player_count;
  uint32_t busy;
  int32_t error;
  int32_t pad;
  const RiderCreationParams* params;
  const void* loading_record;
  const void* controllers;
  const void* file_list;
  const void* archive;
  uint32_t file_count;
  const void* load_args;
};

// The player frame in progress over the session's riders (cleared as a whole when a frame
// ends or is stopped).
struct PlayerFrameState {
  uint32_t active;
  uint32_t stage;  // 1..8
  uint32_t index;
  uint32_t phase;
  uint32_t count;  // captured riders, 0..6
  uint32_t collected;
  uint32_t hold;
  uint32_t split;
  uint32_t step_owned;
  uint32_t refresh;
  uint32_t post_started;
  uint32_t animation_passed;
  uint32_t rate;  // 60 or 90
  uint32_t step_failure;
  uint64_t step_copy;
  int32_t error;
  uint32_t start_tick;
  const void* owner;
  Rider* riders[RACE_MAX_RIDERS];  // in frame order
};

// The progress of one of the session's resumable stops.
struct QuiesceRecord {
  uint32_t active;
  uint32_t phase;
  StepResult result;
};

enum : uint32_t {
  RACE_QUIESCE_RECORDS = 22,
  RACE_QUIESCE_FRAME = 0,  // the player frame's own stop
  // The stops of the rider stage chain, start to physics.
  RACE_QUIESCE_START_STOP = 1,
  RACE_QUIESCE_PREFRAME_STOP = 2,
  RACE_QUIESCE_INPUT_STOP = 3,
  RACE_QUIESCE_CONTROL_STOP = 4,
  RACE_QUIESCE_ANIMATION_STOP = 5,
  RACE_QUIESCE_PHYSICS_STOP = 6,
  RACE_QUIESCE_TEARDOWN = 20,  // held by the session teardown itself
};

// The state, rider index and sticky error of one rider stage.
struct RaceStageWords {
  uint32_t state;
  uint32_t index;
  int32_t error;
};

// The session's side of the physics step: the record while one is prepared, the serials,
// and the identity of the session's current simulation.
struct RacePhysicsWords {
  void* record;             // the session's physics step record while prepared, else null
  uint64_t serial;          // physics steps prepared; only grows, UINT64_MAX is spent
  uint64_t last_finished_serial;
  uint32_t last_finished_tick;
  uint32_t last_finished;   // a physics step finished
  const void* step_token;   // identity of the current simulation: token and count
  uint64_t step_count;
  uint64_t step_number;     // physics steps of that simulation
  uint32_t halted;          // set while the course resolves contacts
  uint32_t post_stop;       // the post stage's stop runs
  uint32_t watch_hub_busy;  // the script contact watch hub is busy
  uint32_t pad;
};

struct RaceSession {
  RaceOperationRecords operations;
  uint8_t computer_block[912];
  uint8_t control_block[336];
  void* frame_owner;
  uint32_t split_frame_active;
  uint32_t split_frame_busy;
  uint32_t frame_flag;
  uint64_t session_serial;
  uint64_t epoch;
  union {
    void* frame_in_progress;  // non-null while a player frame runs
    uint8_t bytes[248];
  } frame;
  Rider* riders[RACE_MAX_RIDERS];
  Rider* humans[RACE_MAX_HUMANS];
  Rider* human_handles[RACE_MAX_HUMANS];
  Rider* opponents[RACE_MAX_GROUP];
  Rider* event_riders[RACE_MAX_GROUP];
  Rider* opponent_handles[RACE_MAX_GROUP];
  Rider* event_rider_handles[RACE_MAX_GROUP];
  RaceGroupAddOp group_add;
  RaceGroupRemoveOp group_remove;
  uint32_t roster_stage;
  uint32_t roster_index;
  RaceResetOp reset;
  uint32_t prerace_active;
  const void* prerace_owner;
  int32_t event_rider_target;
  uint32_t opponent_fill_state;
  uint32_t event_rider_fill_state;
  void* replay_pointers[2];
  const void* fill_owner;
  RaceFillOp fill;
  Rider* replay_rider;
  uint32_t replay_state;
  int32_t rider_count;
  int32_t human_count;
  int32_t opponent_count;
  int32_t event_rider_count;
  uint32_t replay_rider_count;
  uint8_t opponents_placed;
  uint8_t event_riders_placed;
  uint32_t phase;
  uint32_t previous_phase;
  uint32_t phase_check;
  uint32_t previous_phase_check;
  int32_t event_character_a;
  int32_t event_character_b;
  int32_t rumble_error;
  uint32_t rider_index_flag;
  const char* phase_name;
  RacePositionTracker* tracker;
  RacePool* pool;
  uint8_t anim_request[616];
  GameplayContext* context;
  void* course_path;  // the course paths' runtime attached to this session
  // The course worlds and path runtimes counting this session (full at UINT64_MAX), and
  // path work of the session not finished yet.
  uint64_t path_users;
  uint32_t path_work_pending;
  uint32_t busy_words[3];
  uint32_t tick;
  uint32_t race_clock;
  uint32_t clock_word;
  int32_t reset_marker;
  int32_t countdown_ticks;
  uint8_t opponents_filled;
  uint8_t replay_flag;
  uint8_t further_blocks[2700];
  RacePlayersLoadOp players_load;
  uint32_t players_loaded;
  int32_t anim_error;
  uint32_t initialised;
  int32_t init_error;
  // The fixed-step simulation's staging and the words of it that outlive a staging.
  SimStepStaging staging;
  SimSessionWords sim;
  uint64_t replay_consumed;  // replay source nodes consumed for this session
  uint32_t borrows;  // held by the race sound quiesce; UINT32_MAX is full
  // The player frame, its rider stages and its physics step.
  PlayerFrameState player_frame;
  // The actor-call frame of the player-frame entry point that is executing (split_frame_busy
  // is its in-call flag), and the physics steps of split frames since a frame last completed
  // (all ones: exhausted).
  NativeActorFrame* frame_call;
  uint64_t split_steps;
  QuiesceRecord quiesce[RACE_QUIESCE_RECORDS];
  RaceStageWords preframe_stage, input_stage, control_stage, animation_stage;
  RacePhysicsWords physics;
  // Course transports stepped since the counter was last cleared (full at UINT32_MAX).
  uint32_t transport_counter;
  // The avalanche runs of this session: started, running and the busy word their requests
  // wait on.
  AvalancheRaceCounters avalanche_counters;
  // Who the views focus on; a module snapshot carries it.
  FocusRecord focus;
  // The characters of human riders 1 and 2, which a loaded replay imposes and a saved
  // replay stores.
  uint32_t human_characters[RACE_MAX_HUMANS];
  // Set from a rider state restore until the next step: the restored state is no
  // continuation of the step before it.
  uint32_t step_mark;
  // The rider a replay or spectator view follows, whose sounds play while it does.
  Rider* focus_rider;
};

// The per-event state of a running course: its teardown slots, the blocks of the race
// flow, the links to the course's objects and the state machine's words.
struct SoundSystem;

// The message centre's hold of the gameplay sounds while it is open (audio/game keeps it):
// the sound system and the race session it borrowed, its phase (0 none; 1, 2 the first
// rider's loop voices; 3 the looped cue; 4 the cue slot; 5 held), the latched error and the
// result the release reports.
struct MessageCentreSoundHold {
  SoundSystem* sound_system;
  RaceSession* race_session;
  uint32_t phase;
  int32_t error;
  StepResult result;
};

struct GameplayContext {
  GameplayTeardownSlot teardown[GAMEPLAY_TEARDOWN_SLOTS];
  // The fixed simulation step; its first word is non-zero while step mode runs.
  SimStepBlock sim;
  GameModule* module;
  uint32_t course_stage;  // non-zero while the course loader runs one of its stages
  // What the session and the simulation read of the course.
  void* course;         // the course world; null until the course is loaded
  void* course_record;  // the loaded course record
  void* scene_record;
  void* world_holder;   // its path record
  void* view;
  void* sound;
  void* profile;
  void* session_state;
  void* event_tables;
  const RaceSessionOps* race_ops;
  RaceSession session;
  // The simulation's neighbours; null gives the stand-ins.
  const SimNeighbours* sim_ops;
  GameplayPreEventBlock pre_event;
  GameplayStartLightsBlock start_lights;
  GameplayCourseResetBlock course_reset;
  GameplayResultsBlock results;
  GameplayState12Block state12;
  GameplayState7Block state7;
  GameplayState13Block state13;
  GameplayState16Block state16;
  GameplayState15Block state15;
  GameplayTransportBlock transport;
  GameplayStartGateBlock start_gate;
  uint32_t step_suspend;
  uint32_t closing[2];  // [0] the module's teardown or the return cancel, [1] the course layer
  // Set by the gameplay stop, the frame teardown and the state-one entry cancel: the
  // course phase record may close while an event runs.
  uint32_t close_hold;
  // Links.
  GameplayHudFlags* hud_flags;
  GameplayCoursePhase* course_phase;
  ScriptHost* script_host;
  void* streaming;
  const uint64_t* pending_finish;
  void* effect_groups;
  void* crowd3d;
  void* crowd2d;
  void* course_link;
  void* replay_control;
  RaceSession* session_link;
  void* world_holder_link;
  const uint32_t* replay_manager;  // its first word is its state word
  void* guarded_run;
  uint32_t* mode_pop;
  void* ui_manager;
  void* view_set;
  void* overlay_layer;
  void* shell_link;             // the game module's shell state, whose ShellContext the overlay dialogs take
  uint32_t overlay_input_hold;  // non-zero while the overlay owner holds input; set by the overlays
  struct SlotJob* slot_job;  // the course's waving meshes
  // The state machine.
  uint32_t current;
  uint32_t previous;
  uint32_t pending;
  uint32_t pending_arg;
  uint32_t course_phase_kind;
  uint32_t course_phase_request;
  uint32_t state_valid;
  uint32_t previous_valid;
  uint32_t course_phase_active;
  uint32_t ready;
  uint32_t ready_word;
  uint32_t entry;
  uint32_t entry_phase;  // the entry protocol's own step: 1 once the layout is set
  uint32_t overlay_closing;
  uint32_t replay_hold[2];
  int32_t pause_port;
  uint32_t race_entry_phase;
  uint32_t leave_phase;
  uint32_t race_entry_arg;
  GameplaySuccessor successor[GAMEPLAY_STATES];
  uint32_t results_sub_state;
  uint32_t results_countdown;
  uint32_t lost_pads;
  StepResult switch_result;
  uint32_t switch_phase;
  uint32_t stream_counter;
  uint32_t streaming_step;
  int32_t streamed_course;
  uint32_t select_phase;
  uint32_t one_entry_phase;
  GameplayReturnWords one_return;
  ScriptHost* one_script_host;
  uint32_t mode;
  GameplaySuccessor mode_completion;
  uint32_t mode_flags[2];
  uint32_t one_stage;
  GameplayStateOneWords one;
  uint8_t one_skip;  // set by the skip request in state 1
  uint32_t replay_restore_hold[2];
  // The per-frame tick, its frame counter and the streaming pass.
  GameTickState tick;
  uint32_t frame_counter;
  uint32_t frame_known;
  uint32_t tick_half_done;  // the player frame's tick side ran this frame
  uint32_t busy_word;
  uint32_t transition_busy;
  StreamingPassState streaming_pass;
  const GameplayNeighbours* neighbours;  // null gives the stand-ins
  uint32_t initialised;
  uint32_t bound;
  // The presentation record while one is open, and the replay source the riders read.
  struct PresentationRecord* presentation_record;
  struct ReplaySource* replay_source;
  uint32_t presentation_pair[2];
  // The course phase record of the course's hand-overs (course_phase.h).
  struct CoursePhase* phase_record;
  // The course switch beyond the words above: its stream step, error and requested course.
  uint32_t stream_step;  // 0..2
  int32_t switch_error;
  int32_t requested_course;
  uint32_t switch_completing;  // the teardown started the holder's section completion
  GameplayGuardedRun guarded;
  // The course lifecycle's own slots (the world, the sky, the surface sets, the borrows).
  GameplayCourseSlots course_slots;
  // The replays' hold on the gameplay: the playback token while one is open, with its held
  // word; the restore-pending word (a restore was cancelled or a playback needs one); the
  // replay operation node admitted for one call frame, with that frame; the Source actor's
  // current call frame; the Source actor (the gameplay process) and its NativeActor; the
  // two Source hand-off busy words; the replay-operation words of types 1..3 and the shared
  // one; the demo links and whether the first link's replay control is in its linked state.
  struct ReplayPlaybackToken* replay_token;
  uint32_t replay_token_held;
  uint32_t replay_restore_pending;
  const void* replay_admitted;
  NativeActorFrame replay_admitted_frame;
  NativeActorFrame* source_frame;
  const void* source_parent;
  NativeActor* source_actor;
  uint32_t source_handoff_busy[2];
  uint32_t replay_operation[3];
  uint32_t replay_operation_shared;
  const void* demo_link[2];
  uint32_t demo_linked;
  // The scene's own record of this gameplay (scene/effects/scene_state.h), made when the
  // course load opens the effect buckets and freed when it closes them.
  void* scene_state;
  // What a module snapshot reads beside the words above.
  GameplaySnapshotWords snapshot_words;
  GameplayStartGateEnd start_gate_end;
  // A transition asked for while the start gate ran: made pending once the intro is over.
  uint32_t deferred_kind;
  uint32_t deferred_arg;
  // The replay manager's play position, end and live byte, published by its owner for the
  // start gate (the state word is the manager's first).
  uint32_t replay_play_position;
  uint32_t replay_play_end;
  uint8_t replay_live;
  MessageCentreSoundHold sound_hold;  // the message centre's hold of the gameplay sounds
};


// The global session counter (its value is the last serial given).
uint64_t race_session_counter_get(void);
void race_session_counter_set(uint64_t value);

int race_session_init(RaceSession* session, GameplayContext* context);
int race_session_release(RaceSession* session);

void race_session_phase_set(RaceSession* session, uint32_t phase);
void race_session_phase_restore(RaceSession* session, uint32_t phase);
// The name of a phase 1..7, else null.
const char* race_phase_name(uint32_t phase);
uint32_t race_session_tick_get(const RaceSession* session);

int race_session_step_context_get(RaceSession* session, RiderStepContext* out);

// The finish tests: 1 when every human rider has a finish time that is neither negative
// nor NaN.
int race_session_all_finished(RaceSession* session, int32_t* out);
int race_session_humans_finished(RaceSession* session, int32_t* out);

int race_session_pair_table_reset(RaceSession* session);
int race_session_group_placed(RaceSession* session, uint32_t group, int32_t* out);
int race_session_group_places_clear(RaceSession* session, uint32_t group);
int race_session_rider_index_flag_set(RaceSession* session, uint32_t value);
int race_session_tables_empty(const RaceSession* session);

// The players load: begin stores the arguments, each step advances it; *out_done 1 once
// the human riders are loaded and reset.
int race_session_players_load_begin(RaceSession* session, const RiderCreationParams* params,
                                    const void* loading_record, const void* controllers, const void* file_list,
                                    const void* archive, uint32_t file_count, const void* load_args);
int race_session_players_load_step(RaceSession* session, int32_t* out_done);

// Resets. The run for an owner; the commit of that owner; the forms with the session as
// owner.
int race_session_prerace_start(RaceSession* session, GameModule* module, const void* owner, int32_t* out_is_owner);
int race_session_reset_step(RaceSession* session, GameModule* module, uint32_t flavour, const void* owner,
                            int32_t* out_is_owner, StepResult* result);
int race_session_reset_commit(RaceSession* session, const void* owner, StepResult* result);
int race_session_reset_self(RaceSession* session, GameModule* module, uint32_t flavour);
int race_session_prerace_reset_self(RaceSession* session, GameModule* module, StepResult* out);
int race_session_reset_commit_self(RaceSession* session, StepResult* result);

// Group 0 holds the opponents, group 1 the event riders.
int race_session_group_add(RaceSession* session, GameModule* module, uint32_t group, int32_t count);
int race_session_opponents_fill(RaceSession* session, GameModule* module, const void* owner, int32_t* out_is_owner,
                                StepResult* result);
int race_session_opponents_fill_commit(RaceSession* session, const void* owner, StepResult* result);
int race_session_opponents_fill_commit_self(RaceSession* session, StepResult* result);
int race_session_event_riders_fill(RaceSession* session, GameModule* module, int32_t wanted, int32_t* out_done);

int race_session_group_remove(RaceSession* session, uint32_t group, const void* owner, int32_t* out_is_owner,
                              StepResult* result);
int race_session_group_remove_commit(RaceSession* session, const void* owner, StepResult* result);
int race_session_group_remove_self(RaceSession* session, uint32_t group, StepResult* result);
int race_session_group_remove_now(RaceSession* session, uint32_t group);

int race_session_rider_result_publish(RaceSession* session, GameModule* module, uint32_t index, Rider* rider);

int race_session_human_remove(RaceSession* session, uint32_t player, StepResult* result);

// Emptying the session. The unload undoes a players load; the roster release publishes
// every rider's result and destroys every rider; both end with the animation release.
int race_session_players_unload(RaceSession* session, StepResult* result);
int race_session_roster_release(RaceSession* session, GameModule* module, const void* load_args, StepResult* result);
int race_session_anim_release(RaceSession* session, const void* load_args, StepResult* result);
int race_session_anim_release_idle(RaceSession* session, const void* load_args, StepResult* result);

// Per-frame rider walks.
int race_session_rider_load_step(RaceSession* session);
int race_session_riders_ready(RaceSession* session, int32_t* out);
int race_session_rumble_apply(RaceSession* session);
// Resumable over *io_index and *io_substate, which the caller keeps between calls.
int race_session_results_publish(RaceSession* session, GameModule* module, uint32_t* io_index, uint32_t* io_substate);
int race_session_finish_check(RaceSession* session, Rider* rider, int32_t* out);

// The roster pose reset: every rider of the session that has a model and an animation
// player plays its idle animation, applies the pose and publishes it. Resumable over the
// state record (gameplay_blocks.h), which binds to the first session and step context given.
int race_session_roster_pose_reset(RacePoseResetState* state, RaceSession* session, const RiderStepContext* context,
                                   int32_t* out_done);
