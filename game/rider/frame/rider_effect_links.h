// The product's entries of the effect driver and the post stage whose owners have landed:
// the effect links and the board trail, air ribbon, anger halo and pulse modules over the
// rider's own effect records, and the rider's sound system. The render settings' rider
// effect fields (the shared effect random state, the colour table by selection slot, the
// normalise constants and the fourth transform row) live beside the shared effect
// parameters until the settings record carries them. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/effects/rider_effect_modules.h"

struct EffectDriverOps;
struct PostStageOps;

struct RiderEffectSettings {
  uint32_t random;  // the effect random state every rider and module draws from, in walk order
  RiderColourEntry colours[RIDER_COLOUR_SLOTS];
  float rsqrt_three[4];
  float rsqrt_half[4];
  float transform_row[4];
  // The animation bank the modules read the layer kinds from; null until the animation
  // owner hands it over (the trail then lays without the grab test).
  const AnimDirectory* bank;
};
RiderEffectSettings* rider_effect_settings_shared(void);
// Random state 0, white effect colours, (3, 3, 3, 3), (0.5, 0.5, 0.5, 0.5), (0, 0, 0, 1), no bank.
void rider_effect_settings_defaults(RiderEffectSettings* settings);
// The modules' view of the settings (no scene transforms, particle context or world values:
// those belong to scene drawing).
void rider_effect_view_of(RiderEffectSettings* settings, RiderEffectView* out);

const EffectDriverOps* effect_driver_ops_landed(void);
const PostStageOps* post_stage_ops_landed(void);
