// The gameplay views' effects, made in the load's sixth phase: for view 0 and then view 1
// a screen fade (with that view's fade parameters) and a snowfall effect, in the four
// effect slots of the context. What the open reads of the context and what it creates are
// reached through ViewEffectsOps, whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint32_t { VIEW_EFFECT_VIEWS = 2, VIEW_EFFECT_SLOTS = 4 };

struct ViewEffectsWords {
  uint32_t active;         // the context is active
  uint32_t engine_state;
  uint32_t holder;         // the world holder
  uint32_t effect_system;
  uint32_t view_set;       // the view set is usable
};

struct ViewEffectParameters {
  const void* fade[VIEW_EFFECT_VIEWS];  // each view's fade parameters
};

struct ViewEffectsOps {
  void* context;
  int (*words)(void* context, ViewEffectsWords* out);
  // The view's screen fade and snowfall effect into *slot.
  int (*fade_create)(void* context, uint32_t view, const void* parameters, void** slot);
  int (*snow_create)(void* context, uint32_t view, void** slot);
};
const ViewEffectsOps* view_effects_ops_unbuilt(void);

// Slots: view 0's fade and snowfall, then view 1's.
struct ViewEffects {
  void* slots[VIEW_EFFECT_SLOTS];
};

// 22 for an inactive context or without the engine state, the parameters or the holder;
// 120 without the effect system or a usable view set; 16 while any slot is in use. The
// first failure of the four creations is returned (what was made stays for the close).
int gameplay_view_effects_open(ViewEffects* effects, const ViewEffectParameters* parameters,
                               const ViewEffectsOps* ops);
