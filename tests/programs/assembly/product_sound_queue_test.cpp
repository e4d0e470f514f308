// The product's command ring and sound slot entries over a created sound system: the course
// reset's hold command found, pushed and cancelled, an eviction that waits and the watch's
// completion of it, and the rider scope's and course reset's voice stops.
#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_reset.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Installed before the rig, whose scripted output the first install would replace.
struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductQueueTest : ::testing::Test {
  // Declared above rig so that its constructor runs before the rig's; swapping the two members
  // would change which output is installed last.
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // Points into the product's state and not at a copy, so it is taken after the install that SetUp
  // checks.
  const CourseResetOps* reset = nullptr;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    reset = &product_state()->course_reset;
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
  }
  // Makes the first free slot look like a playing instance with the given voice id, without
  // starting a sound. It returns null when no slot is free, so callers check the result. A planted
  // slot is no longer free, so the next call takes another one.
  SoundSlot* plant(int32_t voice) {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundSlot* slot = &s->host.slots[i];
      if (slot->kind != SOUND_SLOT_FREE) continue;
      slot->kind = SOUND_SLOT_INSTANCE;
      slot->id = voice;
      slot->playing = 1;
      return slot;
    }
    return nullptr;
  }
};

}  // namespace

TEST_F(ProductQueueTest, TheCourseResetsCommandIsFoundPushedAndCancelled) {
  AudioServices* a = rig.audio.get();
  // Starting at -1 separates an answer of 0, no such command, from an output that was never
  // written.
  int32_t found = -1;
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(reset->sound_queue_push(reset->context, a, 0, 0, -1), 0);
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 1);
  // Expiry runs between the push and the next find. The command was pushed with -1 and has to
  // survive it, so only the cancel below takes it out.
  ASSERT_EQ(sound_queue_expire(s), 0);
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 1) << "the hold command has no deadline";
  ASSERT_EQ(reset->sound_queue_cancel(reset->context, a), 0);
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(reset->sound_queue_find(reset->context, nullptr, 0, &found), ZARN_EINVAL);
}

// The course reset's words count the riders' records, and its flush forgets them while the
// reset's own hold command stays.
TEST_F(ProductQueueTest, TheCourseResetFlushesTheRidersRecordsAndKeepsItsCommand) {
  AudioServices* a = rig.audio.get();
  ASSERT_EQ(reset->sound_queue_push(reset->context, a, 0, 0, -1), 0);
  // The ring now holds three records: the hold command and two that belong to riders. sound_words
  // must count 2, not 3.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, 1), 0);
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_BUMP, 0, SOUND_RING_NO_DEADLINE, 0, 2), 0);
  CourseResetSoundWords w = {};
  ASSERT_EQ(reset->sound_words(reset->context, a, &w), 0);
  EXPECT_EQ(w.rider_queue_entries, 2u);
  // The flush picks records by kind: the rider count falls from 2 to 0 while the hold command can
  // still be found.
  ASSERT_EQ(reset->rider_queue_flush(reset->context, a), 0);
  ASSERT_EQ(reset->sound_words(reset->context, a, &w), 0);
  EXPECT_EQ(w.rider_queue_entries, 0u);
  int32_t found = -1;
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 1) << "the hold command is no rider's";
  // The hold command has no deadline and outlived the flush, so the test takes it out itself
  // before the fixture tears down.
  ASSERT_EQ(reset->sound_queue_cancel(reset->context, a), 0);
  EXPECT_EQ(reset->rider_queue_flush(reset->context, nullptr), ZARN_EINVAL);
}

TEST_F(ProductQueueTest, AWaitingEvictionIsCompletedThroughTheWatch) {
  AudioServices* a = rig.audio.get();
  const WatchOps* w = watch_ops();
  StepResult r = {};
  // With no eviction waiting, the watch's step is done at once, so calling it when there is
  // nothing to do is harmless.
  ASSERT_EQ(w->speech_slot_stop(w->context, a, &r), 0);
  EXPECT_EQ(r.done, 1u) << "nothing waits";
  SoundSlot* oldest = plant(77);
  ASSERT_NE(oldest, nullptr);
  // Pushed first, so it is the oldest record and the one to be evicted. Its voice id 77 ties it to
  // the planted slot.
  ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 77, -1, 0, 0), 0);
  // The loop adds 38 records, i = 1 to 38, which with the one above makes 39. The course reset's
  // push then has to evict the oldest before its command can go in.
  for (int32_t i = 1; i < 39; ++i) ASSERT_EQ(sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, -1, 0, i), 0);
  // A fading slot cannot be given up yet, so the eviction has to wait. The push answers ZARN_EBUSY
  // but keeps its command for later.
  oldest->fading = 1;
  EXPECT_EQ(reset->sound_queue_push(reset->context, a, 0, 0, -1), ZARN_EBUSY);
  int32_t found = -1;
  EXPECT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), ZARN_EBUSY) << "latched while waiting";
  // The slot is still fading, so the watch's step makes no progress and can be called again.
  EXPECT_EQ(w->speech_slot_stop(w->context, a, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  // Ending the fade by hand lets the next step finish the eviction and insert the waiting command.
  // The caller need not push again; the find below already sees it.
  oldest->fading = 0;
  w->speech_slot_stop(w->context, a, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EBUSY) << "the eviction's first error is reported";
  ASSERT_EQ(reset->sound_queue_find(reset->context, a, 0, &found), 0);
  EXPECT_EQ(found, 1) << "the waiting command went in";
}

TEST_F(ProductQueueTest, VoicesAreTestedAndStopped) {
  AudioServices* a = rig.audio.get();
  const RiderScopeOps* o = rider_scope_ops();
  // An unknown id and a null service both answer 0, so a caller cannot tell them apart here. The
  // stop further down does refuse null.
  EXPECT_EQ(o->voice_exists(a, 12345), 0);
  EXPECT_EQ(o->voice_exists(nullptr, 1), 0);
  SoundSlot* one = plant(31);
  SoundSlot* two = plant(32);
  ASSERT_TRUE(one && two);
  StepResult r = {};
  // The two stops take different routes to the same result: the rider scope's reports through a
  // step record, the course reset's through its return value alone.
  ASSERT_EQ(o->voice_stop(a, 31, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The pointer stays good after the stop because slots live in the host's fixed array; a stopped
  // slot is marked free, not released.
  EXPECT_EQ(one->kind, static_cast<uint32_t>(SOUND_SLOT_FREE));
  ASSERT_EQ(reset->sound_slot_stop_by_id(reset->context, a, 32, 0.0f), 0);
  EXPECT_EQ(two->kind, static_cast<uint32_t>(SOUND_SLOT_FREE));
  EXPECT_EQ(o->voice_stop(nullptr, 1, &r), ZARN_EINVAL);
}
