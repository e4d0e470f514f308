// The race's presentation state and its view anchor list.
#include <string.h>

#include <gtest/gtest.h>

#include "game/rider/control/race_presentation.h"
#include "host/common/status.h"

namespace {

TEST(PresentationState, OnIsStoredAsByteAndFlagAndTheModeAsSixteenZeroFilledBytes) {
  PresentationState s;
  // Filling the struct with 0xAB first means a byte that a setter leaves alone cannot pass for a
  // zero it wrote.
  memset(&s, 0xAB, sizeof s);
  EXPECT_EQ(presentation_state_active_set(&s, 7), 0);
  EXPECT_EQ(s.on, 1);
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(presentation_state_active_set(&s, 0), 0);
  EXPECT_EQ(s.on, 0);
  EXPECT_EQ(s.active, 0u);

  ASSERT_EQ(presentation_state_mode_set(&s, "TRANSP"), 0);
  EXPECT_EQ(s.has_mode, 1);
  // The initialiser zero-fills the array, so the comparison covers six letters and ten zero bytes,
  // not just the name and its terminator.
  const char want[PRESENTATION_MODE_BYTES] = "TRANSP";
  EXPECT_EQ(memcmp(s.mode, want, sizeof want), 0) << "the rest of the 16 bytes is zero";
  // A longer name keeps its first 16 bytes and reads nothing past them.
  ASSERT_EQ(presentation_state_mode_set(&s, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 0);
  // All 16 bytes are letters here, so the stored mode has no terminator and must be read by its
  // width, not as a C string.
  EXPECT_EQ(memcmp(s.mode, "ABCDEFGHIJKLMNOP", 16), 0);
  ASSERT_EQ(presentation_state_mode_set(&s, nullptr), 0);
  EXPECT_EQ(s.has_mode, 0);
  const char zero[PRESENTATION_MODE_BYTES] = {};
  EXPECT_EQ(memcmp(s.mode, zero, sizeof zero), 0);

  EXPECT_EQ(presentation_state_active_set(nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(presentation_state_mode_set(nullptr, "TRANSP"), ZARN_EINVAL);
}

TEST(RaceViewAnchors, SixAreHeldByAddressRemovalKeepsOrderAndBusyOrFullRefuse) {
  RaceViewAnchorList list = {};
  // The seventh row is a spare: it is refused while the list is full and takes the freed place
  // later.
  float a[7][4] = {};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(race_view_anchor_add(&list, a[i]), 0) << i;
  EXPECT_EQ(list.count, 6u);
  EXPECT_EQ(race_view_anchor_add(&list, a[6]), ZARN_ENOSPC);
  EXPECT_EQ(list.count, 6u);

  EXPECT_EQ(race_view_anchor_remove(&list, a[1]), 0);
  ASSERT_EQ(list.count, 5u);
  // Closing the gap left by a[1] gives a0, a2, a3, a4, a5, and the vacated last entry is cleared
  // to null.
  EXPECT_EQ(list.anchors[0], a[0]);
  EXPECT_EQ(list.anchors[1], a[2]);
  EXPECT_EQ(list.anchors[4], a[5]);
  EXPECT_EQ(list.anchors[5], nullptr);
  EXPECT_EQ(race_view_anchor_remove(&list, a[1]), ZARN_EINVAL) << "not held any more";
  EXPECT_EQ(race_view_anchor_add(&list, a[0]), ZARN_EINVAL) << "held already";
  EXPECT_EQ(race_view_anchor_add(&list, a[6]), 0) << "the freed place is taken again";
  EXPECT_EQ(list.anchors[5], a[6]);
  EXPECT_EQ(race_view_anchor_remove(&list, a[6]), 0) << "the last one";
  EXPECT_EQ(list.count, 5u);

  // With five held, a[6] would fit and a[0] could be removed, so the busy mark is the sole reason
  // for both refusals.
  list.busy = 1;
  EXPECT_EQ(race_view_anchor_add(&list, a[6]), ZARN_EBUSY);
  EXPECT_EQ(race_view_anchor_remove(&list, a[0]), ZARN_EBUSY);
  EXPECT_EQ(list.count, 5u);
  list.busy = 0;

  EXPECT_EQ(race_view_anchor_add(nullptr, a[0]), ZARN_EINVAL);
  EXPECT_EQ(race_view_anchor_add(&list, nullptr), ZARN_EINVAL);
  EXPECT_EQ(race_view_anchor_remove(nullptr, a[0]), ZARN_EINVAL);
}

}  // namespace
