/*
 * Tests the functions that put text on page labels: keyed, literal and formatted texts, the medal
 * threshold line and the help for a locked event. Each test builds its own LabelPage and calls
 * start(), which loads a text table into the rig and then a page of five labels and one image. The
 * functions under test write to elements of that page, and the tests read the result back from the
 * label's own buffer. The image serves as an element of the wrong type and "Nope" as a name the
 * page lacks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/core/fe_peak_labels.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "tests/support/loct_builder.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/ui_label.h"
#include "ui/text/loc_text.h"

namespace {

using lui::Bytes;

Bytes label(const char* name) { return lui::node(23, name_hash(name), 0x200, uirig::label_data()); }
Bytes image(const char* name) { return lui::node(17, name_hash(name), 0x200, uirig::image_data(0x51)); }

// A page of labels "A", "B", "HelpText", "Line" and "check", and an image "Pic", over a text
// table of the given rows.
struct LabelPage {
  uirig::UiRig rig;
  // Kept as a member so the bytes last as long as the loaded table: the destructor body unloads it
  // before the members are destroyed.
  std::vector<uint8_t> table;
  // Has to succeed before anything else is used; it gives false when either the table or the page
  // fails to load, so the tests wrap it in ASSERT_TRUE.
  bool start(std::vector<LoctBuildRow> rows) {
    LoctBuildShape shape;
    shape.rows = std::move(rows);
    table = loct_build(shape);
    int32_t e = 0;
    if (loct_table_load_bytes(&rig.texts, 0, table.data(), table.size(), &e) != 1) return false;
    return rig.load("P", {label("A"), label("B"), label("HelpText"), label("Line"), label("check"), image("Pic")}) ==
           UI_PAGE_OK;
  }
  ~LabelPage() {
    int32_t err = 0;
    loct_table_unload(&rig.texts, 0, nullptr, &err);
  }
  // The cast checks nothing, so pass names of labels only. For "Pic" the tests use rig.find()
  // directly.
  UiLabel* l(const char* name) { return reinterpret_cast<UiLabel*>(rig.find(name)); }
  // The label's text with its line breaks (wrapped labels end each line with a terminator).
  std::string text(const char* name) {
    std::string s;
    const UiLabel* x = l(name);
    if (!x->text) return s;
    // buffer_length counts the final terminator, so the loop stops one short of it; writing i + 1
    // on the left keeps a length of 0 from wrapping round. Inner terminators become blanks: the
    // six units of "ab", 0, "cd", 0 read as "ab cd".
    for (uint32_t i = 0; i + 1 < x->buffer_length; ++i) s += x->text[i] ? (char)x->text[i] : ' ';
    return s;
  }
};

uint32_t id(const char* key) { return name_hash(key); }

TEST(PeakmapLabels, KeysAndLiteralTexts) {
  LabelPage p;
  ASSERT_TRUE(p.start({{id("kT_X"), "x"}}));
  uint32_t err = 7;
  p.l("A")->base.flags |= UI_ELEMENT_TEXT_KEPT;
  // The loaded table has no such key, yet the call succeeds: the label just takes the hash as its
  // text_id, and the flag set above is cleared.
  ASSERT_EQ(peakmap_label_set_key(&p.l("A")->base, "kT_CMNGold", &err), 1);
  EXPECT_EQ(p.l("A")->text_id, name_hash("kT_CMNGold"));
  EXPECT_FALSE(p.l("A")->base.flags & UI_ELEMENT_TEXT_KEPT);
  // A null element counts as nothing to do and succeeds, while an element that is not a label is
  // refused.
  EXPECT_EQ(peakmap_label_set_key(nullptr, "kT_CMNGold", &err), 1);
  EXPECT_EQ(peakmap_label_set_key(p.rig.find("Pic"), "kT_CMNGold", &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);

  // A literal text replaces the keyed one, so text_id must fall back to 0.
  ASSERT_EQ(peakmap_label_set_ascii(p.rig.page, "A", "Peak \xE9", &err), 1) << err;
  EXPECT_EQ(p.l("A")->text_id, 0u);
  EXPECT_EQ(p.l("A")->text[5], 0xFFE9);  // sign-extended
  // 127 characters are the most a literal text may have; one more is an overflow, not a cut text.
  std::string full(127, 'a');
  EXPECT_EQ(peakmap_label_set_ascii(p.rig.page, "B", full.c_str(), &err), 1);
  EXPECT_EQ(p.text("B"), full);
  EXPECT_EQ(peakmap_label_set_ascii(p.rig.page, "B", (full + "a").c_str(), &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  EXPECT_EQ(peakmap_label_set_ascii(p.rig.page, "Pic", "x", &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(peakmap_label_set_ascii(p.rig.page, "Nope", "x", &err), 0);
}

TEST(PeakmapLabels, FormatInsertsTheStringsInTurn) {
  LabelPage p;
  // %s and %d both take the next string as it is, and %% gives one percent sign, so "3" and "14"
  // make "3 of 14, 100%".
  ASSERT_TRUE(p.start({{id("kT_Two"), "%s of %d, 100%%"},
                       {id("kT_Bad"), "50%x"},
                       {id("kT_End"), "50%"},
                       {id("kT_Three"), "%s %s %s"},
                       {id("kT_Long"), std::string(300, 'w') + "%s"}}));
  uint32_t err = 7;
  ASSERT_EQ(peakmap_label_format(p.rig.page, &p.rig.texts, "A", "kT_Two", "3", "14", &err), 1) << err;
  EXPECT_EQ(p.text("A"), "3 of 14, 100%");
  EXPECT_EQ(p.l("A")->text_id, 0u);
  // Other sequences and a lone % at the end are unsupported. A text that needs a string which is
  // null or not there is an invalid argument, but a null second string does no harm when the text
  // never asks for it.
  struct Case {
    const char* key;
    const char* first;
    const char* second;
    uint32_t err;
  } cases[] = {
      {"kT_Bad", "a", "b", ZARN_ENOTSUP},   {"kT_End", "a", "b", ZARN_ENOTSUP},
      {"kT_Three", "a", "b", ZARN_EINVAL},  {"kT_Two", nullptr, "b", ZARN_EINVAL},
      {"kT_Long", "", nullptr, 0},
  };
  for (const Case& c : cases) {
    int rc = peakmap_label_format(p.rig.page, &p.rig.texts, "B", c.key, c.first, c.second, &err);
    EXPECT_EQ(rc, c.err ? 0 : 1) << c.key;
    EXPECT_EQ(err, c.err) << c.key;
  }
  std::string over(212, 'v');  // 300 + 212 = 512 units: one too many
  EXPECT_EQ(peakmap_label_format(p.rig.page, &p.rig.texts, "B", "kT_Long", over.c_str(), nullptr, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  // Now 300 + 211 = 511 units, the longest text that fits.
  over.pop_back();
  EXPECT_EQ(peakmap_label_format(p.rig.page, &p.rig.texts, "B", "kT_Long", over.c_str(), nullptr, &err), 1);
  EXPECT_EQ(peakmap_label_format(p.rig.page, &p.rig.texts, "Pic", "kT_Two", "a", "b", &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
}

TEST(PeakmapLabels, AppendingKeyedTexts) {
  LabelPage p;
  ASSERT_TRUE(p.start({{id("kT_A"), "ab"}, {id("kT_Long"), std::string(500, 'z')}}));
  uint16_t buffer[PEAKMAP_TEXT_UNITS];
  uint32_t n = 0, err = 7;
  // n is both the place to write and the new count, so the second "ab" lands at index 2 and leaves
  // n at 4.
  ASSERT_EQ(peakmap_text_append_key(buffer, &n, &p.rig.texts, "kT_A", &err), 1);
  ASSERT_EQ(peakmap_text_append_key(buffer, &n, &p.rig.texts, "kT_A", &err), 1);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buffer[2], 'a');
  ASSERT_EQ(peakmap_text_append_key(buffer, &n, &p.rig.texts, "kT_Long", &err), 1);
  EXPECT_EQ(n, 504u);
  n = 11;  // up to index 510
  EXPECT_EQ(peakmap_text_append_key(buffer, &n, &p.rig.texts, "kT_Long", &err), 1);
  n = 12;  // would reach index 511
  EXPECT_EQ(peakmap_text_append_key(buffer, &n, &p.rig.texts, "kT_Long", &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
  // A refused append leaves the count alone, so what was there before still holds.
  EXPECT_EQ(n, 12u);
}

TEST(PeakmapLabels, ThresholdLineShowsTheNextMedalAndTheCheck) {
  LabelPage p;
  ASSERT_TRUE(p.start({{id("kT_CMNPlatinumAt"), "P %d"},
                       {id("kT_CMNGoldAt"), "G %d"},
                       {id("kT_CMNSilverAt"), "S %d"},
                       {id("kT_CMNBronzeAt"), "B %d"}}));
  // Thresholds run from platinum down to bronze. The line names the lowest one not yet reached: a
  // count of 10 has bronze, so it reads "S 20". At 40 nothing is left and the line is hidden. The
  // check and done follow bronze alone.
  const int32_t t[4] = {40, 30, 20, 10};
  struct Case {
    int32_t count;
    const char* text;  // null: hidden
    int32_t done;
  } cases[] = {
      {0, "B 10", 0}, {9, "B 10", 0}, {10, "S 20", 1}, {19, "S 20", 1}, {20, "G 30", 1},
      {30, "P 40", 1}, {39, "P 40", 1}, {40, nullptr, 1}, {500, nullptr, 1}, {-5, "B 10", 0},
  };
  for (const Case& c : cases) {
    int32_t done = 7;
    uint32_t err = 7;
    ASSERT_EQ(peakmap_threshold_line(p.rig.page, p.rig.page, &p.rig.texts, "Line", "check", c.count, t, &done, &err),
              1)
        << c.count << " " << err;
    EXPECT_EQ(done, c.done) << c.count;
    EXPECT_EQ((p.rig.find("check")->flags & UI_ELEMENT_VISIBLE) != 0, c.done != 0) << c.count;
    const bool shown = p.rig.find("Line")->flags & UI_ELEMENT_VISIBLE;
    EXPECT_EQ(shown, c.text != nullptr) << c.count;
    if (c.text) {
      EXPECT_EQ(p.text("Line"), c.text) << c.count;
    }
  }
  int32_t done = 0;
  uint32_t err = 0;
  EXPECT_EQ(peakmap_threshold_line(p.rig.page, nullptr, &p.rig.texts, "Nope", "check", 1, t, &done, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
}

TEST(PeakmapLabels, LockedEventHelpNamesTheEvent) {
  LabelPage p;
  // Both %s and %S take the event name; the flag after the name adds " Jam" to it.
  ASSERT_TRUE(p.start({{id("kT_HELPLockCompEvent"), "Beat %s first (%S), 100%%"}}));
  uint32_t err = 7;
  ASSERT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, "Rival", 1, &err), 1) << err;
  EXPECT_EQ(p.text("HelpText"), "Beat Rival Jam first (Rival Jam), 100%");
  ASSERT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, "Rival", 0, &err), 1);
  EXPECT_EQ(p.text("HelpText"), "Beat Rival first (Rival), 100%");
  // The limit is on the bare name: 58 characters pass even with " Jam" added, and 59 are refused
  // even without it.
  EXPECT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, std::string(58, 'n').c_str(), 1, &err), 1);
  EXPECT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, std::string(59, 'n').c_str(), 0, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EOVERFLOW);
}

TEST(PeakmapLabels, LockedEventHelpWithoutItsTextOrWithABadSequence) {
  {
    LabelPage p;
    // peakmap_label_format takes %d, but the help text does not.
    ASSERT_TRUE(p.start({{id("kT_HELPLockCompEvent"), "%d"}}));
    uint32_t err = 0;
    EXPECT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, "R", 0, &err), 0);
    EXPECT_EQ(err, (uint32_t)ZARN_ENOTSUP);
  }
  LabelPage p;
  ASSERT_TRUE(p.start({{id("kT_Other"), "x"}}));
  uint32_t err = 0;
  // A key in no table reads as the blank text; the help is then one blank.
  ASSERT_EQ(peakmap_locked_event_help(p.rig.page, &p.rig.texts, "R", 0, &err), 1) << err;
  EXPECT_EQ(p.text("HelpText"), " ");
}

TEST(PeakmapLabels, TemplateElementsAndMarks) {
  LabelPage p;
  ASSERT_TRUE(p.start({{id("kT_X"), "x"}}));
  EXPECT_EQ(peakmap_find_template_element(p.rig.page, "check"), p.rig.find("check"));
  EXPECT_EQ(peakmap_find_template_element(p.rig.page, "Nope"), nullptr);
  EXPECT_EQ(peakmap_find_template_element(nullptr, "check"), nullptr);
  UiElement* e = p.rig.find("Pic");
  // Both start at a value that marking never writes, so the checks below prove that both were set.
  e->color[0] = e->color[1] = 0.5f;
  peakmap_mark_element(e, 1);
  EXPECT_EQ(e->color[0], 1.0f);
  EXPECT_EQ(e->color[1], 0.0f);
  // Nothing to compare here: the call passes by returning.
  peakmap_mark_element(nullptr, 0);
}

}  // namespace
