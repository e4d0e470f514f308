// The blocks of the gameplay context that the game tick and the gameplay state machine
// read and write. Blocks whose work lives with the race flow and the state entries are
// reserved at their sizes; only the words read here are named.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AudioServices;
struct GameplayContext;
struct RaceSession;
struct ScriptHost;

enum : uint32_t {
  GAMEPLAY_TEARDOWN_SLOTS = 15,
  GAMEPLAY_STATES = 17,   // 0..16
  GAMEPLAY_MAX_VIEWS = 2,
};

// The teardown slots by owner.
enum : uint32_t {
  GAMEPLAY_SLOT_SIMULATION = 0,
  GAMEPLAY_SLOT_PRE_EVENT = 1,
  GAMEPLAY_SLOT_START_LIGHTS = 2,
  GAMEPLAY_SLOT_START_GATE = 3,
  GAMEPLAY_SLOT_RESULTS = 4,
  GAMEPLAY_SLOT_COURSE_RESET = 5,
  GAMEPLAY_SLOT_STATE13 = 6,
  GAMEPLAY_SLOT_TRANSPORT = 7,
  GAMEPLAY_SLOT_STATE15 = 8,
  GAMEPLAY_SLOT_STATE16 = 9,
  GAMEPLAY_SLOT_STATE1 = 10,
  GAMEPLAY_SLOT_RETURN_CANCEL = 11,
  GAMEPLAY_SLOT_RETURN = 12,
  GAMEPLAY_SLOT_COURSE_SWITCH = 13,
};

struct GameplayTeardownSlot {
  uint32_t active;
  uint32_t phase;
  uint32_t index;
  StepResult result;
};

// The context every rider control, physics, sound and trick operation receives.
struct RiderStepContext {
  // Inside a physics step: the session's physics step record, the physics step serial and
  // the session step token; all null outside one.
  void* staging;
  uintptr_t staging_word;
  uintptr_t session_serial;
  void* view;
  void* course_world;
  void* course_record;
  void* scene_record;
  void* world_path;
  GameplayContext* context;
  RaceSession* session;
  void* module_gameplay;
  void* profile;
  void* session_state;
  void* control_table;
  void* event_tables;
  void* loading_record;
  void* loading_resources;
  void* scoring;
  void* rider_defaults;
  void* sound;
  void* loading_input;
  uintptr_t* timing[4];
};
static_assert(sizeof(RiderStepContext) == 25 * sizeof(void*), "the step context has 25 members");

// The roster pose reset's progress (race_session_roster_pose_reset).
struct RacePoseResetState {
  RaceSession* session;
  const RiderStepContext* context;
  uint32_t rider;
  uint32_t step;  // 0 play, 1 apply, 2 publish
  int32_t error;
};

// What the rider pair set-up and step keep between calls.
struct RiderPairRecord {
  uint32_t words[4];
};

// The pre-event block: from the pre-event set-up in state 1 to its leave or teardown.
// Cleared as a whole when it ends.
struct GameplayPreEventBlock {
  uint32_t two_active;
  uint32_t two_stage;  // 1..24 and 100, 101 set-up; 25 set up; 26..30 leave
  uint32_t mode_pushed;
  uint32_t argument;  // 0, 14 or 15
  uint32_t quiesce_owned;
  uint32_t clean[2];
  uint32_t session_owner;
  uint32_t session_clean;
  uint32_t slot_mask;  // bit 0: player slot 0 held, bit 1: player slot 1 held
  uint32_t slot_clean;
  int32_t setup_error;
  int32_t leave_error;
  int32_t second_error;
  const void* leave_owner;
  uint8_t skip;
  uint32_t saved_category;
  uint32_t saved_session;
  uint32_t pushed_depth;  // the mode-stack depth after the block's push
  ScriptHost* host;
  void* screen;
  RiderStepContext step;
  RacePoseResetState pose;
  RiderPairRecord pair;
};
static_assert(sizeof(GameplayPreEventBlock) == 344, "the pre-event block is 344 bytes");

// The start lights: set from the first step to the last; running while the phase is not 0.
struct GameplayStartLightsBlock {
  uint32_t running;
  uint32_t phase;  // 0..13
  int32_t error;
  uint32_t saved_session;
  uint32_t saved_category;
  AudioServices* sound;
};

// The course reset: a running course put back to its start without a reload. Cleared as a
// whole when the reset is finished or torn down.
struct GameplayCourseResetBlock {
  uint32_t phase;  // 0..28 reset, 29 done, 30..33 the sound-only pass
  uint32_t index;
  uint32_t camera[3];
  uint32_t tick;
  uint32_t script_step_open;
  uint32_t bucket_open;  // a bucket reset or retire of this block is under way
  uint32_t bucket;
  uint32_t world_open;
  uint32_t quiesce_owned;
  uint32_t rewind_owned;
  uint32_t guard;  // set while a call runs
  const void* owner;
  uint32_t held_views;  // bit per view whose shot had a temporary mode restored
  uint32_t slot_mask;   // bits 0..3: player slots still held
  int32_t error;        // the latched first failure
  uint32_t clean;
  StepResult result;
  AudioServices* sound;
  ScriptHost* host;
  uint32_t queue_noted;  // the command ring was busy right after the push
  uint32_t reserved[3];
};
static_assert(sizeof(GameplayCourseResetBlock) == 128, "the course reset block is 128 bytes");

// The end-of-run script query: the host fills done and found.
struct GameplayScriptQuery {
  uint32_t done;
  uint32_t word;
  uint32_t found;
  uint32_t request;
  uint32_t rest[4];
};

// The results of state 5, from the finish entry to the results leave or teardown; the
// replay hold makes it already entered. Cleared as a whole.
struct GameplayResultsBlock {
  uint32_t active;
  uint32_t phase;  // 1..4 entering, 5 entered
  uint32_t sub_phase;  // 0, 1, 2, 3, 10, 11, 12
  uint32_t entry_phase;  // the state-5 entry's own
  uint32_t leave_phase;
  uint32_t view_index;
  uint32_t camera_step;  // 0..4
  uint32_t command_held;
  uint32_t release_needed;
  uint32_t replay_entered;
  uint32_t slot_owned;
  uint32_t clean;
  int32_t first_error;
  int32_t second_error;
  void* camera_mode;  // the temporary camera mode of the view being stepped
  ScriptHost* host;
  GameplayScriptQuery query;
  RiderPairRecord pair;
  uint32_t reserved[2];
};
static_assert(sizeof(GameplayResultsBlock) == 128, "the results block is 128 bytes");

struct GameplayState12Block {
  uint32_t phase;
  uint32_t flag;
  int32_t error;
  AudioServices* sound;
};

struct GameplayState7Block {
  uint32_t active;
  uint32_t entry_phase;
  uint32_t section_index;
  void* offer_screen;
  uint32_t slot_owned;
  uint32_t clean;
  int32_t first_error;
  int32_t second_error;
  ScriptHost* script_host;
  uint8_t to_transport;
};

struct GameplayState13Block {
  uint32_t active;
  uint32_t sub_state;  // 0..2 frame, 3 finishing
  uint32_t step;       // the frame's step: 0, 9, then 1..4
  uint32_t entry_phase;
  uint32_t result_flags;  // bit 0 player slot 0 run, bit 1 course operation applied
  uint32_t slot_mask;     // player slots the block holds
  uint8_t leave_started;
  uint8_t clean;
  uint8_t frame_clean;
  uint8_t setup_started;  // an event-mode set-up this block began
  uint8_t reset_held;
  uint8_t fill_owned;
  uint8_t group_removed;
  uint8_t reset_owned;
  uint32_t frame_counter;
  int32_t error;
  StepResult result;
  int32_t errors[2];
  uint32_t player_count;
  uint32_t player_index;
  uint8_t script_flag;
  ScriptHost* host;
  uint32_t host_op;  // the course operation record is open
  uint8_t rest[100];
};
static_assert(sizeof(GameplayState13Block) == 192, "the state-13 block is 192 bytes");

struct GameplayState16Block {
  uint32_t active;  // the entry is in progress
  uint32_t phase;   // the work's own, 0..4
  uint32_t clean;
  int32_t errors[3];  // the first error, then the course script's first and second
  uint32_t exit_phase;  // the leave's, 0..6
  uint32_t entry_phase;  // 0..3
  uint32_t busy;  // the course script operation is this block's
  uint32_t script_owner;
  uint32_t screen_present;  // the held screen is on the UI manager
  uint32_t reserved;
  void* screen;  // a screen whose open failed, kept for the teardown to close
  uint8_t rest[8];
};
static_assert(sizeof(GameplayState16Block) == 64, "the state-16 block is 64 bytes");

struct GameplayState15Block {
  uint32_t entry_phase;
  uint32_t active;
  uint8_t rest[32];
};
static_assert(sizeof(GameplayState15Block) == 40, "the state-15 block is 40 bytes");

// The transport block: the words its failure lines print.
struct GameplayTransportBlock {
  uint32_t active;
  int32_t argument;
  int32_t target;  // 23 for none
  uint32_t phase;
  uint32_t entry;
  uint32_t update;
  uint32_t select;
  int32_t ready;
  int32_t stack;
  uint32_t queue;
  uint32_t transition;
  uint32_t transition_pending;
  int32_t operation_error;
  int32_t cleanup_error;
  int32_t preload_owned;
  int32_t preload_started;
  uint32_t step;
  uint8_t skip;  // set by the skip request
  uint8_t confirm;
  uint8_t streaming_started;
  uint8_t course_loaded;
  uint8_t mode_pushed;
  uint8_t reset_held;
  uint32_t entry_step;   // the transport step's progress
  uint32_t sub_step;
  uint32_t entry_phase;  // the state-14 entry's own
  uint32_t slot_flag;
  int32_t error;         // latched
  uint32_t course_change;
  uint32_t saved_argument;
  uint32_t argument_saved;
  uint32_t pushed_depth;  // the mode-stack depth after the push of mode 2
  void* screen;
  ScriptHost* host;
  uint32_t host_ops;  // bit 0 the transport query, bit 1 the course change is open
};

// The guarded run of overlays: one owner at a time drives state 13 or the return to state 1.
struct GameplayGuardedRun {
  const void* owner;
  uint32_t type;      // 1 or 13
  uint32_t sub_kind;  // 14 when state 7 goes to the transport, else 0
  uint32_t argument;
  int32_t error;
};

// The return to state 1: its own words beside the context's one_entry_phase.
struct GameplayReturnWords {
  uint32_t clean;
  uint32_t leave_done;  // the pre-event leave from state 2 has finished
  int32_t first_error;
  int32_t second_error;
  uint32_t slot_flags;  // bit 0: player slot 0 held, bit 1: its run still needed
  uint32_t player_count;
  uint32_t player_index;
  uint32_t mode;  // 0..3: which script work the return runs
};

// The state-1 frame's words after one_stage.
struct GameplayStateOneWords {
  uint32_t slot_active;
  uint32_t pending_script;
  uint32_t in_step;
  uint32_t query_slot;
  uint32_t sides;  // bit 0: player 0 started, bit 1: player 1 started
  uint32_t pending_side;  // 0, 1 or 2
  uint32_t finished_side;  // 0, 1 or 2
  uint32_t clean;
  uint32_t op_flags[2];  // [0] a session reset is pending, [1] a group removal was started
  int32_t first_error;
  int32_t errors[2];
  uint32_t preamble_value;
  uint32_t teardown_stage;
  uint32_t remove_group;  // the next rider group the race case removes
};

// The start gate's sound sequence: running is set while its phase is not 0 or its end runs.
struct GameplayStartGateBlock {
  uint32_t running;
  uint32_t phase;
  int32_t error;
  uint32_t reserved;
  uint32_t cue_started;  // the countdown cue started a level music request
  uint32_t cue_quiet;
  uint32_t held_cue;  // the countdown cue left the start cue pending
  uint32_t intro_started;
  uint32_t intro_quiet;
  int32_t second_error;
  uint32_t session_stage;  // the game module's bytes at the start
  uint32_t play_kind;
  struct SoundSystem* sound_system;  // borrowed for requests
};

// The start gate's end: step 0..2, branch 1 intro, 2 held cue, 3 nothing.
struct GameplayStartGateEnd {
  uint32_t started;
  uint32_t step;
  uint32_t branch;
  StepResult result;
};

// The course phase record's head (the load and presentation own the rest).
struct GameplayCoursePhase {
  uint32_t state;  // 6 ready
  uint32_t counter;
  uint32_t in_entry;
  uint32_t next_kind;
  uint32_t next_arg;
};

// The HUD's flag record: a flags byte and the word cleared with it.
struct GameplayHudFlags {
  uint8_t flags;
  uint32_t word;
};

struct GameplaySuccessor {
  uint32_t kind;
  uint32_t arg;
};

// The per-frame tick's resumable state; zeroed when a tick completes or a stop finishes.
struct GameTickState {
  uint32_t stage;
  uint32_t cursor;
  uint32_t start_gate_effects;
  int32_t first_error;
  AudioServices* sound_loan;
  ScriptHost* script_loan;
  // The stop's own progress.
  uint32_t stop_phase;
  uint32_t stop_started;
  int32_t stop_error;
  uint32_t stop_cursor;
};

struct StreamingPassState {
  uint32_t phase;
  uint32_t cursor;
  uint64_t host_loops;
  uint64_t game_loops;
  int32_t first_error;
  uint32_t drain;
  uint32_t listener_checked;
  uint32_t refresh_word;
};
