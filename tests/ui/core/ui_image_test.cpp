// Images: binding by name, the texture corners of every rotation and the mirror, the quad
// with its rotation about the element's position, the colour, and the wide-screen rules,
// drawn into the recording draw context.
#include <gtest/gtest.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "tests/support/ui_draw_rig.h"

namespace {

using lui::Bytes;
using uirig::UiRig;

UiImageRecord record(uint32_t hash, int32_t texture, float left, float top, float right, float bottom) {
  return UiImageRecord{texture, 1.0f, 1.0f, top, left, right, bottom, hash};
}

struct ImageRig : UiRig {
  UiImage* image = nullptr;
  explicit ImageRig(uint32_t id = 7, uint32_t layout = name_hash("18options"), uint8_t options = 0,
                    uint32_t hash = 0x51) {
    set_images({record(0x50, 2, 0, 0, 0.5f, 0.5f), record(0x51, 3, 0, 0, 1, 1), record(0x52, 4, 0, 0, 1, 1)});
    EXPECT_EQ(UI_PAGE_OK, load(layout, {lui::node(17, id, 0x200, uirig::image_data(hash, options, 150, 25))}));
    image = (UiImage*)find(id);
  }
  void place(float x, float y, float w, float h) {
    image->base.position[0] = x;
    image->base.position[1] = y;
    image->base.size[0] = w;
    image->base.size[1] = h;
  }
  int draw(float ox = 0, float oy = 0) { return image->base.klass->draw(&image->base, d(), &text.list, ox, oy); }
  float x(uint32_t i) { return vertices()[i].x; }
  float y(uint32_t i) { return vertices()[i].y; }
};

TEST(UiImageBind, ConfigureAndSetByName) {
  ImageRig rig(7, name_hash("18options"), 0x06);  // rotation 2, mirror
  ASSERT_TRUE(ui_is_image(&rig.image->base));
  EXPECT_EQ(&rig.images[1], rig.image->record);
  EXPECT_EQ(UI_IMAGE_MIRROR | (2 << 2), rig.image->options);
  EXPECT_FLOAT_EQ(1.5f, rig.image->values[0]);
  EXPECT_FLOAT_EQ(0.25f, rig.image->values[1]);
  EXPECT_EQ(3u, ui_image_set(rig.image, rig.images.data(), 3, 0x50));
  EXPECT_EQ(1u, ui_image_set(rig.image, rig.images.data(), 3, 0x52));
  EXPECT_EQ(0u, ui_image_set(rig.image, rig.images.data(), 3, 0x99));
  EXPECT_EQ(nullptr, rig.image->record);
  // Unbound with texture -1: texture -1 and zero texture positions.
  rig.place(10, 10, 20, 20);
  ASSERT_EQ(1, rig.draw());
  float uv[4][2];
  int32_t slot = 0;
  ui_image_corners(rig.image, uv, &slot);
  EXPECT_EQ(-1, slot);
  for (auto& c : uv) EXPECT_EQ(0.0f, c[0] + c[1]);
  ASSERT_EQ(1u, rig.text.entries().size());
  EXPECT_EQ(-1, rig.text.entries()[0]->state.textures[0]);
  // An unbound texture slot of 1 or more covers the whole texture.
  rig.image->texture = 9;
  rig.image->options = 0;
  ui_image_corners(rig.image, uv, &slot);
  EXPECT_EQ(9, slot);
  EXPECT_EQ(1.0f, uv[3][0]);
  EXPECT_EQ(1.0f, uv[3][1]);
}

TEST(UiImageBind, NoImageWithoutAResourceSet) {
  UiRig rig;
  rig.manager.resources = nullptr;
  EXPECT_EQ(UI_PAGE_BAD, rig.load("18options", {lui::node(17, 7, 0x200, uirig::image_data(0x51))}));
}

TEST(UiImageCorners, RotationsAndMirror) {
  struct Case {
    uint8_t options;
    float tl[2], tr[2], bl[2], br[2];
  };
  const Case cases[] = {
      {0 << 2, {0, 0}, {1, 0}, {0, 1}, {1, 1}},
      {1 << 2, {0, 1}, {0, 0}, {1, 1}, {1, 0}},
      {2 << 2, {1, 1}, {0, 1}, {1, 0}, {0, 0}},
      {3 << 2, {1, 0}, {1, 1}, {0, 0}, {0, 1}},
      {UI_IMAGE_MIRROR, {1, 0}, {0, 0}, {1, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.options);
    ImageRig rig;
    rig.image->options = c.options;
    float uv[4][2];
    int32_t slot = 0;
    ui_image_corners(rig.image, uv, &slot);
    EXPECT_EQ(3, slot);
    const float* want[4] = {c.tl, c.tr, c.bl, c.br};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(want[i][0], uv[i][0]) << i;
      EXPECT_EQ(want[i][1], uv[i][1]) << i;
    }
    // The drawn vertices carry the same corners in the same order.
    rig.place(0, 0, 10, 10);
    ASSERT_EQ(1, rig.draw());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(want[i][0], rig.vertices()[i].u);
      EXPECT_EQ(want[i][1], rig.vertices()[i].v);
    }
  }
}

TEST(UiImageQuad, AlignmentScaleAndOffset) {
  struct Case {
    uint32_t flags;
    float left, top;
  };
  const Case cases[] = {{0x2000 | 0x10000, 100, 50}, {0x8000 | 0x40000, 60, 30}, {0, 80, 40}};
  for (const Case& c : cases) {
    ImageRig rig;
    rig.image->base.flags = (rig.image->base.flags & ~0x7E000u) | c.flags;
    rig.place(100, 50, 20, 10);
    rig.image->base.scale[0] = 2.0f;
    rig.image->base.scale[1] = 2.0f;
    ASSERT_EQ(1, rig.draw(5, 7));
    EXPECT_EQ(c.left + 5, rig.x(0));
    EXPECT_EQ(c.top + 7, rig.y(0));
    EXPECT_EQ(c.left + 45, rig.x(3));
    EXPECT_EQ(c.top + 27, rig.y(3));
  }
}

TEST(UiImageQuad, TurnsAboutTheElementPosition) {
  ImageRig rig;
  rig.place(100, 100, 20, 10);
  rig.image->base.properties->set(&rig.image->base, 5, 90.0f);  // stored as 1.57
  ASSERT_EQ(1, rig.draw());
  // Top-left aligned: the corner at the position stays, the others turn a quarter about it.
  EXPECT_NEAR(100.0f, rig.x(0), 1e-4);
  EXPECT_NEAR(100.0f, rig.y(0), 1e-4);
  EXPECT_NEAR(100.0f, rig.x(1), 0.02);
  EXPECT_NEAR(120.0f, rig.y(1), 0.02);
  EXPECT_NEAR(90.0f, rig.x(2), 0.02);
  EXPECT_NEAR(100.0f, rig.y(2), 0.02);
  // A centred quad turns about its centre, which is the position.
  ImageRig centred;
  centred.image->base.flags &= ~(0x2000u | 0x10000u);
  centred.place(100, 100, 20, 10);
  centred.image->base.rotation[2] = 3.14159265f;
  ASSERT_EQ(1, centred.draw());
  EXPECT_NEAR(110.0f, centred.x(0), 1e-3);
  EXPECT_NEAR(105.0f, centred.y(0), 1e-3);
  // An angle the processor refuses fails the draw.
  ImageRig refused;
  refused.place(0, 0, 10, 10);
  refused.image->base.rotation[0] = 1e30f;
  EXPECT_EQ(0, refused.draw());
  EXPECT_TRUE(draw_context_failed(refused.d()));
  EXPECT_EQ(0u, refused.vertex_count());
}

TEST(UiImageDraw, ColourLayerTextureAndState) {
  ImageRig rig;
  rig.place(0, 0, 10, 10);
  rig.image->base.flags |= 5u << 8;  // layer 5
  const float colour[4] = {1.0f, 0.5f, 0.25f, 0.999f};  // alpha, red, green, blue
  memcpy(rig.image->base.color, colour, sizeof colour);
  RenderStateRecord* before = rig.d()->state;
  ASSERT_EQ(1, rig.draw());
  EXPECT_EQ(before, rig.d()->state);
  // x 128 truncated (blue 127), then doubled by the primitive.
  EXPECT_EQ(0xFF8040FEu, rig.vertices()[0].colour);
  ASSERT_EQ(1u, rig.text.entries().size());
  const RenderStateRecord& s = rig.text.entries()[0]->state;
  EXPECT_EQ(15u, s.control >> 26);
  EXPECT_EQ(3, s.textures[0]);
  EXPECT_EQ(3u, s.state & 3u);
  // No room for the state push: the draw context fails and nothing is drawn.
  ImageRig full;
  full.place(0, 0, 10, 10);
  DrawContext* d = full.d();
  while (draw_context_state_can_push(d)) draw_context_state_push(d);
  EXPECT_EQ(0, full.draw());
  EXPECT_TRUE(draw_context_failed(d));
  EXPECT_EQ(0u, full.vertex_count());
  while (draw_context_state_pop(d) == 0) {
  }
}

TEST(UiImageWide, FullScreenPicturesReachTheEdges) {
  const float m = ui_widescreen_margin_uncapped(1280, 720);
  struct Case {
    uint32_t w, h;
    float view_w;
    float left, right, bottom;
  };
  const Case cases[] = {
      {1280, 720, 1280, -2 * m, 1280 + 2 * m, 720},  // the viewport rule: m' = m x 1280 / 640
      {1280, 720, 0, -m, 640 + m, 480},
      {1024, 768, 1280, 0, 640, 480},  // 4:3: nothing moves
  };
  for (const Case& c : cases) {
    ImageRig rig;
    rig.output(c.w, c.h);
    rig.place(0, 0, 640, 480);
    rig.d()->view->requested[0] = 0;
    rig.d()->view->requested[1] = 0;
    rig.d()->view->requested[2] = c.view_w;
    rig.d()->view->requested[3] = 720;
    ASSERT_EQ(1, rig.draw());
    ASSERT_EQ(4u, rig.vertex_count());
    EXPECT_FLOAT_EQ(c.left, rig.x(0));
    EXPECT_FLOAT_EQ(c.right, rig.x(1));
    EXPECT_FLOAT_EQ(c.left, rig.x(2));
    EXPECT_FLOAT_EQ(c.bottom, rig.y(3));
  }
  // A picture short of the full screen is left alone.
  ImageRig rig;
  rig.output(1280, 720);
  rig.place(0, 0, 640, 479);
  ASSERT_EQ(1, rig.draw());
  EXPECT_EQ(0.0f, rig.x(0));
}

TEST(UiImageWide, SidePanelsAndTheEdgeTexel) {
  const float m = ui_widescreen_margin_uncapped(1280, 720);
  struct Case {
    uint32_t id;
    float x;
    float inner, outer;  // the second quad's edges
  };
  const Case cases[] = {{0x55b6514, 0, 0, -m}, {0xd5d60b4, 0, 0, -m}, {0x5bc1154, 383, 639, 640 + m},
                        {0x5dc4a54, 383, 639, 640 + m}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ImageRig rig(c.id);
    rig.output(1280, 720);
    rig.d()->view->requested[2] = 0;
    rig.place(c.x, 0, 256, 480);
    ASSERT_EQ(1, rig.draw());
    ASSERT_EQ(8u, rig.vertex_count());
    const bool left = c.inner == 0;
    EXPECT_FLOAT_EQ(left ? c.outer : c.inner, rig.x(4));
    EXPECT_FLOAT_EQ(left ? c.inner : c.outer, rig.x(5));
    EXPECT_FLOAT_EQ(480.0f, rig.y(6));
    // The copies keep the texture positions of the panel's edge.
    EXPECT_EQ(rig.vertices()[left ? 0 : 1].u, rig.vertices()[4].u);
    EXPECT_EQ(rig.vertices()[left ? 0 : 1].u, rig.vertices()[5].u);
  }
  // A panel not at its place is not extended.
  ImageRig moved(0x55b6514);
  moved.output(1280, 720);
  moved.d()->view->requested[2] = 0;
  moved.place(0, 0, 200, 480);
  ASSERT_EQ(1, moved.draw());
  EXPECT_EQ(4u, moved.vertex_count());
  // On 4:3 output a panel draws alone.
  ImageRig narrow(0x55b6514);
  narrow.output(640, 480);
  narrow.place(0, 0, 256, 480);
  ASSERT_EQ(1, narrow.draw());
  EXPECT_EQ(4u, narrow.vertex_count());
  // The left panel's edge texel moves in from 1/512 to 3/512 on wide output only.
  for (uint32_t w : {1280u, 640u}) {
    ImageRig rig(0xd5d60b4, name_hash("18options"), 0, 0x60);
    rig.images.push_back(record(0x60, 1, 0.001953125f, 0, 0.998046875f, 1));
    ui_image_set(rig.image, rig.images.data(), (uint32_t)rig.images.size(), 0x60);
    rig.output(w, 480);
    rig.place(100, 0, 100, 100);
    ASSERT_EQ(1, rig.draw());
    EXPECT_EQ(w == 1280 ? 0.005859375f : 0.001953125f, rig.vertices()[0].u);
    EXPECT_EQ(w == 1280 ? 0.005859375f : 0.001953125f, rig.vertices()[2].u);
    EXPECT_EQ(0.998046875f, rig.vertices()[1].u);
  }
}

TEST(UiImageWide, SpreadPageMovesPicturesOutward) {
  const float m = ui_widescreen_margin_uncapped(1280, 720);
  ImageRig rig(7, 0x56d8bbd);
  rig.output(1280, 720);
  rig.place(480, 100, 30, 40);  // half diagonal 25
  ASSERT_EQ(1, rig.draw());
  EXPECT_FLOAT_EQ(480.0f + (25.0f + m) * 0.5f, rig.x(0));
}

}  // namespace
