#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "game/rider/effects/rider_effect_modules.h"

// Scene drawing doubles for the rider effect modules that keep what they were handed: the
// trail segments given textures and every particle emit, oldest first. A test clears them.
struct RecordedEmit {
  float position[4];
  bool has_velocity;
  float velocity[4];
  float colour[4];
  int emit;
};
inline std::vector<RecordedEmit> g_emits;
inline std::vector<uint32_t> g_textures;

inline int recorded_texture(TrailStrip*, uint32_t segment, const float*) {
  g_textures.push_back(segment);
  return 0;
}
inline int recorded_setup(void*, const void*, const RiderEffectView*) { return 0; }
inline int recorded_emit(void*, const float p[4], const float* v, const float* c, int emit, float) {
  RecordedEmit e = {};
  memcpy(e.position, p, sizeof e.position);
  e.has_velocity = v != nullptr;
  if (v) memcpy(e.velocity, v, sizeof e.velocity);
  if (c) memcpy(e.colour, c, sizeof e.colour);
  e.emit = emit;
  g_emits.push_back(e);
  return 0;
}
inline const RiderEffectSceneOps kRecording = {recorded_texture, recorded_setup, recorded_emit};
