// The item pictures' paths: the rider's icon file and a large picture's file beside it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "frontend/scene/gear_icons.h"

namespace {

// Checks the path of each rider's icon file and the path derived from it for a large picture. The
// second takes the first as its base and inserts an underscore and the icon name's tail before the
// extension, so the base has to keep its form of archive, bar and member.
TEST(GearIconShapePath, OneArchiveMemberPerRider) {
  for (uint32_t r = 0; r < 10; ++r) {
    const char* p = gear_icon_shape_path(r);
    ASSERT_NE(p, nullptr);
    std::string s(p);
    EXPECT_EQ(s.rfind("data/char/", 0), 0u) << s;
    EXPECT_NE(s.find(".big|"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 10), "_icons.xsh") << s;
    // Compared with the riders before it, so two riders sharing a file would be caught.
    for (uint32_t q = 0; q < r; ++q) EXPECT_STRNE(p, gear_icon_shape_path(q));
  }
  EXPECT_EQ(gear_icon_shape_path(10), nullptr);
  EXPECT_EQ(gear_icon_shape_path(0xFFFFFFFFu), nullptr);
}

TEST(GearIconVariantPath, NameFromItsFirstDigitBeforeTheExtension) {
  // The tail runs from the first digit to the end, so board2b gives 2b and a name without digits
  // gives nothing after the underscore. With two dots in the base, the last one marks the
  // extension.
  struct Case {
    const char* base;
    const char* icon;
    int status;
    const char* out;
  } cases[] = {
      {"a/b.big|x_icons.xsh", "hat07", 0, "a/b.big|x_icons_07.xsh"},
      {"a/b.big|x_icons.xsh", "07", 0, "a/b.big|x_icons_07.xsh"},
      {"a/b.big|x_icons.xsh", "board2b", 0, "a/b.big|x_icons_2b.xsh"},
      {"a/b.big|x_icons.xsh", "hat", 0, "a/b.big|x_icons_.xsh"},
      {"x.y", "k1", 0, "x_1.y"},
      {".xsh", "k1", 22, ""},  // the only "." is the first character
      {"noext", "k1", 22, ""},
      {"", "k1", 22, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    // Filled with Z so that a refusal has to write the empty string itself.
    memset(out, 'Z', sizeof(out));
    EXPECT_EQ(gear_icon_variant_path(out, sizeof(out), c.base, c.icon), c.status) << c.base << " " << c.icon;
    EXPECT_STREQ(out, c.out);
  }
  char out[8];
  EXPECT_EQ(gear_icon_variant_path(out, sizeof(out), "a/b.big|x.xsh", "hat07"), 38);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gear_icon_variant_path(nullptr, 8, "a.b", "x1"), 22);
  EXPECT_EQ(gear_icon_variant_path(out, sizeof(out), nullptr, "x1"), 22);
  EXPECT_EQ(gear_icon_variant_path(out, sizeof(out), "a.b", nullptr), 22);
}

// The result needs 15 bytes: 15 is accepted and 14 refused with 38. A size of 0 leaves no room
// even for a terminator.
TEST(GearIconVariantPath, ExactFitAndOneShort) {
  const char* want = "x_icons_07.xsh";  // 14 characters and the terminator
  char out[15];
  EXPECT_EQ(gear_icon_variant_path(out, 15, "x_icons.xsh", "hat07"), 0);
  EXPECT_STREQ(out, want);
  EXPECT_EQ(gear_icon_variant_path(out, 14, "x_icons.xsh", "hat07"), 38);
  EXPECT_EQ(gear_icon_variant_path(out, 0, "x_icons.xsh", "hat07"), 38);
}

}  // namespace
