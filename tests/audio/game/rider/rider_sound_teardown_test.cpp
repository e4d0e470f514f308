// A rider's sounds at its teardown over a created sound system: the slots the rider owns
// stop, another owner's stay, and the record starts over.
#include "audio/game/rider/rider_sound_teardown.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

// Both slots are filled by hand as playing instances with the same owner kind. They differ only in
// id and owner pointer, so the pointer alone decides which one the teardown frees.
TEST(RiderSoundTeardown, StopsTheRidersOwnSlotsOnly) {
  ASSERT_EQ(x87_environment_init(), 1);
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderHandle other = rider_build(RIDER_KIND_HUMAN);
  SoundSlot* mine = &s->host.slots[3];
  SoundSlot* theirs = &s->host.slots[4];
  for (SoundSlot* slot : {mine, theirs}) {
    slot->kind = SOUND_SLOT_INSTANCE;
    slot->id = slot == mine ? 61 : 62;
    slot->owner.kind = 1;
  }
  mine->owner.owner = rider.get();
  theirs->owner.owner = other.get();
  RiderSoundTeardown* t = rider_sound_teardown_record(rider.get());
  ASSERT_NE(t, nullptr);
  StepResult r = {};
  // The record came from the rider itself, and after this call its step is 0 again, so the same
  // record could serve another teardown.
  ASSERT_EQ(rider_sound_teardown(s, rider.get(), t, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(mine->kind, static_cast<uint32_t>(SOUND_SLOT_FREE));
  EXPECT_EQ(theirs->kind, static_cast<uint32_t>(SOUND_SLOT_INSTANCE));
  EXPECT_EQ(t->step, 0u) << "the record starts over";
  EXPECT_EQ(rider_sound_teardown(s, rider.get(), nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(rider_sound_teardown(nullptr, rider.get(), t, &r), ZARN_EINVAL);
  // The teardown left the other rider's slot playing, so it is stopped here while that rider and
  // the sound system both still exist.
  SoundStopStatus st = {};
  sound_slot_stop(&s->host, theirs, &st);
}
