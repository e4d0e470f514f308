// The replay control: the gameplay's demo and attempt controller. It owns the live port
// record a replay rider reads through its input source, the demo buffer and the table of
// the course's demos, and the snapshot stream an attempt is rewound from.
//
// This holds the control's record, its entry checks and the entry points that do not start
// an operation: the demo set, the early answers of the play and stop requests, the mode
// and state queries, the snapshot flag, the demo tick and the close. Every entry point
// checks, in order: arguments (22), the gameplay is initialised (22), a control exists
// (22), the control is ready and bound to this gameplay and its session (16). Engine
// thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "replay/demo_input.h"
#include "replay/replay_input.h"
#include "replay/replay_token.h"
#include "replay/snapshot_stream.h"

struct GameDataService;
struct GameModule;
struct GameplayContext;
struct RaceSession;
struct ReplayControl;
struct ReplayRestoreContext;
struct Rider;

enum : uint32_t {
  REPLAY_CONTROL_DEMOS = 40,
  REPLAY_CONTROL_SET_NAME = 16,  // names are shorter than this
  REPLAY_CONTROL_STREAM_SIZE = 81920,
};

enum : uint32_t {
  REPLAY_MODE_NONE = 0,
  REPLAY_MODE_DEMO = 1,
  REPLAY_MODE_ATTEMPT = 2,
};

struct DemoEntry {
  int32_t id;  // -1 free
  void* data;
  uint64_t length;
};

// Cleared as one block when an operation ends.
struct ReplayControlOperation {
  uint32_t type;   // 1 start demo, 2 stop demo, 3 start attempt, 4 end attempt; 0 none
  uint32_t state;  // 1..8
  uint8_t in_step, rider_added, manager_saved, finishing, blocked, retry[2], waiting, in_callback;
  uint32_t camera_progress;
  uint8_t owns_removal, owns_add, owns_reset, secondary_only;
  uint32_t saved_manager_state;
  const void* requester;
  uint32_t restoring;  // a module restore is in progress
  ReplayPlaybackToken token;
  StepResult result;
  int32_t first_error;
  int32_t second_error;
};

struct ReplayControl {
  GameplayContext* gameplay;
  RaceSession* session;
  Rider* bound_rider;
  void* file_service;
  uint64_t binding_id;
  ReplayInputSource* source;  // the control's reference
  void* demo_archive;
  int32_t demo_index;
  uint32_t mode;
  uint8_t snapshot_taken;
  SnapshotStream stream;
  DemoInputBuffer* demo;
  DemoEntry* demos;
  uint64_t demo_count;
  uint64_t demo_capacity;
  char set_name[REPLAY_CONTROL_SET_NAME];
  ReplayControlOperation op;
  GameDataService* game_data;  // the replay rider's add reads it
  ReplayRestoreContext* restore;  // the rewind's, allocated with the first restore
  uint8_t restore_marks[2];       // what the restore knows its rider and course words by
  uint32_t manager_word;          // the manager's state kept while a demo plays
  uint32_t setup_state;  // 0..4 of the demo set
  int32_t setup_error;
  int32_t request_errors[2];  // latched by the demo request
  uint32_t ready;
};

// What the creation is given: the file service of the archive jobs and the owner check,
// the game data the replay rider's add reads, and the input map set whose port binding the
// bound rider reads.
struct ReplayControlServices {
  struct FileService* files;
  GameDataService* game_data;
  struct InputMapSet* set;
};
// The control of the gameplay's session: the bound rider is the session's first, its port
// binding is borrowed from the set for the control's input source, and the demo archive
// "|data\missions\playback.big" is mounted when a mounted archive holds it. 22 an unready
// gameplay or session; 16 a control exists or the session is resetting; 120 no rider, no
// binding among the set's ports, no services; 12; a failed mount's mapped file status.
int replay_control_create(GameplayContext* gameplay, const ReplayControlServices* services);

// The control of a gameplay whose input source the caller made: steps 2, 3 and 6 of the
// creation (the binding borrow and the demo archive mount are the caller's). 22 a missing
// gameplay, session or source; 16 a control exists; 12.
int replay_control_attach(GameplayContext* gameplay, RaceSession* session, Rider* bound_rider, void* file_service,
                          uint64_t binding_id, ReplayInputSource* source);
// The parts of other owners an operation runs: the replay rider's removal and add, the
// session's reset, the module snapshot into the control's stream and its restore. The
// default table reaches the landed owners; tests install doubles; null restores it.
struct ReplayControlParts {
  void* context;
  int (*rider_remove)(void* context, RaceSession* session, const void* token, int32_t* in_progress,
                      StepResult* result);
  int (*rider_remove_for_replay)(void* context, RaceSession* session, const void* token, StepResult* result);
  int (*rider_add)(void* context, RaceSession* session, GameDataService* service, const void* token,
                   int32_t* in_progress, int32_t* done, int32_t* wait, StepResult* result);
  int (*rider_add_finish)(void* context, RaceSession* session, GameDataService* service, const void* token,
                          int32_t* in_progress, int32_t* wait, StepResult* result);
  int (*session_reset)(void* context, RaceSession* session, GameModule* module, const void* owner,
                       int32_t* is_owner, StepResult* result);
  int (*session_reset_commit)(void* context, RaceSession* session, const void* owner, StepResult* result);
  int (*snapshot_write)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  // The restore from the control's stream under its token: *done once restored.
  int (*restore_step)(void* context, ReplayControl* control, int* done);
  // The undo of a restore that did not finish; *result done once given back.
  int (*restore_cancel)(void* context, ReplayControl* control, StepResult* result);
};
const ReplayControlParts* replay_control_parts_default(void);
const ReplayControlParts* replay_control_parts_install(const ReplayControlParts* table);

// The entry checks shared by every entry point; *out the control.
int replay_control_check(GameplayContext* gameplay, ReplayControl** out);

// Resumable set-up of the demo set: 34 for a name of 16 characters or more; 16 before
// ready; state 4 needs game-data section 10 (120) and a course id 0..22 (34). Errors are
// latched; 0 once set up.
int replay_control_select_demos(GameplayContext* gameplay, const char* name);
// 1 demo playback, 2 attempt. Done (and nothing started) while a mode is active or for a
// demo without data; 120 without a demo buffer; else operation 1 or 3 is started (or
// continued) and run: *done once it ended, 16 while it must be called again.
int replay_control_play_request(GameplayContext* gameplay, uint32_t request, int32_t* done);
// 0 with nothing done in mode 0 and no operation running; else operation 2 (demo) or 4
// (attempt) is started or continued and run (16 while not done); 16 for another running type.
int replay_control_stop_request(GameplayContext* gameplay);
// The stop for a requester of the game flow: *owned 1 while its operation runs; done
// clears the snapshot flag and the mode and resets the demo buffer.
int replay_control_flow_stop(GameplayContext* gameplay, const void* requester, int32_t* owned, StepResult* out);
// The token's cancel and the screens' poll: the pending parts of this requester's running
// operation finished, the manager's state word put back, mode 0, the token closed. Done
// at once without a running operation of this requester.
int replay_control_op_finish(GameplayContext* gameplay, const void* requester, StepResult* out);
// The control's requester is the gameplay's own request slot.
bool replay_control_owns_request(GameplayContext* gameplay, const ReplayControl* control);
// No operation of this system starts a demo request: answers the latched request errors.
int replay_control_demo_poll(GameplayContext* gameplay);
int replay_control_forget_snapshot(GameplayContext* gameplay);
// out = the mode. 120 without a control; 16 when not bound to this gameplay and session.
int replay_control_current_tick(GameplayContext* gameplay, uint32_t* out);
bool replay_control_is_active(GameplayContext* gameplay);
bool replay_control_is_running(GameplayContext* gameplay);
// An operation runs inside its step while the control's token plays, and the call comes
// from the operation itself: it is finishing or in its callback, or the gameplay has no
// admitted operation node and no call frame, or the first of the two is the Source actor's
// top frame. Rider removal and the snapshots then leave the replay's own objects alone.
bool replay_control_is_busy(GameplayContext* gameplay);
// One demo frame in demo playback (the view from the gameplay and the caller's step words).
int replay_control_demo_tick(GameplayContext* gameplay, const ReplayInputView* step, int32_t* ended);
// The view of the control's source as its gameplay stands.
void replay_control_view(const ReplayControl* control, ReplayInputView* out);
// With no operation running: flushes the source queue, frees the demo table, the stream
// buffer and the demo buffer, clears mode, snapshot flag and set-up. Done when nothing is
// left. 16 while an operation runs.
int replay_control_close_step(GameplayContext* gameplay, StepResult* out);
int replay_control_close(GameplayContext* gameplay);
// Done without a control or without a running operation; else the finish of the running
// one for its own requester.
int replay_control_poll(GameplayContext* gameplay, StepResult* out);
// 16 while an operation runs; closes, drops the source reference (closing it for the
// others) and frees the control.
int replay_control_destroy(GameplayContext* gameplay, StepResult* out);
