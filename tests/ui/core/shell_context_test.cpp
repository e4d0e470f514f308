/*
 * Checks shell_context_init on a zeroed context: the first call sets start values and links, while
 * a repeat with the same scene renews the links and keeps the state. Another scene or a null
 * argument is refused with a status.
 */
#include "ui/core/shell_context.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

namespace {

TEST(ShellContextInit, TheFirstCallFillsTheShellStateAndTheLinks) {
  ShellContext c = {};
  ShellSceneRecord scene = {};
  int ui_data = 0;
  scene.ui_data = &ui_data;
  // Nonzero marks go in first; on an all-zero context the checks for 0 below would pass even if
  // nothing were cleared.
  c.career_mode = 1;
  c.event_choice[5] = 9;
  c.last_movie = 4;
  c.next_screen = 39;
  ASSERT_EQ(shell_context_init(&c, &scene), 0);
  EXPECT_EQ(c.movie_bits, SHELL_MOVIE_ALL);
  EXPECT_EQ(c.play_requested, 1);
  EXPECT_EQ(c.memory_card_first, 1);
  EXPECT_EQ(c.words[0], 1u);
  EXPECT_EQ(c.words[1], 1u);
  EXPECT_EQ(c.counters[0], 300);
  EXPECT_EQ(c.counters[1], -1);
  EXPECT_EQ(c.last_movie, 0u);
  EXPECT_EQ(c.next_screen, 0u);
  EXPECT_EQ(c.career_mode, 0);
  EXPECT_EQ(c.event_choice[5], 0);
  // The links point into this same context, so a bytewise copy would still refer to the original's
  // fields.
  EXPECT_EQ(c.movie_bits_link, &c.movie_bits);
  EXPECT_EQ(c.play_requested_link, &c.play_requested);
  EXPECT_EQ(c.counter_links[1], &c.counters[1]);
  EXPECT_EQ(c.ui_data, &ui_data);
  // The labels' style: a doubled "|" breaks a line, white text, its shadow down and right.
  EXPECT_EQ(c.text_style.break_char, u'|');
  EXPECT_EQ(c.text_style.shadow_offset[0], 2.0f);
  EXPECT_EQ(c.text_style.shadow_offset[1], 2.0f);
  for (float channel : c.text_style.colour) EXPECT_EQ(channel, 1.0f);
  EXPECT_EQ(c.text_style.placeholder[0], 0);
}

TEST(ShellContextInit, ALaterCallOnlyRefreshesWithTheSameSceneAndRefusesAnother) {
  ShellContext c = {};
  ShellSceneRecord scene = {}, other = {};
  ASSERT_EQ(shell_context_init(&c, &scene), 0);
  c.movie_bits = 0;
  // The first call stored 300 here, so a repeated fill would show as 300 instead of 12.
  c.counters[0] = 12;
  c.movie_bits_link = nullptr;
  int ui_data = 0;
  // Still null during the first call, so the match below proves that the second call reads the
  // scene again.
  scene.ui_data = &ui_data;
  EXPECT_EQ(shell_context_init(&c, &scene), 0);
  EXPECT_EQ(c.movie_bits, 0u);  // a movie played stays played
  EXPECT_EQ(c.counters[0], 12);
  EXPECT_EQ(c.movie_bits_link, &c.movie_bits);
  EXPECT_EQ(c.ui_data, &ui_data);
  EXPECT_EQ(shell_context_init(&c, &other), ZARN_EBUSY);
  EXPECT_EQ(c.scene, &scene);
  EXPECT_EQ(shell_context_init(nullptr, &scene), ZARN_EINVAL);
  EXPECT_EQ(shell_context_init(&c, nullptr), ZARN_EINVAL);
}

}  // namespace
