// GameplayModule: the process that runs a race or a free ride under the game loop.
//
// It loads the course on the SourceWorker while the loading screen plays, activates it,
// runs the per-frame stage machine (and, at 90 steps per second, the fixed simulation
// steps) and on quit or course change stops everything in a fixed order, even when the
// renderer has been lost. The first frame failure prints one line for the module's life;
// activation, frame and close errors are latched and returned by every later call.
//
// The course loader, the view and scene, the overlays, the replays and the other
// subsystems the module drives are reached through gameplay_module_neighbours.h.
// Engine thread only, except the load entry, which runs on the SourceWorker.
#pragma once

#include <stdint.h>

#include "game/loop/course_phase.h"
#include "game/loop/engine_process.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"

struct BootService;
struct SimNeighbours;
struct GameModule;
struct ModuleLinks;

// The update stage machine's stages; vibration runs between simulation and map textures.
enum : uint32_t {
  GAMEPLAY_STAGE_ADMISSION = 0,
  GAMEPLAY_STAGE_SCRIPT = 1,
  GAMEPLAY_STAGE_FADE = 2,
  GAMEPLAY_STAGE_NEXT_MODULE = 3,
  GAMEPLAY_STAGE_STREAMING = 4,
  GAMEPLAY_STAGE_UI = 5,
  GAMEPLAY_STAGE_SIMULATION = 6,
  GAMEPLAY_STAGE_MAP_TEXTURES = 7,
  GAMEPLAY_STAGE_MESSAGES = 8,
  GAMEPLAY_STAGE_TIMER = 9,
  GAMEPLAY_STAGE_HANDOFF = 10,
  GAMEPLAY_STAGE_VIBRATION = 60,
};

enum : uint32_t {
  GAMEPLAY_STOP_DONE = 7,
  GAMEPLAY_DEFERRED_FREE_ADVANCES = 4,
};
// How long a close waits for a lost renderer's load state before giving up.
constexpr uint64_t GAMEPLAY_CLOSE_WAIT_NS = 1999999999ull;

// The race session's step record as the frame timing sees it: the staged row, the
// committed steps and the two links of the staging.
struct GameplayStepMark {
  uint64_t row;
  uint64_t step;
  const void* links[2];
};

// The frame timing: what the presentation may rely on of the simulation's steps between
// two frames. Armed after a frame that ended on a step boundary, cleared by the next
// frame's hand-off.
struct GameplayTiming {
  uint32_t armed;
  uint32_t held;    // a start waits on the step block: busy answers are waits
  uint32_t staged;  // the staged timing buffer holds this frame's timing
  uint32_t frame;   // the frame timing above 60 is armed
  uint32_t update_count;
  GameplayBinding binding;
  GameplayStepMark mark;
  uint64_t replay_row;  // the replay row and step a rejoin armed it with
  uint64_t replay_step;
};

struct GameplayModule {
  EngineProcess header;  // first: the loop and the worker see the module as its header
  GameplayContext context;
  GameplayLoadReport load;  // the course load driver's words the failure lines print
  GameplayLoadState load_state;
  BootService* boot;
  GameModule* game;
  ModuleLinks* links;
  uint8_t fade[64];  // the module fade's record, kept by the graphics neighbour
  uint32_t boot_linked;
  // Activation.
  uint32_t activation_begun;
  uint32_t activated;
  uint32_t stop_step;  // 0..7, 7 stopped
  uint32_t closing;
  uint32_t next_seen;
  uint32_t failure_reported;
  int32_t activation_error;
  uint32_t sim_deferred;
  int32_t frame_error;
  uint32_t physics_rate;  // 60 or 90
  uint32_t frame_limit;
  // Close words.
  int32_t stop_error;
  int32_t course_error;
  int32_t second_error;
  int32_t post_error;
  int32_t sound_error;
  int32_t renderer_lost_error;  // teardown errors once the renderer is lost
  uint32_t renderer_lost;
  uint32_t close_mode;  // shut-down: the stop tolerates a lost renderer
  uint32_t stop_begun;
  uint32_t load_checked;
  uint32_t close_wait_armed;
  uint64_t close_wait_start;
  uint32_t close_wait_printed;
  uint32_t deferred_advances;
  // The stage machine.
  uint32_t stage;
  int32_t stage_error;
  uint32_t mid_frame;
  int32_t draw_error;
  uint32_t update_running;
  uint32_t draw_running;
  uint64_t step_count;
  uint32_t scene_timing;
  uint32_t frame_counted;
  uint32_t event_word;
  GameplayTiming timing;
  GameplayStepMark update_mark;  // the step record when the update began
  // The frame teardown.
  uint32_t teardown_item;
  uint32_t teardown_started;
  int32_t teardown_first;
  int32_t teardown_second;
  float overlay_timer;
  uint32_t overlay_timer_running;
  // Null gives the stand-ins.
  const GameplayModuleNeighbours* neighbours;
  // The context's course phase record: it lives as long as the context, so a hand-over
  // never finds it missing.
  CoursePhase phase;
};

struct GameplayModuleRequest {
  GameModule* module;  // the launching game module; must be the current one
  ModuleLinks* links;
  BootService* boot;
  const GameplayModuleNeighbours* neighbours;  // null: the stand-ins
  // The simulation's riders, input channels, replays, world and scene, kept in the
  // context's sim_ops; null: the stand-ins.
  const SimNeighbours* sim;
};

// Queues a new gameplay module as the loop's next process. 22 for bad links, off the
// owner thread or when the module is not the current game module; 16 while a gameplay
// process, context or presentation is set or the loop has a next process; 12 when out
// of memory.
int gameplay_module_create(const GameplayModuleRequest* request, GameplayModule** out);
// The process's load entry, on the SourceWorker.
void gameplay_load_entry(SourceJob* job);
// The five-word report of a close: error, cleanup, done, stop, post.
struct GameplayCloseReport {
  int32_t error;
  int32_t cleanup;
  int32_t done;
  uint32_t stop;
  int32_t post;
};
uint64_t gameplay_module_close(EngineProcess* process, GameplayCloseReport* report);
bool gameplay_module_is(const EngineProcess* process);
const EngineProcessOps* gameplay_module_ops(void);

// The name of an update stage: "invalid_stage" for a value that is not one.
const char* gameplay_stage_name(uint32_t stage);
// 0 or the code that refuses a frame: the latched activation error, 105 while closing or
// on a stop request, 120 for missing links.
int gameplay_status_check(GameplayModule* module);
// Keeps the first non-zero error and returns it.
int gameplay_frame_error_latch(GameplayModule* module, int error);
// Prints the module's one failure line, for the first non-zero error.
void gameplay_frame_report(GameplayModule* module, const char* method, const char* owner, int error);
// One call of the frame teardown; out->done once every active operation has finished.
int gameplay_frame_teardown(GameplayModule* module, StepResult* out);
// After an update, when the replay manager has rejoin work: the live or the playback
// rejoin of the fixed steps. 0 when nothing was due.
int gameplay_replay_rejoin(GameplayModule* module);
