// The course world's loose octree: one tree per octant of integer cell space, each growing
// upward as far-away objects arrive. An object sits in the node of the one cell whose loose
// extent (the cell widened by 0.2 cells on each side) holds its box, in one of three lists:
// 0 objects and actors, 1 terrain patches, 2 light entries and other world entries.
// Queries gather the list-2 objects of every node whose loose cell meets a box. Engine
// thread only; nothing here locks.
#pragma once

#include <stdint.h>

enum : int32_t {
  OCTREE_LEVEL_MIN = 11,  // cells 2048 units wide
  OCTREE_LEVEL_MAX = 126,
  OCTREE_SLOTS = 3,
  OCTREE_QUERY_SLOT = 2,
};

// Embedded in the object by its owner; the first object of a list has no previous link.
struct OctreeLink {
  OctreeLink* next;
  OctreeLink* prev;
};

struct OctreeCell {
  int32_t level;
  int32_t x, y, z;
};

struct WorldOctreeNode {
  WorldOctreeNode* child[8];  // by child number (x bit) << 2 | (y bit) << 1 | (z bit)
  OctreeLink* head[OCTREE_SLOTS];
};

struct WorldOctreeRoot {
  OctreeCell cell;  // of the top node; kept when the tree empties
  WorldOctreeNode* node;
};

struct WorldOctree {
  WorldOctreeRoot roots[8];  // by (x < 0) << 2 | (y < 0) << 1 | (z < 0) of a cell
  uint64_t counts[OCTREE_SLOTS];  // objects linked in each list
  uint64_t nodes;                 // nodes allocated
  // Kept by the course world: +1 before each removal of a watched object, the caches
  // bound to the tree and the worlds borrowing it (full at UINT64_MAX).
  uint32_t changes;
  uint64_t caches;
  uint64_t borrows;
};

// A caller's result array: a query appends while count < capacity.
struct OctreeResult {
  OctreeLink** items;
  uint32_t count;
  uint32_t capacity;
};

void world_octree_init(WorldOctree* tree);
// Frees every node; the objects' links are left as they are.
void world_octree_destroy(WorldOctree* tree);

// Box: minimum x, y, z, w then maximum x, y, z, w. 1, or 0 for a box with a component that
// is not finite, min > max on an axis, or no cell up to level 126.
int world_octree_box_cell(const float box[8], OctreeCell* out);
// The loose extent of a cell on one axis (index i at the cell's level), as the register
// values the classifications compare.
void octree_cell_extent(int32_t level, int64_t index, double* lo, double* hi);

// Both of the above run in native single precision where that gives the strict helpers'
// bits and flags, else in the strict helpers. The two forms apart, for the tests that hold
// them to the same bits: the strict ones always answer; the native ones answer -1 (box) or
// 0 (extent) when they cannot promise the strict result, having raised nothing then.
int world_octree_box_cell_strict(const float box[8], OctreeCell* out);
void octree_cell_extent_strict(int32_t level, int64_t index, double* lo, double* hi);
int world_octree_box_cell_native(const float box[8], OctreeCell* out);
int octree_cell_extent_native(int32_t level, int64_t index, double* lo, double* hi);

// 1, or 0 for a bad argument, a box without a cell, a root that cannot grow far enough or
// no memory (nodes made before the failure stay, empty).
int world_octree_insert(WorldOctree* tree, OctreeLink* link, uint32_t slot, const float box[8]);
// box is the box the object was inserted with; empty nodes are freed on the way up.
int world_octree_remove(WorldOctree* tree, OctreeLink* link, uint32_t slot, const float box[8]);
// 1 when the object is in the cell of new_box. *out_detached is 1 only when the object was
// taken out and could not be put in again (it is then in no list).
int world_octree_move(WorldOctree* tree, OctreeLink* link, uint32_t slot, const float old_box[8],
                      const float new_box[8], int* out_detached);

// 1 disjoint, 2 partial (test the children), 0 the whole loose cell lies inside the box.
int octree_cell_classify(const OctreeCell* cell, const float box[8]);
// Appends every list-2 object whose cell's loose extent meets the box: 0, 22 for a missing
// argument, 28 when the result filled up (the objects found so far stay in it).
int world_octree_query(OctreeResult* result, const WorldOctree* tree, const float box[8]);
// Appends every list-2 object of a subtree, the node's own first, children 0..7 depth first.
int world_octree_collect_subtree(OctreeResult* result, const WorldOctreeNode* node);
