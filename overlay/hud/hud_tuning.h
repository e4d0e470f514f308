// The HUD's shared tuning record, one per game module and shared by every HUD of it: the
// overlay screens' state and menu colours at its head, the radar icon set, then every
// timing, colour, scale and offset the HUD parts read, and the nine button icons of the
// prompt lines. Colours are four floats: alpha, red, green, blue.
#pragma once

#include <stdint.h>

#include "overlay/hud/radar_icons.h"

enum : uint32_t { HUD_BUTTON_ICONS = 9 };

struct HudButtonIcon {
  uint32_t code_hash;   // name_hash of the code a hint text names after an at sign
  uint32_t image_hash;  // name_hash of the layout image
  uint32_t selector;    // the image's texture, from set-up
  float width;
  float height;
  float rect[4];  // left u, top v, right u, bottom v
};

struct HudTuning {
  uint32_t overlay_state;
  uint8_t overlay_bytes[3];  // [1] the pause menu's selected item
  float menu_colours[4][4];
  RadarIconSet radar;
  float mail_time;
  float mail_blink_period;
  float kind_time;
  float text_a_time;
  float radio_time;
  float radio_transition_share;
  float skip_pulse_period;
  float pulse_amplitudes[3];  // points, score, meter
  float kind_fade_out_start;
  float kind_start_scale;
  float countdown_start_scale;
  float countdown_fade_in_end;
  float countdown_fade_out_start;
  float clock_flash[4];
  float x_highlight[4];
  float score_highlight[4];
  float points_row[5][4];
  float points_row_gap;
  float x_pulse_amplitude;
  float balance[4];  // pulse amplitude, pulse time, fade start, fade end
  float finish_text[4];
  float finish_text_scale;
  float speed_number_scales[2];
  float speed_number_lift;
  float item_count_pulse[2];  // amplitude, time
  float item_count_highlight[4];
  float switch_dim;
  float meter_glow[7];
  float balance_fill[4];
  float balance_inset[2];  // filled on first use
  uint8_t balance_inset_set;
  float first_place_pulse;
  float position_fade_floor;
  float position_fade_time[2];  // not leading, leading
  float leader_phase_time;
  float position_glow[3];
  float trick_blink[2];  // slow, fast
  float letter_phase_period;
  float points_fade_time;
  float goal_fade_time;
  float countdown_pulse_period;
  float trick_tiers[4][4];
  float white[4];
  float ageing[3][4];  // gold, orange, red
  float ageing_points[3];  // two points and the blend width
  float plus_colour[4];
  float plus_pulse_amplitude;
  float letter_glow_size;
  float letter_pop_scale;
  float combo[4];
  float combo_pulse_amplitude;
  float combo_offsets[4];
  float combo_count_scales[2];
  float goal[4];
  float goal_pulse_amplitude;
  float opponent[3][4];  // green, yellow, red
  float moving_points_pulse_time;
  float red[4];
  float icon_fade_start;
  float combo_total[4];
  float combo_total_values[4];  // pulse amplitude, pulse time, label fade start, end
  float time_colour[4];
  float time_text[3];  // pulse time, pulse amplitude, scale factor
  float badges[3][4];  // completed, open, number
  float badge_pairs[3][2];  // scale, inner offset, inner size: filled on first use
  float badge_number_scale;
  uint8_t badge_first_use;  // bits 0..2 for the three pairs
  struct StandingsLook {
    float colour[4];
    float margin;
    float suffix_scale;
    float suffix_offsets[2];
    float value_column;
  } standings;
  float radio_text_width;
  float radio_title_gap;
  float radio_margin_x;
  float radio_margin_y;
  float radio_header_height;
  float radio_line_scale;
  const char* radio_label;
  const char* letters_word;
  float mail_a[4];
  float mail_b[4];
  float radio_header[4];
  float radio_title[4];
  float radio_artist[4];
  float text_backing[4];
  float radio_slide_margin[2];
  float text_backing_margin;
  HudButtonIcon buttons[HUD_BUTTON_ICONS];
  float prompt_scales[2];  // the uber-trick and recover lines
  float skip_scales[2];
};

// Every default of the record, the radar icon set and the button icons; never fails.
void hud_tuning_init(HudTuning* tuning);
