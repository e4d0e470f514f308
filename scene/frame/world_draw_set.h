// The world draw set: what one camera view draws of the course world. The octree's roots
// are walked depth first against the view's clip matrix and its active occluders; cells
// wholly inside the view are never tested again below, and an occluder drops out of a
// cell's mask as soon as the cell is clear of it. The items of the kept cells (terrain
// patches, world objects, mist curves and lens markers) go into fixed lists, split into
// those inside the view and those crossing its edge, and the set takes one reference on
// each so that nothing it lists goes away before the view is drawn. Nothing is allocated
// per frame. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/world_holder.h"
#include "game/world/world_records.h"
#include "gfx/world/world_octree.h"

struct DrawContext;
struct TerrainPatch;
struct TerrainPatchSet;
struct WorldObject;
struct OccluderView;
struct WorldOccluderSet;

enum : uint32_t {
  WORLD_DRAW_OBJECTS = 2048,
  WORLD_DRAW_PATCHES = 2048,
  WORLD_DRAW_CURVES = 128,
  WORLD_DRAW_MARKERS = 256,
  WORLD_DRAW_CELLS = 512,
  WORLD_DRAW_ROOTS = 8,
  WORLD_DRAW_LEAF_LEVEL = 11,
  // Placement tags of the list-2 items a view draws; others are skipped.
  WORLD_DRAW_TAG_CURVE = 7,
  WORLD_DRAW_TAG_MARKER = 8,
  // Section and index kinds of the course that are drawn.
  WORLD_DRAW_SECTION_KIND = 6,
  WORLD_DRAW_INDEX_KIND = 3,
  WORLD_DRAW_SECTION_ANY = 0xFF,  // an object key's section byte that skips the table checks
};

// A mist curve or lens marker: placed in octree list 2, counted through its head.
struct WorldDrawItem {
  WorldPlacement place;
  WorldRecordHead head;
};

enum WorldDrawHeld : uint32_t {
  WORLD_HELD_OBJECTS_IN,
  WORLD_HELD_OBJECTS_CROSS,
  WORLD_HELD_PATCHES_IN,
  WORLD_HELD_PATCHES_CROSS,
  WORLD_HELD_CURVES_IN,
  WORLD_HELD_CURVES_CROSS,
  WORLD_HELD_MARKERS,
  WORLD_HELD_LISTS,
};

// List 0: items of cells wholly inside the view or items inside it; list 1: items crossing
// its edge. Zeroed before each use.
struct WorldDrawSet {
  WorldHolder* world;
  uint64_t held_counts[WORLD_HELD_LISTS];
  int32_t held;  // the holder's view counter includes this set
  int32_t terrain_detail;
  WorldObject* objects[2][WORLD_DRAW_OBJECTS];
  uint32_t object_count[2];
  TerrainPatch* patches[2][WORLD_DRAW_PATCHES];
  uint32_t patch_count[2];
  WorldDrawItem* curves[2][WORLD_DRAW_CURVES];
  uint32_t curve_count[2];
  WorldDrawItem* markers[WORLD_DRAW_MARKERS];
  uint32_t marker_count;
};

struct WorldDrawCell {
  const WorldOctreeNode* node;
  uint32_t mask;  // the occluders still to test below the cell
};

struct CellCollector {
  WorldDrawCell inside[WORLD_DRAW_CELLS];
  WorldDrawCell crossing[WORLD_DRAW_CELLS];
  uint32_t inside_count, crossing_count;
  const WorldOccluderSet* occluders;  // bit i of a mask: the set's candidate i
  float frustum[16];                  // projection x view, row vectors
};

// What a view's cull needs: the course world, its kind tables, the gameplay's occluders,
// the clip matrix and the cached terrain detail option. With an eye the occluders are first
// chosen for it among those meeting the view's frustum between the two distances; without
// one they are taken as already prepared.
struct WorldDrawView {
  WorldHolder* world;
  const WorldDrawTables* tables;
  WorldOccluderSet* occluders;
  const float* clip;  // 16 floats
  uint32_t view;
  int32_t terrain_detail;
  const OccluderView* eye;
  float near_distance, far_distance;
};

// Depth first from one node: 0, or 34 when a cell list is full. A hidden or outside cell is
// left out with its subtree; a leaf-level cell is kept and not descended.
int world_cells_collect(CellCollector* collector, const WorldOctreeNode* node, const OctreeCell* key, uint32_t mask,
                        int inside);
// 1 when an occluder of the mask hides the sphere (centre x, y, z, radius).
int world_item_occluded(const CellCollector* collector, uint32_t mask, const float sphere[4]);

// Zeroes the set, collects the cells of the world's eight roots and lists their items,
// then holds the set. 22 on missing arguments, 16 when the set is held or the world is not
// open or is closing, the occluder choice's error, 120 for an item whose section or index lies outside the tables, 34
// on a full list; each failure prints its WORLD_DRAW_BEGIN_FAILURE line (capped) and
// leaves the set released.
int world_draw_collect(const WorldDrawView* view, CellCollector* collector, WorldDrawSet* set);
// Counts the set on its world (132 when the counter is full) and takes one reference per
// listed item; on the first refusal every reference taken is given back and 16 returned.
int world_draw_hold(WorldDrawSet* set);
// Gives every reference back, newest first, drops the world's count and zeroes the set;
// an unheld set is only zeroed.
void world_draw_release(WorldDrawSet* set);

// Object draw flags: every world object, a single view, an object crossing the view's edge.
enum : uint32_t { WORLD_DRAW_FLAG_WORLD = 1024, WORLD_DRAW_FLAG_SINGLE_VIEW = 2048, WORLD_DRAW_FLAG_CROSSING = 32 };

// Draws the held set's objects, inside ones first, through the lit model draw with the
// world flag, the single-view flag when fewer than two views are drawn and the crossing
// flag for list 1. 22 without a held set, a context or a view; the first refused draw gives
// the context's sticky error, or 5.
int world_objects_draw(const WorldDrawSet* set, DrawContext* context, void* view, uint32_t view_count);

// The presentation stage's list of surfaces: patches flagged in bit 7 of their flag byte
// that the view draws at full detail on some edge.
struct WorldSurfaceList {
  void* context;
  int (*add)(void* context, TerrainPatch* patch);
};

// Queues the held set's patches, inside ones first, with their detail chosen for the
// camera (x, y, z, w in the course's space) under the set's terrain detail option. 22
// without a held set or when the option is refused, 120 without the context or the patch
// set, or for a flagged patch without a surface list (the list's own error is returned);
// a refused queue gives the context's sticky error, or 5.
int world_patches_draw(const WorldDrawSet* set, TerrainPatchSet* patches, DrawContext* context, const float camera[4],
                       const WorldSurfaceList* surfaces);

// Lines dropped by the cap since the last report; the report prints the count and lets
// the next race print again.
uint64_t world_draw_failures_suppressed(void);
void world_draw_failures_report(void);
