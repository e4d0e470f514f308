/*
 * Checks how raw port values become press, release and repeat states, and how finished port frames
 * are shared as counted snapshots. An update turns each value into an entry whose edges depend on
 * earlier updates, so the tests feed values one update at a time and count them. Publishing copies
 * four port frames into a new set that replaces the owner's current one; holders keep older sets
 * alive through their own references. A token shared by the owner and its live sets ties a set to
 * its owner and outlives the owner while a set is held.
 */
#include "enginehost/input/input_frames.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <mutex>
#include <thread>
#include <vector>

#include "host/common/status.h"

namespace {

// Feeds one value at entry 0 of a one-value frame per update and records each update's
// entry; the frame starts settled (three quiet updates) unless fresh is set.
struct OneValue {
  InputPortFrame frame{};
  // Three quiet updates use up the hold-off of a new entry, so the next positive value presses at
  // once. A fresh frame skips them to show the hold-off itself.
  explicit OneValue(bool fresh = false) {
    if (fresh) return;
    for (int i = 0; i < 3; ++i) feed(0.0f);
  }
  // The entry is returned as a copy, so a result that was kept does not change with later updates.
  InputPortFrameEntry feed(float v) {
    EXPECT_EQ(input_port_frame_update(&frame, &v, 1), 0);
    return frame.entries[0];
  }
};

TEST(PortFrame, PressIsSeenAtOnceAndReleaseAfterTheHoldOff) {
  OneValue f;
  InputPortFrameEntry e = f.feed(1.0f);
  EXPECT_EQ(e.went_down, 1);
  EXPECT_EQ(e.held, 1);
  EXPECT_EQ(e.repeat, 1);
  EXPECT_EQ(e.went_up, 0);
  // Dropped at once: the three updates after the press are held off, the fourth releases.
  for (int u = 1; u <= 3; ++u) {
    e = f.feed(0.0f);
    EXPECT_EQ(e.held, 1) << u;
    EXPECT_EQ(e.went_up, 0) << u;
    EXPECT_EQ(e.went_down, 0) << u;
    // The value follows the input at once; the hold-off delays held and the edges alone.
    EXPECT_EQ(e.value, 0.0f);
  }
  e = f.feed(0.0f);
  EXPECT_EQ(e.held, 0);
  EXPECT_EQ(e.went_up, 1);
  EXPECT_EQ(e.repeat, 0);
  EXPECT_EQ(e.repeat_countdown, 0);
  e = f.feed(0.0f);
  EXPECT_EQ(e.went_up, 0);
}

TEST(PortFrame, NewEntryAlreadyPressedIsSeenOnTheFourthUpdate) {
  OneValue f(true);
  // The value is positive from the start, yet the entry counts as new for three updates.
  for (int u = 1; u <= 3; ++u) EXPECT_EQ(f.feed(0.5f).held, 0) << u;
  InputPortFrameEntry e = f.feed(0.5f);
  EXPECT_EQ(e.held, 1);
  EXPECT_EQ(e.went_down, 1);
  // A frame cleared and grown again starts its entries afresh.
  input_port_frame_clear(&f.frame);
  EXPECT_EQ(f.frame.count, 0u);
  e = f.feed(0.5f);
  EXPECT_EQ(e.held, 0);
  // Age 1 shows that the clear dropped the old history: the entry counts its updates from the
  // start again and sits out a new hold-off.
  EXPECT_EQ(e.age, 1);
}

// The press itself pulses, the next pulse comes 24 updates later, and then one follows each 12
// updates: 1, 25, 37, 49. The next would be update 61, just past the loop.
TEST(PortFrame, HeldSixtyUpdatesRepeatsAtOneTwentyFiveThirtySevenFortyNine) {
  OneValue f;
  std::vector<int> pulses;
  for (int u = 1; u <= 60; ++u) {
    if (f.feed(1.0f).repeat) pulses.push_back(u);
  }
  EXPECT_EQ(pulses, (std::vector<int>{1, 25, 37, 49}));
}

TEST(PortFrame, OnlyPositiveValuesPress) {
  // NaN compares false with any number, so a plain greater-than-zero test leaves it unpressed
  // whatever its sign.
  for (float v : {0.0f, -0.0f, -1.0f, NAN, -NAN}) {
    OneValue f;
    EXPECT_EQ(f.feed(v).held, 0) << v;
  }
  // There is no dead zone: the smallest step above zero tried here already presses.
  OneValue tiny;
  EXPECT_EQ(tiny.feed(1e-30f).held, 1);
}

TEST(PortFrame, BadArgumentsChangeNothing) {
  InputPortFrame frame{};
  // One value more than the 24 a port can hold, so the refused count of 25 still describes a real
  // array.
  float values[25] = {1.0f};
  EXPECT_EQ(input_port_frame_update(nullptr, values, 1), ZARN_EINVAL);
  EXPECT_EQ(input_port_frame_update(&frame, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(input_port_frame_update(&frame, values, 25), ZARN_EINVAL);
  EXPECT_EQ(frame.count, 0u);
  // A null array is accepted when no values are asked for.
  EXPECT_EQ(input_port_frame_update(&frame, nullptr, 0), 0);
  // A frame that already holds an impossible count is refused and left as it is, not repaired.
  frame.count = 25;
  EXPECT_EQ(input_port_frame_update(&frame, values, 1), ZARN_EINVAL);
  EXPECT_EQ(frame.count, 25u);
}

TEST(PortFrame, GrowingZeroesOnlyTheNewEntries) {
  InputPortFrame frame;
  // The pattern makes untouched bytes visible. The count is then set to 0 so that the update sees
  // an empty frame and treats both values as new entries.
  memset(&frame, 0xA5, sizeof(frame));
  frame.count = 0;
  float values[24] = {};
  values[1] = 1.0f;
  ASSERT_EQ(input_port_frame_update(&frame, values, 2), 0);
  EXPECT_EQ(frame.entries[1].age, 1);
  EXPECT_EQ(frame.entries[1].held, 0);
  EXPECT_EQ(frame.entries[1].value, 1.0f);
  // Shrinking keeps the entries beyond the count as they were.
  ASSERT_EQ(input_port_frame_update(&frame, values, 1), 0);
  EXPECT_EQ(frame.entries[1].age, 1);
  EXPECT_EQ(frame.entries[2].age, (int32_t)0xA5A5A5A5);
}

// ---- frame sets ------------------------------------------------------------------------------

struct Ports {
  InputPortFrame frames[4]{};
  // The pointers refer to the frames of this very object, so a copied Ports would still publish
  // the frames of the original.
  const InputPortFrame* ptrs[4] = {&frames[0], &frames[1], &frames[2], &frames[3]};
  void fill(float v) {
    float values[24];
    for (float& x : values) x = v;
    for (InputPortFrame& f : frames) EXPECT_EQ(input_port_frame_update(&f, values, 24), 0);
  }
};

TEST(FrameSet, AcquiredSetsStaySnapshotsOfTheirPublish) {
  InputFrameSetOwner* owner = nullptr;
  ASSERT_EQ(input_frame_owner_create(&owner), 0);
  InputFrameSet* held = nullptr;
  EXPECT_EQ(input_frame_set_acquire(owner, &held), ZARN_EAGAIN);
  EXPECT_EQ(held, nullptr);
  Ports ports;
  ports.fill(0.25f);
  // Shortening port 2 by hand gives the first set a mark of its own; the next fill grows the port
  // back to 24.
  ports.frames[2].count = 3;
  ASSERT_EQ(input_frame_set_publish(owner, ports.ptrs), 0);
  ASSERT_EQ(input_frame_set_acquire(owner, &held), 0);
  InputFrameSet* again = held;
  EXPECT_EQ(input_frame_set_acquire(owner, &again), ZARN_EINVAL) << "holder not empty";
  EXPECT_EQ(held->generation, 1u);
  // One reference belongs to the owner and one to the set just published. Acquiring that set
  // raised the count of the set, not of the token.
  EXPECT_EQ(owner->token->load(), 2u);

  // Both the source frames and the owner's current set change here. The held set must still show
  // 0.25 and the count of 3.
  ports.fill(0.75f);
  ASSERT_EQ(input_frame_set_publish(owner, ports.ptrs), 0);
  EXPECT_EQ(owner->generation, 2u);
  const InputPortFrame* port = nullptr;
  ASSERT_EQ(input_frame_set_port(owner, held, 2, &port), 0);
  EXPECT_EQ(port->count, 3u);
  EXPECT_EQ(port->entries[0].value, 0.25f);
  port = nullptr;
  ASSERT_EQ(input_frame_set_port(owner, held, 0, &port), 0);
  EXPECT_EQ(port->count, 24u);
  EXPECT_EQ(port->entries[23].value, 0.25f);
  EXPECT_EQ(input_frame_set_port(owner, held, 0, &port), ZARN_EINVAL) << "out not empty";
  port = nullptr;
  EXPECT_EQ(input_frame_set_port(owner, held, 4, &port), ZARN_EINVAL);
  EXPECT_EQ(input_frame_set_port(owner, nullptr, 0, &port), ZARN_EINVAL);
  EXPECT_EQ(owner->token->load(), 3u) << "one reference per live set plus the owner's";

  input_frame_set_release(&held);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(owner->token->load(), 2u);
  input_frame_set_release(&held);
  input_frame_set_release(nullptr);
  EXPECT_EQ(input_frame_owner_destroy(&owner), 0);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(input_frame_owner_destroy(&owner), ZARN_EINVAL);
}

// Destroying the owner drops its references, but the held set survives with the old token. The new
// owner has another token, which is how the set is recognized as foreign.
TEST(FrameSet, SetOfAnEarlierOwnerIsRefusedButCanBeReleased) {
  InputFrameSetOwner* owner = nullptr;
  ASSERT_EQ(input_frame_owner_create(&owner), 0);
  Ports ports;
  ASSERT_EQ(input_frame_set_publish(owner, ports.ptrs), 0);
  InputFrameSet* held = nullptr;
  ASSERT_EQ(input_frame_set_acquire(owner, &held), 0);
  std::atomic<uint64_t>* old_token = held->token;
  ASSERT_EQ(input_frame_owner_destroy(&owner), 0);
  EXPECT_EQ(old_token->load(), 1u) << "the held set keeps the token alive";
  EXPECT_EQ(input_frame_owner_create(&owner), ZARN_OK);
  InputFrameSetOwner* second = owner;
  EXPECT_EQ(input_frame_owner_create(&second), ZARN_EINVAL);
  const InputPortFrame* port = nullptr;
  EXPECT_EQ(input_frame_set_port(owner, held, 0, &port), ZARN_EXDEV);
  EXPECT_EQ(port, nullptr);
  input_frame_set_release(&held);  // frees the set and the old token (ASan watches)
  EXPECT_EQ(input_frame_owner_destroy(&owner), 0);
}

TEST(FrameSet, RefusalsLeaveTheCurrentSet) {
  InputFrameSetOwner* owner = nullptr;
  ASSERT_EQ(input_frame_owner_create(&owner), 0);
  Ports ports;
  ASSERT_EQ(input_frame_set_publish(owner, ports.ptrs), 0);
  InputFrameSet* current = owner->current;

  ports.frames[1].count = 25;
  EXPECT_EQ(input_frame_set_publish(owner, ports.ptrs), ZARN_EINVAL);
  ports.frames[1].count = 0;
  const InputPortFrame* missing[4] = {ports.ptrs[0], nullptr, ports.ptrs[2], ports.ptrs[3]};
  EXPECT_EQ(input_frame_set_publish(owner, missing), ZARN_EINVAL);
  EXPECT_EQ(input_frame_set_publish(nullptr, ports.ptrs), ZARN_EINVAL);

  owner->generation = UINT64_MAX;
  EXPECT_EQ(input_frame_set_publish(owner, ports.ptrs), ZARN_EOVERFLOW);
  // The true value goes back before the next check, or the spent generation would cause the
  // refusal in place of the token count.
  owner->generation = 1;
  uint64_t token = owner->token->load();
  // The count is refused one short of the maximum already, so the publish fails before the token
  // is touched.
  owner->token->store(UINT64_MAX - 1);
  EXPECT_EQ(input_frame_set_publish(owner, ports.ptrs), ZARN_EOVERFLOW);
  owner->token->store(token);
  EXPECT_EQ(owner->current, current);
  EXPECT_EQ(owner->generation, 1u);

  uint64_t refs = current->refs.load();
  current->refs.store(UINT64_MAX - 1);
  InputFrameSet* held = nullptr;
  EXPECT_EQ(input_frame_set_acquire(owner, &held), ZARN_EOVERFLOW);
  EXPECT_EQ(held, nullptr);
  // The real count has to return before the destroy, or the set would not reach zero references
  // and would not be freed.
  current->refs.store(refs);
  EXPECT_EQ(input_frame_owner_destroy(&owner), 0);
}

// Sets handed to another thread are read and released there while the owner keeps
// publishing; ThreadSanitizer watches the reference counts.
TEST(FrameSet, HoldersOnAnotherThreadReleaseWhileTheOwnerPublishes) {
  InputFrameSetOwner* owner = nullptr;
  ASSERT_EQ(input_frame_owner_create(&owner), 0);
  std::mutex lock;
  std::vector<InputFrameSet*> handed;
  bool done = false;
  std::thread reader([&] {
    for (;;) {
      std::vector<InputFrameSet*> batch;
      {
        std::lock_guard<std::mutex> g(lock);
        // Swapping takes the whole batch under the lock, and the sets are then read and released
        // without it.
        batch.swap(handed);
        // The owner sets done after its last push, both under this lock, so an empty batch
        // together with done means that no set can follow.
        if (batch.empty() && done) return;
      }
      for (InputFrameSet* s : batch) {
        EXPECT_EQ(s->ports[3].count, 24u);
        input_frame_set_release(&s);
      }
      std::this_thread::yield();
    }
  });
  Ports ports;
  for (int i = 0; i < 500; ++i) {
    ports.fill((float)i);
    ASSERT_EQ(input_frame_set_publish(owner, ports.ptrs), 0);
    InputFrameSet* held = nullptr;
    ASSERT_EQ(input_frame_set_acquire(owner, &held), 0);
    std::lock_guard<std::mutex> g(lock);
    handed.push_back(held);
  }
  {
    std::lock_guard<std::mutex> g(lock);
    done = true;
  }
  reader.join();
  // After 500 publishes the 499 replaced sets are gone; what remains is the owner's reference and
  // that of the current set.
  EXPECT_EQ(owner->token->load(), 2u);
  EXPECT_EQ(input_frame_owner_destroy(&owner), 0);
}

}  // namespace
