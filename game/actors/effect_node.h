// The head of every node of the effect buckets: its ops table, the list links and the walk
// cursors parked on it. The buckets themselves are the scene's (scene/effects).
#pragma once

#include <stdint.h>

struct DrawCommandList;
struct DrawContext;
struct EffectNode;
struct EffectWalkCursor;
struct GameModule;
struct GameplayContext;

// The answer of slots 0..2: the error in bits 0..31, the answer flag in bits 32..39 and the
// done byte in bits 40..47 (non-zero: finished); bits 48..63 stay zero.
typedef uint64_t EffectResult;
typedef EffectResult EffectSlotResult;
inline EffectResult effect_result_make(int error, uint32_t flag, bool done) {
  return (uint64_t)(uint32_t)error | (uint64_t)(flag & 0xFFu) << 32 | (done ? (uint64_t)1 << 40 : 0);
}
inline int effect_result_error(EffectResult r) { return (int)(uint32_t)r; }
inline uint32_t effect_result_flag(EffectResult r) { return (uint32_t)(r >> 32) & 0xFFu; }
inline bool effect_result_done(EffectResult r) { return ((r >> 40) & 0xFFu) != 0; }

// What every effect draw receives from the view being drawn.
struct EffectDrawArgs {
  GameplayContext* gameplay;
  DrawContext* draw_context;
  DrawCommandList* command_list;
  void* view_setup;     // the render module's view set-up record
  void* patch_world;    // the view's world patch record, or null
  void* rider_view;     // the camera record of the view the rider draw set holds, or null
  void* sample_timing;  // the rider draw set's sample timing, or null
  int32_t extra;        // 1 when an extra frame draws the views
  uint64_t draw_time;   // monotonic ns of the view pass, 0 when not taken
};

// What the game tick hands to every update; the game module finds the gameplay context.
struct EffectUpdateRecord {
  void* step_context;
  void* world;
  void* module_step;
  void* course;
  GameModule* module;
};

// Slots 0..2 must be present for a node to be linked. Slots 1 and 2 take the staged node
// first and the live node it is compared with second.
struct EffectNodeOps {
  EffectResult (*release)(EffectNode* node);
  EffectResult (*retire_prepare)(EffectNode* staged, EffectNode* live);
  EffectResult (*retire_finish)(EffectNode* staged, EffectNode* live);
  EffectResult (*draw)(EffectNode* node, const EffectDrawArgs* args);
  EffectResult (*update)(EffectNode* node, const EffectUpdateRecord* record);
  EffectResult (*step)(EffectNode* node);
};

// Linked while next or prev is set. Nodes live only in memory: nothing saves them.
struct EffectNode {
  const EffectNodeOps* ops;
  EffectNode* next;
  EffectNode* prev;
  EffectWalkCursor* cursors;  // the first walk cursor parked here, or null
};
