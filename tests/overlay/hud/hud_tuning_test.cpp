// The HUD tuning record's defaults and the radar track's, as the module's blocks get them.
#include "overlay/hud/hud_tuning.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "overlay/hud/hud_module_records.h"
#include "overlay/hud/radar_track.h"

namespace {

// The float's bit pattern, copied with memcpy because reading it through a cast pointer would
// break the aliasing rules. Unlike ==, it tells 0.0 from -0.0.
uint32_t bits(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

TEST(HudTuning, DefaultsAreTheRecordsExactValues) {
  std::unique_ptr<HudTuning> t(new HudTuning);
  // Filled with a non-zero pattern first, so the fields expected to be 0 pass only if the init
  // writes them.
  memset((void*)t.get(), 0x5A, sizeof *t);
  hud_tuning_init(t.get());
  EXPECT_EQ(t->overlay_state, 0u);
  for (uint8_t b : t->overlay_bytes) EXPECT_EQ(b, 0);
  EXPECT_EQ(t->menu_colours[0][1], 0.65f);
  EXPECT_EQ(t->menu_colours[2][3], 0.3f);
  // Not the round numbers.
  EXPECT_EQ(bits(t->text_a_time), bits(4.999772f));
  // Guards the expectation above: it would fail if the literal were ever rounded to 5.
  EXPECT_NE(t->text_a_time, 5.0f);
  EXPECT_EQ(bits(t->radio_title_gap), bits(2.999871f));
  EXPECT_EQ(bits(t->radio_margin_y), bits(14.002357f));
  EXPECT_EQ(t->mail_time, 5.0f);
  EXPECT_EQ(t->radio_time, 8.0f);
  EXPECT_EQ(t->points_row[3][3], 0.017578f);
  EXPECT_EQ(t->ageing[1][0], 0.988671f);
  EXPECT_EQ(t->meter_glow[4], 17.000978f);
  EXPECT_EQ(t->balance_inset[0], 0.0f) << "filled on first use";
  EXPECT_EQ(t->badge_pairs[2][1], 0.0f);
  EXPECT_EQ(t->badge_first_use, 0);
  EXPECT_EQ(t->standings.value_column, 66.997185f);
  EXPECT_EQ(t->combo_offsets[1], -16.0f);
  EXPECT_EQ(t->text_backing[0], 0.700706f);
  EXPECT_STREQ(t->radio_label, "QV RADIO BIG");
  EXPECT_STREQ(t->letters_word, "UBERSUPER");
  EXPECT_EQ(t->skip_scales[1], 0.7f);
  EXPECT_STREQ(t->radar.icons[7].name, "chkstart");
  EXPECT_EQ(t->radar.uses, 0u);
  // One expected button: the code used in prompt texts, the picture's name and its size. The
  // record holds only hashes of the two names, so the loop hashes these before comparing.
  struct Button {
    const char* code;
    const char* image;
    float w, h;
  };
  // The order counts, since row i is held against buttons[i]. "skip" shares its picture with "a",
  // while "l1", "g" and "i" share a size but not a picture.
  static const Button kButtons[HUD_BUTTON_ICONS] = {
      {"a", "xbbt_a", 20, 20},  {"x", "xbbt_x", 20, 20},  {"b", "xbbt_b", 20, 20},
      {"y", "xbbt_y", 20, 20},  {"l1", "xbtr_L", 23, 28}, {"r1", "xbtr_R", 22, 28},
      {"skip", "xbbt_a", 20, 20}, {"g", "Left Trigger", 23, 28}, {"i", "Left Trigger span", 23, 28}};
  for (uint32_t i = 0; i < HUD_BUTTON_ICONS; ++i) {
    EXPECT_EQ(t->buttons[i].code_hash, name_hash(kButtons[i].code)) << i;
    EXPECT_EQ(t->buttons[i].image_hash, name_hash(kButtons[i].image)) << i;
    EXPECT_EQ(t->buttons[i].width, kButtons[i].w) << i;
    EXPECT_EQ(t->buttons[i].height, kButtons[i].h) << i;
    EXPECT_EQ(t->buttons[i].selector, 0u) << i;
  }
}

TEST(HudTuning, TheModuleBlocksGetTheTrackAndTheTuning) {
  std::unique_ptr<GameModule> m(new GameModule());
  // The module holds the record as a plain byte block. The fill makes sure that the zeros and
  // nulls below come from the init.
  memset(m->hud_radar, 0x77, sizeof m->hud_radar);
  hud_radar_record_init(nullptr, m->hud_radar, sizeof m->hud_radar);
  // The block is read in place as the track, so these checks also hold the init to the record's
  // own layout.
  const RadarTrack* track = reinterpret_cast<const RadarTrack*>(m->hud_radar);
  EXPECT_EQ(track->race_line, nullptr);
  EXPECT_EQ(track->enabled, 0);
  EXPECT_EQ(track->riders[5].progress, 0.0f);
  EXPECT_EQ(track->progress_rate, 300.0f);
  EXPECT_EQ(track->lateral_rate, 100.0f);
  EXPECT_EQ(track->window_fraction, 0.5f);
  EXPECT_EQ(track->line_half_width, 5.4995f);
  EXPECT_EQ(track->lateral_range, 20.0f);
  EXPECT_EQ(track->lateral_pixels, 10.0f);
  EXPECT_EQ(track->margin, 20.0f);
  hud_tuning_record_init(nullptr, m->hud_tuning, sizeof m->hud_tuning);
  EXPECT_EQ(reinterpret_cast<const HudTuning*>(m->hud_tuning)->radio_time, 8.0f);
  // A block too small is left alone.
  uint8_t small[8];
  memset(small, 0x11, sizeof small);
  hud_radar_record_init(nullptr, small, sizeof small);
  hud_tuning_record_init(nullptr, small, sizeof small);
  for (uint8_t b : small) EXPECT_EQ(b, 0x11);
}

TEST(HudTuning, ARaceLineResetsTheRiderEntries) {
  RadarTrack t;
  radar_track_defaults(&t);
  // Only rider 2 is made dirty, with both a progress and a shown mark, so the loop below can see
  // them cleared.
  t.riders[2].progress = 55.0f;
  t.riders[2].shown_valid = 1;
  // The track's own address stands in for a race line. It works only as a pointer to store and
  // compare: there is no race line behind it to read.
  const RaceLine* line = reinterpret_cast<const RaceLine*>(&t);
  radar_track_reset(&t, line);
  EXPECT_EQ(t.race_line, line);
  EXPECT_EQ(t.not_yet_updated, 1);
  for (const RadarTrackRider& r : t.riders) {
    EXPECT_EQ(r.reset, 1);
    EXPECT_EQ(r.progress, 0.0f);
    EXPECT_EQ(r.shown_valid, 0);
  }
  EXPECT_EQ(t.margin, 20.0f) << "tuning stays";
  radar_track_set_enabled(&t, 1);
  EXPECT_EQ(t.enabled, 1);
}

}  // namespace
