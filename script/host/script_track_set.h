// Track sets: the typed argument list a playing item of a script master hands to the
// handler member that runs its request. One part per track of the element, each with its
// own player (curve, event track or timed-list cursor) carved from the record arena; the
// set steps the players and delivers what they saw to the running member. Handlers read
// the parts through views. Engine thread only.
//
// Calls answer 1 done, 0 refused with the error in *status (0 for a plain refusal).
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_arena.h"
#include "script/host/script_master.h"

struct ScriptTrackSet;
struct ScriptHandlerMember;

// A handler member's functions as a track set calls them; accept, start and finish belong
// to the registry that runs its requests.
struct ScriptHandlerMemberOps {
  int (*accept)(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type, int* accept, int* status);
  int (*update)(ScriptHandlerMember* member, ScriptTrackSet* set, float time, uint32_t flags, int* status);
  int (*tick)(ScriptHandlerMember* member, ScriptTrackSet* set, float time, float step, uint32_t flags,
              int* status);
  int (*start)(ScriptHandlerMember* member, ScriptTrackSet* request, int* status);
  int (*finish)(ScriptHandlerMember* member, StepResult* result);
};

struct ScriptHandlerMember {
  const ScriptHandlerMemberOps* ops;
  int32_t entry;  // registry entry, -1 none
  ScriptTrackSet* request;
  int32_t busy;  // while one of its functions runs
  int32_t held;  // set by its owner while in use
  void* context;
};

// Whatever owns the set (a playing item); busy blocks the set.
struct ScriptTrackOwner {
  int32_t busy;
  int32_t allows_owned;  // its requests may run on groups of the owned kind
  uint32_t player;       // the player view its requests are for
};

enum : uint32_t {
  SCRIPT_PART_CURVE = 0,
  SCRIPT_PART_EVENT1 = 1,
  SCRIPT_PART_EVENT2 = 2,
  SCRIPT_PART_TIMED = 3,
  SCRIPT_TRACK_PART_CHARGE = 4,  // arena charge per part
};

struct ScriptTrackPart {
  int32_t kind;
  ScriptCurveTrack* curve;
  ScriptCurvePlayer* curve_player;
  ScriptEventTrack* event;
  ScriptEventPlayer* event_player;
  ScriptTimedList* timed;
  ScriptEventCursor* cursor;
  int32_t shared;  // the track is not freed with the set
  int32_t active;
};

struct ScriptTrackView {
  uint32_t type;
  uint32_t value;
  const void* pointer;
};

struct ScriptTrackSet {
  const void* active;  // non-null while the set owns parts: its element
  ScriptTrackOwner* owner;
  ScriptRecordArena* arena;
  ScriptArenaHandle parts_handle;
  ScriptTrackPart* parts;
  uint32_t kind;  // 5 for sound requests
  uint32_t part_count;
  uint32_t pending_flags;
  int32_t request_index;
  ScriptHandlerMember* member;  // runs the set's request
  void* registry;
  uint8_t finished;
  uint8_t loaded;
  uint8_t data;  // a player reported more data
  uint8_t flag2;
  int32_t error;  // latched
  int32_t first_error, second_error;
  int32_t closing;
  int32_t busy;
};

int script_track_set_init(ScriptTrackSet* set, ScriptRecordArena* arena, ScriptMasterElement* element, int* status);
int script_track_set_step(ScriptTrackSet* set, float time, float step, int* more, uint32_t* flags, int* status);
int script_track_set_deliver(ScriptTrackSet* set, float time, float step, uint32_t flags, int* status);
int script_track_set_start(ScriptTrackSet* set, int* more, int* status);
int script_track_set_flush(ScriptTrackSet* set, int* finished, int* status);
// Gives every player back and frees the tracks that are not shared; resumable.
int script_track_set_close(ScriptTrackSet* set, int owner_flag, StepResult* result);
int script_track_set_close_owned(ScriptTrackSet* set, StepResult* result);

// 22 for a set that is not loaded or more views than parts; nothing is written then.
int script_track_set_views_copy(const ScriptTrackSet* set, ScriptTrackView* views, uint32_t count);
int script_track_set_view_first(const ScriptTrackSet* set, ScriptTrackView* view);
int script_track_part_view(const ScriptTrackPart* part, ScriptTrackView* view);
