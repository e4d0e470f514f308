/*
 * Checks the parts of the event mode that need no running race: tables bound from an executable
 * image, the seeded generator, the reused text buffer and the checkpoint time test. The tests
 * start from zeroed structures, the state the calls accept as not yet bound or allocated. What a
 * bind or a text call takes is given back by a release call of its own at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/xbe_builder.h"

namespace {

TEST(EventModeStorage, TablesBindOnceFromTheExecutableAndRefuseAnUnreadableOne) {
  EventMode mode{};
  std::vector<uint8_t> junk(512, 0x33);
  EXPECT_NE(event_mode_tables_bind(&mode, junk.data(), junk.size()), 0);
  EXPECT_FALSE(mode.tables_bound);
  EXPECT_EQ(mode.tables, nullptr);
  std::vector<uint8_t> image = xbe_build();
  ASSERT_EQ(event_mode_tables_bind(&mode, image.data(), image.size()), 0);
  EXPECT_TRUE(mode.tables_bound);
  EXPECT_STREQ(mode.text_tables->names60[9], "title 9");
  EXPECT_EQ(event_mode_tables_bind(&mode, image.data(), image.size()), ZARN_EINVAL);
  EXPECT_EQ(event_mode_tables_bind(nullptr, image.data(), image.size()), ZARN_EINVAL);
  event_mode_storage_release(&mode);
  EXPECT_EQ(mode.tables, nullptr);
}

TEST(EventModeStorage, TheGeneratorIsSeededAndTheTextBufferReused) {
  EventMode a{}, b{};
  event_mode_random_seed(&a, 7);
  event_mode_random_seed(&b, 7);
  EXPECT_EQ(random_next(&a.random), random_next(&b.random));
  // A reset leaves the generator as a seed of 0 does, whatever was seeded and drawn before.
  event_mode_random_reset(&a);
  GameRandom zero;
  random_seed(&zero, 0);
  EXPECT_EQ(random_next(&a.random), random_next(&zero));

  EventModeText text{};
  ASSERT_EQ(event_mode_text_set(&text, "a longer name"), 0);
  char* first = text.text;
  ASSERT_EQ(event_mode_text_set(&text, "short"), 0);
  EXPECT_EQ(text.text, first);  // long enough: reused
  EXPECT_STREQ(text.text, "short");
  ASSERT_EQ(event_mode_text_set(&text, nullptr), 0);
  EXPECT_STREQ(text.text, "");
  ASSERT_EQ(event_mode_text_set(&text, "a name longer than the first one was"), 0);
  EXPECT_STREQ(text.text, "a name longer than the first one was");
  EXPECT_EQ(event_mode_text_set(nullptr, "x"), ZARN_EINVAL);
  event_mode_text_free(&text);
  EXPECT_EQ(text.text, nullptr);
}

}  // namespace

namespace {

// One unit of the argument is 60 ticks, and the limit itself still passes. With limit 600 and
// argument -1 the last passing clock is 540, so 541 misses. Limit 30 with -1 gives -30, which even
// clock 0 misses; unsigned arithmetic would wrap it to a huge limit and report a hit.
TEST(EventModeCheckpoint, ThePassIsWithinTheLimitPlusTheArgumentInTicks) {
  struct Case {
    uint32_t limit, clock;
    int32_t argument;
    int32_t hit;
  } cases[] = {
      {600, 600, 0, 1}, {600, 601, 0, 0}, {600, 660, 1, 1}, {600, 661, 1, 0},
      {600, 540, -1, 1}, {600, 541, -1, 0}, {30, 0, -1, 0},  // a limit pulled below 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.clock) + "/" + std::to_string(c.argument));
    EventMode mode{};
    EventRecord record{};
    record.time_limit = c.limit;
    mode.current = &record;
    RaceSession* session = static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)));
    session->race_clock = c.clock;
    int32_t hit = 7;
    EXPECT_EQ(event_mode_checkpoint_test(&mode, session, 0, c.argument, &hit), ZARN_OK);
    EXPECT_EQ(hit, c.hit);
    mode.current = nullptr;
    EXPECT_EQ(event_mode_checkpoint_test(&mode, session, 0, c.argument, &hit), ZARN_EINVAL);
    // The refusal also clears the answer that the first call left.
    EXPECT_EQ(hit, 0);
    free(session);
  }
}

}  // namespace
