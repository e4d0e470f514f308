// Draw snapshots: a copy of one frame's interface drawing (the tail of the current list
// bank recorded in the interface pass) that later frames replay without running the code
// that drew it, for example while an overlay holds the scene. Only sprite, vertex-range
// and 2D-primitive entries, which draw from the frame vertex buffer, can be captured.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

struct DrawCommandList;
struct FrameVertex;

enum : uint32_t {
  DRAW_SNAPSHOT_STALE_SLOT = 16385,  // a captured selector names another texture slot now
  DRAW_SNAPSHOT_MAX_ENTRIES = 10240,
  DRAW_SNAPSHOT_MAX_RECORDS = 32768,
  DRAW_SNAPSHOT_MAX_VERTICES = 32768,
};

struct DrawSnapshotEntry {
  RenderStateRecord state;
  TextureSlot* slots[4];  // reader references, null for none
  void* commands;         // the entry's chain inside the command copy
  uint64_t records;
};

struct DrawSnapshot {
  DrawContext* context;
  uint64_t key;
  uint32_t output_width, output_height;
  uint32_t first_vertex;  // even
  uint32_t vertex_count;
  uint32_t view_mask;
  ViewSnapshot views[VIEW_SNAPSHOTS];
  FrameVertex* vertices;
  void* commands;  // one slot per command record
  uint64_t entry_count;
  uint64_t record_count;
  DrawSnapshotEntry entries[1];  // entry_count of them
};

// Copies the current bank from first_entry on and the vertices from first_vertex (rounded
// down to even) on: 0 and *out, or 22, 120, 34, 12, 129, 42 or 16385.
int draw_snapshot_capture(DrawSnapshot** out, DrawContext* context, DrawCommandList* list, uint64_t first_entry,
                          uint32_t first_vertex, uint64_t key);
// 0 when it can be replayed on this context; 11 for another context, key or main-output
// size; 16385 when a captured selector names another slot.
int draw_snapshot_check(const DrawSnapshot* snapshot, const DrawContext* context, uint64_t key);
// Re-emits the copy into the current bank with fresh entries, view snapshots and vertex
// positions: 0, or 22, 28, 12, or the sticky error (5 without one).
int draw_snapshot_replay(const DrawSnapshot* snapshot, DrawContext* context, DrawCommandList* list);
void draw_snapshot_free(DrawSnapshot** slot);
// Moves one sprite, vertex-range or 2D-primitive record's vertices from the captured range
// (base d, count e) to base a: 0, 34 outside the range, 22 for an unknown sprite mode, a
// world sprite landing on an odd position, or bases and ranges past 32,768.
int draw_snapshot_rebase(void* record, uint32_t d, uint32_t e, uint32_t a);
