// A rider joined to its body and control record whose skeleton binding holds an animation
// rig's player and directory, and a set whose group kBodyId is clip kBodyClip on layer 2
// (an animation of kind kBodyKind), for the tests of the product's animation entries.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/model/rider_load.h"
#include "host/common/results.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/rider_builder.h"

constexpr int32_t kBodyId = 40, kBodyKind = 14, kBodyClip = 6;

struct AnimRider {
  explicit AnimRider(const std::map<uint32_t, AnimRigClip>& clips = {}) : rig(clips) {
    EXPECT_EQ(product_assembly_install(), 0);
    for (auto& e : index) e = {0, 0};
    index[kBodyId] = {0, 1};
    rows[0] = {(uint32_t)kBodyClip, 1, ~0u};
    set.index = index;
    set.index_length = ANIM_SET_IDS;
    set.rows = rows;
    set.row_count = 1;
    rig.record(kBodyId, 0, 0, 2, 0.25f, 0.0f, 0.0f, kBodyKind);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    RiderAnimHandle& h = rider->skeleton.anim;
    h.player = rig.player;
    h.rider = rider.get();
    h.directory = &rig.directory;
    h.set = &set;
  }
  ~AnimRider() { rider->skeleton.anim = {}; }  // the rig owns the player
  AnimRider(const AnimRider&) = delete;
  AnimRider& operator=(const AnimRider&) = delete;
  // The load's last state, which hands the player to the control record first.
  void load_reset() {
    StepResult out = {};
    EXPECT_EQ(rider_load_ops()->rider_reset(rider.get(), nullptr, &out), 22) << "no step context";
  }
  AnimPlayerRig rig;
  AnimSetIndex index[ANIM_SET_IDS];
  AnimSetRow rows[1] = {};
  AnimSet set = {};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
};
