/*
 * Drives the loading label's load, draw and release calls through a table of callbacks backed by a
 * fake, so no real renderer or text set is needed. The fake counts what is handed out and given
 * back, which turns a leak or a double release into a wrong number. Loading looks up a text and a
 * font by hashed name; drawing opens a view, measures, draws the text, then the spinner, and
 * closes the view. Result codes from the callbacks are expected to reach the caller unchanged.
 */
#include "gfx/world/loading_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/common/name_hash.h"

namespace {

// A text set and fonts keyed by name hash, and a draw context that records the label.
struct Ui {
  LoadingTextOps ops{};
  int ready = 0;
  int acquire_error = 0;
  bool null_text = false;
  int texts_out = 0, fonts_out = 0;
  int text_tokens[4] = {}, font_tokens[4] = {};
  // Shared by both token arrays: the first load takes text token 0 and font token 1, the second
  // takes 2 and 3, so a reloaded text has a different address from the one before.
  int next = 0;
  uint32_t asked_text = 0, asked_font = 0;
  bool font_present = true;
  float font_scale[2] = {2.0f, 1.5f};
  float height = 20.0f;
  float measured_scale[2] = {};
  float width = 100.0f;
  std::vector<float> text_at;
  std::vector<float> spinner;
  int begins = 0, ends = 0;
  int text_error = 0;

  Ui() {
    ops.context = this;
    ops.ready = [](void* c) { return ((Ui*)c)->ready; };
    ops.text_acquire = [](void* c, uint32_t hash, const void** text) {
      Ui* u = (Ui*)c;
      u->asked_text = hash;
      if (u->acquire_error) return u->acquire_error;
      // Reports success without writing *text, leaving the caller with whatever it put there
      // beforehand.
      if (u->null_text) return 0;
      *text = &u->text_tokens[u->next++ % 4];
      u->texts_out++;
      return 0;
    };
    ops.text_release = [](void* c, const void*) { ((Ui*)c)->texts_out--; };
    ops.font_find = [](void* c, uint32_t hash) -> const void* {
      Ui* u = (Ui*)c;
      u->asked_font = hash;
      if (!u->font_present) return nullptr;
      u->fonts_out++;
      return &u->font_tokens[u->next++ % 4];
    };
    ops.font_release = [](void* c, const void*) { ((Ui*)c)->fonts_out--; };
    ops.view_begin = [](void* c, const void*) {
      ((Ui*)c)->begins++;
      return 0;
    };
    ops.view_end = [](void* c) {
      ((Ui*)c)->ends++;
      return 0;
    };
    ops.font_style = [](void* c, const void*, float scale[2], float* height) {
      Ui* u = (Ui*)c;
      scale[0] = u->font_scale[0], scale[1] = u->font_scale[1];
      *height = u->height;
      return 0;
    };
    ops.measure = [](void* c, const void*, const void*, const float scale[2], float* width) {
      Ui* u = (Ui*)c;
      u->measured_scale[0] = scale[0], u->measured_scale[1] = scale[1];
      *width = u->width;
      return 0;
    };
    ops.draw_text = [](void* c, const void*, const void*, float x, float y, const float scale[2]) {
      Ui* u = (Ui*)c;
      u->text_at = {x, y, scale[0], scale[1]};
      return u->text_error;
    };
    ops.spinner = [](void* c, const float rect[4]) {
      ((Ui*)c)->spinner.assign(rect, rect + 4);
      return 0;
    };
  }
};

TEST(LoadingTextLoad, LooksUpTheLabelAndFontReplacingTheHeldOnes) {
  Ui ui;
  LoadingText t{};
  t.visible = 1;
  t.phase = 1.5f;
  ASSERT_EQ(loading_text_load(&t, &ui.ops), 0);
  EXPECT_EQ(ui.asked_text, name_hash("kT_ovrcmnloading"));
  EXPECT_EQ(ui.asked_font, name_hash("fefont"));
  EXPECT_EQ(t.visible, 0u);
  EXPECT_EQ(t.phase, 0.0f);
  const void* first = t.text;
  ASSERT_EQ(loading_text_load(&t, &ui.ops), 0);
  EXPECT_NE(t.text, first);
  // One of each is still out after two loads, so the second load gave back the pair from the
  // first.
  EXPECT_EQ(ui.texts_out, 1);
  EXPECT_EQ(ui.fonts_out, 1);
  // A failed lookup keeps the text held; a missing font leaves none.
  ui.acquire_error = 120;
  const void* kept = t.text;
  EXPECT_EQ(loading_text_load(&t, &ui.ops), 120);
  EXPECT_EQ(t.text, kept);
  ui.acquire_error = 0;
  // A lookup that succeeds but yields no text counts as a failure with its own code, 5.
  ui.null_text = true;
  EXPECT_EQ(loading_text_load(&t, &ui.ops), 5);
  EXPECT_EQ(t.text, kept);
  ui.null_text = false;
  ui.font_present = false;
  ASSERT_EQ(loading_text_load(&t, &ui.ops), 0);
  EXPECT_EQ(t.font, nullptr);
  // The font held from the earlier load was given back even though no new one replaced it.
  EXPECT_EQ(ui.fonts_out, 0);
  loading_text_release(&t, &ui.ops);
  EXPECT_EQ(ui.texts_out, 0);

  struct Case {
    int ready;
    int want;
  } cases[] = {{22, 22}, {120, 120}};
  for (const Case& c : cases) {
    Ui u;
    u.ready = c.ready;
    LoadingText l{};
    EXPECT_EQ(loading_text_load(&l, &u.ops), c.want);
    // A code from ready ends the load with no text left out.
    EXPECT_EQ(u.texts_out, 0);
  }
  EXPECT_EQ(loading_text_load(nullptr, &ui.ops), 22);
  LoadingText l{};
  EXPECT_EQ(loading_text_load(&l, nullptr), 129);
}

TEST(LoadingTextDraw, RightAlignsTheLabelWithItsSpinner) {
  Ui ui;
  LoadingText t{};
  ASSERT_EQ(loading_text_load(&t, &ui.ops), 0);
  // Hidden, or without its font: nothing is drawn.
  EXPECT_EQ(loading_text_draw(&t, &ui.ops, nullptr), 0);
  // Loading set visible to 0, so this draw returns success before it opens a view.
  EXPECT_EQ(ui.begins, 0);
  t.visible = 1;
  t.phase = 0.5f;
  ASSERT_EQ(loading_text_draw(&t, &ui.ops, nullptr), 0);
  // The font's own scale times 0.7: 2.0 gives 1.4 and 1.5 gives 1.05. The measurement must use
  // this scale, or the width would not match the drawn text.
  EXPECT_EQ(ui.measured_scale[0], 1.4f);
  EXPECT_EQ(ui.measured_scale[1], 1.05f);
  ASSERT_EQ(ui.text_at.size(), 4u);
  // With the measured width of 100 the text ends at 620. The width is used as measured, without
  // scaling it again.
  EXPECT_EQ(ui.text_at[0], 520.0f);
  // 20 x 1.05 x 0.35 is 7.35, which lifts the text to 437.65; the comparison allows for rounding
  // in that product.
  EXPECT_FLOAT_EQ(ui.text_at[1], 445.0f - 20.0f * 1.05f * 0.35f);
  EXPECT_EQ(ui.text_at[2], 1.4f);
  ASSERT_EQ(ui.spinner.size(), 4u);
  // The spinner starts 17 to the left of the text's x of 520.
  EXPECT_EQ(ui.spinner[0], 503.0f);
  EXPECT_EQ(ui.spinner[1], 445.0f);
  EXPECT_EQ(ui.spinner[2], 9.0f);
  EXPECT_EQ(ui.spinner[3], 18.0f);
  EXPECT_EQ(ui.ends, 1);
  // A failed text draw skips the spinner and still pops the view.
  ui.spinner.clear();
  ui.text_error = 5;
  EXPECT_EQ(loading_text_draw(&t, &ui.ops, nullptr), 5);
  EXPECT_TRUE(ui.spinner.empty());
  EXPECT_EQ(ui.ends, 2);
  const void* font = t.font;
  t.font = nullptr;
  EXPECT_EQ(loading_text_draw(&t, &ui.ops, nullptr), 0);
  // Still 2 from the two earlier draws: without a font no view is opened.
  EXPECT_EQ(ui.begins, 2);
  t.font = font;
  loading_text_release(&t, &ui.ops);
}

}  // namespace
