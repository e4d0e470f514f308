// Shapes over pages built from layout files: the record checks, properties, size and
// colour, and the draws with the wide-screen fixes.
#include <gtest/gtest.h>

#include <algorithm>

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/renderer/immediate_2d.h"
#include "tests/support/ui_widget_rig.h"

namespace {

using lui::Bytes;
using namespace uiwidget;

// Two triangles over four corners, numbered clockwise from the top left as corners() places them.
const std::vector<uint8_t> kQuad = {0, 1, 2, 0, 2, 3};

// A page with a single shape, plus helpers to place its corners, draw it and measure what was
// drawn.
struct ShapeRig : WidgetRig {
  UiShape* s = nullptr;
  int build(const Bytes& node, uint32_t layout = 0x55) {
    int rc = load(layout, {node});
    // Bytes 4 to 7 of a node hold its id, lowest byte first. After a refused load s stays null.
    if (rc == UI_PAGE_OK) s = (UiShape*)find(node[4] | (node[5] << 8) | (node[6] << 16) | (node[7] << 24));
    return rc;
  }
  void corners(float x0, float y0, float x1, float y1) {
    const float p[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
      s->positions[i * 3] = p[i][0];
      s->positions[i * 3 + 1] = p[i][1];
    }
  }
  int draw(float ox = 0, float oy = 0) { return s->base.klass->draw(&s->base, d(), &text.list, ox, oy); }
  // Vertices from earlier draws stay in the recorder, so callers note the count before a draw and
  // pass it as from. If nothing was added, the low end comes back above the high end.
  std::pair<float, float> x_range(uint32_t from) {
    float lo = 1e9f, hi = -1e9f;
    for (uint32_t i = from; i < vertex_count(); ++i) {
      lo = std::min(lo, vertices()[i].x);
      hi = std::max(hi, vertices()[i].x);
    }
    return {lo, hi};
  }
};

TEST(UiShape, RecordChecks) {
  struct Case {
    const char* what;
    Bytes node;
    bool ok;
  };
  Bytes short_record = shape(9, 4, kQuad);
  // One byte is cut off and the node's own length at offset 2 is corrected to match, so that the
  // triangle count at offset 33 is what is wrong: it now claims three triangles where the quad had
  // two.
  short_record.resize(short_record.size() - 1);
  lui::set16(short_record, 2, (uint32_t)short_record.size());
  short_record[33] = 3;  // three triangles in a shorter record
  // A shape may have at most 127 vertices, and each index must lie below the vertex count; the
  // indices are checked when the shape is marked as indexed. A shape with no vertices is accepted.
  const Case cases[] = {
      {"quad", shape(9, 4, kQuad), true},
      {"127 vertices", shape(9, 127, {}), true},
      {"128 vertices", shape(9, 128, {}), false},
      {"index equal to the count", shape(9, 4, {0, 1, 4}), false},
      {"not indexed is not checked", shape(9, 4, {0, 1, 4}, false), true},
      {"triangles past the record", short_record, false},
      {"empty", shape(9, 0, {}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShapeRig rig;
    EXPECT_EQ(c.ok ? UI_PAGE_OK : UI_PAGE_BAD, rig.build(c.node));
  }
  // 3 triangles in a 44-byte record.
  UiShape s;
  const float base[3] = {0, 0, 0};
  ui_shape_init(&s, base);
  uint8_t r[44] = {};
  // Offset 32 is the vertex count, 33 the triangle count and 34 the indexed mark. Three triangles
  // need nine index bytes and do not fit into 44; two need six and do.
  r[32] = 4;
  r[33] = 3;
  r[34] = 1;
  EXPECT_EQ(0, ui_shape_configure(&s, r, 44, base));
  r[33] = 2;
  // This works after the refusal above because a refused record leaves the shape empty, which
  // configure requires.
  ASSERT_EQ(1, ui_shape_configure(&s, r, 44, base));
  EXPECT_EQ(0, ui_shape_configure(&s, r, 44, base));  // no longer empty
  // No page owns this shape, so the test has to release what configure allocated.
  s.base.klass->destroy(&s.base);
}

TEST(UiShape, PropertiesSizeAndColour) {
  ShapeRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.build(shape(9, 4, kQuad)));
  UiShape* s = rig.s;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0.0f, s->colours[i]);
  const UiPropertyTable* t = s->base.properties;
  // Each vertex has nine properties from id 21 on: 0 to 2 position, 3 and 4 texture position, 5 to
  // 8 colour. Here 21 + 18 + 1 = 40 is y of vertex 2; further down 21 + 9 + 6 = 36 is the second
  // colour value of vertex 1.
  t->set(&s->base, 21 + 9 * 2 + 1, 33.0f);
  EXPECT_EQ(33.0f, s->positions[2 * 3 + 1]);
  t->set(&s->base, 24, 5.0f);  // a texture position: ignored
  t->set(&s->base, 21 + 9 * 4, 5.0f);  // vertex 4 does not exist
  t->set(&s->base, 21 + 9 * 1 + 6, 200.0f);
  EXPECT_EQ(200.0f, s->colours[1 * 4 + 1]);
  t->set(&s->base, 0, 7.0f);  // base ids as the base table
  EXPECT_EQ(7.0f, s->base.position[0]);
  // The list form does not rotate.
  const UiPropertyPair pairs[2] = {{4, 90}, {21, 12}};
  t->set_list(&s->base, pairs, 2);
  EXPECT_EQ(0.0f, s->base.rotation[1]);
  EXPECT_EQ(12.0f, s->positions[0]);
  // Animations of texture positions are refused.
  UiAnimationKey key{};
  // 21 + 27 + 4 = 52 is a texture position of vertex 3, and this one track is enough to refuse the
  // whole animation. The same kind of property on vertex 4, which does not exist, is let through
  // below.
  UiAnimationTrack tracks[2] = {{21 + 9 * 3 + 4, 1, &key}, {21, 1, &key}};
  UiAnimation a{1, 10, 2, tracks};
  EXPECT_EQ(0, t->accept(&s->base, &a));
  tracks[0].property = 21 + 9 * 4 + 3;  // no vertex 4
  EXPECT_EQ(1, t->accept(&s->base, &a));
  a.track_count = 0;
  EXPECT_EQ(1, t->accept(&s->base, &a));
  // Set size on a 4-vertex shape at (10, 20).
  s->positions[0] = 10;
  s->positions[1] = 20;
  // The first vertex stays as the anchor and the others are laid out from it: 10 + 100 = 110 and
  // 20 + 50 = 70.
  ui_element_set_size(&s->base, 100, 50, 0);
  const float want[4][2] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i][0], s->positions[i * 3]);
    EXPECT_EQ(want[i][1], s->positions[i * 3 + 1]);
  }
  float size[3] = {-1, -1, -1};
  ui_element_get_size(&s->base, size);
  EXPECT_EQ(100.0f, size[0]);
  EXPECT_EQ(50.0f, size[1]);
  EXPECT_EQ(0.0f, size[2]);
  ui_element_set_color(&s->base, 0.5f, 1, 1, 1);
  // Vertex colours are on a scale of 0 to 255 and are truncated: 0.5 * 255 = 127.5 becomes 127.
  // The element's own colour keeps the 0.5.
  EXPECT_EQ(127.0f, s->colours[0]);
  EXPECT_EQ(255.0f, s->colours[1]);
  EXPECT_EQ(255.0f, s->colours[15]);
  EXPECT_EQ(0.5f, s->base.color[0]);
}

TEST(UiShape, FullScreenQuadWidensOnWideOutput) {
  struct Case {
    uint32_t w, h;
    bool wide;
  };
  const Case cases[] = {{1280, 720, true}, {640, 480, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    ShapeRig rig;
    ASSERT_EQ(UI_PAGE_OK, rig.build(shape(9, 4, kQuad)));
    rig.output(c.w, c.h);
    rig.corners(0, 0, 640, 480);
    ui_element_set_color(&rig.s->base, 1, 1, 1, 1);
    const uint32_t before = rig.vertex_count();
    ASSERT_EQ(1, rig.draw());
    // The four corners are drawn as two separate triangles, hence six vertices.
    ASSERT_EQ(before + 6, rig.vertex_count());
    const float m = ui_widescreen_margin_uncapped(c.w, c.h);
    const auto range = rig.x_range(before);
    EXPECT_NEAR(c.wide ? -m : 0.0f, range.first, 1e-3);
    EXPECT_NEAR(c.wide ? 640.0f + m : 640.0f, range.second, 1e-3);
    // The positions themselves are untouched.
    EXPECT_EQ(640.0f, rig.s->positions[3]);
  }
  // Not covering the screen: nothing moves.
  ShapeRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.build(shape(9, 4, kQuad)));
  rig.output(1280, 720);
  // The right edge stops at 600, short of 640, so the shape does not count as full-screen and
  // keeps its edges.
  rig.corners(0, 0, 600, 480);
  const uint32_t before = rig.vertex_count();
  ASSERT_EQ(1, rig.draw());
  EXPECT_EQ(0.0f, rig.x_range(before).first);
  EXPECT_EQ(600.0f, rig.x_range(before).second);
}

TEST(UiShape, FadeBarAndScreenGrid) {
  {
    ShapeRig rig;
    ASSERT_EQ(UI_PAGE_OK, rig.build(shape(name_hash("whitefade"), 4, {1, 0, 3, 2, 1, 3})));
    rig.output(1280, 720);
    // A strip 40 high that sticks out by 5 on both sides. Its ends are moved onto the margins
    // themselves, to -m and not to -5 - m.
    rig.corners(-5, 100, 645, 140);
    const uint32_t before = rig.vertex_count();
    ASSERT_EQ(1, rig.draw());
    const float m = ui_widescreen_margin_uncapped(1280, 720);
    EXPECT_NEAR(-m, rig.x_range(before).first, 1e-3);
    EXPECT_NEAR(640 + m, rig.x_range(before).second, 1e-3);
  }
  {
    std::vector<uint8_t> idx;
    for (uint8_t r = 0; r < 4; ++r)
      for (uint8_t c = 0; c < 4; ++c) {
        // Top left vertex of a cell in rows of five. Row 1, column 2 gives 7, with triangles 7,
        // 12, 8 and 8, 13, 12; the 16 cells make 32 triangles.
        const uint8_t t = (uint8_t)(r * 5 + c);
        idx.insert(idx.end(), {t, (uint8_t)(t + 5), (uint8_t)(t + 1), (uint8_t)(t + 1), (uint8_t)(t + 6),
                               (uint8_t)(t + 5)});
      }
    ShapeRig rig;
    ASSERT_EQ(UI_PAGE_OK, rig.build(shape(0xaf98a67, 25, idx)));
    rig.output(1280, 720);
    for (int i = 0; i < 25; ++i) {
      rig.s->positions[i * 3] = 160.0f * (float)(i % 5);
      rig.s->positions[i * 3 + 1] = 120.0f * (float)(i / 5);
    }
    const uint32_t before = rig.vertex_count();
    ASSERT_EQ(1, rig.draw());
    ASSERT_EQ(before + 32 * 3, rig.vertex_count());
    const float m = ui_widescreen_margin_uncapped(1280, 720);
    EXPECT_NEAR(-m, rig.x_range(before).first, 1e-3);
    EXPECT_NEAR(640 + m, rig.x_range(before).second, 1e-3);
    // A grid out of order is left alone.
    rig.s->positions[1 * 3] = 0.0f;
    const uint32_t again = rig.vertex_count();
    ASSERT_EQ(1, rig.draw());
    EXPECT_EQ(0.0f, rig.x_range(again).first);
  }
}

TEST(UiShape, VertexRunForShapesThatAreNotIndexed) {
  ShapeRig rig;
  ASSERT_EQ(1, draw_pool_create(rig.d(), DRAW_CMD_VERTEX_RANGE));
  // Frees the pool on any way out of the test, including a failed ASSERT. It is declared after the
  // rig and so runs before the rig takes the draw context down.
  struct Pool {
    DrawContext* d;
    ~Pool() { draw_pool_free(d, DRAW_CMD_VERTEX_RANGE); }
  } pool{rig.d()};
  ASSERT_EQ(UI_PAGE_OK, rig.build(shape(9, 3, {}, false)));
  ASSERT_NE(nullptr, rig.s->run);
  rig.s->base.position[0] = 10;
  for (int i = 0; i < 3; ++i) {
    rig.s->positions[i * 3] = (float)i;
    rig.s->colours[i * 4 + 1] = 201;
  }
  ASSERT_EQ(1, rig.draw(5, 0));
  // Element position 10, draw offset 5 and the vertex's own x add up: 15 for vertex 0 and 17 for
  // vertex 2.
  EXPECT_EQ(15.0f, rig.s->run[0].x);
  EXPECT_EQ(17.0f, rig.s->run[2].x);
  EXPECT_EQ(100, rig.s->run[0].green);  // halved and truncated
  EXPECT_EQ(3u, rig.vertex_count());
  EXPECT_EQ(15.0f, rig.vertices()[0].x);
}

}  // namespace

namespace {

// The panel 0x1702662: its notch rises from 94 to 78 once the output size is known, and
// on wide output its left edge reaches the margin.
TEST(UiShape, PanelTweaks) {
  ShapeRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.build(shape(0x1702662, 6, {1, 0, 5, 3, 2, 1, 4, 3, 1, 4, 1, 5})));
  const float xs[6] = {0, 26, 513, 444, 57, 0};
  const float ys[6] = {0, 0, 0, 94, 94, 200};
  for (int i = 0; i < 6; ++i) {
    rig.s->positions[i * 3] = xs[i];
    rig.s->positions[i * 3 + 1] = ys[i];
  }
  rig.s->base.position[0] = -10;
  rig.output(640, 480);
  uint32_t before = rig.vertex_count();
  ASSERT_EQ(1, rig.draw());
  // Looks for the highest drawn point between 1 and 150, which leaves out the top edge at 0 and
  // the bottom at 200, so that the notch vertices 3 and 4 remain.
  float top_of_notch = 1e9f;
  for (uint32_t i = before; i < rig.vertex_count(); ++i)
    if (rig.vertices()[i].y > 1.0f && rig.vertices()[i].y < 150.0f) top_of_notch = std::min(top_of_notch, rig.vertices()[i].y);
  EXPECT_EQ(78.0f, top_of_notch);
  EXPECT_EQ(-10.0f, rig.x_range(before).first);  // no margin: x untouched
  rig.output(1280, 720);
  before = rig.vertex_count();
  ASSERT_EQ(1, rig.draw());
  const float m = ui_widescreen_margin_uncapped(1280, 720);
  EXPECT_NEAR(-m, rig.x_range(before).first, 1e-3);
  // The rightmost vertex starts at -10 + 513 = 503 and moves out by 0.36 of the margin, with the
  // margin counted up to 108 at most.
  EXPECT_NEAR(-10.0f + 513.0f + 0.36f * std::min(m, 108.0f), rig.x_range(before).second, 1e-3);
  // The changes go into the drawn copy; written back, they would become the input of the next
  // draw.
  EXPECT_EQ(94.0f, rig.s->positions[3 * 3 + 1]);  // the positions are kept
}

}  // namespace
