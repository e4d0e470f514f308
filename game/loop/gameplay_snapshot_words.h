// What a module snapshot reads of the gameplay beyond the state machine's own words: the
// race session's focus record and the world's focus object set, the flow words of the
// module record that no other part of the gameplay keeps, and the words that say whether
// every part of the gameplay is at rest. The replays own their meaning
// (replay/module_snapshot.h); they sit here because the gameplay context embeds them.
#pragma once

#include <stdint.h>

struct ParamBlendSet;
struct RegionTable;
struct SnapshotStream;
struct WorldObject;
struct ScriptHost;

enum : uint32_t {
  GAMEPLAY_BLEND_SETS = 6,
  FOCUS_ENTRIES_MAX = 6,
  FOCUS_DATA_BYTES = 16,
  FOCUS_OBJECTS_MAX = 512,
};

struct FocusEntry {
  WorldObject* object;
  uint8_t data[FOCUS_DATA_BYTES];
  uint8_t valid;
};

// Owned by the race session.
struct FocusRecord {
  FocusEntry entries[FOCUS_ENTRIES_MAX];
  uint32_t count;  // 0..6
  int32_t index;   // negative when nothing is focused
  uint8_t mode;
  uint32_t object_count;  // 0..512
  uint32_t busy;
};

// Owned by the world: the borrowed objects with their world handles. Objects carry state
// bit 0x100 while they are in the set.
struct FocusObjectSet {
  WorldObject** objects;
  uint32_t* handles;
  uint32_t count;
  FocusRecord* record;
  uint32_t busy;
  uint32_t owned;  // the two arrays were installed by a focus restore and are the set's to free
};

// Module record fields that have no other word in the gameplay.
struct GameplayModuleFlowWords {
  uint8_t flow_flag[2];
  uint32_t ui_flow_word1;
  uint32_t ui_flow_word0;
  uint8_t ui_flow_byte;
  uint32_t ui_flow_count;
  uint32_t state13_counter;
  uint8_t state13_flag;
  uint32_t state14_sub_a;  // 0..3
  uint32_t state14_sub_b;  // 0..3
  uint8_t state14_skip;
};

// The simulation packet record the race session and the world bind to for a state snapshot.
struct GameplaySimPacket {
  uint32_t ready[2];
};

// The flow's UI sub-object: four state words whose idle values are 0 or 3, 18, 7 and 6.
struct GameplayUiFlow {
  uint32_t state[4];
  uint32_t busy[2];
  int32_t errors[3];
};

enum : uint32_t { GAMEPLAY_EVENT_START_READY = 25 };

struct GameplayEventStart {
  uint32_t present;
  uint32_t state;  // 25 ready
  uint32_t ready;
  uint32_t busy[4];
  int32_t error;
};

// The race hold (game state 5): held at sub-state 5 with a script-host borrow.
struct GameplayRaceHold {
  uint32_t held;
  uint32_t sub_state;
  uint32_t borrow;  // 1 while host holds the borrow
  int32_t error;
  uint32_t taken;   // begun by gameplay_race_hold_begin
  struct ScriptHost* host;
};

// The hold a module restore takes for game state 13 or 14: held, taken by the restore
// (set only by it), the script-host borrow and the latched error.
struct GameplayOverlayHold {
  uint32_t held;
  uint32_t taken;
  struct ScriptHost* borrow;
  int32_t error;
};

struct GameplaySnapshotWords {
  GameplayModuleFlowWords flow;
  SnapshotStream* state_stream;  // claimed by the replay-state snapshot writer for one call
  uint32_t restore[2];           // a restore of this gameplay in progress, cancelled
  uint32_t deferred[2];          // the two deferred-operation words
  GameplaySimPacket packet;
  const GameplaySimPacket* session_packet;  // the race session's binding
  const GameplaySimPacket* world_packet;    // the world's binding
  uint32_t session_step_ready;
  uint32_t registry_rate;  // set while the actor registry is in replay mode
  FocusObjectSet* focus_objects;
  void* script_state;  // the course script instance's VM state
  uint32_t sub_operation;  // a sub-operation the gameplay state step dispatches on runs
  GameplayUiFlow ui;
  GameplayEventStart event_start;
  uint32_t hold_busy[2];  // the holds of game states 13 and 14
  uint32_t hold15_held;
  uint32_t hold15_sub_state;
  GameplayRaceHold race_hold;
  GameplayOverlayHold overlay_holds[2];  // game states 13 and 14
  int32_t hold15_error;
  uint32_t hold15_taken;  // held by a module restore
  // The six parameter-blend sets the riders' state carries, and their owner.
  RegionTable* blend_owner;
  ParamBlendSet* blend_sets[GAMEPLAY_BLEND_SETS];
  // A state restore job failed to put the live game back: no replay restore may start.
  uint32_t replay_broken;
  // A replay session ended without putting the cameras or the live game fully back.
  uint32_t replay_fault;
};
