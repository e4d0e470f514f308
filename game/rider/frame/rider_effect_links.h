// The product's entries of the effect driver and the post stage whose owners have landed:
// the effect links and the board trail, air ribbon, anger halo and pulse modules over the
// rider's own effect records, and the rider's sound system. The effect random state, the
// normalise constants and the fourth transform row are the course world's render settings';
// the colour table by selection slot lives beside the shared effect parameters, since the
// engine host's settings block has no room for it. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/effects/rider_effect_modules.h"

struct EffectDriverOps;
struct PostStageOps;

struct RenderSettings;

struct RiderEffectSettings {
  RiderColourEntry colours[RIDER_COLOUR_SLOTS];
  // The animation bank the modules read the layer kinds from; null until the animation
  // owner hands it over (the trail then lays without the grab test).
  const AnimDirectory* bank;
};
RiderEffectSettings* rider_effect_settings_shared(void);
// White effect colours, no bank.
void rider_effect_settings_defaults(RiderEffectSettings* settings);
// The modules' view of the render settings' random state and constants and of the colour
// table (no scene transforms, particle context or world values: those belong to scene
// drawing). Either may be null: its parts of the view stay null or zero.
void rider_effect_view_of(RenderSettings* render, RiderEffectSettings* settings, RiderEffectView* out);

const EffectDriverOps* effect_driver_ops_landed(void);
const PostStageOps* post_stage_ops_landed(void);
