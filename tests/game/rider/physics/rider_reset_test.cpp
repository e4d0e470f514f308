/*
 * Checks how a rider is put into its respawn, by a button or a cause during play or from the menu,
 * and how failures on the way are remembered. A reset in play first answers any error already kept
 * on the rider, then calls the sound and the replay neighbours in that order; the menu path calls
 * neither. The rig builds a rider complete enough for both paths and swaps in doubles that log
 * their calls. A failure is stored on the rider and blocks later resets until it is cleared.
 */
#include "game/rider/physics/rider_reset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

struct ResetDouble {
  std::string calls;
  int sound_answer = 0;
  int hold_answer = 0;
  // Stays -1 until the replay double is called, so a selection of 0 could not pass for no call.
  int32_t hold_selection = -1;
};

ResetDouble* rd(void* c) { return static_cast<ResetDouble*>(c); }

// One active rider in the state creation leaves it (mode 6, submode 14), with its HUD
// slots, sound system and replay manager, and the neighbours recorded.
struct ResetRig {
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c;
  RiderBodyConstants k;
  RiderControlContext ctx = {};
  TrickFeedback* tf = nullptr;
  HudMessageSlot slots[HUD_SLOTS] = {};
  ResetDouble d;
  RiderResetOps ops;
  RiderControlOps control_ops;
  const RiderResetOps* before;
  const RiderControlOps* control_before;
  // These integers only lend their addresses as non-null handles; their contents mean nothing.
  int sound = 0, replay = 0, session = 0, anim_player = 0;

  ResetRig() {
    RiderCreateParams params = {};
    params.sound_system = &sound;
    EXPECT_EQ(rider_record_init(rider.get(), RIDER_KIND_HUMAN, &params), 0);
    rider->life.active = 1;
    rider->lifecycle.load_state = 7;
    rider->open.usable = 1;
    rider->select.selection = 3;
    // Not zero, so the menu test can see it cleared and the error test can see it kept.
    rider->mode.placement_marker = 2;
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    for (HudMessageSlot& s : slots) s.id = HUD_EMPTY;
    // The feedback only borrows this array, which belongs to the rig.
    tf->slots = slots;
    tf->slot_count = HUD_SLOTS;
    rider->attached.trick_feedback = tf;
    rider_body_constants_default(&k);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    c.physics_open = c.physics_ready = 1;
    c.sound_bound = 1;
    c.sound_system = &sound;
    c.anim_player = &anim_player;
    ctx.settings = &k;
    ctx.replay_manager = &replay;
    // An int stands behind this pointer, so the code under test may check it for null but must not
    // read through it.
    ctx.session = reinterpret_cast<RaceSession*>(&session);
    ops.context = &d;
    ops.sound_on_reset = [](void* x, void* sound_system, RiderControl*, const RiderControlContext*) {
      rd(x)->calls += sound_system != nullptr ? "sound " : "nosound ";
      return rd(x)->sound_answer;
    };
    ops.replay_hold_clear = [](void* x, void*, void*, int32_t selection) {
      rd(x)->calls += "hold ";
      rd(x)->hold_selection = selection;
      return rd(x)->hold_answer;
    };
    before = rider_reset_ops_install(&ops);
    // Only the head weight entry is replaced; the others keep their unbuilt answers.
    control_ops = *rider_control_ops_unbuilt();
    control_ops.anim_head_weight_set = [](void*, void*, uint32_t, float) { return 0; };
    control_before = rider_control_ops_install(&control_ops);
  }
  ~ResetRig() {
    rider_reset_ops_install(before);
    rider_control_ops_install(control_before);
    // The slots are detached first, so that destroying the feedback cannot touch an array it does
    // not own.
    tf->slots = nullptr;
    trick_feedback_destroy(&tf);
  }
  bool wrong_way_shown() const {
    for (const HudMessageSlot& s : slots)
      if (s.id == HUD_WRONG_WAY) return true;
    return false;
  }
};

}  // namespace

TEST(RiderResetBegin, CausesPutTheRiderInTheRespawn) {
  struct Case {
    int pressed;
    int32_t cause;
    bool wrong_way;
    uint32_t reset_cause;
  };
  // A press without a cause leaves reset_cause at 0; any of the causes 1 to 4 gives 1, pressed or
  // not. Only causes 1 and 4 put up the wrong-way message.
  const Case cases[] = {{1, 0, false, 0}, {0, 1, true, 1}, {0, 2, false, 1}, {1, 3, false, 1}, {0, 4, true, 1}};
  for (const Case& k : cases) {
    ResetRig rig;
    // Starts at neither 0 nor 1, so the check shows that the call wrote it.
    int taken = -1;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, k.pressed, k.cause, &taken), 0) << k.cause;
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_POSED);
    EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_STOPPED);
    EXPECT_EQ(rig.rider->mode.reset_cause, k.reset_cause) << k.cause;
    EXPECT_EQ(rig.wrong_way_shown(), k.wrong_way) << k.cause;
    // The order counts: the sound reset runs before the replay hold is cleared.
    EXPECT_EQ(rig.d.calls, "sound hold ");
    EXPECT_EQ(rig.d.hold_selection, 3);
    EXPECT_EQ(rig.rider->open.input_error, 0);
  }
}

TEST(RiderResetBegin, NotPressedWithoutCauseDoesNothing) {
  ResetRig rig;
  int taken = -1;
  EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 0, 0, &taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_INACTIVE);
  EXPECT_EQ(rig.d.calls, "");
}

TEST(RiderResetBegin, StickyErrorsComeFirstAndFailuresAreKept) {
  {
    ResetRig rig;
    int taken = -1;
    EXPECT_EQ(rider_reset_begin(nullptr, &rig.ctx, 1, 0, &taken), ZARN_EINVAL);
    // The flag is cleared even when the control record is null.
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(rider_reset_begin(&rig.c, nullptr, 1, 0, &taken), ZARN_EINVAL);
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, nullptr), ZARN_EINVAL);
    // With both errors set the placement error comes back first; once it is zero, the input error
    // does. Neither call reaches the neighbours.
    rig.rider->operation.placement_error = 5;
    rig.rider->open.input_error = 7;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, &taken), 5);
    rig.rider->operation.placement_error = 0;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, &taken), 7);
    EXPECT_EQ(rig.d.calls, "");
  }
  {
    // No replay manager: 120, kept as the input error and returned on the next call.
    ResetRig rig;
    rig.ctx.replay_manager = nullptr;
    int taken = -1;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, &taken), ZARN_ENODATA);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(rig.rider->open.input_error, ZARN_ENODATA);
    // The manager is back, yet the kept error still answers. The log holds one sound entry, from
    // the first call, so the second stopped before doing any work.
    rig.ctx.replay_manager = &rig.replay;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, &taken), ZARN_ENODATA);
    EXPECT_EQ(rig.d.calls, "sound ");
  }
  {
    ResetRig rig;
    // A neighbour's own failure is kept and returned just like a missing pointer, and the reset
    // does not count as taken.
    rig.d.sound_answer = ZARN_EBUSY;
    int taken = -1;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 2, &taken), ZARN_EBUSY);
    EXPECT_EQ(rig.rider->open.input_error, ZARN_EBUSY);
    EXPECT_EQ(taken, 0);
  }
  {
    ResetRig rig;
    // Replaces the rig's doubles with the unbuilt table; the destructor restores the one from
    // before the rig.
    rider_reset_ops_install(nullptr);
    int taken = -1;
    EXPECT_EQ(rider_reset_begin(&rig.c, &rig.ctx, 1, 0, &taken), ZARN_ENOTSUP);
  }
}

TEST(RiderResetFromMenu, HoldsTheRiderForItsRespawnFromThePath) {
  ResetRig rig;
  EXPECT_EQ(rider_reset_from_menu(&rig.c, &rig.ctx), 0);
  EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_POSED);
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_STOPPED);
  // The menu stores the same cause value as causes 1 to 4 but shows no wrong-way message.
  EXPECT_EQ(rig.rider->mode.reset_cause, 1u);
  EXPECT_EQ(rig.rider->mode.placement_marker, 0);
  EXPECT_FALSE(rig.wrong_way_shown());
  EXPECT_EQ(rig.d.calls, "");
}

TEST(RiderResetFromMenu, RefusesUnusableOrInactiveRidersAndReturnsStickyErrors) {
  {
    ResetRig rig;
    rig.rider->open.usable = 0;
    EXPECT_EQ(rider_reset_from_menu(&rig.c, &rig.ctx), ZARN_EINVAL);
    EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_INACTIVE);
  }
  {
    ResetRig rig;
    rig.rider->life.active = 0;
    EXPECT_EQ(rider_reset_from_menu(&rig.c, &rig.ctx), ZARN_EINVAL);
  }
  {
    ResetRig rig;
    rig.rider->open.input_error = 9;
    EXPECT_EQ(rider_reset_from_menu(&rig.c, &rig.ctx), 9);
    // The kept error is answered before anything changes: the cause stays 0 and the marker keeps
    // the rig's 2.
    EXPECT_EQ(rig.rider->mode.reset_cause, 0u);
    EXPECT_EQ(rig.rider->mode.placement_marker, 2);
  }
}

TEST(RiderErrors, TheStickyErrorPrefersPlacementAndTheFirstKeptFailureStays) {
  struct Case {
    const char* what;
    int placement, input, rc;
    int sticky_before, kept_input;
  } cases[] = {
      {"nothing set, success", 0, 0, 0, 0, 0},
      {"a failure is kept", 0, 0, 5, 0, 5},
      {"an earlier failure stays", 0, 7, 5, 7, 7},
      {"placement wins over input", 3, 7, 0, 3, 7},
      {"placement alone", 3, 0, 5, 3, 5},
  };
  for (const Case& k : cases) {
    std::unique_ptr<Rider> r(new Rider());
    r->operation.placement_error = k.placement;
    r->open.input_error = k.input;
    // Read before the failure is kept, since keeping one may fill the input error that this call
    // looks at.
    EXPECT_EQ(rider_sticky_error(r.get()), k.sticky_before) << k.what;
    // The call returns the status it was given, not the stored one: with 7 already kept, a new 5
    // returns 5 and 7 stays.
    EXPECT_EQ(rider_error_keep(r.get(), k.rc), k.rc) << k.what;
    // A placement error does not stop an input error from being stored: placement 3 with a new 5
    // leaves 3 and 5.
    EXPECT_EQ(r->open.input_error, k.kept_input) << k.what;
    EXPECT_EQ(r->operation.placement_error, k.placement) << k.what;
  }
}
