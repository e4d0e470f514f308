// The attribute lookups over a profile and a session set-up.
#include <gtest/gtest.h>

#include "game/rider/record/rider_attributes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/rider_builder.h"

namespace {

// Checks the lookups that turn a slot number into a rider's attributes. The tests set a slot of a
// built profile and session through the fixture, call a lookup and compare its return code and
// output, often row by row from a table. A slot's flags and port decide which table its values
// come from: in the rating cases table 0 serves by default, table 1 with flag 1 and table 2 with
// port -1. Several outputs start from a value the lookup would not give, so a missing write shows.
// Bad slots, characters and indices must be refused with the code that belongs to that lookup,
// which is ZARN_EINVAL in some and ZARN_ERANGE in others.
TEST(RiderAttributes, AnimFlagsByCharacter) {
  RiderProfileFixture f = rider_profile_build();
  const uint32_t want[10] = {1, 4, 32, 2, 8, 256, 512, 128, 16, 64};
  uint32_t mask = 0;
  for (int8_t c = 0; c < 10; ++c) {
    f.player(1, {.character = c});
    ASSERT_EQ(rider_anim_flags_get(f.profile.get(), 1, &mask), 0);
    EXPECT_EQ(mask, want[c]) << int(c);
  }
  f.player(1, {.character = 10});
  ASSERT_EQ(rider_anim_flags_get(f.profile.get(), 1, &mask), 0);
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  EXPECT_EQ(rider_anim_flags_get(f.profile.get(), 19, &mask), ZARN_EINVAL);
  f.map(2, 6);
  EXPECT_EQ(rider_anim_flags_get(f.profile.get(), 2, &mask), ZARN_EINVAL);
}

// In the three outfit rows at slot 1 the base size is 100, which alone would give 1.0, so 2.0,
// 0.98 and 0.9 can come from nothing but the outfit. The slot 0 rows use base 120 for the same
// reason: 1.2 means the base size was used and 2.0 means the outfit was.
TEST(RiderAttributes, Scale) {
  struct Case {
    uint32_t slot;
    int8_t outfit;
    uint32_t flags;
    uint8_t event_outfit;
    int32_t base;
    float want;
  } cases[] = {
      {1, 29, 0, 0, 100, 2.0f},   // outfit size
      {1, 10, 0, 0, 100, 0.98f},
      {1, 5, 0, 0, 100, 0.9f},    // outside 10..29
      {0, 29, 0, 0, 120, 1.2f},   // slot 0 ignores the outfit...
      {0, 29, 0, 1, 120, 2.0f},   // ...unless the event's outfit flag is set
      {1, 0, 4, 0, 120, 0.8f},    // fixed size
      {1, 0, 0, 0, 93, 0.93f},    // base size / 100
  };
  for (const Case& c : cases) {
    RiderProfileFixture f = rider_profile_build();
    f.player(c.slot, {.flags = c.flags, .character = 3, .option = c.outfit});
    // The base size belongs to the character rather than to the slot, so it is set for character
    // 3, which the slot under test plays.
    f.base_size(3, c.base);
    RiderEventParams event = {};
    event.outfit_flag = c.event_outfit;
    float s = 0;
    ASSERT_EQ(rider_scale_get(f.profile.get(), &event, c.slot, &s), 0);
    // Comparing bit patterns asks for the very same float, so 93 / 100 has to round to exactly the
    // value of the literal 0.93f.
    EXPECT_EQ(x87_bits32(s), x87_bits32(c.want)) << c.slot << " " << int(c.outfit);
  }
  RiderProfileFixture f = rider_profile_build();
  RiderEventParams event = {};
  float s = 1;
  f.player(1, {.character = 10});
  EXPECT_EQ(rider_scale_get(f.profile.get(), &event, 1, &s), ZARN_EINVAL);
  EXPECT_EQ(rider_scale_get(f.profile.get(), nullptr, 1, &s), ZARN_EINVAL);
  EXPECT_EQ(rider_scale_get(f.profile.get(), &event, 19, &s), ZARN_EINVAL);
}

// A rating is an integer division by 5 followed by a division by the divisor: byte 49 gives 49 / 5
// = 9, then 9 / 10 = 0.9. The result is rounded to float before it is widened to double, which is
// why the expected value is 0.9f and not 0.9. A nonzero override replaces the first quotient, so 7
// over 14 gives 0.5 whatever the byte is.
TEST(RiderAttributes, Ratings) {
  struct Case {
    int32_t override_value;
    int8_t byte;
    int8_t divisor;
    uint32_t session_flags;
    int rc;
    double want;
  } cases[] = {
      {0, 50, 10, 0, 0, 1.0},      // byte / 5 over the divisor
      {0, 49, 10, 0, 0, 0.9f},     // divided toward zero
      {0, -7, 2, 0, 0, -0.5},      // signed: -7 / 5 = -1
      {7, 50, 14, 0, 0, 0.5},      // the override
      {0, 50, 0, 4, 0, 0.5},       // session flag bit 2 wins over everything
      {0, 50, 0, 0, ZARN_ERANGE, 0.0},  // a zero divisor is refused
      {3, 50, -6, 0, 0, -0.5},
  };
  for (const Case& c : cases) {
    RiderProfileFixture f = rider_profile_build();
    f.player(2, {.character = 4, .session_flags = c.session_flags});
    f.rating(0, 4, 3, c.byte);
    f.divisor(4, 3, c.divisor);
    // Starting from 9 shows that the refused row also writes its output: with a zero divisor the
    // call returns ZARN_ERANGE and v must still become 0.0.
    double v = 9;
    EXPECT_EQ(rider_rating_get(f.profile.get(), f.session.get(), 2, c.override_value, 3, &v), c.rc);
    EXPECT_EQ(v, c.want) << int(c.byte) << "/" << int(c.divisor);
  }
  // The accessors read their own index and the table of the record.
  RiderProfileFixture f = rider_profile_build();
  // Port -1 sends slot 1 to table 2, so the bytes below are stored there. No divisor is set from
  // here on, and the results rely on the fixture's own value of 10: byte 100 gives 100 / 5 = 20
  // and 20 / 10 = 2.0.
  f.player(1, {.port = -1, .character = 2});
  f.rating(2, 2, 6, 100);
  f.rating(2, 2, 5, 25);
  double v = 0;
  ASSERT_EQ(rider_rating6_get(f.profile.get(), f.session.get(), 1, 0, &v), 0);
  EXPECT_EQ(v, 2.0);
  ASSERT_EQ(rider_rating5_get(f.profile.get(), f.session.get(), 1, 0, &v), 0);
  EXPECT_EQ(v, 0.5);
  // Flag 1 moves the lookup to table 1. Byte 15 gives 15 / 5 = 3 and 3 / 10 = 0.3, again with
  // float precision, hence the cast of 0.3f.
  f.player(3, {.flags = 1, .character = 2});
  f.rating(1, 2, 0, 15);
  ASSERT_EQ(rider_rating0_get(f.profile.get(), f.session.get(), 3, 0, &v), 0);
  EXPECT_EQ(v, (double)0.3f);
  // Rating index 7 is refused with ZARN_EINVAL, while a bad character or a bad mapping in the
  // calls that follow gives ZARN_ERANGE.
  EXPECT_EQ(rider_rating_get(f.profile.get(), f.session.get(), 3, 0, 7, &v), ZARN_EINVAL);
  f.player(4, {.character = 10});
  EXPECT_EQ(rider_rating1_get(f.profile.get(), f.session.get(), 4, 0, &v), ZARN_ERANGE);
  f.map(5, 6);
  EXPECT_EQ(rider_rating2_get(f.profile.get(), f.session.get(), 5, 0, &v), ZARN_ERANGE);
}

// The level follows the mean of the bytes after their division by 5 and is never below 1: bytes of
// 25 give level 5, bytes of 4 give 0, which is raised to 1. A score equal to the threshold reaches
// the level, so level 5 fails at 11999 and passes at 12000.
TEST(RiderAttributes, LevelsAndScoreThresholds) {
  struct Case {
    int8_t byte;
    int32_t level;
    int32_t score;
    int32_t reaches;
  } cases[] = {
      {9, 1, 3000, 1},    // every byte below 10: level 1
      {4, 1, 3000, 1},    // a mean of 0 is still level 1
      {9, 1, 2999, 0},
      {-40, 1, 3000, 1},  // a negative sum is still level 1
      {25, 5, 11999, 0},  // level 5: 12000
      {25, 5, 12000, 1},
      {55, 11, 40000, 0}, // level 11: 50000
      {60, 12, 49999, 0}, // level 12 and above: the last threshold
      {100, 20, 50000, 1},
  };
  for (const Case& c : cases) {
    RiderProfileFixture f = rider_profile_build();
    f.player(1, {.port = 1, .flags = 1, .character = 6});
    f.ratings(1, 6, c.byte);
    // The -1 is neither of the two valid answers, so a call that returned 0 without storing a
    // result would fail the comparison.
    int32_t level = 0, reaches = -1;
    ASSERT_EQ(rider_level_get(f.profile.get(), f.session.get(), 1, &level), 0);
    EXPECT_EQ(level, c.level) << int(c.byte);
    ASSERT_EQ(rider_score_reaches_level(f.profile.get(), f.session.get(), 1, c.score, &reaches), 0);
    EXPECT_EQ(reaches, c.reaches) << int(c.byte) << " " << c.score;
  }
  // Flag bit 2 of the session record: no threshold at all.
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.character = 6, .session_flags = 4});
  // Starting at 1 makes the expected 0 prove that the call wrote it, even for a score far above
  // the last threshold of 50000.
  int32_t reaches = 1;
  ASSERT_EQ(rider_score_reaches_level(f.profile.get(), f.session.get(), 1, 1000000, &reaches), 0);
  EXPECT_EQ(reaches, 0);
  int32_t level = 0;
  EXPECT_EQ(rider_level_get(f.profile.get(), f.session.get(), 19, &level), ZARN_EINVAL);
}

TEST(RiderAttributes, CareerByteAndEventClass) {
  RiderProfileFixture f = rider_profile_build();
  f.player(1, {.character = 2});
  f.career_byte(0, 2, 7);
  uint8_t career = 0;
  ASSERT_EQ(rider_career_byte_get(f.profile.get(), f.session.get(), 1, &career), 0);
  EXPECT_EQ(career, 7);
  // The career byte can be read with 30 blocks built and is refused with 29. The count has to go
  // back to 30 because the event class cases below use the same profile and read the career byte
  // too.
  f.profile->blocks_built = 29;
  EXPECT_EQ(rider_career_byte_get(f.profile.get(), f.session.get(), 1, &career), ZARN_EINVAL);
  f.profile->blocks_built = 30;

  int32_t classes[23] = {};
  struct Case {
    uint8_t career, kind, outfit_flag;
    int32_t course_class;
    RiderEventClass want;
  } cases[] = {
      {1, 4, 0, 14, {1, 0, 0}},  // class 14 in a kind-4 event
      {0, 4, 0, 14, {2, 1, 1}},  // without a career byte: class 14 gives kind 1, value = slot
      {1, 3, 0, 15, {0, 0, 0}},  // a kind outside 4..6
      {1, 5, 0, 18, {2, 2, 0}},  // 17..21: value 0
      {1, 6, 1, 14, {2, 1, 1}},  // the outfit flag skips the kind-4 special
      {1, 5, 0, 3, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    f.career_byte(0, 2, c.career);
    classes[9] = c.course_class;
    RiderEventParams event = {9, c.kind, c.outfit_flag, 0};
    // The nines lie outside the expected results, so each of the three fields must really be
    // written.
    RiderEventClass out = {9, 9, 9};
    ASSERT_EQ(rider_event_class_get(f.profile.get(), f.session.get(), &event, classes, 1, &out), 0);
    EXPECT_EQ(out.mode, c.want.mode) << int(c.kind) << " " << c.course_class;
    EXPECT_EQ(out.kind, c.want.kind);
    EXPECT_EQ(out.value, c.want.value);
  }
  // The class table has 23 entries, so course index 22 is the last valid one and 23 must be
  // refused before the table is read.
  RiderEventParams far = {23, 5, 0, 0};
  RiderEventClass out;
  EXPECT_EQ(rider_event_class_get(f.profile.get(), f.session.get(), &far, classes, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_event_class_get(f.profile.get(), f.session.get(), &far, nullptr, 1, &out), ZARN_EINVAL);
}

// An attribute's animation comes from the outfit for outfits such as 20, 24, 25 and 28, and
// otherwise from the level byte stored for the character. Animation 438 is the answer for columns
// 0 and 1 where the attribute has no levels, and column 2 then gives 0.
TEST(RiderAttributes, AttributeAnimations) {
  RiderProfileFixture f = rider_profile_build();
  CharacterMoveTable moves = {};
  struct Case {
    int8_t outfit;
    uint32_t attribute;
    uint32_t column;
    int flag;
    uint8_t level;
    int rc;
    uint16_t want;
  } cases[] = {
      {20, 4, 0, 0, 0, 0, 160}, {24, 4, 1, 0, 0, 0, 209}, {28, 4, 2, 0, 0, 0, 83},
      {25, 9, 0, 0, 0, 0, 162}, {25, 9, 2, 0, 0, 0, 84},
      {25, 4, 0, 0, 0, 0, 438}, // attribute 4 has no levels here: 438 for columns 0 and 1
      {0, 8, 0, 0, 0, 0, 438},  {0, 8, 1, 0, 0, 0, 438}, {0, 8, 2, 0, 0, 0, 0},
      {0, 3, 0, 0, 2, 0, 3020}, {0, 3, 2, 1, 1, 0, 3012},  // the flag picks the second byte
      {0, 3, 1, 0, 3, ZARN_ERANGE, 0},                      // not below the level count
      {0, 3, 3, 0, 0, ZARN_EINVAL, 0},                      // column
      {0, 15, 0, 0, 0, ZARN_EINVAL, 0},                     // attribute
  };
  for (const Case& c : cases) {
    f.player(1, {.flags = 1, .character = 5, .option = c.outfit});
    // Table 1 and character 5 match the player set just above. Attribute 15 lies past the last
    // one, so its byte is stored under 0 to keep the write inside the array. Bytes stay set
    // between rows: the row with the flag finds 2 left in the first byte and stores 1 in the
    // second, so reading the wrong byte would give another animation.
    moves.levels[1][5][c.attribute < 15 ? c.attribute : 0][c.flag ? 1 : 0] = c.level;
    // The 7 shows that a refused call clears its output, since the failing rows expect 0.
    uint16_t out = 7;
    EXPECT_EQ(rider_attribute_anim_get(f.profile.get(), &moves, rider_test_attribute_info, 1, c.attribute, c.flag,
                                       c.column, &out),
              c.rc);
    uint16_t want = c.want;
    EXPECT_EQ(out, want) << int(c.outfit) << " " << c.attribute << " " << c.column;
  }
  uint16_t out = 0;
  EXPECT_EQ(rider_attribute_anim_get(f.profile.get(), &moves, rider_test_attribute_info, 19, 3, 0, 0, &out),
            ZARN_EINVAL);
  f.map(1, 6);
  EXPECT_EQ(rider_attribute_anim_get(f.profile.get(), &moves, rider_test_attribute_info, 1, 3, 0, 0, &out),
            ZARN_ERANGE);
}

// The rows of the focus table fit one rule: the course class names a character, and a second one
// steps in when slot 0 already plays the first. Class 1 gives 7, but 4 when slot 0 plays 7. Class
// 5 behaves like class 0 and gives 3.
TEST(RiderAttributes, Relations) {
  int32_t classes[23] = {};
  RiderProfileFixture f = rider_profile_build();
  RiderRelationSources src = {f.profile.get(), f.session.get(), 4, classes};
  // The focus: the first result slot with a local controller record (slot 0, character 0
  // unless changed) by the course class.
  struct FocusCase {
    int32_t course_class;
    int8_t character;
    int32_t want;
  } focus_cases[] = {{2, 8, 6}, {2, 1, 8}, {1, 7, 4}, {1, 1, 7}, {0, 3, 5}, {0, 1, 3}, {5, 8, 3}};
  for (const FocusCase& c : focus_cases) {
    classes[4] = c.course_class;
    f.player(0, {.character = c.character});
    int32_t focus = 0;
    ASSERT_EQ(rider_relation_focus_get(&src, &focus), 0);
    EXPECT_EQ(focus, c.want) << c.course_class << " " << int(c.character);
  }
  // Course class 1 with character 1 at slot 0: focus 7.
  classes[4] = 1;
  f.player(0, {.character = 1});
  f.player(1, {.character = 7});
  f.player(2, {.flags = 1, .character = 2});
  f.relation(1, 1, 2, 11, 12);  // j = 2 plays from table 1
  // These values would be returned if slot 1 were an ordinary character. Since character 7 is the
  // focus here, the lookups must give 3 and 2 instead of 22 and 21.
  f.relation(1, 7, 2, 21, 22);
  int32_t v = 0;
  ASSERT_EQ(rider_relation_get(&src, 0, 2, &v), 0);
  EXPECT_EQ(v, 12);
  ASSERT_EQ(rider_relation_alt_get(&src, 0, 2, &v), 0);
  EXPECT_EQ(v, 11);
  ASSERT_EQ(rider_relation_get(&src, 1, 2, &v), 0);  // the focus character: 3 whatever the table
  EXPECT_EQ(v, 3);
  ASSERT_EQ(rider_relation_alt_get(&src, 1, 2, &v), 0);
  EXPECT_EQ(v, 2);

  EXPECT_EQ(rider_relation_get(&src, 0, 19, &v), ZARN_EINVAL);
  f.player(3, {.character = 10});
  EXPECT_EQ(rider_relation_get(&src, 3, 2, &v), ZARN_ERANGE);
  // A course index just past the 23 classes gives ZARN_ERANGE here, whereas the event class lookup
  // answers the same index with ZARN_EINVAL.
  src.course_index = 23;
  EXPECT_EQ(rider_relation_focus_get(&src, &v), ZARN_ERANGE);
}

}  // namespace
