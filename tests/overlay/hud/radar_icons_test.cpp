// The radar icon set's references and lazy binding, and the geometry of the radar line.
#include "overlay/hud/radar_icons.h"

#include <gtest/gtest.h>

#include <string.h>

#include "files/font_set.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_resources.h"

namespace {

// One icon set shared by two geometries. Only radarline, chkstart and offup have images and only
// the second font entry is loaded, so a bind meets names it can resolve and names it cannot. The
// constructor takes no reference: radar_geometry_init must run before radar_icon_set_bind
// succeeds.
struct RadarRig {
  RadarIconSet set;
  RadarGeometry geometry[2] = {};
  UiImageRecord images[3] = {};
  UiLayoutLoader layout = {};
  GameFont font = {};
  FontSet fonts = {};
  RadarRig() {
    radar_icon_set_init(&set);
    images[0].name_hash = name_hash("radarline");
    images[1].name_hash = name_hash("chkstart");
    images[2].name_hash = name_hash("offup");
    layout.images = images;
    layout.image_count = 3;
    font.line_height = 20;
    font.style.scale[1] = 1.5f;
    fonts.count = 2;
    fonts.entries[0].hash = name_hash("hudfont");
    fonts.entries[1].hash = name_hash("fefont");
    fonts.entries[1].loaded = &font;
  }
};

// Read as x, y, width and height: the centre is 20 + 80 / 2 = 60 and the lower edge 110 + 240 =
// 350.
const float kLeft[4] = {20.0f, 110.0f, 80.0f, 240.0f};

TEST(RadarIcons, InitWritesTheElevenEntries) {
  RadarIconSet set;
  // Filled with a non-zero pattern first, so a field that the init leaves unwritten cannot pass as
  // a null pointer or a zero count.
  memset(&set, 0xAB, sizeof set);
  radar_icon_set_init(&set);
  static const char* const kNames[RADAR_ICONS] = {"radarline",   "radar1P ply",   "radar1P encpu", "radar1P enply",
                                                  "offup",       "chkstart",      "chkpt",         "chkstart",
                                                  "radar2P ply", "radar2P encpu", "radar2P enply"};
  static const float kSizes[RADAR_ICONS][2] = {{8, 8},   {43, 23}, {30, 18}, {24, 15}, {20, 12}, {40, 8},
                                               {40, 8},  {40, 8},  {17, 24}, {14, 19}, {14, 19}};
  for (uint32_t i = 0; i < RADAR_ICONS; ++i) {
    EXPECT_STREQ(set.icons[i].name, kNames[i]) << i;
    EXPECT_EQ(set.icons[i].width, kSizes[i][0]) << i;
    EXPECT_EQ(set.icons[i].height, kSizes[i][1]) << i;
    EXPECT_EQ(set.icons[i].image, nullptr) << i;
  }
  EXPECT_EQ(set.font, nullptr);
  EXPECT_EQ(set.uses, 0u);
  EXPECT_EQ(set.bound, 0);
}

// With no bind the icon size is 30, so bottom is 350 - 30 = 320 and top_end 110 + 30 = 140;
// low_end lies 12 above bottom, at 308. last_slot and drawn start at values radar_geometry_init
// does not give, so a compute that reset them would show.
TEST(RadarIcons, AnUnboundSetUsesIconSizeThirty) {
  RadarRig rig;
  RadarGeometry& g = rig.geometry[0];
  g.last_slot = 4;
  g.drawn = 0;
  ASSERT_EQ(radar_geometry_compute(&g, &rig.set, kLeft), 0);
  EXPECT_EQ(g.centre_x, 60.0f);
  EXPECT_EQ(g.bottom, 320.0f);
  EXPECT_EQ(g.top, 110.0f);
  EXPECT_EQ(g.low_end, 308.0f);
  EXPECT_EQ(g.centre_x_again, 60.0f);
  EXPECT_EQ(g.top_end, 140.0f);
  EXPECT_EQ(g.low_end_again, 308.0f);
  EXPECT_EQ(g.scale, (float)(308 - 110 - 12) / 10000.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.rect[i], kLeft[i]);
  EXPECT_EQ(g.height_scale, 240.0f / 10000.0f);
  EXPECT_EQ(g.last_slot, 4) << "the radar's marks stay";
  EXPECT_EQ(g.drawn, 0);
  EXPECT_EQ(radar_geometry_compute(nullptr, &rig.set, kLeft), ZARN_EINVAL);
  EXPECT_EQ(radar_geometry_compute(&g, nullptr, kLeft), ZARN_EINVAL);
  EXPECT_EQ(radar_geometry_compute(&g, &rig.set, nullptr), ZARN_EINVAL);
}

// Both geometries take a reference, so the first unbind lowers uses from 2 to 1 and leaves bound
// set, and the second reaches 0 and clears it. One more is refused, and the count stays at 0
// instead of wrapping.
TEST(RadarIcons, ReferencesCountAndTheLastUnbinds) {
  RadarRig rig;
  EXPECT_EQ(radar_icon_set_bind(&rig.geometry[0], &rig.set, &rig.layout, &rig.fonts, kLeft), ZARN_EINVAL)
      << "no reference";
  EXPECT_EQ(radar_icon_set_unbind(&rig.set), ZARN_EINVAL);
  EXPECT_EQ(rig.set.uses, 0u);
  EXPECT_EQ(rig.set.bound, 0);
  ASSERT_EQ(radar_geometry_init(&rig.geometry[0], &rig.set), 0);
  EXPECT_EQ(rig.geometry[0].last_slot, -1);
  EXPECT_EQ(rig.geometry[0].drawn, 1);
  EXPECT_EQ(rig.geometry[0].rect[2], 640.0f);
  EXPECT_EQ(rig.geometry[0].bottom, 450.0f);
  ASSERT_EQ(radar_geometry_init(&rig.geometry[1], &rig.set), 0);
  EXPECT_EQ(rig.set.uses, 2u);
  ASSERT_EQ(radar_icon_set_bind(&rig.geometry[0], &rig.set, &rig.layout, &rig.fonts, kLeft), 0);
  EXPECT_EQ(rig.set.bound, 1);
  EXPECT_EQ(rig.set.icons[0].image, &rig.images[0]);
  EXPECT_EQ(rig.set.icons[5].image, &rig.images[1]);
  EXPECT_EQ(rig.set.icons[7].image, &rig.images[1]) << "the name used twice";
  EXPECT_EQ(rig.set.icons[4].image, &rig.images[2]);
  // chkpt has no image in this layout: its pointer stays null and the bind still returns 0, unlike
  // a bind that finds no font.
  EXPECT_EQ(rig.set.icons[6].image, nullptr);
  // The set holds the address of the font entry, not of the GameFont, so a later change to the
  // entry's loaded pointer reaches the next compute.
  EXPECT_EQ(rig.set.font, &rig.fonts.entries[1]);
  // Bound: s = 20 * 1.5 * 0.6667 in single precision.
  const float s = x87_expr_mul_mul(20.0f, 1.5f, 0.666700005531311f);
  EXPECT_EQ(rig.geometry[0].bottom, x87_expr_sub(350.0f, s));
  EXPECT_EQ(rig.geometry[0].top_end, x87_expr_add(s, 110.0f));
  ASSERT_EQ(radar_icon_set_unbind(&rig.set), 0);
  EXPECT_EQ(rig.set.bound, 1) << "one reference left";
  ASSERT_EQ(radar_icon_set_unbind(&rig.set), 0);
  EXPECT_EQ(rig.set.bound, 0);
  EXPECT_EQ(rig.set.icons[0].image, &rig.images[0]) << "pointers stay until the next bind";
  EXPECT_EQ(radar_icon_set_unbind(&rig.set), ZARN_EINVAL);
  EXPECT_EQ(rig.set.uses, 0u);
  rig.set.uses = RADAR_USE_FULL;
  EXPECT_EQ(radar_geometry_init(&rig.geometry[0], &rig.set), ZARN_EOVERFLOW);
  EXPECT_EQ(rig.set.uses, RADAR_USE_FULL);
}

// A bind that finds no font still sets bound, and a bind on a bound set does not look for the font
// again. Recovery takes an unbind down to zero references, then a new reference and a new bind.
TEST(RadarIcons, AMissingFontFailsEveryComputeUntilBoundAgain) {
  RadarRig rig;
  rig.fonts.entries[1].hash = name_hash("nofont");
  ASSERT_EQ(radar_geometry_init(&rig.geometry[0], &rig.set), 0);
  EXPECT_EQ(radar_icon_set_bind(&rig.geometry[0], &rig.set, &rig.layout, &rig.fonts, kLeft), ZARN_ENODATA);
  EXPECT_EQ(rig.set.bound, 1);
  // The font arriving later does not help while the set stays bound.
  rig.fonts.entries[1].hash = name_hash("fefont");
  EXPECT_EQ(radar_geometry_compute(&rig.geometry[0], &rig.set, kLeft), ZARN_ENODATA);
  EXPECT_EQ(radar_icon_set_bind(&rig.geometry[0], &rig.set, &rig.layout, &rig.fonts, kLeft), ZARN_ENODATA);
  ASSERT_EQ(radar_icon_set_unbind(&rig.set), 0);
  ASSERT_EQ(radar_geometry_init(&rig.geometry[0], &rig.set), 0);
  EXPECT_EQ(radar_icon_set_bind(&rig.geometry[0], &rig.set, &rig.layout, &rig.fonts, kLeft), 0);
  // A font entry that is not loaded is as good as none.
  rig.font.line_height = 0;
  rig.fonts.entries[1].loaded = nullptr;
  EXPECT_EQ(radar_geometry_compute(&rig.geometry[0], &rig.set, kLeft), ZARN_ENODATA);
  // A failed init leaves the count.
  const uint32_t uses = rig.set.uses;
  // The init computes against the shared, bound set and so meets the unloaded font. Had it counted
  // its reference before failing, uses would no longer match the geometries that hold one.
  EXPECT_EQ(radar_geometry_init(&rig.geometry[1], &rig.set), ZARN_ENODATA);
  EXPECT_EQ(rig.set.uses, uses);
}

}  // namespace
