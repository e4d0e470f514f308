#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_sequence.h"
#include "tests/support/rider_effect_rig.h"

// Scene drawing doubles for the rider effect modules that keep what they were handed: the
// trail segments given textures and every particle emit, oldest first. A test clears them.
struct RecordedEmit {
  int emitter;  // the index of the emitter among g_emitter_slots, else -1
  float position[4];
  bool has_velocity;
  float velocity[4];
  float colour[4];
  int emit;
};
inline std::vector<RecordedEmit> g_emits;
inline std::vector<uint32_t> g_textures;
// Emitters for a test that wants to know which one was fed: it hands these out.
inline int g_emitter_slots[RIDER_EMITTERS];

inline int recorded_texture(RiderTrail*, uint32_t segment, const float*) {
  g_textures.push_back(segment);
  return 0;
}
inline int recorded_setup(void*, const void*, const RiderEffectView*) { return 0; }
inline int recorded_emit(void* emitter, const float p[4], const float* v, const float* c, int emit, float) {
  RecordedEmit e = {};
  e.emitter = -1;
  for (uint32_t k = 0; k < RIDER_EMITTERS; ++k) {
    if (emitter == &g_emitter_slots[k]) e.emitter = (int)k;
  }
  memcpy(e.position, p, sizeof e.position);
  e.has_velocity = v != nullptr;
  if (v) memcpy(e.velocity, v, sizeof e.velocity);
  if (c) memcpy(e.colour, c, sizeof e.colour);
  e.emit = emit;
  g_emits.push_back(e);
  return 0;
}
inline const RiderEffectSceneOps kRecording = {recorded_texture, recorded_setup, recorded_emit};

// A test with the recording doubles installed and one effect rig's rider.
class RecordingEffectTest : public ::testing::Test {
 public:
  void SetUp() override {
    g_emits.clear();
    g_textures.clear();
    rider_effect_scene_ops_install(&kRecording);
    rig = effect_rig_create(0);
    r = rig->rider;
  }
  void TearDown() override {
    rider_effect_scene_ops_install(nullptr);
    effect_rig_free(rig);
  }
  RiderEffectRig* rig = nullptr;
  Rider* r = nullptr;
};
