// The button prompt lines: splitting texts into pieces and button pictures, the limits of a
// line, the four lines the set-up builds and the uber-trick line's refresh.
#include "overlay/hud/hud_prompts.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "files/font_set.h"
#include "game/loop/game_random.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "overlay/hud/hud_element.h"
#include "tests/support/loct_builder.h"
#include "tests/support/text_rig.h"
#include "ui/text/loc_text.h"

namespace {

// Builds a zero-terminated 16-bit text. The cast through uint8_t keeps a char from 0x80 up from
// being sign-extended to 0xFFxx.
std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> out;
  for (char c : s) out.push_back((uint8_t)c);
  out.push_back(0);
  return out;
}

// A null text and an empty one both give "", so a test that must tell an icon segment from an
// empty piece checks the pointer itself.
std::string narrow(const uint16_t* t) {
  std::string s;
  for (; t != nullptr && *t != 0; ++t) s.push_back((char)*t);
  return s;
}

// The element points at the rig's own tuning and font entry, and the entry at the rig's font, so a
// copied rig would still point into the first one. Layout changes the font's style, which is why
// the tests start from rigs of their own.
struct PromptRig {
  HudTuning tuning;
  TestFontObject fe;
  FontEntry entry = {};
  HudElement hud = {};
  LocTextSet texts;
  GameRandom random = {};
  const float scale[2] = {0.7f, 0.7f};

  PromptRig() {
    hud_tuning_init(&tuning);
    fe.font.line_height = 18;
    entry.hash = name_hash("fefont");
    entry.loaded = &fe.font;
    hud.tuning = &tuning;
    hud.text_font = &entry;
    loct_set_init(&texts);
    // A fixed seed makes the variant that the build draws the same on each run.
    random_seed(&random, 7);
  }
  // Whatever still hangs in the text set goes to the unload here, so a test that plants a table of
  // its own must take it out first.
  ~PromptRig() {
    int32_t err = 0;
    loct_unload_all(&texts, nullptr, &err);
  }
  // The wide buffer lives only until the call returns. The tests read segment texts after that, so
  // these must not point into it.
  int layout(HudIconText* line, const std::string& text) { return hud_prompt_layout(line, &hud, wide(text).data(), scale); }
  // An unknown code gives null, which is also what a text piece holds as its icon. A misspelt code
  // in an expectation would therefore match a text piece.
  const HudButtonIcon* button(const char* code) {
    for (const HudButtonIcon& b : tuning.buttons)
      if (b.code_hash == name_hash(code)) return &b;
    return nullptr;
  }
  // Loads the two skip texts into table slot 12. A failed ASSERT here leaves only this helper, and
  // the calling test runs on.
  void overlay_texts(const char* press, const char* to_skip) {
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_OVRCMNPress"), press}, {name_hash("kT_OVRCMNToSkip"), to_skip}};
    std::vector<uint8_t> bytes = loct_build(shape);
    int32_t err = 0;
    ASSERT_TRUE(loct_table_load_bytes(&texts, 12, bytes.data(), bytes.size(), &err)) << err;
  }
};

// Measures with a copy of the style, so the font's own stays as it was. The scale is the one the
// last layout left behind, so this has to be called after the layout it checks.
float measured(PromptRig& rig, const char* text) {
  TextStyle s = rig.fe.font.style;
  return font_measure_text(&s, s.scale[0], s.scale[1], wide(text).data(), nullptr, true);
}

TEST(HudPrompts, ALineSplitsIntoTextPiecesAndButtonIcons) {
  PromptRig rig;
  HudIconText line = {};
  ASSERT_EQ(rig.layout(&line, "UBER TRICK = @l1 + @y"), 0);
  ASSERT_EQ(line.segment_count, 4u);
  EXPECT_EQ(narrow(line.segments[0].text), "UBER TRICK = ");
  EXPECT_EQ(line.segments[0].icon, nullptr);
  EXPECT_EQ(line.segments[1].icon, rig.button("l1"));
  EXPECT_EQ(line.segments[1].text, nullptr);
  // The icon keeps its full 23 units; the 0.7 scale applies to text only.
  EXPECT_EQ(line.segments[1].width, 23.0f);
  EXPECT_EQ(narrow(line.segments[2].text), " + ");
  EXPECT_EQ(line.segments[3].icon, rig.button("y"));
  // Text pieces measured at the base scale times the given one, which the style keeps.
  EXPECT_EQ(rig.fe.font.style.scale[0], 0.7f);
  EXPECT_EQ(line.segments[0].width, measured(rig, "UBER TRICK = "));
  EXPECT_GT(line.segments[0].width, 0.0f);
  // Added left to right, as the brackets show: float sums depend on their order and the comparison
  // is exact.
  EXPECT_EQ(line.total_width,
            ((line.segments[0].width + 23.0f) + line.segments[2].width) + 20.0f);
  // Height: the tallest icon (28) against the text (18 x 1 x 0.7).
  EXPECT_EQ(line.height, 28.0f);
  // The text is centred against the icon: (28 - 12.6) x 0.5 = 7.7.
  EXPECT_EQ(line.text_offset, (28.0f - 18.0f * 0.7f) * 0.5f);
  EXPECT_EQ(line.style, &rig.fe.font.style);
  EXPECT_EQ(line.scale[1], 0.7f);
}

TEST(HudPrompts, PiecesAtTheEdgesAndTheLimits) {
  PromptRig rig;
  // One line serves call after call, so a layout must start its count afresh: two segments here,
  // then one for plain text.
  HudIconText line = {};
  // A leading code gives an empty piece of width 0; a trailing one no piece after it.
  ASSERT_EQ(rig.layout(&line, "@a"), 0);
  ASSERT_EQ(line.segment_count, 2u);
  EXPECT_EQ(narrow(line.segments[0].text), "");
  EXPECT_EQ(line.segments[0].width, 0.0f);
  EXPECT_EQ(line.segments[1].icon, rig.button("a"));
  // Text only: one piece, and its height is the text's.
  ASSERT_EQ(rig.layout(&line, "GO"), 0);
  ASSERT_EQ(line.segment_count, 1u);
  EXPECT_EQ(line.height, 18.0f * 0.7f);
  EXPECT_EQ(line.text_offset, 0.0f);
  // A blank ends a code and starts the next piece.
  ASSERT_EQ(rig.layout(&line, "@skip x"), 0);
  // The three are the empty leading piece, the icon and " x".
  ASSERT_EQ(line.segment_count, 3u);
  EXPECT_EQ(narrow(line.segments[2].text), " x");
  EXPECT_EQ(rig.layout(&line, "@zz"), ZARN_ENODATA);
  EXPECT_EQ(rig.layout(&line, "press @A"), ZARN_ENODATA) << "codes are matched by their hash";
  // Six segments fit, a seventh does not, also as a trailing piece.
  EXPECT_EQ(rig.layout(&line, "1@a 2@b 3@x"), 0);
  EXPECT_EQ(line.segment_count, 6u);
  EXPECT_EQ(rig.layout(&line, "1@a 2@b 3@x 4"), ZARN_EOVERFLOW);
  EXPECT_EQ(rig.layout(&line, "1@a 2@b 3@x @y"), ZARN_EOVERFLOW);
  // 127 units fit; 128 are refused before anything is measured or copied.
  EXPECT_EQ(rig.layout(&line, std::string(127, 'w')), 0);
  HudIconText fresh = {};
  // A mark: a layout that got as far as measuring would put 0.7 here.
  rig.fe.font.style.scale[0] = 3.0f;
  EXPECT_EQ(rig.layout(&fresh, std::string(128, 'w')), ZARN_EOVERFLOW);
  EXPECT_EQ(fresh.text[0], 0);
  EXPECT_EQ(rig.fe.font.style.scale[0], 3.0f);
  // The style must be there and loaded.
  rig.entry.loaded = nullptr;
  EXPECT_EQ(rig.layout(&line, "GO"), ZARN_ENODATA);
  rig.hud.text_font = nullptr;
  EXPECT_EQ(rig.layout(&line, "GO"), ZARN_ENODATA);
}

TEST(HudPrompts, TheBuildPicksTheLabelSetAndTheVariant) {
  // The code expected for the trigger button under each language number; 1 and 3 have codes of
  // their own, the other listed ones share l1.
  struct Case {
    uint32_t language;
    const char* recover;
    uint32_t trigger_code;
  };
  static const Case kCases[] = {{0, "l1", 0}, {1, "g", 2}, {2, "l1", 0}, {3, "i", 4}, {5, "l1", 0}};
  for (const Case& c : kCases) {
    // Each rig has the same seed, so each case draws the same variant. The other variant is
    // reached by the refresh test.
    PromptRig rig;
    // The language sits from bit 22 up: 3 gives 0xC00000, and 0xC00005 with the low bits, which
    // must not disturb the choice.
    const uint32_t word = c.language << 22 | 0x5u;
    // Drawn from a copy taken before the build, so both start at the same state and the build's
    // own draw can be foretold.
    GameRandom copy = rig.random;
    const uint32_t variant = random_next(&copy) & 1u;
    // The text set is empty here, and the build still succeeds.
    ASSERT_EQ(hud_prompts_build(&rig.hud, &rig.random, &rig.texts, word), 0) << c.language;
    EXPECT_EQ(rig.hud.hint_toggle, variant);
    EXPECT_EQ(narrow(rig.hud.trick_hint.segments[0].text), "UBER TRICK = ") << c.language;
    EXPECT_EQ(rig.hud.recover[0].segments[1].icon, rig.button("x")) << c.language;
    EXPECT_EQ(rig.hud.recover[1].segments[1].icon, rig.button(c.recover)) << c.language;
    const char* last = variant != 0 ? "b" : "y";
    EXPECT_EQ(rig.hud.trick_hint.segments[3].icon, rig.button(last)) << c.language;
    EXPECT_EQ(rig.hud.trick_hint.segments[1].icon, rig.button(c.recover)) << c.language;
  }
}

TEST(HudPrompts, TheSkipLineAndItsTextLookups) {
  PromptRig rig;
  rig.overlay_texts("Press", "to skip");
  ASSERT_EQ(hud_prompts_build(&rig.hud, &rig.random, &rig.texts, 0), 0);
  const HudIconText& skip = rig.hud.skip_prompt;
  ASSERT_EQ(skip.segment_count, 3u);
  // The blanks around the icon are not in the loaded texts; the build adds them.
  EXPECT_EQ(narrow(skip.segments[0].text), "Press ");
  EXPECT_EQ(skip.segments[1].icon, rig.button("skip"));
  EXPECT_EQ(skip.segments[1].icon->image_hash, name_hash("xbbt_a"));
  EXPECT_EQ(narrow(skip.segments[2].text), " to skip");
  EXPECT_EQ(skip.scale[0], rig.tuning.skip_scales[0]);
  // 127 units in all fit; one more is refused.
  PromptRig longer;
  // 60 + 1 blank + 5 for "@skip" + 1 blank + 60 = 127.
  longer.overlay_texts(std::string(60, 'p').c_str(), std::string(60, 's').c_str());
  EXPECT_EQ(hud_prompts_build(&longer.hud, &longer.random, &longer.texts, 0), 0);
  PromptRig too_long;
  too_long.overlay_texts(std::string(60, 'p').c_str(), std::string(61, 's').c_str());
  EXPECT_EQ(hud_prompts_build(&too_long.hud, &too_long.random, &too_long.texts, 0), ZARN_EOVERFLOW);
  // A failing lookup gives its code.
  PromptRig failing;
  failing.texts.tables[12] = nullptr;
  // Planted in slot 0, the table for language 0, so that the lookup runs into its error.
  LocTextTable broken = {};
  broken.error = 9;
  failing.texts.language = 0;
  failing.texts.tables[0] = &broken;
  EXPECT_EQ(hud_prompts_build(&failing.hud, &failing.random, &failing.texts, 0), 9);
  broken.error = 0;
  EXPECT_EQ(hud_prompts_build(&failing.hud, &failing.random, &failing.texts, 0), ZARN_EIO) << "no code: 5";
  // The broken table is a local declared after the rig and so is gone before the rig's destructor
  // unloads the set. It must be unhooked here.
  failing.texts.tables[0] = nullptr;
  EXPECT_EQ(hud_prompts_build(nullptr, &rig.random, &rig.texts, 0), ZARN_EINVAL);
  EXPECT_EQ(hud_prompts_build(&rig.hud, nullptr, &rig.texts, 0), ZARN_EINVAL);
  EXPECT_EQ(hud_prompts_build(&rig.hud, &rig.random, nullptr, 0), ZARN_EINVAL);
}

TEST(HudPrompts, TheRefreshLaysTheOtherVariantOut) {
  PromptRig rig;
  ASSERT_EQ(hud_prompts_build(&rig.hud, &rig.random, &rig.texts, 3u << 22), 0);
  rig.hud.hint_toggle = 1 - rig.hud.hint_toggle;
  // The refresh draws nothing: it lays out the variant that the toggle names at the time.
  ASSERT_EQ(hud_uber_prompt_refresh(&rig.hud, 3u << 22), 0);
  EXPECT_EQ(rig.hud.trick_hint.segments[1].icon, rig.button("i"));
  EXPECT_EQ(rig.hud.trick_hint.segments[3].icon, rig.button(rig.hud.hint_toggle != 0 ? "b" : "y"));
  rig.hud.hint_toggle = 2;
  EXPECT_EQ(hud_uber_prompt_refresh(&rig.hud, 0), ZARN_EINVAL);
  EXPECT_EQ(hud_uber_prompt_refresh(nullptr, 0), ZARN_EINVAL);
  // Back to a valid variant, so that the missing tuning alone causes the refusal.
  rig.hud.hint_toggle = 0;
  rig.hud.tuning = nullptr;
  EXPECT_EQ(hud_uber_prompt_refresh(&rig.hud, 0), ZARN_EINVAL);
}

}  // namespace
