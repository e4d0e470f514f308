// Region ambience: six followers of the course's region grid that track the sound cell
// under each local rider and blend two values towards the cell's. The music cue director
// turns them into region cues and mix groups. The set is created by the level sound begin,
// stepped by each local rider's update and ended by the begin's end or the retirement.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/region_grid.h"
#include "host/common/results.h"

struct SoundSystem;
struct GameplayContext;
struct Rider;
struct RaceSession;

enum : uint32_t {
  REGION_SOUND_NODES = 6,
  REGION_SOUND_PLAYERS = 2,
};

// A node that has seen no position yet.
#define REGION_SOUND_UNSEEN (-99999.0f)
// The last position of a node before its first.
#define REGION_SOUND_FAR 4294967296.0f

// One follower. Nodes 0 and 1 carry the region cue pair (kind, cue) of players 0 and 1,
// 2 and 3 the ambient cue in value_a, 4 and 5 the mix group word in value_a. value_b
// follows the cells only for cell type 0.
struct RegionSoundNode {
  RegionSubscriber link;  // first: the grid resets `blend` through it
  const RegionTable* region;  // the table the node is linked into
  float blend;            // distance since the last change; REGION_SOUND_UNSEEN snaps
  float last_x, last_y;
  uint32_t table_index;   // the section of the current region set the node reads
  uint32_t cell_type;     // the item kind the node follows
  int32_t value_a, value_b;  // -1 none
};

struct RegionNodeSet {
  RegionTable* region_grid;
  RegionSoundNode nodes[REGION_SOUND_NODES];
  uint32_t node_count;
  uint32_t phase;   // 0 idle, 1..5
  uint32_t player;  // the stepping rider's selection index
  uint32_t closing;
  uint32_t request_started;
  uint32_t quiet;
  uint32_t cue_pending;  // a cue sequence was pending after the last region cue call
  StepResult result;
  int32_t error, second_error;
  Rider* rider;
  RaceSession* race_session;
};

// 22 without a system, gameplay, world or its region grid, or when a set exists; 12 out of
// memory; a failed link is the set's error and answered (the set stays, to be destroyed).
int region_nodes_create(SoundSystem* system, GameplayContext* gameplay);
// 0 without a set; 16 while a step runs; 22 when the set had no grid (freed all the same).
int region_nodes_destroy(SoundSystem* system);
// One position: 120 for missing region data, 34 for a cell index past the cell count.
int region_node_update(RegionSoundNode* node, float x, float y);
// The rider's step: *status {done, first error, second error, quiet}. 16 while not done.
int region_ambience_step(SoundSystem* system, Rider* rider, StepResult* status);
// The end of a running step; *result the step's errors, done when over.
int region_ambience_finish(SoundSystem* system, StepResult* result);
