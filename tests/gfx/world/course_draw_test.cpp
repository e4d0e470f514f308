/*
 * Checks the arithmetic behind the stream blit, the loading label and its hold, the fog state word
 * and the lens projection against written-out numbers. Most tests walk a table with one case per
 * row, so a new edge case is usually a new row. The hold is driven step by step through a double
 * that counts its callbacks and can make each of them fail. The lens part goes from small helpers
 * to whole projected points, whose x, y, depth and w are the form the source box test takes as
 * input. The last test compares bit patterns with a plain reference transform.
 */
#include "gfx/world/course_draw.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Packs a position into a pixel so that a copied pixel tells where it was read: x 983, y 502
// becomes 502 x 65536 + 983. Two positions stay distinct as long as x is below 65536.
uint32_t coded(uint32_t x, uint32_t y) { return (y << 16) | x; }

std::vector<uint32_t> coded_frame(uint32_t width, uint32_t height) {
  std::vector<uint32_t> f((size_t)width * height);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) f[(size_t)y * width + x] = coded(x, y);
  return f;
}

// The numbers fit a 640x480 virtual screen scaled by the height and centred across, with the area
// starting at 330,223. For 1920x1080 the scale is 2.25 and the left bar 240, so column 0 reads 240
// + 330.5 x 2.25 = 983.6, cut to 983, and row 0 reads 223.5 x 2.25 = 502.9, cut to 502.
TEST(StreamBlit, EachPixelIsReadWhereTheVirtualScreenMapsIt) {
  // In the 1000x1000 rows the scaled screen is 1333.3 wide and starts at -166.7. Column 0 lands on
  // 521, while column 255 lands on 1053, past the frame.
  struct Case {
    uint32_t width, height, row, column;
    int rc;
    uint32_t x, y;
  } cases[] = {
      {640, 480, 0, 0, 0, 330, 223},        // 4:3 at its own size: the same pixels
      {640, 480, 255, 255, 0, 585, 478},
      {1280, 960, 0, 0, 0, 661, 447},       // 4:3 scaled: pixel centres
      {1920, 1080, 0, 0, 0, 983, 502},      // 16:9 pillar-boxed, scaled by the height
      {1920, 1080, 255, 255, 0, 1557, 1076},
      {1920, 1080, 0, 128, 0, 1271, 502},
      {1000, 1000, 0, 0, 0, 521, 465},      // a square frame: the left edge fits ...
      {1000, 1000, 0, 255, ZARN_ERANGE, 0, 0},  // ... the right one falls outside
      {0, 480, 0, 0, ZARN_ERANGE, 0, 0},
      {640, 0, 0, 0, ZARN_ERANGE, 0, 0},
      {640, 480, 256, 0, ZARN_ERANGE, 0, 0},
      {640, 480, 0, 256, ZARN_ERANGE, 0, 0},
  };
  for (const Case& c : cases) {
    // The 99s show that a refused call still writes both outputs: the table expects 0 there, not
    // the old value.
    uint32_t x = 99, y = 99;
    EXPECT_EQ(stream_blit_source(c.width, c.height, c.row, c.column, &x, &y), c.rc)
        << c.width << "x" << c.height << " " << c.row << "," << c.column;
    EXPECT_EQ(x, c.x) << c.width << "x" << c.height << " " << c.row << "," << c.column;
    EXPECT_EQ(y, c.y) << c.width << "x" << c.height << " " << c.row << "," << c.column;
  }
}

// Compares the bulk copy with the single-pixel mapping, so the two cannot drift apart even if both
// are changed.
TEST(StreamBlit, TheCopyTakesTheMappedPixelsOrNone) {
  struct Frame {
    uint32_t width, height;
  } frames[] = {{640, 480}, {1920, 1080}, {1280, 720}, {800, 600}};
  std::vector<uint32_t> out(STREAM_BLIT_SIZE * STREAM_BLIT_SIZE);
  for (const Frame& fr : frames) {
    std::vector<uint32_t> frame = coded_frame(fr.width, fr.height);
    ASSERT_EQ(stream_blit_copy(frame.data(), fr.width, fr.height, out.data()), 0);
    // Steps of 17 and 13 keep the check short. The rows reach 255 (15 x 17), but the columns stop
    // at 247, which is why the far corner is read separately below.
    for (uint32_t i = 0; i < STREAM_BLIT_SIZE; i += 17)
      for (uint32_t j = 0; j < STREAM_BLIT_SIZE; j += 13) {
        uint32_t x, y;
        ASSERT_EQ(stream_blit_source(fr.width, fr.height, i, j, &x, &y), 0);
        ASSERT_EQ(out[i * STREAM_BLIT_SIZE + j], coded(x, y)) << fr.width << "x" << fr.height << " " << i << "," << j;
      }
    // The last row and column too.
    uint32_t x, y;
    ASSERT_EQ(stream_blit_source(fr.width, fr.height, 255, 255, &x, &y), 0);
    EXPECT_EQ(out.back(), coded(x, y));
  }
  // A frame that cannot hold the area leaves the blit as it was.
  std::vector<uint32_t> square = coded_frame(600, 600);
  std::fill(out.begin(), out.end(), 7u);
  // At 600x600 the scale is 1.25 and the left edge -100, so column 0 would still fit at 313 and
  // column 255 would need 631. The untouched first pixel shows that the copy refuses before it
  // writes anything.
  EXPECT_EQ(stream_blit_copy(square.data(), 600, 600, out.data()), ZARN_ERANGE);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(stream_blit_copy(nullptr, 640, 480, out.data()), ZARN_EINVAL);
}

TEST(LoadingText, TheSpinnerTurnsOnlyWhileVisibleAndWraps) {
  LoadingText t{};
  EXPECT_EQ(loading_text_tick(nullptr), ZARN_EINVAL);
  EXPECT_EQ(loading_text_tick(&t), 0);
  EXPECT_EQ(t.phase, 0.0f);  // hidden: still
  t.visible = 1;
  EXPECT_EQ(loading_text_tick(&t), 0);
  EXPECT_EQ(t.phase, 0.016666668f);
  t.phase = 1.99f;  // above 2.0 wraps
  EXPECT_EQ(loading_text_tick(&t), 0);
  EXPECT_GT(t.phase, 0.0f);
  EXPECT_LT(t.phase, 0.01f);
  // One tick from here lands on about 2.0, which is still inside the range and must not jump back
  // to 0.
  t.phase = 1.9833333f;
  EXPECT_EQ(loading_text_tick(&t), 0);
  EXPECT_LE(t.phase, 2.0f);
  EXPECT_GT(t.phase, 1.99f);
  // The width follows 18 x |1 - phase|, so the spinner closes at 1.0 and is full at both ends.
  // Wrapping from 2.0 to 0.0 therefore causes no visible jump.
  struct Case {
    float phase, width;
  } widths[] = {{1.0f, 0.0f}, {0.0f, 18.0f}, {2.0f, 18.0f}, {0.5f, 9.0f}, {1.5f, 9.0f}};
  for (const Case& c : widths) EXPECT_EQ(loading_spinner_width(c.phase), c.width) << c.phase;
  EXPECT_EQ(loading_text_x(100.0f), 520.0f);
}

// The label's x is 620 less the width as passed in, without the 0.7 font scale. The spinner starts
// 17 left of that x, so a width of 100 gives 520 and 503.
TEST(LoadingText, TheLabelEndsAt620WithTheSpinnerBesideIt) {
  const float font_scale[2] = {1.0f, 2.0f};
  struct Case {
    float width, height, phase;
    float x, y, spinner_x, spinner_w;
  } cases[] = {
      {100.0f, 20.0f, 0.0f, 520.0f, 435.2f, 503.0f, 18.0f},  // 445 - 20 x 1.4 x 0.35
      {0.0f, 0.0f, 1.0f, 620.0f, 445.0f, 603.0f, 0.0f},
  };
  for (const Case& c : cases) {
    LoadingTextLayout l{};
    loading_text_layout(c.width, c.height, font_scale, c.phase, &l);
    EXPECT_FLOAT_EQ(l.scale[0], 0.7f);
    EXPECT_FLOAT_EQ(l.scale[1], 1.4f);
    EXPECT_FLOAT_EQ(l.x, c.x);
    EXPECT_NEAR(l.y, c.y, 1e-4);
    EXPECT_FLOAT_EQ(l.spinner[0], c.spinner_x);
    EXPECT_EQ(l.spinner[1], 445.0f);
    EXPECT_EQ(l.spinner[2], c.spinner_w);
    EXPECT_EQ(l.spinner[3], 18.0f);
  }
}

// Counts the calls of a hold and returns whatever result codes the test has set. The ops point
// back at the object itself, so it must stay where it was built; a copy would count into the
// original.
struct HoldDouble {
  int capture_rc = 0, draw_rc = 0, release_rc = 0;
  uint32_t captures = 0, draws = 0, releases = 0;
  LoadingHoldOps ops{};
  HoldDouble() {
    ops.context = this;
    ops.capture = [](void* c) {
      static_cast<HoldDouble*>(c)->captures++;
      return static_cast<HoldDouble*>(c)->capture_rc;
    };
    ops.draw = [](void* c) {
      static_cast<HoldDouble*>(c)->draws++;
      return static_cast<HoldDouble*>(c)->draw_rc;
    };
    ops.release = [](void* c) {
      static_cast<HoldDouble*>(c)->releases++;
      return static_cast<HoldDouble*>(c)->release_rc;
    };
  }
};

// The hold length counts from the first frame shown, not from coming into range. At rate 60 it
// starts at step 1000 and lasts 30 steps, so the label goes at 1030 although the range was reached
// at 1003.
TEST(LoadingHold, ThePictureStaysFrozenUntilInRangeThenTheLabelHalfASecond) {
  struct Case {
    float rate;
    uint64_t hold_steps;  // trunc(rate x 0.5)
  } cases[] = {{60.0f, 30}, {59.9f, 29}, {90.0f, 45}, {1.0f, 0}};
  for (const Case& c : cases) {
    HoldDouble d;
    LoadingHold hold{};
    LoadingText text{};
    int32_t done = 7;
    uint64_t step = 1000;
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(loading_hold_step(&hold, &text, &d.ops, step++, c.rate, 0, &done), 0);
      EXPECT_EQ(done, 0);
    }
    EXPECT_EQ(d.captures, 1u);  // the first frame only
    EXPECT_EQ(d.draws, 3u);     // every frame out of range
    EXPECT_EQ(text.visible, 1u);
    EXPECT_EQ(hold.hold_start, 1000u);
    // In range: released once, the label kept until the hold has lasted long enough.
    uint64_t hidden_at = 0;
    for (; step < 1200; step++) {
      ASSERT_EQ(loading_hold_step(&hold, &text, &d.ops, step, c.rate, 1, &done), 0);
      // The caller may go on as soon as the picture is released; the label can outlast that by
      // many steps.
      EXPECT_EQ(done, 1);
      if (!text.visible) {
        hidden_at = step;
        break;
      }
    }
    EXPECT_EQ(d.releases, 1u);
    // Three steps are spent out of range, so 1003 is the earliest the label can hide. Rate 1.0
    // gives a hold of trunc(0.5) = 0 steps and hides right there.
    EXPECT_EQ(hidden_at, 1000 + (c.hold_steps > 3 ? c.hold_steps : 3)) << c.rate;
    EXPECT_EQ(hold.holding, 0u);
    EXPECT_EQ(d.draws, 3u);
  }
}

// State moves on only after the callback has succeeded, so the caller can simply repeat the step
// on a later frame.
TEST(LoadingHold, AFailingStepIsReturnedAndKeepsTheHoldWhereItWas) {
  HoldDouble d;
  LoadingHold hold{};
  LoadingText text{};
  int32_t done = 7;
  d.capture_rc = ZARN_ERANGE;
  // The capture comes before the drawing and before the label is shown, so its failure leaves both
  // undone.
  EXPECT_EQ(loading_hold_step(&hold, &text, &d.ops, 5, 60.0f, 0, &done), ZARN_ERANGE);
  EXPECT_EQ(hold.shown, 0u);
  EXPECT_EQ(text.visible, 0u);
  EXPECT_EQ(d.draws, 0u);
  d.capture_rc = 0;
  ASSERT_EQ(loading_hold_step(&hold, &text, &d.ops, 6, 60.0f, 0, &done), 0);
  d.release_rc = ZARN_EIO;
  EXPECT_EQ(loading_hold_step(&hold, &text, &d.ops, 7, 60.0f, 1, &done), ZARN_EIO);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(hold.shown, 1u);  // released again on the next frame
  EXPECT_EQ(loading_hold_step(nullptr, &text, &d.ops, 7, 60.0f, 1, &done), ZARN_EINVAL);
}

// The result is (in & 0x03FFFFFFFFFC7F80) | 0x1800000000020015. The third input is exactly the
// complement of that mask, so nothing of it may come through.
TEST(FogStateWord, KeepsOnlyTheMaskedBits) {
  struct Case {
    uint64_t in, out;
  } cases[] = {
      {0, 0x1800000000020015ull},
      {~0ull, 0x1BFFFFFFFFFE7F95ull},
      {0xFC0000000003807Full, 0x1800000000020015ull},  // every cleared bit
  };
  for (const Case& c : cases) EXPECT_EQ(fog_state_word(c.in), c.out) << std::hex << c.in;
}

TEST(LensScreen, AspectClampAndBoxes) {
  EXPECT_EQ(lens_aspect_factor(640, 480, 1), 1.0f);
  // (4/3) / (16/9) = 0.75: the factor says how much of the target's width a 4:3 picture covers.
  EXPECT_EQ(lens_aspect_factor(1920, 1080, 1), 0.75f);
  EXPECT_EQ(lens_aspect_factor(1920, 1080, 0), 1.0f);  // not the settings' target
  EXPECT_EQ(lens_aspect_x(1.0f, 400.0f), 400.0f);
  // The distance from 320 is divided by the factor: 395 is 75 to the right, 75 / 0.75 = 100,
  // giving 420.
  EXPECT_EQ(lens_aspect_x(0.75f, 395.0f), 420.0f);
  EXPECT_EQ(lens_aspect_x(0.75f, 245.0f), 220.0f);
  // The arguments are low, value, high. A NaN value comes back as NaN instead of being forced to a
  // bound.
  EXPECT_EQ(lens_clamp(0.0f, -1.0f, 10.0f), 0.0f);
  EXPECT_EQ(lens_clamp(0.0f, 11.0f, 10.0f), 10.0f);
  EXPECT_EQ(lens_clamp(0.0f, 5.0f, 10.0f), 5.0f);
  EXPECT_TRUE(isnan(lens_clamp(0.0f, NAN, 10.0f)));
  // The sizes fit a width of d x 800 cut to a whole number, held between 1 and 16, with half of it
  // as the height but at least 1: 0.006 gives 4.8, so 4 by 2.
  struct Box {
    float d;
    int32_t w, h;
  } boxes[] = {{0.006f, 4, 2}, {0.0125f, 10, 5}, {0.5f, 16, 8}, {0.02f, 16, 8}, {0.001f, 1, 1}, {0.0f, 1, 1}};
  for (const Box& b : boxes) {
    int32_t w = 0, h = 0;
    lens_query_box_size(b.d, &w, &h);
    EXPECT_EQ(w, b.w) << b.d;
    EXPECT_EQ(h, b.h) << b.d;
  }
  EXPECT_FLOAT_EQ(lens_glow_angle(320.0f, 320.0f, 640.0f), -1.5707964f);
  EXPECT_FLOAT_EQ(lens_glow_angle(640.0f, 320.0f, 640.0f), 0.0f);
}

TEST(LensSources, ClassesQuartersAndUv) {
  // Bits outside the class do not matter (0x21 counts as 0x20), but two class bits at once, as in
  // 0x30, give no class at all.
  struct Case {
    uint32_t flags;
    float size, offset;
  } cases[] = {{0x10, 180.0f, 100.0f}, {0x21, 100.0f, 80.0f}, {0x40, 350.0f, 200.0f},
               {0x30, 0.0f, 0.0f},     {0x00, 0.0f, 0.0f},    {0x80, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    LensLightClass k = lens_light_class(c.flags);
    EXPECT_EQ(k.size, c.size) << c.flags;
    EXPECT_EQ(k.query_offset, c.offset) << c.flags;
  }
  const uint32_t quarters[9] = {1, 3, 0, 2, 0, 0, 1, 3, 1};
  for (uint32_t e = 0; e < 9; e++) EXPECT_EQ(lens_flare_quarter(e), quarters[e]) << e;
  // Bit 0 of the quarter selects the right half and bit 1 the lower half. Numbers from 4 up take
  // the whole texture, which the loop reaches with 4 and 5.
  const float want[5][4] = {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}, {0, 0, 1, 1}};
  for (uint32_t q = 0; q < 6; q++) {
    float uv[4];
    lens_quarter_uv(q, uv);
    for (int k = 0; k < 4; k++) EXPECT_EQ(uv[k], want[q < 4 ? q : 4][k]) << q;
  }
}

// The angles are in degrees and the output is cos a, sin a, cos b, sin b. One unusable angle
// replaces the pair, so a view never mixes its own angle with a default.
TEST(LensSun, ZeroOrNanAnglesTakeTheDefaultsAndHugeOnesFail) {
  const float defaults[2] = {90.0f, 180.0f};
  struct Case {
    float a, b;
    int rc;
    float cos_a, sin_a, cos_b, sin_b;
  } cases[] = {
      {0.0f, 45.0f, 0, 0.0f, 1.0f, -1.0f, 0.0f},   // a zero: both defaults
      {30.0f, NAN, 0, 0.0f, 1.0f, -1.0f, 0.0f},    // a NaN: both defaults
      {-0.0f, 10.0f, 0, 0.0f, 1.0f, -1.0f, 0.0f},  // negative zero is zero
      {60.0f, 270.0f, 0, 0.5f, 0.8660254f, 0.0f, -1.0f},
      {1e30f, 10.0f, ZARN_EDOM, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const float angles[2] = {c.a, c.b};
    // The nines show that the refused angle still clears all four outputs to 0.
    float out[4] = {9, 9, 9, 9};
    EXPECT_EQ(lens_sun_angles(angles, defaults, out), c.rc) << c.a << " " << c.b;
    EXPECT_NEAR(out[0], c.cos_a, 1e-6) << c.a;
    EXPECT_NEAR(out[1], c.sin_a, 1e-6) << c.a;
    EXPECT_NEAR(out[2], c.cos_b, 1e-6) << c.b;
    EXPECT_NEAR(out[3], c.sin_b, 1e-6) << c.b;
  }
}

}  // namespace

namespace {

// Identity view, a projection that keeps x and y and maps z 0..far to w = z.
LensView simple_view() {
  LensView v{};
  for (int i = 0; i < 4; i++) v.view[i][i] = 1.0f;
  v.projection[0][0] = 1.0f;
  v.projection[1][1] = 1.0f;
  v.projection[2][2] = 1.0f;
  v.projection[2][3] = 1.0f;  // w = z
  v.x = 0.0f;
  v.y = 0.0f;
  v.width = 640.0f;
  v.height = 480.0f;
  v.near_plane = 1.0f;
  v.far_plane = 1000.0f;
  v.aspect = 1.0f;
  return v;
}

// With w = z the screen point is 320 + 320 x/w and 240 - 240 y/w: x 20 at depth 10 gives 960. A
// point exactly on the edge is not flagged. Clipping is judged before the aspect correction, so
// the last row reaches 746.7 (320 + 320 / 0.75) without a flag.
TEST(LensProject, ScreenPointsDepthAndClipFlags) {
  LensView v = simple_view();
  struct Case {
    float p[4];
    float aspect;
    uint32_t flags;
    float sx, sy;
  } cases[] = {
      {{0, 0, 10, 1}, 1.0f, 0, 320.0f, 240.0f},     // straight ahead: the centre
      {{10, 10, 10, 1}, 1.0f, 0, 640.0f, 0.0f},     // the top right corner: y grows down
      {{-5, -5, 10, 1}, 1.0f, 0, 160.0f, 360.0f},
      {{20, 0, 10, 1}, 1.0f, LENS_CLIP_X, 960.0f, 240.0f},
      {{0, -20, 10, 1}, 1.0f, LENS_CLIP_Y, 320.0f, 720.0f},
      {{10, 10, 10, 1}, 0.75f, 0, 746.6667f, 0.0f},  // a wide target: x pulled from the centre
  };
  for (const Case& c : cases) {
    v.aspect = c.aspect;
    float out[4];
    EXPECT_EQ(lens_project_point(&v, c.p, out, 0), c.flags) << c.p[0] << "," << c.p[1];
    EXPECT_NEAR(out[0], c.sx, 1e-3) << c.p[0] << "," << c.p[1];
    EXPECT_NEAR(out[1], c.sy, 1e-3) << c.p[0] << "," << c.p[1];
    EXPECT_EQ(out[3], c.p[2]);
    EXPECT_EQ(lens_project_point(&v, c.p, out, 1), 0u);  // keep: never flagged
  }
  // z/w = 1 lands on the far end of the depth range.
  v.aspect = 1.0f;
  float out[4];
  const float p[4] = {0, 0, 10, 1};
  lens_project_point(&v, p, out, 0);
  EXPECT_NEAR(out[2], 16777215.0f, 2.0f);
}

// Depth is passed as a fraction of 16777215, the far end of the range. Clamping moves the box but
// keeps its size: at 639,479 a 16 by 8 box starts at 640 - 16 = 624 and 480 - 8 = 472.
TEST(LensProject, SourceBoxesAreCentredClampedAndOnlyBeyondTheThreshold) {
  LensView v = simple_view();
  struct Case {
    float x, y, depth_ratio;
    int tested;
    float box[4];
  } cases[] = {
      {320, 240, 0.005f, 0, {0, 0, 0, 0}},       // at the threshold: not tested
      {320, 240, 0.0125f, 1, {315, 237.5f, 10, 5}},
      {320, 240, 0.5f, 1, {312, 236, 16, 8}},
      {2, 1, 0.5f, 1, {0, 0, 16, 8}},            // clamped into the view
      {639, 479, 0.5f, 1, {624, 472, 16, 8}},
  };
  for (const Case& c : cases) {
    const float projected[4] = {c.x, c.y, c.depth_ratio * 16777215.0f, 1};
    float box[4];
    EXPECT_EQ(lens_source_box(&v, projected, box), c.tested) << c.x << " " << c.depth_ratio;
    for (int k = 0; k < 4; k++) EXPECT_NEAR(box[k], c.box[k], 1e-3) << c.x << " " << c.depth_ratio << " " << k;
  }
}

}  // namespace

namespace {

// Every product stored to single precision but the first, summed in order: the plain
// row-vector transform the projection must match bit for bit.
void reference_transform(const float m[4][4], const float in[4], float out[4]) {
  for (int j = 0; j < 4; j++) {
    double sum = x87_mul_f32_f32(in[0], m[0][j]);
    for (int i = 1; i < 4; i++) sum = x87_add_f32(sum, x87_store_f32(x87_mul_f32_f32(in[i], m[i][j])));
    out[j] = x87_store_f32(sum);
  }
}

}  // namespace

// Only w is compared here, since a shortcut that leaves out zero terms has to agree with the full
// sum even for signed zeros, denormals, infinities and NaNs.
TEST(LensProject, ClipWMatchesTheFullSumBitForBit) {
  LensView v{};
  // A view with zeros in every column and a perspective whose w column holds one entry,
  // some of the zeros negative.
  const float view[4][4] = {{0.8f, 0.0f, -0.6f, 0.0f}, {0.0f, 1.0f, 0.0f, -0.0f}, {0.6f, 0.0f, 0.8f, 0.0f},
                            {10.5f, -3.25f, 7.0f, 1.0f}};
  // Column 3 makes clip w: eye z x 1.1 + eye w x 0.3, with two zero terms of different sign.
  const float proj[4][4] = {{1.3f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.7f, 0.0f, -0.0f}, {0.0f, 0.0f, 1.0001f, 1.1f},
                            {0.0f, 0.0f, -1.0001f, 0.3f}};
  memcpy(v.view, view, sizeof view);
  memcpy(v.projection, proj, sizeof proj);
  v.width = 640.0f;
  v.height = 480.0f;
  v.near_plane = 1.0f;
  v.far_plane = 10000.0f;
  v.aspect = 1.0f;
  const float denormal = 1e-40f;
  const float points[][4] = {
      {1.0f, 2.0f, 3.0f, 1.0f},       {-10.5f, 3.25f, -7.0f, 1.0f},  // the eye: zero terms all round
      {-0.0f, 0.0f, -0.0f, 0.0f},     {0.0f, 0.0f, 0.0f, -0.0f},     {denormal, 1.0f, -denormal, 1.0f},
      {1e30f, -1e30f, 3e29f, 1.0f},   {0.1f, 0.2f, 0.3f, 1.0f},      {-8.75f, 3.25f, -5.0f, 1.0f},
      {INFINITY, 1.0f, 1.0f, 1.0f},   {0.7f, NAN, 0.0f, 1.0f},
  };
  for (const auto& p : points) {
    float eye[4], clip[4], out[4];
    reference_transform(v.view, p, eye);
    reference_transform(v.projection, eye, clip);
    lens_project_point(&v, p, out, 1);
    // The bits are compared because == would treat -0 and +0 as equal and a NaN as different from
    // itself.
    EXPECT_EQ(x87_bits32(out[3]), x87_bits32(clip[3])) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
  }
  for (uint32_t k = 0; k < 400; k++) {  // a spread of ordinary points
    const float p[4] = {(float)k * 0.37f - 30.0f, (float)(k % 13) * 1.9f, (float)k * 0.0173f + 0.5f,
                        1.0f + (float)(k % 7) * 0.125f};
    float eye[4], clip[4], out[4];
    reference_transform(v.view, p, eye);
    reference_transform(v.projection, eye, clip);
    lens_project_point(&v, p, out, 1);
    ASSERT_EQ(x87_bits32(out[3]), x87_bits32(clip[3])) << k;
  }
  // A zero sum whose sign the left-out term decides: +0 (from 1 x +0) + (-0 x 1.1) is +0.
  LensView z{};
  for (int k = 0; k < 4; k++) z.view[k][k] = 1.0f;
  z.projection[1][3] = 1.1f;
  z.width = z.height = z.far_plane = z.near_plane = 1.0f;
  z.aspect = 1.0f;
  // Column 3 has its one entry in row 1, so the -0 here becomes -0 x 1.1 = -0. Taken alone that
  // term would give the bits 0x80000000 instead of 0.
  const float signed_zero[4] = {1.0f, -0.0f, 5.0f, 1.0f};
  float out[4];
  lens_project_point(&z, signed_zero, out, 1);
  EXPECT_EQ(x87_bits32(out[3]), 0u);
}
