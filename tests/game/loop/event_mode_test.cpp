#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/loop/event_mode.h"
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
