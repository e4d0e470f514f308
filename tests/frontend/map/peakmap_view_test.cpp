/*
 * Loads a page of path labels, asks for a highlight by name and sorts each label into untouched,
 * highlighted or group-coloured by its colour. The row tests then check that peak, group and
 * position map to the right entry of one flat event table.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "frontend/map/peakmap_view.h"
#include "host/common/name_hash.h"
#include "tests/support/ui_draw_rig.h"

namespace {

using lui::Bytes;

// The order matters, as the tests pick peaks by index: 0 to 5 are peak 1, 6 to 11 peak 2 and 12 to
// 16 peak 3. The digit in a name is no guide: "bra0path" belongs to peak 1.
const char* const kPaths[] = {"abc1path", "ass1path", "ara1path", "aba1path", "bra0path", "bhp1path",
                              "cra3path", "cba2path", "chp2path", "dbc2path", "dss2path", "dra4path",
                              "ebc3path", "eba3path", "ehp3path", "era5path", "ess3path"};
const float kHighlight[4] = {1.0f, 0.8901961f, 0.1647059f, 0.0352941f};
const float kGroup[4] = {1.0f, 0.8705882f, 0.5176471f, 0.1333333f};

struct PathRig {
  uirig::UiRig ui;
  PeakEventTable table = {};
  bool start() {
    std::vector<Bytes> nodes;
    for (const char* p : kPaths) nodes.push_back(lui::node(23, name_hash(p), 0x200, uirig::label_data()));
    nodes.push_back(lui::node(23, name_hash("loc A"), 0x200, uirig::label_data()));
    return ui.load("Map", nodes) == UI_PAGE_OK;
  }
  // 0 untouched, 1 highlight, 2 group colour.
  int state(const char* name) {
    // The comparison is bytewise over all four components, so a nearly right colour also counts as
    // 0.
    const float* c = ui.find(name)->color;
    if (!memcmp(c, kHighlight, sizeof kHighlight)) return 1;
    if (!memcmp(c, kGroup, sizeof kGroup)) return 2;
    return 0;
  }
};

TEST(PeakmapHighlight, APathElementIsHighlightedAndItsPeaksOtherPathsTakeTheGroupColour) {
  PathRig r;
  ASSERT_TRUE(r.start());
  uint32_t err = 0;
  ASSERT_EQ(1, peakmap_highlight_group(r.ui.page, &r.table, 0, "ara1path", &err));
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r.state(kPaths[i]), i == 2 ? 1 : 2) << kPaths[i];
  for (uint32_t i = 6; i < 17; ++i) EXPECT_EQ(r.state(kPaths[i]), 0) << kPaths[i];
}

TEST(PeakmapHighlight, ThePeakTwoFreestylePathHighlightsItsRoute) {
  PathRig r;
  ASSERT_TRUE(r.start());
  uint32_t err = 0;
  ASSERT_EQ(1, peakmap_highlight_group(r.ui.page, &r.table, 0, "peak2fspath", &err));
  for (uint32_t i = 6; i < 12; ++i) {
    // The page has no element called "peak2fspath"; the name stands for a route of two paths,
    // which take the highlight instead.
    const bool route = !strcmp(kPaths[i], "dbc2path") || !strcmp(kPaths[i], "dss2path");
    EXPECT_EQ(r.state(kPaths[i]), route ? 1 : 2) << kPaths[i];
  }
  // Checked before the next call, which gives peak 1's paths the group colour on this same page.
  EXPECT_EQ(r.state("abc1path"), 0);
  // A race group name highlights the locations of the peak's first race rows.
  strcpy(r.table.rows[0].location, "loc A");
  ASSERT_EQ(1, peakmap_highlight_group(r.ui.page, &r.table, 0, "peak1racegroup", &err));
  EXPECT_EQ(r.state("loc A"), 1);
  EXPECT_EQ(r.state("abc1path"), 2);
  EXPECT_EQ(0, peakmap_highlight_group(r.ui.page, nullptr, 0, "x", &err));
  EXPECT_EQ(err, 22u);
}

TEST(PeakmapRows, RowsByPeakGroupAndPosition) {
  PeakEventTable t = {};
  // Peak 3's races start at row 8, so position 3 is row 11.
  EXPECT_EQ(peakmap_row(&t, 2, 0, 3), &t.rows[11]);
  EXPECT_EQ(peakmap_row(&t, 1, 1, 4), &t.rows[PEAK_FREESTYLE_FIRST + 9]);
  EXPECT_EQ(peakmap_row(&t, 2, 2, 7), &t.rows[PEAK_EVENT_ROWS - 1]);
  // Peak 1's race positions end at 3; position 4 gives null rather than running on into peak 2's
  // rows.
  EXPECT_EQ(peakmap_row(&t, 0, 0, 4), nullptr);
  EXPECT_EQ(peakmap_row(&t, 3, 0, 0), nullptr);
  EXPECT_EQ(peakmap_row(&t, 0, 3, 0), nullptr);
}

}  // namespace
