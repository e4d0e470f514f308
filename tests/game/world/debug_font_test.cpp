/*
 * Drives the debug font's open, style and close calls against a scripted double, so no font
 * archive is read. Each test passes a Fonts' ops to the calls, then checks the returned status and
 * the counters its callbacks kept. The DebugFont pointer starts null, is filled by an open that
 * gets past the refusals, stays filled while a load or an unload is unfinished, and is null again
 * once close completes. In these tests 16 is the answer while something is still being waited for.
 */
#include "game/world/debug_font.h"

#include <gtest/gtest.h>

#include <string>

#include "host/common/name_hash.h"

namespace {

// A context whose words are scripted and a font set load that finishes after a number of
// steps, or fails.
struct Fonts {
  DebugFontOps ops{};
  // Positional baseline that lets both open and close through. The only 0 is world_holder, which
  // has to be clear for close; the refusal table clears the first four in turn.
  DebugFontWords words{1, 1, 1, 1, 0, 1};
  int steps_left = 1;
  int32_t step_error = 0;
  int make_font = 1;
  int unload_steps = 1;
  int loads = 0, unloads = 0;
  // Tests compare this address only, so eight bytes of storage are enough to give it a distinct
  // non-null value.
  GameFont* font = (GameFont*)&font_storage;
  uint64_t font_storage = 0;
  std::string path;
  uint32_t hash = 0;

  Fonts() {
    // The callbacks find their double through this pointer and font points into the object too, so
    // a Fonts has to stay where it was built.
    ops.context = this;
    ops.words = [](void* c, DebugFontWords* out) {
      *out = ((Fonts*)c)->words;
      return 0;
    };
    // Returning 1 ends the load, and 0 with code 16 asks for another step. With steps_left at 2
    // the first call counts down to 1 and answers 16, the second reaches 0 and finishes.
    ops.load_step = [](void* c, FontSet* set, int32_t* error) {
      Fonts* f = (Fonts*)c;
      f->loads++;
      f->path = set->entries[0].path;
      f->hash = set->entries[0].hash;
      *error = 0;
      if (f->step_error) {
        *error = f->step_error;
        return 0;
      }
      if (--f->steps_left > 0) {
        *error = 16;
        return 0;
      }
      // With make_font at 0 the load ends well but leaves no font, which open has to turn into its
      // own failure, 12.
      if (f->make_font) set->entries[0].loaded = f->font;
      return 1;
    };
    ops.unload = [](void* c, FontSet*, int32_t* error) {
      Fonts* f = (Fonts*)c;
      f->unloads++;
      *error = 0;
      // Here 0 without a code means unfinished and close answers 16, whereas a load step returning
      // the same pair makes open fail with 5.
      return --f->unload_steps <= 0 ? 1 : 0;
    };
    ops.base_sizes = [](void*, const GameFont*, float out[2]) {
      out[0] = 10.0f, out[1] = 5.0f;
      return 0;
    };
  }
};

TEST(DebugFont, OpenLoadsTheOneFontAndResumes) {
  Fonts f;
  f.steps_left = 2;
  DebugFont* font = nullptr;
  // The record exists after an unfinished first step, because the next open has to find the load
  // it resumes.
  EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), 16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(f.path, "data/fonts/debugfnt.ffn");
  EXPECT_EQ(f.hash, name_hash("DebugFont"));
  EXPECT_EQ(font->set.count, 1u);
  EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), 0);
  EXPECT_EQ(font->font, f.font);
  EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), 0);
  // Two loads for three opens: the third found the font in place and asked for no step.
  EXPECT_EQ(f.loads, 2);
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
  EXPECT_EQ(font, nullptr);
}

TEST(DebugFont, OpenRefusalsAndLatchedFailures) {
  struct Case {
    const char* what;
    DebugFontWords words;
    int32_t step_error;
    int make_font;
    int want;
    bool made;
  };
  const Case cases[] = {
      {"inactive", {0, 1, 1, 1, 0, 1}, 0, 1, 22, false},
      {"off the owner threads", {1, 0, 1, 1, 0, 1}, 0, 1, 1, false},
      {"no file service", {1, 1, 0, 1, 0, 1}, 0, 1, 120, false},
      {"no archive", {1, 1, 1, 0, 0, 1}, 0, 1, 120, false},
      {"failed step", {1, 1, 1, 1, 0, 1}, 42, 1, 42, true},
      {"no font", {1, 1, 1, 1, 0, 1}, 0, 0, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fonts f;
    f.words = c.words;
    f.step_error = c.step_error;
    f.make_font = c.make_font;
    DebugFont* font = nullptr;
    EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), c.want);
    EXPECT_EQ(font != nullptr, c.made);
    if (c.made && c.want) {
      // With the double no longer failing, the same answer and a single load show that the code
      // came from the record and not from a new step.
      f.step_error = 0;
      EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), c.want);  // latched
      EXPECT_EQ(f.loads, 1);
    }
    // Close reads the words as well, so the refusing ones are put back first. For rows that made
    // no record this closes a null font, which succeeds.
    f.words = {1, 1, 1, 1, 0, 1};
    EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
  }
  // A step that ends the load without its code is a failure all the same.
  Fonts f;
  f.ops.load_step = [](void*, FontSet*, int32_t* error) {
    *error = 0;
    return 0;
  };
  DebugFont* font = nullptr;
  EXPECT_EQ(gameplay_debug_font_open(&font, &f.ops), 5);
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
}

TEST(DebugFont, CloseWaitsForTheWorldHolderTheSkinAndTheUnload) {
  Fonts f;
  DebugFont* font = nullptr;
  ASSERT_EQ(gameplay_debug_font_open(&font, &f.ops), 0);
  // Each obstacle is removed before the next is set, so every answer has one cause.
  f.words.world_holder = 1;
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 16);
  f.words.world_holder = 0;
  f.words.skin_closed = 0;
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 16);
  f.words.skin_closed = 1;
  f.words.owner_thread = 0;
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 1);
  f.words.owner_thread = 1;
  f.unload_steps = 2;
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 16);
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
  EXPECT_EQ(font, nullptr);
  // Two unloads match the two closes that got past the words, so the refused closes never reached
  // the unload.
  EXPECT_EQ(f.unloads, 2);
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
}

TEST(DebugFont, StyleScalesTheBaseSizesAndSetsTheValues) {
  Fonts f;
  DebugFont* font = nullptr;
  EXPECT_EQ(gameplay_debug_font_style(font, 1), 120);
  ASSERT_EQ(gameplay_debug_font_open(&font, &f.ops), 0);
  EXPECT_EQ(gameplay_debug_font_style(font, 0), 0);
  EXPECT_EQ(font->size[0], 10.0f);
  const float want[DEBUG_TEXT_STYLE_VALUES] = {2.0f, 2.0f, 1.0f, 0.8f, 0.8f, 0.0f};
  for (uint32_t i = 0; i < DEBUG_TEXT_STYLE_VALUES; i++) EXPECT_EQ(font->style[i], want[i]) << i;
  EXPECT_EQ(gameplay_debug_font_style(font, 1), 0);
  // Style 1 takes 80 percent of the base sizes: 10 becomes 8 and 5 becomes 4. Style 0 left the 10
  // as it was.
  EXPECT_EQ(font->size[0], 8.0f);
  EXPECT_EQ(font->size[1], 4.0f);
  EXPECT_EQ(gameplay_debug_font_style(font, 1), 0);
  EXPECT_EQ(font->size[0], 8.0f);  // from the base sizes, not compounded
  EXPECT_EQ(gameplay_debug_font_style_reset(font), 0);
  EXPECT_EQ(font->style[0], 0.0f);
  EXPECT_EQ(font->style[1], 0.0f);
  EXPECT_EQ(font->style[2], 1.0f);
  EXPECT_EQ(gameplay_debug_font_close(&font, &f.ops), 0);
  EXPECT_EQ(gameplay_debug_font_style_reset(font), 120);
}

}  // namespace
