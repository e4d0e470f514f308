// What the rider screens reach of the front end's two 3D riders: the scene pair, the render
// context's view record and frame counter, and the UI services' animation data. The scene
// attach hangs it on the front-end process; while it is absent the screens leave the riders
// alone and run their menus only.
#pragma once

#include <stdint.h>

#include "frontend/scene/fe_preview.h"
#include "ui/shell/fe_process.h"

struct FeRiderStage {
  CharacterScene* scenes;      // two: player 0, then player 1
  const FePreviewView* view;   // null: no render context
  const int32_t* frame;        // the render context's frame counter
  const AnimSet* animation_set;
  AnimDirectory* animation_bank;
  void* sound;  // the audio services the riders' lines go through; null: none yet
};

inline FeRiderStage* fe_rider_stage(const FrontEndProcess* p) {
  return p ? static_cast<FeRiderStage*>(p->rider_stage) : nullptr;
}

inline CharacterScene* fe_rider_scene(const FrontEndProcess* p, uint32_t player) {
  FeRiderStage* s = fe_rider_stage(p);
  return s && s->scenes && player < 2 ? &s->scenes[player] : nullptr;
}

// The rider set-up screens' per-frame preview of a player's rider over the stage; the state
// is three bytes: restart of the idle animation asked for, preview on, line pending. 1 when
// done or with nothing to do (no stage, preview off, rider not ready); 0 with *err: 22 for a
// missing process, context or state or a player above 1, else the preview step's code.
int fe_character_preview_step(FrontEndProcess* process, uint32_t player, uint8_t state[3], uint32_t* err);
