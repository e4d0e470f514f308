// The presentation stage of a gameplay load: once the course, the roster and the players
// are loaded, it moves the load meter to 93 and then 99 percent, builds the view
// resources, the overlay layer, the slot job, snowfall, the gameplay sound set-up and the
// gameplay UI manager, claims the game module's presentation slot and hands over to the
// first game state. Its close takes all of that down again, one call at a time.
//
// Also here: the close of a gameplay module's load state and the flush of the gameplay
// replay source. The subsystems the stage builds are reached through one table of
// operations whose stand-ins answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct LoadMeter;
struct PresentationRecord;
struct RaceSession;
struct SourceJob;

// What the presentation reads of the course load driver's record.
struct CourseLoadRecord {
  uint32_t state;  // 10 while the presentation may open
  uint32_t busy;
  uint32_t flagged;
  GameplayContext* context;
  RaceSession* session;
  uint32_t from_replay_path;  // loaded from the front end's replay path
  uint32_t entered;           // the first game state has been entered
};

enum PresentationOp : uint32_t {
  PRESENT_VIEW_BIND = 1,
  PRESENT_OVERLAY_LAYER_CREATE,
  PRESENT_SLOT_JOB_OPEN,
  PRESENT_SNOWFALL_SETUP,
  PRESENT_SOUND_SETUP,       // *out 1 while the sound system has pending state
  PRESENT_SOUND_STOPPING,    // *out 1 while the sound system may not be waited for
  PRESENT_OPTIONS_READ,      // 120 for a missing block
  PRESENT_UI_MANAGER_CREATE,
  PRESENT_UI_MANAGER_DESTROY,
  PRESENT_ON_DRAW_OWNER,     // the draw context's owner thread is ready for the claim
  PRESENT_WORLD_JOB_SETUP,   // arg 0..2
  PRESENT_FIRST_STATE_INIT,
  PRESENT_STATE_STEP,
  PRESENT_ACTOR_PUMP,
  PRESENT_STATE_READY,       // *out 1 when ready
  PRESENT_PLAYBACK_SLOT_COPY,  // arg the playback slot word
  PRESENT_REQUEST_STATE,     // arg the state
  PRESENT_HOLDS,             // *out 1 while the state-one or replay-result hold is set
  PRESENT_COURSE_STAGE_RUNNING,  // *out 1
  PRESENT_EFFECT_USERS,      // *out 1 while effect bucket users are active
  PRESENT_COURSE_PHASE_CLOSE,  // *out 1 when done
  PRESENT_VIEW_CLOSE,
  PRESENT_LAYER_RELEASE,     // arg 0 overlay layer, 1 slot job, 2 and 3 the world-job lists
  PRESENT_SNOWFALL_CLOSE,
  PRESENT_JOB_SLOT_RELEASE,  // arg 0..2
  PRESENT_WORLD_JOB_CLOSE,   // arg 0..1
  PRESENT_WORLD_HOLDER_GONE, // *out 1
  PRESENT_LOAD_RECORD_CLOSE,
  PRESENT_SOUND_CLOSE,       // arg 0..3: leaf retire, leaf list, set-up release, second release
  PRESENT_SCRIPT_PENDING_CLOSE,
  PRESENT_PLAYERS_RETIRE,    // *out 1 when done (the load state's close)
  PRESENT_OP_COUNT,
};

struct PresentationNeighbours {
  void* context;
  // 0, a wait (11/16) or a code; *out as the op says (done for the resumable ones).
  int (*op)(void* context, PresentationRecord* record, PresentationOp op, uint32_t arg, int32_t* out);
};
const PresentationNeighbours* presentation_neighbours_unbuilt(void);
// 1 for the ops the stand-in table does itself; the others answer 129 before reading the
// record.
int presentation_op_unbuilt_does(PresentationOp op);

struct PresentationRecord {
  GameplayContext* context;  // filled by the caller before the open
  CourseLoadRecord* load;
  void* sound;
  const void* view;
  void* overlay_ui;  // allocated once, at load step 9
  int32_t first_error;
  int32_t second_error;
  uint32_t state;  // 1..15
  uint32_t closing;
  uint32_t sound_busy;
  uint32_t close_state;  // 0..5
  uint32_t handover;
  uint32_t script_close;
  uint32_t sound_close;  // 0..3
  uint32_t open;
  uint32_t handover_begun;
  uint32_t close_part_done;
  uint32_t close_index;
  uint32_t playback_slot;  // the links' playback slot word
  LoadMeter* meter;
  const PresentationNeighbours* neighbours;  // null: the stand-ins
};

enum : uint32_t {
  PRESENT_STATE_HANDOVER = 11,
  PRESENT_STATE_DONE = 15,
  PRESENT_CLOSE_LAST = 5,
  PRESENT_PLAYBACK_SLOTS = 4,
};

int presentation_open(PresentationRecord* record, CourseLoadRecord* load, void* sound, const void* view);
int presentation_load_step(PresentationRecord* record, int32_t* done);
int presentation_handover(PresentationRecord* record, int32_t* done);
int presentation_close(PresentationRecord* record);
int presentation_close_step(PresentationRecord* record, StepResult* out);

// The gameplay module's load state: the presentation and what the course load driver
// keeps of it.
struct GameplayLoadState {
  uint32_t prepared;
  uint32_t closing;
  GameplayContext* context;
  const SourceJob* job;  // the worker job that loads it
  int32_t first_error;
  int32_t second_error;
  PresentationRecord presentation;
};
int gameplay_load_close(GameplayLoadState* load, StepResult* out);

// The gameplay replay source: a queue of nodes the riders read.
struct ReplaySourceNode {
  ReplaySourceNode* next;
};
struct ReplaySource {
  ReplaySourceNode* head;
  ReplaySourceNode** tail;          // where the next node links in
  ReplaySourceNode** initial_tail;  // recorded when the source was set up
  ReplaySourceNode inline_node;
  uint32_t read_word;
  uint32_t closed;
  uint32_t read_state;
  uint64_t consumed;
  RaceSession* session;
  void (*free_node)(ReplaySourceNode* node);
};
int replay_source_queue_flush(GameplayContext* ctx, ReplaySource* source);
