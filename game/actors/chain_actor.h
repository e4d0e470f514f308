// Chain actors: a flexible line of nodes between parts of world objects. An anchored chain
// (kind 0, class 20) swings every node about an anchor point on a damped spring; a hanging
// chain (kind 1, class 21) hangs rigid links from its root that bend through angular
// springs. Both keep a Catmull-Rom curve through their nodes, which riders push and ride
// as a rail. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/controller.h"
#include "game/loop/game_module.h"

enum : uint32_t {
  CHAIN_ANCHORED = 0,
  CHAIN_HANGING = 1,
  CHAIN_CLASS_ANCHORED = 20,
  CHAIN_CLASS_HANGING = 21,
  CHAIN_BUCKET = 1,
  CHAIN_SPAWN_NODES = 8,   // handle words of a spawn
  CHAIN_MIN_NODES = 3,
  CHAIN_HANGING_MAX_NODES = 9,  // the most a hanging chain steps with
  CHAIN_MAX_NODES = 0x7FFFFFFF,
  CHAIN_PARAM_COUNT = 20,
  CHAIN_NATIVE_ANCHORED = 49,
  CHAIN_NATIVE_HANGING = 70,
  CHAIN_OCTREE_SLOT_KIND = 2,
  CHAIN_ENTRY_WORD = 3,  // the octree entry's word for a chain
  CHAIN_RAIL_KIND = 2,   // the rail result's kind
  CHAIN_RECORD_HEADER_SIZE = 76,
  CHAIN_NODE_RECORD_ANCHORED = 80,
  CHAIN_NODE_RECORD_HANGING = 96,
};

// One node. An anchored chain uses position, velocity and rest (its anchor point); a
// hanging chain position, rest (the offset from this node to the next), angle and spin
// (the angular displacement and velocity of the link that starts here). The impulses that
// contacts gather live in the chain's impulse array, one vector per node.
struct ChainNode {
  float position[4];
  float velocity[4];
  float rest[4];
  float angle[4];
  float spin[4];
  uint32_t handle;  // the node's world object (table tag in the low byte)
  int32_t part;     // its part, -1 the object itself
  uint32_t words[2];  // carried through replays, never read here
};
static_assert(sizeof(ChainNode) == 96, "chain node");

// The curve from node i to node i + 1: rows t^3, t^2, t and 1 (w 0, 0, 0, 1).
struct ChainSegmentCurve {
  alignas(16) float rows[4][4];
};

// The head under which the octree holds the chain.
struct ChainOctreeEntry {
  void* links[2];
  uint32_t word;  // CHAIN_ENTRY_WORD
  uint32_t pad;
  ActorLifetime* lifetime;
};

struct ChainActor {
  ChainOctreeEntry entry;
  WorldOctreeRecord* octree;  // the spatial index: its change counter and octree
  Actor actor;
  ActorLifetime lifetime;  // count 1 at creation; the last release frees the chain
  alignas(16) float bounds[8];  // minimum xyz1, maximum xyz1
  WorldObject* object;  // borrowed for the chain's life
  ActorSpawnContext links;  // tables and pool the node handles resolve in
  const CurveBasis* basis;
  WorldObject** retained;  // anchored: one borrowed object per node
  ChainNode* nodes;
  float (*impulses)[4];  // one per node: anchored forces, hanging angular impulses
  ChainSegmentCurve* curves;  // count - 1
  float* link_lengths;        // hanging: the length of each rest offset, taken at build
  uint64_t count;
  uint32_t rail_mask;
  float stored[2];  // kept in replays; 0 when spawned by a script
  float k, c, g;    // stiffness, damping, impulse gain
  int32_t mode;     // CHAIN_ANCHORED or CHAIN_HANGING, always the actor's kind
  int32_t registered;  // the box is in the octree
  int32_t retiring;
  int32_t error;  // latched
};

// The spawn parameters: node handles (-1 empty), their parts, the rail mask and k, c, g.
struct ChainSpawnParams {
  uint32_t handles[CHAIN_SPAWN_NODES];
  int32_t parts[CHAIN_SPAWN_NODES];
  uint32_t mask;
  float k, c, g;
};
static_assert(sizeof(ChainSpawnParams) == 4 * CHAIN_PARAM_COUNT, "chain parameters");

// What the script natives read: key 0 the own object, then the parameters.
struct ChainNativeParams {
  uint32_t object;
  ChainSpawnParams params;
};
// Handles -1, parts -1, mask 0, k, c and g 0.
void chain_native_params_default(ChainNativeParams* params);
// Key 0 the object, 1..8 handles, 9..16 parts, 17 the mask, 18..20 k, c and g (integers
// taken as floats); native 70 divides key 20 by 1000. Key 21 is accepted and unused. 22
// for another native or key, or a float for keys 0 to 17.
int chain_native_param_set(ChainNativeParams* params, uint32_t native, uint32_t key, bool is_int, int32_t ivalue,
                           float fvalue);
// The natives' spawn over the object key 0 names (-1 the calling object; 19 when it does
// not resolve).
int chain_native_spawn(const ActorScriptContext* context, WorldObject* self, uint32_t native,
                       const ChainNativeParams* params);

// Creates the chain of the variant over the object in bucket 1. An object whose actor is
// of class 6, 9 or 22 is left alone; one that already carries a chain of the variant
// answers it in *slot; another actor is retired first (36 when its spline train carries a
// node object). *created is 1 for a new chain. A failure after creation retires the chain
// again; *slot keeps it only while that retirement has not finished.
int chain_spawn(Actor** slot, int* created, const ActorScriptContext* context, WorldObject* object,
                uint32_t variant, const ChainSpawnParams* params);

// One step at the rate: the world step's pre-step of kinds 0 and 1.
int chain_step(Actor* actor, const PhysicsStepRate* rate);
// The per-frame form at rate 60 over the module's step length.
int chain_update(Actor* actor, float step_seconds);
// Adds the chain's velocity at the contact's segment and parameter to its velocity.
int chain_motion_get(Actor* actor, ControllerContact* contact);
// A contact's impulse on the chain, times scale (1, or 1.5 for a 90 Hz contact of side 1).
int chain_contact_apply(Actor* actor, const ControllerContact* contact, const float impulse[4], float scale);

// The rail result of a chain: the contact's point and parameter from the closest-point
// test, zero velocities, the own object, the segment's first node's part and the segment.
struct ChainRailResult {
  ControllerContact contact;
  uint32_t kind;  // CHAIN_RAIL_KIND
  uint32_t material;
  const void* second;  // null
};

// The closest-point test of one cubic segment (rows t^3, t^2, t, 1) that the rider's rail
// search provides: it keeps the best distance and side across segments and chains and,
// when the segment is closer, fills the result's point and parameter and sets *improved.
// The object's part property table gives the rail's material: the word of entry index
// (120 without a table or past its end). Until they are installed both answer 129.
struct ChainRailOps {
  void* context;
  int (*closest_point)(void* context, const ChainSegmentCurve* curve, const float point[4], const float three[4],
                       const float half[4], float* best_distance, int32_t* best_side, ControllerContact* result,
                       int* improved);
  int (*part_property)(void* context, const WorldObject* object, uint32_t index, uint32_t* word);
};
const ChainRailOps* chain_rail_ops_install(const ChainRailOps* ops);

// The rider's rail query over one chain whose mask shares a bit with the query's.
int chain_rail_query(Actor* actor, const WorldConstants* constants, const float point[4], uint32_t mask,
                     float* best_distance, int32_t* best_side, ChainRailResult* result);

// Resumable: 0 with *slot cleared when done.
int chain_retire(Actor** slot);

ChainActor* chain_of(const Actor* actor);
// The table of kinds 0 and 1 (install with actor_kind_ops_install).
const ActorKindOps* chain_kind_ops(void);

// The curve rows of the segment with control points p0 .. p3 from the module's basis.
void catmull_rom_segment_coeffs(const CurveBasis* basis, const float p0[4], const float p1[4], const float p2[4],
                                const float p3[4], ChainSegmentCurve* out);

// ---- replay record ----

// The 16 bytes every record of an actor bound to a world object begins with.
using ChainRecordHeader = ActorRecordHeader;
void chain_record_header_encode(const ChainRecordHeader* header, uint8_t out[ACTOR_RECORD_HEADER_SIZE]);
void chain_record_header_decode(const uint8_t in[ACTOR_RECORD_HEADER_SIZE], ChainRecordHeader* out);
// The state word a restore gives the live object: the record's, except bits 8 and 9 and
// the upper half, which stay the live object's.
uint32_t chain_record_state_restore(uint32_t record, uint32_t live);

// The record size of a chain of count nodes of the class (64 bits; 0 for another class).
uint64_t chain_record_size(uint32_t klass, uint64_t count);

// Writes the chain's record into the stream.
int chain_replay_write(Actor* actor, void* stream);
// Reads one record from the stream and rebuilds the chain in the bucket. A failure after
// the chain was registered leaves it registered with its first error for the cleanup.
int chain_replay_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);
// The same over a whole record in memory: 120 when it is short, 5 when bytes are left over.
int chain_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                      uint64_t size);
