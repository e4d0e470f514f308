// The race flow: the steps that carry one event of the gameplay context from state 1 to
// the race and from the finish to the next state. The pre-event set-up (state 1 to 2)
// with its leave and teardown, the start lights (2 to 3), the results of state 5 with
// their leave, teardown and camera step, the skip request, the script host check and the
// results hold a replay playback uses; and the game module's mode stack they push and
// pop.
//
// Every step is a resumable machine whose phase lives in its block of the context: a call
// that is not finished answers 0 (or 16 where stated) and the caller calls again. A
// refused step keeps its phase and changes nothing. Every teardown leaves the script
// host, the sound system and the mode stack as the block found them. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/gameplay_blocks.h"
#include "host/common/results.h"

struct AudioServices;
struct CourseResetOps;
struct GameModule;
struct GameplayContext;
struct ScriptHost;

// The mode stack of the game module: entry 0 is the base. A push above depth 6 and a mode
// beyond the flag table answer 34; a pop at depth 0 answers 34. The current flags follow
// the top entry.
int game_module_mode_push(GameModule* module, uint32_t mode);
int game_module_mode_pop(GameModule* module);

// Makes sure the module has its one-byte empty name: 22 without module, 12 when it cannot
// be made.
int game_module_empty_text_ensure(GameModule* module);

// Borrowing the module's script host for a block of the context: 132 when the host's
// borrow counter is full. busy_code is what a busy module answers (16, or 120 for the
// pre-event and results blocks); need_ready requires the host to be ready.
int gameplay_host_borrow(GameplayContext* ctx, ScriptHost** slot, int busy_code, bool need_ready);
// 22 when the slot's host is no longer the module's or its counter is 0.
int gameplay_host_return(GameplayContext* ctx, ScriptHost** slot);

// Copies a sub-operation's non-zero errors into a block's error words that are still 0.
void gameplay_latch(int32_t* first, int32_t* second, int32_t error, int32_t error2);

int gameplay_skip_request(GameplayContext* ctx);
int gameplay_pre_event_skip_check(GameplayContext* ctx);

// The pre-event set-up: argument 0 is the state-2 entry, 14 and 15 the transport's and
// state 15's way out of state 1 (the set-up then ends before the pre-event screen).
int gameplay_pre_event_setup(GameplayContext* ctx, uint32_t argument);
int gameplay_pre_event_step(GameplayContext* ctx);
int gameplay_pre_event_run(GameplayContext* ctx, uint32_t kind);
// The leave for an owner: the first owner to call once the block is set up holds the
// leave; *out_is_owner says whether the caller does. The out record carries the leave's
// errors and its clean flag; done once the block is gone.
int gameplay_pre_event_leave(GameplayContext* ctx, const void* owner, int32_t* out_is_owner, StepResult* out);
int gameplay_pre_event_leave_self(GameplayContext* ctx);
int gameplay_pre_event_teardown(GameplayContext* ctx, StepResult* out);
// Only while the context's first closing word is set (22 otherwise).
int gameplay_pre_event_teardown_closing(GameplayContext* ctx, StepResult* out);
// Only for the recorded leave owner (16 for another; done at once when none is recorded).
int gameplay_pre_event_teardown_for(GameplayContext* ctx, const void* owner, StepResult* out);

int gameplay_start_lights_step(GameplayContext* ctx);
int gameplay_start_lights_teardown(GameplayContext* ctx, StepResult* out);

// 0 when the bound host can be lent now, 132 when its borrow counter is full, else 120.
int gameplay_script_host_check(GameplayContext* ctx);

// The race hold (game state 5) a module restore takes when the recording needs it: 16
// while a packet is bound, the hold is held or a sub-operation runs; the host borrow's
// code (120 without a lendable host, 132 at its maximum); else held at sub-state 5.
int gameplay_race_hold_begin(GameplayContext* ctx);
// 22 when not held; 16 while a packet is bound or a sub-operation runs; the borrow's
// return code while it is still out; else the hold is cleared.
int gameplay_race_hold_release(GameplayContext* ctx);

int gameplay_results_enter(GameplayContext* ctx);
int gameplay_results_step(GameplayContext* ctx);
int gameplay_results_leave(GameplayContext* ctx);
int gameplay_results_teardown(GameplayContext* ctx, StepResult* out);
// Sends a command to the run results screen: 0 when there is none, 129 when it takes no
// commands, else the screen's answer (5 when it gives no code).
int gameplay_run_results_command(GameplayContext* ctx, uint32_t command);
int gameplay_results_replay_enter(GameplayContext* ctx);
int gameplay_results_replay_leave(GameplayContext* ctx);

// For the gameplay module's teardown: whether the start flows (the start lights and the
// pre-event block) or the results still hold anything, and one call of their teardowns;
// done once nothing of them is left.
bool gameplay_start_flows_active(const GameplayContext* ctx);
int gameplay_start_flows_teardown(GameplayContext* ctx, StepResult* out);
bool gameplay_results_active(const GameplayContext* ctx);

// The results camera step of one view: resumable over the block's camera step.
int gameplay_results_camera_step(GameplayContext* ctx, uint32_t view);

// What the race flow needs of the script host, the course script, the replays, the game
// data, the sound system, the overlays and UI, the cameras and the riders. The product
// default gives the game data its own functions and answers 129 for the rest until those
// subsystems exist; the tests install a scripted table.
struct RaceFlowHostWords {
  GameplayContext* bound;  // the context the host is bound to
  uint32_t ready;
  uint32_t borrows;  // UINT32_MAX is full
};

// The host step context a player command starts with.
struct RaceFlowHostStep {
  RaceSession* session;
  void* session_state;
  void* profile;
  void* world_draw;
  AudioServices* sound;
};

struct RaceFlowCameraView {
  uint32_t temporary_busy;
  uint32_t camera_busy;
  uint32_t stack_busy;
  uint32_t flags;
  uint8_t mode_code;
  uint8_t follow_code;
};

// A screen found by identity: its handler table, slot 22 the command handler, which
// answers 1 for done or 0 with a code.
typedef int (*RaceFlowScreenHandler)(void* screen, uint32_t command, uint32_t arg, int* error);
struct RaceFlowScreen {
  void* screen;
  const RaceFlowScreenHandler* handlers;  // null: the screen has none
  uint32_t handler_count;
};

enum : uint32_t { RACE_FLOW_SCREEN_COMMAND_SLOT = 22 };

struct RaceFlowOps {
  void* context;
  // Script host.
  int (*host_words)(void* context, ScriptHost* host, RaceFlowHostWords* out);
  int (*host_borrow_add)(void* context, ScriptHost* host, int32_t delta);
  // Claims the slot for the owner and runs one step; *still_held whether the owner holds it.
  int (*slot_run)(void* context, ScriptHost* host, uint32_t slot, const void* owner, int32_t* still_held,
                  StepResult* out);
  int (*slot_continue)(void* context, ScriptHost* host, uint32_t slot, const void* owner, StepResult* out);
  // The filter status of a player slot: 1 not yet.
  int (*filter_status)(void* context, ScriptHost* host, uint32_t slot, int32_t* out);
  int (*results_query)(void* context, GameplayContext* gameplay, ScriptHost* host, GameplayScriptQuery* record);
  // 1 when the slot's command ring is empty.
  int (*command_ring_empty)(void* context, ScriptHost* host, uint32_t slot, int32_t* out);
  // *dropped_active: the host dropped its active flag; *command_held: slot 5 reached state 3.
  int (*command_start)(void* context, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step,
                       int32_t* still_owned, int32_t* dropped_active, int32_t* command_held);
  int (*hold_set)(void* context, ScriptHost* host, uint32_t value);
  int (*release_resources)(void* context, ScriptHost* host, StepResult* out);
  // Course script (its run is the gameplay table's).
  int (*course_script_begin)(void* context, GameplayContext* gameplay);
  int (*course_script_end)(void* context, GameplayContext* gameplay);
  // Replays.
  int (*replay_end_request)(void* context, GameplayContext* gameplay);
  int (*replay_restart)(void* context, GameplayContext* gameplay, int32_t riders);
  int (*replay_results_flag_set)(void* context, GameplayContext* gameplay);
  int (*replay_control_close)(void* context, GameplayContext* gameplay);
  // Game data.
  int (*section_require)(void* context, GameplayContext* gameplay, uint32_t section);
  int (*data_context_set)(void* context, GameplayContext* gameplay, uint32_t value);
  int (*data_state)(void* context, GameplayContext* gameplay, void** profile, void** session_state);
  // Sound.
  int (*sound_borrow_requests)(void* context, GameplayContext* gameplay, AudioServices** out);
  int (*sound_return_requests)(void* context, AudioServices* sound);
  int (*lights_sound_step)(void* context, AudioServices* sound, int32_t* done);
  int (*lights_sound_finish)(void* context, AudioServices* sound, StepResult* out);
  int (*race_quiesce)(void* context, GameplayContext* gameplay, const void* owner, int32_t* in_progress,
                      StepResult* out);
  int (*race_quiesce_finish)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  // Overlays and UI.
  int (*pre_event_screen_open)(void* context, GameplayContext* gameplay, void** slot);
  int (*pre_event_screen_close)(void* context, GameplayContext* gameplay, void* screen, StepResult* out);
  // 1 while the screen is busy.
  int (*pre_event_screen_busy)(void* context, GameplayContext* gameplay, void* screen);
  int (*overlay_restore_view)(void* context, GameplayContext* gameplay);
  int (*run_results_open)(void* context, GameplayContext* gameplay, uint32_t variant);
  int (*ui_close_all)(void* context, GameplayContext* gameplay);
  // 2 when no screen has the identity.
  int (*ui_screen_find)(void* context, GameplayContext* gameplay, uint32_t identity, RaceFlowScreen* out);
  // Cameras.
  int (*camera_view_read)(void* context, GameplayContext* gameplay, uint32_t view, RaceFlowCameraView* out);
  int (*camera_view_mark)(void* context, GameplayContext* gameplay, uint32_t view, uint32_t flags,
                          uint8_t saved_code);
  int (*camera_mode_create)(void* context, GameplayContext* gameplay, uint32_t view, void** out);
  int (*camera_stack_restart)(void* context, GameplayContext* gameplay, uint32_t view);
  int (*camera_mode_push)(void* context, GameplayContext* gameplay, uint32_t view, void* mode, uint32_t tick);
  int (*camera_mode_start)(void* context, GameplayContext* gameplay, void* mode, uint32_t tick);
  int (*camera_shot_release)(void* context, GameplayContext* gameplay, uint32_t view, StepResult* out);
  // Riders and the world holder.
  int (*rider_pair_setup)(void* context, GameplayContext* gameplay, const RiderStepContext* step,
                          RiderPairRecord* record);
  int (*rider_pair_step)(void* context, GameplayContext* gameplay, const RiderStepContext* step,
                         RiderPairRecord* record);
  int (*listener_clear)(void* context, GameplayContext* gameplay, uint32_t player);
  // The course reset's and the race sound quiesce's own neighbours; null gives the stand-ins.
  const CourseResetOps* reset;
  // The course switch, transport and state 13 (transport_ops.h); null gives the stand-ins.
  const struct TravelOps* travel;
};

const RaceFlowOps* race_flow_ops_unbuilt(void);
// The riders' pair record of a run over the context's race session: the set-up resets
// every rider's pair table and marks the record set up; the step counts the record's
// steps (the pair contacts themselves run in the riders' frames).
void race_flow_fill_rider_pairs(RaceFlowOps* ops);
