/*
 * Fills the HUD's tuning record with its defaults. The record is zeroed first and the constants
 * are written over it, so a member not assigned here, such as the first-use flags and the values
 * they guard, begins at zero. The button icons come from a small table of names; the record
 * receives their hashes and sizes, while textures and rectangles wait for set-up. Times are in
 * seconds, and hud_update.cpp turns them into steps of 1/60 second.
 */
#include "overlay/hud/hud_tuning.h"

#include <string.h>

#include "host/common/name_hash.h"

namespace {

// Alpha comes first in the arguments too, so 1, 1, 0, 0 is opaque red, not the yellow with zero
// alpha that a red-first reading would give.
void colour(float out[4], float a, float r, float g, float b) {
  out[0] = a;
  out[1] = r;
  out[2] = g;
  out[3] = b;
}

// The names live only in this table. The record keeps their hashes, so a lookup by code has to
// hash its text with the same name_hash.
struct ButtonDefault {
  const char* code;
  const char* image;
  float width;
  float height;
};
// The row number becomes the index in HudTuning::buttons. A shorter table would leave null names
// for name_hash, so rows and HUD_BUTTON_ICONS must change together. Two codes may share one image,
// as "a" and "skip" do.
const ButtonDefault kButtons[HUD_BUTTON_ICONS] = {
    {"a", "xbbt_a", 20.0f, 20.0f},  {"x", "xbbt_x", 20.0f, 20.0f},
    {"b", "xbbt_b", 20.0f, 20.0f},  {"y", "xbbt_y", 20.0f, 20.0f},
    {"l1", "xbtr_L", 23.0f, 28.0f}, {"r1", "xbtr_R", 22.0f, 28.0f},
    {"skip", "xbbt_a", 20.0f, 20.0f}, {"g", "Left Trigger", 23.0f, 28.0f},
    {"i", "Left Trigger span", 23.0f, 28.0f},
};

}  // namespace

// Calling it again is a full reset: it also wipes what set-up and first use have stored in the
// record, such as icon selectors and badge pairs. A null record is ignored.
void hud_tuning_init(HudTuning* t) {
  if (t == nullptr) return;
  memset(t, 0, sizeof *t);
  colour(t->menu_colours[0], 1.0f, 0.65f, 0.65f, 0.65f);
  colour(t->menu_colours[1], 1.0f, 1.0f, 1.0f, 1.0f);
  colour(t->menu_colours[2], 1.0f, 0.3f, 0.3f, 0.3f);
  colour(t->menu_colours[3], 1.0f, 0.0f, 0.0f, 0.0f);
  // Must come after the memset, which covers the embedded radar set as well and would erase its
  // defaults.
  radar_icon_set_init(&t->radar);
  t->mail_time = 5.0f;
  t->mail_blink_period = 1.0f;
  t->kind_time = 1.0f;
  // Used as the period of a clock that runs from 0 to 1, so text line A lasts about 300 updates.
  t->text_a_time = 4.999772f;
  t->radio_time = 8.0f;
  // Share of radio_time spent on both transitions together: 8 * 0.2 = 1.6 seconds, which is 0.8 at
  // either end, split again into 0.4 for the slide and 0.4 for the text fade.
  t->radio_transition_share = 0.2f;
  t->skip_pulse_period = 2.0f;
  for (float& a : t->pulse_amplitudes) a = 0.2f;
  t->kind_fade_out_start = 0.6f;
  t->kind_start_scale = 0.4f;
  t->countdown_start_scale = 0.4f;
  t->countdown_fade_in_end = 0.1f;
  t->countdown_fade_out_start = 0.6f;
  colour(t->clock_flash, 1.0f, 1.0f, 0.0f, 0.0f);
  colour(t->x_highlight, 1.0f, 0.0f, 1.0f, 0.0f);
  colour(t->score_highlight, 1.0f, 0.327342f, 1.0f, 0.353905f);
  colour(t->points_row[0], 1.0f, 1.0f, 0.799998f, 0.0f);
  colour(t->points_row[1], 1.0f, 0.958984f, 0.614379f, 0.0f);
  colour(t->points_row[2], 1.0f, 0.928515f, 0.339984f, 0.0f);
  colour(t->points_row[3], 1.0f, 0.873825f, 0.249317f, 0.017578f);
  colour(t->points_row[4], 1.0f, 0.784374f, 0.061328f, 0.039453f);
  t->points_row_gap = 2.0f;
  t->x_pulse_amplitude = 0.15f;
  t->balance[0] = 0.150035f;
  t->balance[1] = 0.300022f;
  t->balance[2] = 0.299963f;
  t->balance[3] = 0.500037f;
  colour(t->finish_text, 1.0f, 1.0f, 1.0f, 1.0f);
  t->finish_text_scale = 1.907578f;
  t->speed_number_scales[0] = 1.362368f;
  t->speed_number_scales[1] = 1.121412f;
  t->speed_number_lift = 14.003287f;
  t->item_count_pulse[0] = 0.199962f;
  t->item_count_pulse[1] = 0.439954f;
  colour(t->item_count_highlight, 1.0f, 0.328126f, 1.0f, 0.353906f);
  t->switch_dim = 0.2f;
  static const float kGlow[7] = {1.580733f, 1.029671f, 3.895826f, 1.187245f, 17.000978f, 0.260355f, 0.499985f};
  // The size is taken from kGlow, so that array may not grow beyond the seven floats of
  // meter_glow.
  memcpy(t->meter_glow, kGlow, sizeof kGlow);
  colour(t->balance_fill, 1.0f, 1.0f, 0.0f, 0.0f);
  t->first_place_pulse = 0.199636f;
  t->position_fade_floor = 0.5f;
  // hud_position_pulse_update picks index 1 for position 0. At 1/60 second a step, the fades take
  // about 7 and 38 updates.
  t->position_fade_time[0] = 0.112296f;
  t->position_fade_time[1] = 0.629956f;
  t->leader_phase_time = 1.24461f;
  t->position_glow[0] = 1.810175f;
  t->position_glow[1] = 0.5f;
  t->position_glow[2] = 1.0f;
  // Blink periods at the start and the end of a trick message; hud_trick_timers_update blends from
  // the first to the second as the message ages.
  t->trick_blink[0] = 0.940387f;
  t->trick_blink[1] = 0.029973f;
  t->letter_phase_period = 0.189574f;
  t->points_fade_time = 0.8f;
  t->goal_fade_time = 1.0f;
  t->countdown_pulse_period = 1.0f;
  // Chosen by the trick message's value: below 5, 5 to 9, exactly 10, and above 10.
  colour(t->trick_tiers[0], 1.0f, 1.0f, 0.797643f, 0.0f);
  colour(t->trick_tiers[1], 1.0f, 0.922267f, 0.341797f, 0.0f);
  colour(t->trick_tiers[2], 1.0f, 0.784764f, 0.060547f, 0.040625f);
  colour(t->trick_tiers[3], 1.0f, 0.8f, 0.45f, 1.0f);
  colour(t->white, 1.0f, 1.0f, 1.0f, 1.0f);
  colour(t->ageing[0], 1.0f, 1.0f, 0.798826f, 0.0f);
  colour(t->ageing[1], 0.988671f, 0.92305f, 0.343117f, 0.0f);
  colour(t->ageing[2], 1.0f, 0.782812f, 0.061719f, 0.039844f);
  t->ageing_points[0] = 0.400038f;
  t->ageing_points[1] = 0.799955f;
  t->ageing_points[2] = 0.099991f;
  colour(t->plus_colour, 1.0f, 0.5f, 1.0f, 0.5f);
  t->plus_pulse_amplitude = 0.2f;
  t->letter_glow_size = 3.4f;
  t->letter_pop_scale = 1.200015f;
  colour(t->combo, 1.0f, 0.5f, 1.0f, 0.5f);
  t->combo_pulse_amplitude = 0.2f;
  t->combo_offsets[0] = 0.0f;
  t->combo_offsets[1] = -16.0f;
  t->combo_offsets[2] = -4.0f;
  t->combo_offsets[3] = -1.0f;
  t->combo_count_scales[0] = 2.0f;
  t->combo_count_scales[1] = 2.4f;
  colour(t->goal, 1.0f, 0.493749f, 1.0f, 0.491797f);
  t->goal_pulse_amplitude = 0.2f;
  colour(t->opponent[0], 1.0f, 0.324876f, 1.0f, 0.352801f);
  colour(t->opponent[1], 1.0f, 1.0f, 0.797736f, 0.0f);
  colour(t->opponent[2], 1.0f, 0.782853f, 0.061406f, 0.041463f);
  t->moving_points_pulse_time = 0.207152f;
  colour(t->red, 1.0f, 1.0f, 0.061f, 0.039f);
  t->icon_fade_start = 0.0f;
  colour(t->combo_total, 1.0f, 0.5f, 1.0f, 0.5f);
  t->combo_total_values[0] = 0.2f;
  t->combo_total_values[1] = 0.3f;
  t->combo_total_values[2] = 0.3f;
  t->combo_total_values[3] = 0.6f;
  colour(t->time_colour, 1.0f, 1.0f, 1.0f, 1.0f);
  t->time_text[0] = 0.5f;
  t->time_text[1] = 0.1f;
  t->time_text[2] = 1.000125f;
  colour(t->badges[0], 1.0f, 0.324438f, 1.0f, 0.0f);
  colour(t->badges[1], 1.0f, 1.0f, 0.0f, 0.0f);
  colour(t->badges[2], 1.0f, 1.0f, 1.0f, 1.0f);
  t->badge_number_scale = 0.776114f;
  colour(t->standings.colour, 1.0f, 1.0f, 0.0f, 0.0f);
  t->standings.margin = 0.0f;
  t->standings.suffix_scale = 0.5f;
  t->standings.suffix_offsets[0] = 1.0f;
  t->standings.suffix_offsets[1] = 1.599581f;
  t->standings.value_column = 66.997185f;
  t->radio_text_width = 300.0f;
  t->radio_title_gap = 2.999871f;
  t->radio_margin_x = 20.0f;
  t->radio_margin_y = 14.002357f;
  t->radio_header_height = 20.99884f;
  t->radio_line_scale = 0.750017f;
  // Both texts are string literals, so the record owns no memory and the pointers stay valid for
  // the program's life.
  t->radio_label = "QV RADIO BIG";
  t->letters_word = "UBERSUPER";
  colour(t->mail_a, 1.0f, 1.0f, 1.0f, 1.0f);
  colour(t->mail_b, 1.0f, 0.861329f, 0.381248f, 0.0f);
  colour(t->radio_header, 1.0f, 0.0f, 0.0f, 0.0f);
  colour(t->radio_title, 1.0f, 1.0f, 1.0f, 1.0f);
  colour(t->radio_artist, 1.0f, 0.0f, 0.0f, 0.0f);
  colour(t->text_backing, 0.700706f, 0.0f, 0.0f, 0.0f);
  t->radio_slide_margin[0] = 30.0f;
  t->radio_slide_margin[1] = 30.0f;
  t->text_backing_margin = 5.0f;
  // Selector and rect are left at the zeros of the memset; only the hashes and the size are known
  // at this point.
  for (uint32_t i = 0; i < HUD_BUTTON_ICONS; ++i) {
    t->buttons[i].code_hash = name_hash(kButtons[i].code);
    t->buttons[i].image_hash = name_hash(kButtons[i].image);
    t->buttons[i].width = kButtons[i].width;
    t->buttons[i].height = kButtons[i].height;
  }
  t->prompt_scales[0] = t->prompt_scales[1] = 0.7f;
  t->skip_scales[0] = t->skip_scales[1] = 0.7f;
}
