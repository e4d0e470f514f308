// The deferred free ring: when queued items are released, how a callback that asks to wait
// holds the ring on its slot, and what queueing refuses.
#include "gfx/draw/deferred_free_ring.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// An owner record with its item first; each call is logged by name.
struct Owned {
  // owned_release casts the item pointer straight back to Owned, which only works while this stays
  // the first member.
  DeferredFreeItem item;
  const char* name;
  int answers_left_zero;  // answer 0 this many times first
  std::vector<std::string>* log;
};

// Logs before it decides, so a call that answers 0 shows in the log too. The callback clears
// queued itself, since the ring cannot touch an item whose callback may have freed it. On a 0
// answer queued stays 1 and the item is still the ring's.
int owned_release(DeferredFreeItem* item) {
  Owned* o = (Owned*)item;
  o->log->push_back(o->name);
  if (o->answers_left_zero > 0) {
    o->answers_left_zero--;
    return 0;
  }
  o->item.queued = 0;
  return 1;
}

class RingTest : public ::testing::Test {
 protected:
  // Zeroing the record first leaves queued at 0. The record comes back by value, so a test takes
  // the item's address only from its own variable, which must then outlive its time in the ring.
  Owned make(const char* name, int zeros = 0) {
    Owned o = {};
    o.item.release = owned_release;
    o.name = name;
    o.answers_left_zero = zeros;
    o.log = &log_;
    return o;
  }
  // Joins the names logged since the last call and empties the log, so each expectation covers
  // only the advances made after the previous one.
  std::string ran() {
    std::string s;
    for (const std::string& n : log_) s += n;
    log_.clear();
    return s;
  }
  DeferredFreeRing ring_ = {};
  std::vector<std::string> log_;
};

// Worked through: a and b go into slot 0 and c, one advance later, into slot 1. Advances two and
// three pass slots 2 and 3, the fourth comes back to slot 0 and runs b then a, and the fifth runs
// c, which is c's own fourth.
TEST_F(RingTest, AnItemRunsOnTheFourthAdvanceNewestFirst) {
  Owned a = make("a"), b = make("b"), c = make("c");
  ASSERT_EQ(deferred_free_queue(&ring_, &a.item), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &b.item), 1);
  EXPECT_EQ(a.item.queued, 1u);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &c.item), 1);  // one frame later
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "");
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "ba");
  EXPECT_EQ(ring_.slots[0], nullptr);
  EXPECT_EQ(a.item.queued, 0u);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "c");
  // Released items may be queued again, and go round once more.
  ASSERT_EQ(deferred_free_queue(&ring_, &a.item), 1);
  // The item went into the slot the ring stands on, so three advances pass the other slots and the
  // fourth returns to it.
  for (int i = 0; i < 3; i++) EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "");
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "a");
  // Two whole laps: an item left linked in its slot after release would run again here.
  for (int i = 0; i < 8; i++) EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "");
}

// Slot 0 holds c, b, a, newest first, and b answers 0 twice. The fourth advance logs c and b, the
// fifth b alone, the sixth b and a. Only then does the ring move on to slot 1, where x waits.
TEST_F(RingTest, ACallbackAskingToWaitHoldsTheRingOnItsSlot) {
  Owned a = make("a"), b = make("b", 2), c = make("c"), later = make("x");
  ASSERT_EQ(deferred_free_queue(&ring_, &a.item), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &b.item), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &c.item), 1);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &later.item), 1);  // in the next slot
  for (int i = 0; i < 2; i++) EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(deferred_free_advance(&ring_), 0);
  EXPECT_EQ(ran(), "cb");  // a waits behind b
  // c is already unlinked and the slot now starts at the waiting item, so a retry does not call c
  // twice.
  EXPECT_EQ(ring_.slots[0], &b.item);
  EXPECT_EQ(deferred_free_advance(&ring_), 0);
  EXPECT_EQ(ran(), "b");  // retried first, on the same slot
  EXPECT_EQ(ring_.index, 0u);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(ran(), "ba");
  EXPECT_EQ(ring_.slots[0], nullptr);
  EXPECT_EQ(deferred_free_advance(&ring_), 1);  // then on to the next slot
  EXPECT_EQ(ran(), "x");
}

TEST_F(RingTest, QueueingIsRefusedWithoutChangingTheRing) {
  Owned queued = make("q"), plain = make("p"), waiting = make("w", 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &queued.item), 1);
  ASSERT_EQ(queued.item.queued, 1u);
  DeferredFreeItem no_callback = {};
  // index is written into ring_ before the call. The slots are 0 to 3, so 4 is the first index out
  // of range.
  struct Case {
    const char* name;
    DeferredFreeRing* ring;
    DeferredFreeItem* item;
    uint32_t index;
  };
  const Case cases[] = {
      {"null ring", nullptr, &plain.item, 0},
      {"null item", &ring_, nullptr, 0},
      {"no callback", &ring_, &no_callback, 0},
      {"already queued", &ring_, &queued.item, 0},
      {"index out of range", &ring_, &plain.item, 4},
  };
  for (const Case& k : cases) {
    ring_.index = k.index;
    const DeferredFreeRing before = ring_;
    EXPECT_EQ(deferred_free_queue(k.ring, k.item), 0) << k.name;
    // Compares the whole ring as bytes, so a refused call may not move a slot head, the index or
    // the advancing mark.
    EXPECT_EQ(memcmp(&before, &ring_, sizeof ring_), 0) << k.name;
    EXPECT_EQ(plain.item.queued, 0u) << k.name;
    EXPECT_EQ(no_callback.queued, 0u) << k.name;
  }
  ring_.index = 4;
  EXPECT_EQ(deferred_free_advance(&ring_), 0) << "a bad index runs nothing";
  EXPECT_EQ(ring_.index, 4u);
  EXPECT_EQ(deferred_free_drain(&ring_), 0);
  EXPECT_EQ(ran(), "");
  // Slot 0 still holds q from the start of the test; it runs later, behind the waiting item queued
  // on top of it.
  ring_.index = 0;

  // While a slot is part-way, and from inside a callback.
  ASSERT_EQ(deferred_free_queue(&ring_, &waiting.item), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(deferred_free_advance(&ring_), 0);
  EXPECT_EQ(ring_.advancing, 1u);
  EXPECT_EQ(deferred_free_queue(&ring_, &plain.item), 0);
  EXPECT_EQ(plain.item.queued, 0u);
  // Its callback tries to queue another item while the ring is running a slot. The item comes
  // first again, for the cast back.
  struct Requeuer {
    DeferredFreeItem item;
    DeferredFreeRing* ring;
    DeferredFreeItem* other;
    int answer;
  } requeuer = {};
  requeuer.ring = &ring_;
  requeuer.other = &plain.item;
  requeuer.item.release = [](DeferredFreeItem* item) {
    Requeuer* r = (Requeuer*)item;
    r->answer = deferred_free_queue(r->ring, r->other);
    r->item.queued = 0;
    return 1;
  };
  // This advance finishes the held slot: the waiting item now answers 1 and q runs after it.
  // Queueing works again from here.
  EXPECT_EQ(deferred_free_advance(&ring_), 1);
  ASSERT_EQ(deferred_free_queue(&ring_, &requeuer.item), 1);
  // Starts at -1 so that a 0 afterwards shows both that the callback ran and that its queueing was
  // refused.
  requeuer.answer = -1;
  for (int i = 0; i < 4; i++) EXPECT_EQ(deferred_free_advance(&ring_), 1);
  EXPECT_EQ(requeuer.answer, 0);
  EXPECT_EQ(plain.item.queued, 0u);
}

// Every slot runs once; a slot left part-way is finished first.
TEST_F(RingTest, DrainRunsEverySlotAndStopsAtAWait) {
  Owned items[4] = {make("0"), make("1", 1), make("2"), make("3")};
  for (Owned& o : items) {
    ASSERT_EQ(deferred_free_queue(&ring_, &o.item), 1);
    EXPECT_EQ(deferred_free_advance(&ring_), 1);
  }
  EXPECT_EQ(ran(), "0");  // the first went round already
  ASSERT_EQ(deferred_free_queue(&ring_, &items[0].item), 1);  // back in slot 0
  // The ring stands on slot 0, so the drain moves to slot 1 first, meets the item that answers 0
  // and stops there with slots 2, 3 and 0 still full.
  EXPECT_EQ(deferred_free_drain(&ring_), 0);
  EXPECT_EQ(ran(), "1");
  EXPECT_EQ(ring_.index, 1u);
  EXPECT_EQ(ring_.advancing, 1u);
  EXPECT_EQ(deferred_free_drain(&ring_), 1);
  EXPECT_EQ(ran(), "1230");
  // The second drain finishes slot 1, then goes round through 2, 3 and 0 and ends on the index it
  // began with.
  EXPECT_EQ(ring_.index, 1u);
  EXPECT_EQ(ring_.advancing, 0u);
  for (DeferredFreeItem* head : ring_.slots) EXPECT_EQ(head, nullptr);
  for (const Owned& o : items) EXPECT_EQ(o.item.queued, 0u);
  // An empty ring drains with 1; a null ring is refused with 0.
  EXPECT_EQ(deferred_free_drain(&ring_), 1);
  EXPECT_EQ(ran(), "");
  EXPECT_EQ(deferred_free_drain(nullptr), 0);
  EXPECT_EQ(deferred_free_advance(nullptr), 0);
}

// The callback may free its record: the ring reads the next item before calling it.
TEST_F(RingTest, ACallbackMayFreeItsItem) {
  struct Heap {
    DeferredFreeItem item;
    int* freed;
  };
  int freed = 0;
  // Three items share one slot, so the link to the next one has to survive the deletion of the one
  // before it, twice over.
  for (int i = 0; i < 3; i++) {
    Heap* h = new Heap{};
    h->freed = &freed;
    h->item.release = [](DeferredFreeItem* item) {
      Heap* self = (Heap*)item;
      (*self->freed)++;
      delete self;
      return 1;
    };
    ASSERT_EQ(deferred_free_queue(&ring_, &h->item), 1);
  }
  // No advance is needed first: a drain releases items however recently they were queued.
  EXPECT_EQ(deferred_free_drain(&ring_), 1);
  EXPECT_EQ(freed, 3);
}

}  // namespace
