// The overlay render layer: one per gameplay, the switch between the view the game renderer
// had (its screen mode and four safe-area limits) and the overlay band view. It saves the
// renderer's view, writes the overlay view, and moves between the two over a timed
// transition stepped once per frame as a node of effect bucket 3. Overlay screens hold a
// reference on it while they exist. Every entry takes the gameplay and reaches the layer
// through its overlay_layer slot; all return an int status. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"

struct DrawContext;
struct GameRenderer;
struct GameplayContext;

enum OverlayViewState : int32_t {
  OVERLAY_VIEW_OFF = 0,
  OVERLAY_VIEW_ON = 1,
  OVERLAY_VIEW_SWITCHING_OFF = 2,
  OVERLAY_VIEW_SWITCHING_ON = 3,
};

enum : uint32_t {
  OVERLAY_LAYER_BUCKET = 3,
  OVERLAY_LAYER_REFERENCES_FULL = 0xFFFFFFFFu,
};

struct OverlayRenderLayer {
  EffectNode node;
  GameplayContext* gameplay;
  GameRenderer* renderer;
  int32_t state;  // OverlayViewState
  int32_t hold;
  float progress;  // seconds into the running transition
  float duration;  // seconds of the running transition
  uint32_t transition[2];  // both 1 whenever a transition starts; 0 refuses it
  uint32_t references;     // live overlay screens holding the layer
  uint32_t saved_mode;
  float saved_limits[4];
  uint32_t overlay_mode;
  float overlay_limits[4];
};

// 22 bad gameplay or draw context, 16 a layer exists, 120 the module's renderer or buckets
// do not fit, 129 bucket 3 stages its inserts, 132 the renderer's layer count is full, 12
// memory; else the insert's code or the capture's.
int overlay_layer_create(GameplayContext* gameplay, DrawContext* draw);
// The renderer's view into the saved view, and the overlay view it gives.
int overlay_layer_capture_view(OverlayRenderLayer* layer);
int overlay_layer_state_get(GameplayContext* gameplay, int32_t* out);
// The view off at once (nothing in state 0) and fully on at once.
int overlay_layer_restore_view(GameplayContext* gameplay);
int overlay_layer_apply_view(GameplayContext* gameplay);
// Timed switches on (direction 1) and off (0); a duration that is not finite counts as 0.
int overlay_layer_begin_transition(GameplayContext* gameplay, int32_t direction, float duration);
int overlay_layer_begin_in(GameplayContext* gameplay, float duration);
int overlay_layer_begin_out(GameplayContext* gameplay, float duration);
int overlay_layer_hold(GameplayContext* gameplay, int32_t flag);
int overlay_layer_retain(GameplayContext* gameplay);
int overlay_layer_release(GameplayContext* gameplay);
// One frame of the running transition.
int overlay_layer_update(GameplayContext* gameplay);
// 0 also without a layer; 16 while the set-up runs, a walk rests on it or it is referenced.
int overlay_layer_destroy(GameplayContext* gameplay);
// The effect buckets' release slot: the same teardown from the node's side.
EffectResult overlay_layer_node_release(EffectNode* node);
