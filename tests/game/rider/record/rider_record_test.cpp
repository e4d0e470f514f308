// The rider record: creation values, the self and active checks, and the rider blocks
// inside the race session.
#include <gtest/gtest.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

// Pins down what a rider record holds right after creation, which records the checks accept, and
// where the rider blocks lie in a race session. A record's self link is the key to the checks:
// creation points it at the record itself, so a byte copy can be told from the original. The
// creation test fills the record with a pattern first and accounts for every byte afterwards,
// padding included. A new nonzero creation value therefore needs its own expectation and a
// matching line where the copy is set back to zero.
TEST(RiderRecord, CreationValuesAreExactlyTheseAndTheRestIsZero) {
  RiderCreateParams params = {};
  // These addresses are made up. The test compares the stored parameters byte by byte and does not
  // follow the pointers.
  params.gameplay = (GameplayContext*)0x1000;
  params.profile = (ProfileState*)0x2000;
  params.scope_links[1] = (void*)0x3000;
  RiderHandle r_handle = rider_build(RIDER_KIND_HUMAN);
  Rider* r = r_handle.get();
  // The builder has already initialised this record, so without the 0xA5 pattern a byte that
  // creation forgets to write could pass as correct.
  memset(r, 0xA5, sizeof *r);
  ASSERT_EQ(rider_record_init(r, RIDER_KIND_COMPUTER, &params), 0);
  EXPECT_EQ(r->links.self, r);
  EXPECT_EQ(r->links.voice_ref, (void*)r->embedded.voice_ref);
  EXPECT_EQ(r->links.sound_request, (void*)r->embedded.sound_request);
  // Game audio keeps a 72-byte voice reference and a 112-byte sound request behind these links.
  const uint8_t* voice = (const uint8_t*)r->links.voice_ref;
  const uint8_t* request = (const uint8_t*)r->links.sound_request;
  // The voice reference, the sound request and the release field lie in this order, and each
  // distance must be at least the size of what game audio stores there. A shorter gap would let
  // one overwrite the next.
  EXPECT_GE(request - voice, 72);
  EXPECT_GE(r->embedded.sound_release - request, 112);
  EXPECT_EQ((uintptr_t)voice % 8, 0u);
  EXPECT_EQ((uintptr_t)request % 8, 0u);
  EXPECT_EQ(r->embedded.kind, 1);
  EXPECT_EQ(memcmp(&r->embedded.params, &params, sizeof params), 0);
  const RiderGroundValues& g = r->ground;
  EXPECT_EQ(g.speed_cap, 4000.0f);
  EXPECT_EQ(g.heading_pull, 0.18f);
  EXPECT_EQ(g.speed_approach, 0.015f);
  EXPECT_EQ(g.boost_mode, 1);
  EXPECT_EQ(g.free_flight, 1);
  EXPECT_EQ(g.start_mask_a, 1);
  EXPECT_EQ(g.start_mask_b, 31);
  EXPECT_EQ(g.start_mask_c, 3);
  EXPECT_EQ(g.words[0], -1);
  EXPECT_EQ(g.words[1], -1);
  EXPECT_EQ(g.air_sphere_mask, -1);
  EXPECT_EQ(g.surface_id, -1);  // no ground surface yet
  EXPECT_EQ(r->path.last_contact, -1);

  // Every other byte is zero: undo the named values on a copy and compare with zeros.
  RiderHandle z_handle = rider_build(RIDER_KIND_HUMAN);
  Rider* z = z_handle.get();
  // Working on a copy keeps the checked record whole. The copy's self link still names the
  // original, so it is cleared like the other named values.
  memcpy(z, r, sizeof *r);
  z->links.self = nullptr;
  z->links.voice_ref = z->links.sound_request = nullptr;
  z->embedded.kind = 0;
  memset(&z->embedded.params, 0, sizeof z->embedded.params);
  RiderGroundValues& h = z->ground;
  h.speed_cap = h.heading_pull = h.speed_approach = 0.0f;
  h.boost_mode = h.start_mask_a = h.start_mask_b = h.start_mask_c = 0;
  h.free_flight = 0;
  h.words[0] = h.words[1] = 0;
  h.air_sphere_mask = 0;
  h.surface_id = 0;
  z->path.last_contact = 0;
  const uint8_t* bytes = (const uint8_t*)z;
  size_t nonzero = 0;
  for (size_t i = 0; i < sizeof *z; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

// Kinds -1 and 3 lie just outside the accepted range, and a missing record or missing parameters
// are refused as well.
TEST(RiderRecord, CreationRefusesBadArguments) {
  RiderCreateParams params = {};
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(rider_record_init(nullptr, 0, &params), ZARN_EINVAL);
  EXPECT_EQ(rider_record_init(r.get(), 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_record_init(r.get(), 3, &params), ZARN_EINVAL);
  EXPECT_EQ(rider_record_init(r.get(), -1, &params), ZARN_EINVAL);
  EXPECT_EQ(r->links.self, r.get());  // a refusal writes nothing
}

TEST(RiderRecord, SelfAndActiveChecks) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(rider_check_self(r.get()), 0);
  EXPECT_EQ(rider_check_active(r.get(), ZARN_ECANCELED), 0);
  EXPECT_EQ(rider_check_self(nullptr), ZARN_EINVAL);

  // A copy of a record is a foreign record: its self names the original.
  RiderHandle copy = rider_build(RIDER_KIND_HUMAN);
  memcpy(copy.get(), r.get(), sizeof(Rider));
  EXPECT_EQ(rider_check_self(copy.get()), ZARN_EINVAL);
  // The self check comes before the state check: a foreign record gives ZARN_EINVAL and not the
  // code the caller passed in.
  EXPECT_EQ(rider_check_active(copy.get(), ZARN_ECANCELED), ZARN_EINVAL);

  // Each row breaks one condition: not active, teardown begun, or closing. Any one of them is
  // enough to make the record inactive.
  struct Case {
    int32_t active, teardown, closing;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    r->life.active = c.active;
    r->life.teardown_phase = c.teardown;
    r->life.closing = c.closing;
    EXPECT_EQ(rider_check_active(r.get(), ZARN_ECANCELED), ZARN_ECANCELED);
    // Asking again with a second code shows that the caller's value is returned as it is.
    EXPECT_EQ(rider_check_active(r.get(), ZARN_EBUSY), ZARN_EBUSY);
  }
}

// Creation alone leaves ground_state and selection at zero, as the first test proves, so the 49
// and the -1 come from a later step of the builder. The speed cap of 4000 shows that the creation
// values survive that step.
TEST(RiderRecord, BuilderLeavesTheGraphicsValues) {
  RiderHandle r = rider_build(RIDER_KIND_REPLAY);
  EXPECT_EQ(r->ground.ground_state, 49);
  EXPECT_EQ(r->ground.surface_word, -1);
  EXPECT_EQ(r->ground.grounded, 1);
  EXPECT_EQ(r->ground.sound_cue, 1);
  EXPECT_EQ(r->select.selection, -1);
  EXPECT_EQ(r->select.player_index, -1);
  EXPECT_EQ(r->lifecycle.load_state, 0);
  EXPECT_EQ(r->ground.speed_cap, 4000.0f);
}

TEST(RiderRecord, SessionBlocksLiveInsideTheFurtherBlocks) {
  std::unique_ptr<RaceSession> s(new RaceSession());
  RiderSessionBlocks* b = rider_session_blocks(s.get());
  ASSERT_NE(b, nullptr);
  const uint8_t* lo = s->further_blocks;
  const uint8_t* p = (const uint8_t*)b;
  EXPECT_GE(p, lo);
  // The end is checked as well as the start, so growing RiderSessionBlocks beyond the room in
  // further_blocks fails here before it can overwrite other session data.
  EXPECT_LE(p + sizeof *b, lo + sizeof s->further_blocks);
  EXPECT_EQ((uintptr_t)p % alignof(RiderSessionBlocks), 0u);
  EXPECT_EQ(rider_session_blocks(nullptr), nullptr);
}

}  // namespace
