// The display list: filling it from the window system, copies, finding a stored display,
// writing one into preferences and checking preferences against displays and limits.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "enginehost/present/display_list.h"
#include "host/common/status.h"
#include "tests/support/present_doubles.h"

namespace {

// A list over entries the test owns (clear is never called on it).
struct Displays {
  // Entry i takes its modes from modes[i]; the two vectors grow together in add and must stay the
  // same length.
  std::vector<DisplayEntry> entries;
  std::vector<std::vector<DisplayMode>> modes;
  DisplayList list = {};

  // Pushing can move the entries to new storage, so each add sets the mode pointers and the list's
  // pointer and count again. Code that edits `list` or an entry by hand must do so after the last
  // add.
  void add(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<DisplayMode> m = {}) {
    DisplayEntry e = {};
    // The name is borrowed, not copied. The tests pass string literals, which outlive the list.
    e.name = (char*)name;
    e.bounds = WindowBounds{x, y, w, h};
    e.usable = e.bounds;
    e.desktop = DisplayMode{0x16161804u, w, h, 60};
    e.current = e.desktop;
    entries.push_back(e);
    modes.push_back(m);
    for (size_t i = 0; i < entries.size(); i++) {
      // No modes become a null pointer with a count of 0.
      entries[i].modes = modes[i].empty() ? nullptr : modes[i].data();
      entries[i].mode_count = modes[i].size();
    }
    list.entries = entries.data();
    list.count = entries.size();
  }
};

// Builds a record that identifies a display by name, hash, position and size. The hash is computed
// from the name, so the two agree until a test changes one of them.
VideoPreferences stored(const char* name, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  VideoPreferences v;
  video_prefs_defaults(&v, 1280, 960);
  // strncpy adds no terminator when the name fills the count, hence the last byte is left out of
  // the copy.
  strncpy(v.name, name, sizeof v.name - 1);
  v.hash = display_name_hash(name);
  v.x = x;
  v.y = y;
  v.bounds_width = w;
  v.bounds_height = h;
  return v;
}

int find(const Displays& d, const VideoPreferences& v, uint64_t* at) {
  *at = 99;
  return display_list_find_display(&d.list, &v, at);
}

// The name and hash pick the candidates. A single candidate is taken as it is; position is needed
// only among several, and size only among several at one position. A tie that remains gives
// ZARN_EEXIST rather than the first entry.
TEST(DisplayList, NameThenPositionThenSizeDecide) {
  uint64_t at;
  {
    Displays d;  // same name and position, other sizes
    d.add("Panel", 0, 0, 1920, 1080);
    d.add("Panel", 0, 0, 2560, 1440);
    EXPECT_EQ(find(d, stored("Panel", 0, 0, 2560, 1440), &at), 0);
    EXPECT_EQ(at, 1u);
    // Both entries pass name and position and neither is 800 x 600, so nothing breaks the tie.
    EXPECT_EQ(find(d, stored("Panel", 0, 0, 800, 600), &at), ZARN_EEXIST);
  }
  {
    Displays d;  // same name at two positions
    d.add("Panel", 0, 0, 1920, 1080);
    d.add("Panel", 1920, 0, 1920, 1080);
    // The stored size 1 x 1 fits neither display, yet the position already singles out entry 1.
    EXPECT_EQ(find(d, stored("Panel", 1920, 0, 1, 1), &at), 0);
    EXPECT_EQ(at, 1u);
    // Size does not stand in for position: it equals both entries here, while 5,5 is the place of
    // neither.
    EXPECT_EQ(find(d, stored("Panel", 5, 5, 1920, 1080), &at), ZARN_EEXIST);
    EXPECT_EQ(find(d, stored("Panel", 1920, 5, 1920, 1080), &at), ZARN_EEXIST);  // x alone is no position
  }
  {
    Displays d;
    d.add("Left", 0, 0, 1920, 1080);
    d.add("Right", 1920, 0, 1920, 1080);
    EXPECT_EQ(find(d, stored("Right", 7, 7, 3, 3), &at), 0);  // the name alone
    EXPECT_EQ(at, 1u);
    // Position and size are those of "Left", but without a matching name they count for nothing.
    EXPECT_EQ(find(d, stored("Middle", 0, 0, 1920, 1080), &at), ZARN_ENOENT);
    VideoPreferences none = stored("Left", 0, 0, 1920, 1080);
    // A zero hash finds no display even though the name is still "Left".
    none.hash = 0;
    EXPECT_EQ(find(d, none, &at), ZARN_ENOENT);
    VideoPreferences wrong_hash = stored("Left", 0, 0, 1920, 1080);
    // One flipped bit in the hash is enough to lose the match; an equal name does not make up for
    // it.
    wrong_hash.hash ^= 1;
    EXPECT_EQ(find(d, wrong_hash, &at), ZARN_ENOENT);
    VideoPreferences unterminated = stored("Left", 0, 0, 1920, 1080);
    // Filling the whole array removes the terminator. That is a malformed record, hence
    // ZARN_EINVAL and not the ZARN_ENOENT of a name that is merely unknown.
    memset(unterminated.name, 'L', sizeof unterminated.name);
    EXPECT_EQ(find(d, unterminated, &at), ZARN_EINVAL);
    EXPECT_EQ(at, 99u);
    DisplayList broken = d.list;
    // The count is still 2, so null entries contradict it. The same record gave ZARN_ENOENT on the
    // intact list.
    broken.entries = nullptr;
    EXPECT_EQ(display_list_find_display(&broken, &none, &at), ZARN_EINVAL);
  }
}

// A full match needs positive bounds: an entry with a zero or negative size never matches
// by size, even when the stored size is the same words, so two at one position stay
// ambiguous.
TEST(DisplayList, OnlyPositiveBoundsMatchBySize) {
  struct Case {
    int32_t w, h;
  } cases[] = {{0, 0}, {0, 1080}, {1920, 0}, {-1, 1080}, {1920, -1}, {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Displays d;
    d.add("Panel", 0, 0, 2560, 1440);
    d.add("Panel", 0, 0, c.w, c.h);
    uint64_t at;
    // The cast turns -1 into 4294967295, the same 32 bits as the entry's side, so a plain
    // comparison of words would wrongly choose entry 1.
    EXPECT_EQ(find(d, stored("Panel", 0, 0, (uint32_t)c.w, (uint32_t)c.h), &at), ZARN_EEXIST);
    EXPECT_EQ(at, 99u);
    EXPECT_EQ(find(d, stored("Panel", 0, 0, 2560, 1440), &at), 0);
    EXPECT_EQ(at, 0u);
  }
}

TEST(DisplayList, PreferencesAreCompletedByModeAndCheckedAgainstLimits) {
  Displays d;
  // The desktop mode add sets is 1920 x 1080 at 60, so 144 can only come from this mode list.
  d.add("Panel", 0, 0, 1920, 1080, {{0x16161804u, 1280, 720, 60}, {0x16161804u, 1920, 1080, 144}});
  VideoPreferences v = stored("Panel", 0, 0, 1920, 1080);
  v.mode = 1;
  VideoPreferences before = v;
  // With mode 1 the check fills in the size itself: 1920 x 1080 comes from the display and the
  // ordinal from its index in the list.
  ASSERT_EQ(display_list_check_preferences(&d.list, &v), 0);
  EXPECT_EQ(v.width, 1920u);
  EXPECT_EQ(v.height, 1080u);
  EXPECT_EQ(v.ordinal, 0u);
  // Exclusive fullscreen needs a mode with the same refresh rate.
  v = before;
  v.mode = 2;
  v.width = 1920;
  v.height = 1080;
  v.format = 0x16161804u;
  v.refresh = 143;
  // The copy is taken before the refused call, so the memcmp below shows that a refusal changes no
  // byte of the record.
  VideoPreferences kept = v;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_ENOTSUP);
  EXPECT_EQ(memcmp(&v, &kept, sizeof v), 0);
  v.refresh = 144;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), 0);
  v = before;
  v.mode = 3;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_EINVAL);

  // Without presenter limits: any render size and antialiasing, but no anisotropy or bias.
  v = before;
  v.mode = 0;
  v.width = v.window_width = 1280;
  v.height = v.window_height = 960;
  v.antialiasing = 3;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), 0);
  EXPECT_EQ(v.refresh, 0u);
  v.anisotropy = 2;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_ENOTSUP);
  v.anisotropy = 0;
  v.mip_bias_quarters = -1;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_ENOTSUP);
  // Anisotropy is back at 0, so the bias of -1 was the only obstacle, and a limit of 1 admits it.
  d.list.max_mip_bias = 1;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), 0);
  // 0x3 has only bits 0 and 1 set, so antialiasing 3 is refused. 0x8 sets bit 3, which leaves the
  // render width, 1280 against a limit of 640, to cause the next refusal.
  d.list.antialiasing_mask = 0x3;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_ENOTSUP);
  d.list.antialiasing_mask = 0x8;
  d.list.max_render_width = 640;
  EXPECT_EQ(display_list_check_preferences(&d.list, &v), ZARN_ENOTSUP);
}

TEST(DisplayList, SelectWritesTheIdentity) {
  Displays d;
  d.add("Panel", -1920, 40, 1920, 1080);
  d.add("", 0, 0, 1920, 1080);
  d.add("Flat", 0, 0, 0, 1080);
  VideoPreferences v;
  video_prefs_defaults(&v, 640, 480);
  // Old bytes fill the name first, so the check on the last byte shows that the whole array is
  // rewritten and not just the six bytes of "Panel".
  memset(v.name, 'x', sizeof v.name);
  ASSERT_EQ(display_list_select(&v, &d.list, 0), 0);
  EXPECT_EQ(v.hash, display_name_hash("Panel"));
  EXPECT_STREQ(v.name, "Panel");
  EXPECT_EQ(v.name[255], 0);
  EXPECT_EQ(v.x, -1920);
  EXPECT_EQ(v.bounds_height, 1080u);
  VideoPreferences kept = v;
  // Entry 1 has no name and entry 2 no width, so neither can be identified later. Index 3 is past
  // the end, and 0x100000000 does not fit 32 bits, which has its own error.
  EXPECT_EQ(display_list_select(&v, &d.list, 1), ZARN_ENODATA);
  EXPECT_EQ(display_list_select(&v, &d.list, 2), ZARN_ENODATA);
  EXPECT_EQ(display_list_select(&v, &d.list, 3), ZARN_EINVAL);
  EXPECT_EQ(display_list_select(&v, &d.list, 0x100000000ull), ZARN_EOVERFLOW);
  EXPECT_EQ(memcmp(&v, &kept, sizeof v), 0);
  // Saved records hold these hashes, so a change to the function would make them stop matching
  // their displays.
  EXPECT_EQ(display_name_hash(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(display_name_hash("a"), 0xAF63DC4C8601EC8Cull);
}

TEST(DisplayList, FillCopyAndClearOwnEverything) {
  WindowFakeScope window;
  FakeDisplay second = window_fake().displays[0];
  second.name = "Second";
  second.bounds.x = 1920;
  second.modes = {{0x16161804u, 800, 600, 60, nullptr}, {0x16161804u, 1920, 1080, 60, nullptr}};
  window_fake().displays.push_back(second);
  DisplayList list = {};
  ASSERT_EQ(display_list_fill(&list), 0);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.entries[1].name, "Second");
  EXPECT_EQ(list.entries[1].mode_count, 2u);
  EXPECT_EQ(list.entries[1].modes[1].width, 1920);
  EXPECT_EQ(list.entries[0].usable.height, 1040);
  // Filling asks the window system only; the presenter limits stay zero.
  EXPECT_EQ(list.present_modes, 0u);
  // A list that already holds entries is refused, since overwriting it would lose what it owns.
  EXPECT_EQ(display_list_fill(&list), ZARN_EBUSY);
  list.max_anisotropy = 8;
  DisplayList copy = {};
  ASSERT_EQ(display_list_copy(&copy, &list), 0);
  // Different pointers with equal text show that the copy has its own names and can be cleared
  // separately.
  EXPECT_NE(copy.entries[1].name, list.entries[1].name);
  EXPECT_STREQ(copy.entries[1].name, "Second");
  EXPECT_EQ(copy.entries[1].modes[0].width, 800);
  EXPECT_EQ(copy.max_anisotropy, 8u);
  EXPECT_EQ(display_list_copy(&copy, &list), ZARN_EBUSY);
  // The list is not empty either, so ZARN_EINVAL shows that copying onto itself is told apart from
  // a busy destination.
  EXPECT_EQ(display_list_copy(&list, &list), ZARN_EINVAL);
  display_list_clear(&copy);
  DisplayList empty = {};
  EXPECT_EQ(memcmp(&copy, &empty, sizeof copy), 0);

  // Broken sources are refused before anything is allocated.
  DisplayEntry saved = list.entries[1];
  // This count times the size of a mode no longer fits 64 bits.
  list.entries[1].mode_count = UINT64_MAX / 2;
  EXPECT_EQ(display_list_copy(&copy, &list), ZARN_EOVERFLOW);
  list.entries[1].modes = nullptr;
  EXPECT_EQ(display_list_copy(&copy, &list), ZARN_EINVAL);
  // Put the real pointer and count back before the clear below, which has to release them.
  list.entries[1] = saved;
  // Shares its entries with `list`, so it must not be cleared.
  DisplayList huge = list;
  huge.count = UINT64_MAX / 4;
  EXPECT_EQ(display_list_copy(&copy, &huge), ZARN_EOVERFLOW);
  huge.entries = nullptr;
  EXPECT_EQ(display_list_copy(&copy, &huge), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&copy, &empty, sizeof copy), 0);
  display_list_clear(&list);
  display_list_clear(nullptr);

  // A failed query leaves the list empty; so do no displays.
  window_fake().display_read_fails = 1;
  EXPECT_EQ(display_list_fill(&list), ZARN_EIO);
  EXPECT_EQ(memcmp(&list, &empty, sizeof list), 0);
  window_fake().displays.clear();
  EXPECT_EQ(display_list_fill(&list), ZARN_ENODEV);
  EXPECT_EQ(display_list_fill(nullptr), ZARN_EINVAL);
}

}  // namespace
