// The native handler classes: the members through which requests of playing script
// masters become camera, view and sound work. Two view rows (one per player view), each a
// view member and nine camera-algorithm members in one registry group; a null member; the
// sound member's group. The set is made once at boot, installed into the script host's
// registry when the host binds and removed when it unbinds. Engine thread only.
//
// Cameras, race view anchors, the music stream clock and the slots' head command are
// reached through ScriptHandlerNeighbours; until their owners fill it the entries answer
// 129 (the head-command test answers "not current").
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_registry.h"
#include "script/host/script_sound_handler.h"

struct AudioServices;
struct GameplayContext;
struct ScreenFadeNeighbourOps;
struct ScreenFadeProcess;
struct ScriptHost;

enum : uint32_t {
  SCRIPT_VIEW_ALGORITHMS = 9,
  SCRIPT_VIEW_ROW_MEMBERS = 10,
  SCRIPT_ALGORITHM_NONE = 9,      // the value of an idle algorithm member, and "unbind"
  SCRIPT_CLOCK_UNSET_BITS = 0x4E6E6B28,  // 1.0e9: no stream clock seen yet
  SCRIPT_GROUP_KIND_NULL = 4,
  SCRIPT_GROUP_KIND_SOUND = 5,
  SCRIPT_CUE_SYNC = 8,            // a cue kind that waits for the stream clock
  SCRIPT_CUE_IMAGE = 7,
};

// What a row sees of a camera view script; the camera's own record embeds it.
struct ScriptCameraView {
  ScriptHandlerMember* owner;  // the row's view member while it sits in a row
  int32_t entry;               // its own registry entry, -1 none
  int32_t busy;                // its view is in a change
  int32_t in_use;
  float weight;                // blend weight
  void* camera;
};

struct ScriptAlgorithmMember {
  ScriptHandlerMember member;
  ScriptHandlerMember* owner;  // the row's view member
  uint8_t value;               // SCRIPT_ALGORITHM_NONE while idle
  uint32_t accepted_type;      // of the request it last accepted
};

struct ScriptViewRow {
  ScriptHandlerMember view;
  ScriptAlgorithmMember algorithms[SCRIPT_VIEW_ALGORITHMS];
  ScriptHandlerMember* members[SCRIPT_VIEW_ROW_MEMBERS];  // the view member, then the algorithms
  ScriptHandlerGroup group;
  int32_t channel[2];  // the view place each channel drives, -1 none
  uint8_t armed;
  uint8_t clock_advanced;
  uint8_t held_cue;
  float previous_clock;
  float anchor[4];
  void* anchor_list;  // the race's anchor list while the anchor is added
  uint32_t id;        // player 0 or 1
  int32_t busy;       // the group's stop ran
  ScriptCameraView* pending;  // while a bind runs
  ScriptCameraView* views[2];
  ScriptAlgorithmMember* bound[2];  // what each view place's view runs
  ScreenFadeProcess* fade;
  ScriptHost* host;
};

struct ScriptHandlerSet {
  ScriptViewRow rows[2];
  ScriptHandlerMember null_member;
  ScriptHandlerMember* null_members[1];
  ScriptHandlerGroup null_group;
  ScriptHandlerMember sound_member;
  ScriptHandlerMember* sound_members[1];
  ScriptHandlerGroup sound_group;
  ScriptSoundState sound;
  ScriptRegistryOwner owner;  // what the host's registry links while installed
  ScriptHost* host;
  int32_t closing;
};

struct ScriptHandlerNeighbours {
  void* context;
  // Binds an algorithm member (null closes the current one) to a view; 16 while busy.
  int (*camera_view_script_bind)(void* context, ScriptCameraView* view, const ScriptAlgorithmMember* algorithm);
  // The gameplay context's camera record of a player: 120 when it has none.
  int (*camera_record_get)(void* context, GameplayContext* gameplay, uint32_t player, float position[4],
                           int32_t* active);
  // 28 when six are held, 16 while busy; *list is the list the anchor went to.
  int (*race_view_anchor_add)(void* context, GameplayContext* gameplay, const float anchor[4], void** list);
  int (*race_view_anchor_remove)(void* context, void* list, const float anchor[4]);
  int (*sound_stream_clock_get)(void* context, AudioServices* sound, uint32_t channel, int32_t* present,
                                float* value);
  // 1 when the node that owns the request plays the active slot's head command.
  int (*node_is_current)(void* context, ScriptHost* host, const ScriptTrackOwner* owner);
};

const ScriptHandlerNeighbours* script_handler_neighbours(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptHandlerNeighbours* script_handler_neighbours_install(const ScriptHandlerNeighbours* table);
const ScriptHandlerNeighbours* script_handler_neighbours_unbuilt(void);

void script_handler_set_init(ScriptHandlerSet* set);
int script_handlers_install(ScriptHandlerSet* set, ScriptHost* host, int* status);
// Resumable: 16 while a row holds a view, a fade, a pending bind or a request.
int script_handlers_uninstall(ScriptHandlerSet* set, ScriptHost* host, StepResult* result);
// 1 while installed in host and a row or group has work in flight.
int script_handlers_busy(const ScriptHandlerSet* set, const ScriptHost* host);
// The set whose owner record a registry links, null when none.
ScriptHandlerSet* script_handlers_of(const ScriptObjectRegistry* registry);

int script_handler_row_fade_set(ScriptHandlerSet* set, uint32_t row, ScreenFadeProcess* fade);
// The screen fade's registry entries: a fade registers its script object (a member-less
// group of the fade's kind; id = its slot), puts itself into its row of the handler set its
// registry links (nothing without one), and takes itself out and unregisters again.
void script_handlers_fill_screen_fade(ScreenFadeNeighbourOps* table);
int script_handler_row_view_add(ScriptHandlerSet* set, uint32_t row, ScriptCameraView* view);
int script_handler_row_view_remove(ScriptCameraView* view);
int script_handler_row_restart(ScriptViewRow* row);
int script_handler_set_frame(ScriptHandlerSet* set);
int script_handler_row_view_bind(ScriptViewRow* row, uint32_t channel, uint32_t value);

// The member and group functions, for the tables and for tests.
int script_view_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type, int* accept,
                               int* status);
int script_view_handler_update(ScriptHandlerMember* member, ScriptTrackSet* set, float time, uint32_t flags,
                               int* status);
int script_view_handler_tick(ScriptHandlerMember* member, ScriptTrackSet* set, float time, float step,
                             uint32_t flags, int* status);
int script_view_handler_cue(ScriptViewRow* row, const ScriptEventNode* node, float time);
int script_view_group_start(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status);
int script_view_group_stop(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status);
int script_view_group_finish(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, StepResult* result);
int script_algorithm_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type,
                                    int* accept, int* status);
int script_algorithm_handler_start(ScriptHandlerMember* member, ScriptTrackSet* request, int* status);
int script_algorithm_handler_finish(ScriptHandlerMember* member, StepResult* result);
int script_null_handler_accept(ScriptHandlerMember* member, ScriptTrackSet* request, uint32_t type, int* accept,
                               int* status);
