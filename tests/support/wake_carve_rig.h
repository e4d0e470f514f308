// A rider carving over a gameplay that carries what the wake stage reads: the course's render
// settings, the gameplay's surface effect table (entry 2 leaves a wake), a rider model whose
// wake bone moves with the rider, and the rider's wake made at its place. Each step moves
// the rider on and, at step 300, turns the carve the other way; the digest covers the
// wake's samples, vertices and words.
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/model/model_pose.h"
#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_effect_resources.h"

struct WakeCarveRig {
  static constexpr int32_t kCharacter = 2;
  static constexpr int32_t kBone = 3;
  std::unique_ptr<DrawContext> draw{new DrawContext()};
  ModelInstance* model = nullptr;
  ModelHandle* handle = nullptr;
  std::unique_ptr<Rider> owned;
  Rider* rider;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  SurfaceEffectTuning table[SURFACE_EFFECT_KINDS] = {};
  void* surfaces = table;
  RiderStepContext step = {};

  // Over a rider of its own, or over one a session holds.
  explicit WakeCarveRig(Rider* on = nullptr) : owned(on ? nullptr : new Rider()), rider(on ? on : owned.get()) {
    noise_table_init_seeded(effects_noise_table());
    rider_effect_params_defaults(rider_effect_params_shared());
    rider_wake_settings_defaults(rider_wake_settings_shared());
    EXPECT_TRUE(model_instance_create(&model));
    model->loaded = 1;
    EXPECT_TRUE(model_instance_nodes_create(model, 8, 0));
    for (uint32_t i = 0; i < 8; ++i) {
      memset(model->bones[i], 0, sizeof model->bones[i]);
      model->bones[i][0] = model->bones[i][5] = model->bones[i][10] = model->bones[i][15] = 1.0f;
    }
    EXPECT_TRUE(model_handle_create(&handle, model, draw.get(), nullptr, 0));
    table[kCharacter].wake_amount = 0.6f;
    table[kCharacter].wake_factor = 1.0f;
    table[kCharacter].wake_spray = 1;
    holder->render_settings = settings;
    gameplay->course_slots.world = holder.get();
    gameplay->course_slots.surfaces = &surfaces;
    step.context = gameplay.get();
    Rider& r = *rider;
    r.visuals.model = handle;
    r.ground.wake_bone = kBone;
    r.ground.character_index = kCharacter;
    r.select.selection = 1;
    r.select.player_index = 0;
    r.mode.mode = 0;  // on the ground, carving
    r.ground.travel_stance = 0;
    for (RiderApproach& a : r.ground.approach) a = {};
    memset(&r.ground.ground_normal, 0, sizeof r.ground.ground_normal);
    memset(&r.ground.ground_side, 0, sizeof r.ground.ground_side);
    memset(&r.ground.ground_forward, 0, sizeof r.ground.ground_forward);
    const float v[4] = {800.0f, 300.0f, 0.0f, 0.0f};
    memcpy(r.ground.velocity.v, v, sizeof v);
    r.ground.ground_normal.v[2] = 1.0f;
    r.ground.ground_side.v[1] = 1.0f;
    r.ground.ground_forward.v[0] = 1.0f;
    const float at[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(rider_wake_create(wake(), r.select.player_index, rider_wake_settings_shared()->strand_width, at), 0);
  }
  ~WakeCarveRig() {
    rider_wake_free(wake());
    model_handle_release(&handle);
    free(settings);
  }
  WakeCarveRig(const WakeCarveRig&) = delete;
  WakeCarveRig& operator=(const WakeCarveRig&) = delete;

  RiderWake* wake() { return reinterpret_cast<RiderWake*>(rider->visuals.strands); }

  // The rider's place and carve for step n: one step of its velocity along, steering 0.6
  // until step 300 and -0.6 after.
  void place(int n) {
    float* row = &model->bones[kBone][12];
    for (int k = 0; k < 3; ++k) row[k] = rider->ground.velocity.v[k] * (float)n * (1.0f / 60.0f);
    rider->ground.approach[0].value = n < 300 ? 0.6f : -0.6f;
  }

  uint64_t digest() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    const RiderWake* w = wake();
    mix(w->samples, RIDER_WAKE_SLOTS * sizeof(RiderWakeSample));
    mix(w->vertices, RIDER_WAKE_STRANDS * RIDER_WAKE_SLOTS * sizeof(RiderWakeVertex));
    mix(w->spread, offsetof(RiderWake, active) + 2 - offsetof(RiderWake, spread));
    return h;
  }
};
