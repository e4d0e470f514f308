#include <gtest/gtest.h>

#include "frontend/map/mapgfx.h"
#include "frontend/map/peakmap_gfx.h"
#include "host/common/name_hash.h"
#include "tests/support/mapgfx_rig.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/ui_image.h"

namespace {

using lui::Bytes;

Bytes element(const char* name) { return lui::node(23, name_hash(name), 0x200, uirig::label_data()); }

// The map pictures with a template page of the outlines, indicators and markers and the
// map picture "MapPic".
struct ViewRig {
  // The page's rig first: the recording producer in force is the last one made, the map's.
  uirig::UiRig ui;
  mgrig::MapRig map;
  MapGfxView v;
  bool start() {
    if (!map.started || map.create() != 0) return false;
    peakmap_view_init(&v);
    return ui.load("femap_template",
                   {element("peak1outline"), element("peak2outline"), element("peak3outline   "),
                    element("Indicators"), element("P1you are here"), element("P2you are here"),
                    element("P3you are here"),
                    lui::node(17, name_hash("MapPic"), 0x200, uirig::image_data(0x51))}) == UI_PAGE_OK;
  }
  ~ViewRig() {
    if (v.attached) {
      EXPECT_EQ(0, peakmap_view_detach(&v, map.gfx));
    }
  }
  UiImage* picture() { return reinterpret_cast<UiImage*>(ui.find("MapPic")); }
  bool visible(const char* name) { return (ui.find(name)->flags & UI_ELEMENT_VISIBLE) != 0; }
  int update(uint32_t view, uint32_t mode, uint32_t peak, int info = 0, int choice = 0) {
    return peakmap_outline_update(&v, map.gfx, ui.page, picture(), view, mode, peak, info, choice);
  }
};

TEST(PeakmapGfx, AttachAndTheViewsPictures) {
  ViewRig r;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(22, peakmap_gfx_show(&r.v, r.map.gfx, 0, 0));  // not attached
  EXPECT_EQ(22, peakmap_view_attach(nullptr, r.map.gfx));
  ASSERT_EQ(0, peakmap_view_attach(&r.v, r.map.gfx));
  EXPECT_EQ(0, r.v.slot);
  EXPECT_EQ(&r.v, r.map.gfx->slots[0].view);
  EXPECT_EQ(16, peakmap_view_attach(&r.v, r.map.gfx));
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 0, 2));
  EXPECT_EQ(1, r.v.shown);
  EXPECT_STREQ("overview.xsh", r.map.gfx->slots[0].path);
  EXPECT_EQ(MAPGFX_REQUESTED, mapgfx_slot_state(r.map.gfx, 0));
  // The same picture again changes nothing; a peak's picture goes through a cleared slot.
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 0, 1));
  EXPECT_STREQ("overview.xsh", r.map.gfx->slots[0].path);
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 1, 1));
  EXPECT_EQ(3, r.v.shown);
  EXPECT_STREQ("peak2.xsh", r.map.gfx->slots[0].path);
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 2, 2));
  EXPECT_STREQ("peak3outline   .xsh", r.map.gfx->slots[0].path);
  EXPECT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 3, 0));  // no picture for other views
  EXPECT_EQ(4, r.v.shown);
  EXPECT_EQ(22, peakmap_gfx_show(&r.v, r.map.gfx, 1, 3));
  // A change under way refuses a different picture.
  r.v.state = MAPGFX_VIEW_PENDING;
  r.v.pending = 2;
  EXPECT_EQ(16, peakmap_gfx_show(&r.v, r.map.gfx, 1, 1));
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 1, 0));
  EXPECT_EQ(2, r.v.shown);
  EXPECT_EQ(MAPGFX_VIEW_IDLE, r.v.state);
  ASSERT_EQ(0, peakmap_view_detach(&r.v, r.map.gfx));
  EXPECT_EQ(-1, r.v.slot);
  EXPECT_EQ(0, r.v.attached);
  EXPECT_EQ(nullptr, r.map.gfx->slots[0].view);
  EXPECT_EQ(22, peakmap_view_detach(&r.v, r.map.gfx));
}

TEST(PeakmapGfx, ThePictureFadesInWithItsOutlinesAndMarkers) {
  ViewRig r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(0, peakmap_view_attach(&r.v, r.map.gfx));
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 0, 0));
  ASSERT_EQ(0, r.update(0, 2, 1));
  EXPECT_FALSE(r.visible("MapPic"));
  EXPECT_FALSE(r.visible("peak1outline"));
  ASSERT_EQ(0, r.map.load(0));
  ASSERT_EQ(0, r.update(0, 2, 1));  // the loaded picture goes on the map
  EXPECT_EQ(1, r.v.picture_shown);
  EXPECT_EQ(r.map.gfx->slots[0].texture, r.picture()->texture);
  EXPECT_EQ(0.0f, r.v.fade);
  for (int frame = 0; frame < 9; ++frame) ASSERT_EQ(0, r.update(0, 2, 1));
  EXPECT_LT(r.v.fade, 1.0f);  // a tenth per frame
  EXPECT_GT(r.v.fade, 0.85f);
  ASSERT_EQ(0, r.update(0, 2, 1));
  EXPECT_GE(r.v.fade, 1.0f);
  const float full = r.v.fade;
  ASSERT_EQ(0, r.update(0, 2, 1));
  EXPECT_EQ(full, r.v.fade);
  EXPECT_EQ(full, r.picture()->base.color[3]);
  EXPECT_TRUE(r.visible("MapPic"));
  EXPECT_TRUE(r.visible("peak3outline   "));
  EXPECT_FALSE(r.visible("Indicators"));
  EXPECT_FALSE(r.visible("P1you are here"));
  EXPECT_TRUE(r.visible("P2you are here"));
  // Modes 0 and 1 and the info toggle show no marker; a choice leaves them as they are.
  for (uint32_t mode : {0u, 1u}) {
    ASSERT_EQ(0, r.update(0, mode, 1));
    EXPECT_FALSE(r.visible("P2you are here")) << mode;
  }
  ASSERT_EQ(0, r.update(0, 3, 1, 1));
  EXPECT_FALSE(r.visible("P2you are here"));
  ASSERT_EQ(0, r.update(0, 3, 2));
  EXPECT_TRUE(r.visible("P3you are here"));
  ASSERT_EQ(0, r.update(0, 0, 2, 0, 1));
  EXPECT_TRUE(r.visible("P3you are here"));
  // The other views show the indicators instead of the outlines.
  ASSERT_EQ(0, r.update(1, 2, 0));
  EXPECT_TRUE(r.visible("Indicators"));
  EXPECT_FALSE(r.visible("peak1outline"));
  EXPECT_FALSE(r.visible("P3you are here"));
  EXPECT_EQ(22, peakmap_outline_update(&r.v, r.map.gfx, r.ui.page, nullptr, 0, 0, 0, 0, 0));
}

TEST(PeakmapGfx, ALoadedSlotWithoutTextureAnswers5) {
  ViewRig r;
  ASSERT_TRUE(r.start());
  ASSERT_EQ(0, peakmap_view_attach(&r.v, r.map.gfx));
  ASSERT_EQ(0, peakmap_gfx_show(&r.v, r.map.gfx, 0, 0));
  ASSERT_EQ(0, r.map.load(0));
  const int32_t texture = r.map.gfx->slots[0].texture;
  r.map.gfx->slots[0].texture = -1;
  EXPECT_EQ(5, r.update(0, 0, 0));
  EXPECT_EQ(0, r.v.picture_shown);
  r.map.gfx->slots[0].texture = texture;
}

}  // namespace
