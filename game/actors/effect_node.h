// The head of every node of the effect buckets: its ops table and the bucket's links.
#pragma once

#include <stdint.h>

struct EffectNode;

// A result packs the error in the low 32 bits and the done flag at bit 40.
typedef uint64_t EffectResult;
inline EffectResult effect_result_make(int error, bool done) {
  return (uint64_t)(uint32_t)error | (done ? (uint64_t)1 << 40 : 0);
}
inline int effect_result_error(EffectResult r) { return (int)(uint32_t)r; }
inline bool effect_result_done(EffectResult r) { return ((r >> 40) & 1) != 0; }

struct EffectDrawRecord {
  void* draw_context;
  void* view;
  void* lighting;
};

struct EffectUpdateRecord {
  void* step_context;
  void* world;
  void* module_step;
  void* course;
};

struct EffectNodeOps {
  EffectResult (*release)(EffectNode* node);
  EffectResult (*retire_prepare)(EffectNode* node);
  EffectResult (*retire_finish)(EffectNode* node);
  EffectResult (*draw)(EffectNode* node, const EffectDrawRecord* record);
  EffectResult (*update)(EffectNode* node, const EffectUpdateRecord* record);
  EffectResult (*step)(EffectNode* node);
};

struct EffectNode {
  const EffectNodeOps* ops;
  EffectNode* prev;
  EffectNode* next;
  uint32_t cursor;
};
