/*
 * Checks how rider_trick_clip_get turns a selection and a trick into a clip id. The fixture links
 * selection 2 through player_order to record 4 and on to character 7, so the lookup has to follow
 * that whole chain to find the level written through slot. The tests then vary the level, the
 * boost and the mode, and try a row without variants and bad arguments.
 */
#include "game/rider/control/trick_clips.h"

#include <gtest/gtest.h>

#include <memory>

#include "files/gamedata/profile_state.h"
#include "game/rider/control/rider_dispatch.h"
#include "host/common/status.h"

namespace {

// Selection 2 is player record 4, who rides character 7.
struct ClipProfile {
  std::unique_ptr<ProfileState> p{new ProfileState()};
  ClipProfile() {
    p->player_order[2] = 4;
    p->players[4].character = 7;
  }
  AttributeSlot& slot(int32_t trick) { return p->careers[0][7].attribute_slots[trick]; }
};

}  // namespace

TEST(TrickClip, TheChosenLevelAndTheBoostPickTheVariant) {
  ClipProfile f;
  const AirTrickRow& row = AIR_TRICK_TABLE[0];
  ASSERT_GE(row.variant_count, 4u);
  // The variant index is twice the level plus the boost: level 1 gives 2, or 3 when boosted.
  f.slot(0).a = 1;
  struct Case {
    int boosted;
    int32_t mode, want;
  };
  const Case cases[] = {
      {0, 0, row.variants[2].anims[0]}, {0, 1, row.variants[2].anims[1]}, {0, 2, row.variants[2].code},
      {1, 0, row.variants[3].anims[0]}, {1, 2, row.variants[3].code},
  };
  for (const Case& k : cases) {
    int32_t id = -1;
    ASSERT_EQ(rider_trick_clip_get(f.p.get(), 2, 0, k.boosted, k.mode, &id), ZARN_OK);
    EXPECT_EQ(id, k.want) << k.boosted << " " << k.mode;
  }
}

TEST(TrickClip, NoVariantsAndRefusals) {
  ClipProfile f;
  int32_t id = -1;
  ASSERT_EQ(AIR_TRICK_TABLE[5].variant_count, 0u);
  ASSERT_EQ(rider_trick_clip_get(f.p.get(), 2, 5, 0, 0, &id), ZARN_OK);
  EXPECT_EQ(id, 438);
  ASSERT_EQ(rider_trick_clip_get(f.p.get(), 2, 5, 0, 2, &id), ZARN_OK);
  EXPECT_EQ(id, 0);
  f.slot(0).a = 3;  // variant 6 (7 boosted) of a six-variant row
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 2, 0, 0, 0, &id), ZARN_ERANGE);
  // The mode 2 call above left id at 0, so it is the refused call itself that wrote 438.
  EXPECT_EQ(id, 438);
  f.slot(0).a = 2;
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 2, 0, 1, 0, &id), ZARN_OK) << "variant 5, the last";
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 2, 15, 0, 0, &id), ZARN_ERANGE);
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 2, 0, 0, 3, &id), ZARN_EINVAL);
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 6, 0, 0, 0, &id), ZARN_EINVAL);
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), -1, 0, 0, 0, &id), ZARN_EINVAL);
  EXPECT_EQ(rider_trick_clip_get(nullptr, 2, 0, 0, 0, &id), ZARN_EINVAL);
  // Level 2 without the boost is variant 4 and in range, so this ERANGE comes from the character.
  f.p->players[4].character = 10;
  EXPECT_EQ(rider_trick_clip_get(f.p.get(), 2, 0, 0, 0, &id), ZARN_ERANGE);
}
