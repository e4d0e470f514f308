// The race HUD: one always-on screen of the gameplay UI manager for the whole gameplay
// session, found by the identity name_hash("hud"). It is linked running into the manager's
// side list and never passes through the queued, activate or show phases. Game code and
// scripts reach it through its command slot (22) and its text slot (23). Engine thread only.
#pragma once

#include <stdint.h>

#include "overlay/hud/hud_tuning.h"
#include "overlay/hud/radar_icons.h"
#include "ui/core/ui_manager.h"

struct DrawContext;
struct GameDataService;
struct GameplayContext;
struct GameOptions;
struct RaceSession;

enum : uint32_t {
  HUD_IMAGES = 58,
  HUD_TEXT_CHARS = 128,
  HUD_RADIO_LINES = 5,
  HUD_PARTICLE_MARKER = 0xDEEDDEEDu,
  HUD_RADIO_NONE = 0xF0000000u,
  HUD_KIND_NONE = 80,
  HUD_KIND_GO = 8,
  HUD_MUSIC_TRACKS = 64,
};

// Element flag bits the commands and text slots touch.
enum : uint32_t {
  HUD_FLAG_SCRIPT_LINES = 0x3C00u,
  HUD_FLAG_RADIO = 0x10000u,
  HUD_FLAG_TEXT_A = 0x20000u,
  HUD_FLAG_TEXT_B = 0x40000u,
  HUD_FLAG_BADGE = 0x400000u,
};

struct HudViewportState {
  float position_fade;
  float leader_phase;
  float flash_colour[4];
  float trick_phase;
  float letter_phase;
  float points_fade;
  float goal_fade;
  int32_t last_position;
  int32_t last_points;
  int32_t standing;
  int32_t status;
  uint32_t hide_mask;
  uint32_t show_mask;
  uint8_t goal_reached;
};

struct HudStandingsEntry {
  char text[16];
  int32_t owner;  // race slot of the local rider whose own score this is, else -1
  float right_offset;
};

struct RadioBoxLine {
  char text[96];
  float width;
  float height;
};

// A prompt line of text pieces and button icons (laid out by the prompt builder).
struct HudIconText {
  float total_width;
  float height;
  float text_offset;
  float scale[2];
  const void* style;
  uint32_t segment_count;
  struct Segment {
    float width;
    const uint16_t* text;
    const HudButtonIcon* icon;
  } segments[6];
  uint16_t text[128];
};

// The music player's state as the radio box reads it: the current track (-1 none, 0..63)
// and each track's zero-ended title, artist and album.
struct HudMusicTrack {
  const char* title;
  const char* artist;
  const char* album;
};
struct HudMusicState {
  int32_t current;
  const HudMusicTrack* tracks;  // HUD_MUSIC_TRACKS entries
};

struct HudElement {
  UiScreen screen;
  HudTuning* tuning;
  void* owner;  // the overlay set; its first word is the HUD slot pointing back here
  uint32_t updated;
  void (*observer)(void* data, uint32_t message);
  void* observer_data;
  GameplayContext* gameplay;
  HudMusicState*** music;
  RadarGeometry radar[2];
  int32_t viewport_player[2];
  int32_t viewport_slot[2];
  uint32_t viewport_count;
  uint8_t standings_shown;
  uint8_t reduced;
  uint8_t kind_triggered;
  HudViewportState viewports[2];
  float countdown_pulse;
  float kind_fade;
  float radio_clock;
  float skip_pulse;
  int32_t kind_message;
  int32_t kind_value;
  uint32_t radio_hash;
  int32_t radio_line_count;
  int32_t radio_title_last_line;
  float radio_slide;
  float radio_text_alpha;
  float text_clock;
  HudStandingsEntry standings[3];
  float standings_width;
  uint16_t text_a[HUD_TEXT_CHARS];
  uint16_t text_b[HUD_TEXT_CHARS];
  uint8_t text_a_valid;
  uint8_t text_b_valid;
  const GameOptions* options;
  HudIconText trick_hint;
  HudIconText recover[2];
  HudIconText skip_prompt;
  RadioBoxLine radio_lines[HUD_RADIO_LINES];
  float radio_box_width;
  float radio_box_height;
  uint32_t hint_toggle;
  const char* time_separator;
  float separator_width;
  float digit_pair_width;
  float minus_width;
  float digit_kerning;
  float meter_ratio[2];
  float meter_scale[2];
  uint32_t meter_steps[2];
  uint32_t meter_flag[2];
  int32_t time[4];  // hours, minutes, seconds, hundredths
  int32_t script_panel;
  const UiImageRecord* images[HUD_IMAGES];
  const FontEntry* text_font;
  const FontEntry* hud_font;
  uint32_t flags;
  uint32_t particle_texture;
  uint32_t marker;
  float particle_width;
  float particle_height;
  float particle_rect[4];
  int32_t hide_depth;
  uint8_t hidden;
  uint8_t mail_active;
  float mail_blink;
  float mail_clock;
  uint8_t icon_references;
  // A failure of the HUD's own drawing (not the draw context's): latched until the next
  // set-up, the HUD draws nothing more meanwhile.
  int32_t draw_error;
};

// The overlay set's record as the HUD sees it: its HUD slot first.
struct HudOwner {
  HudElement* hud;
};

// The image table's names, by index (index 19 is replaced by language at set-up).
extern const char* const HUD_IMAGE_NAMES[HUD_IMAGES];

const ScreenHandlerTable* hud_element_handlers(void);
// 22 missing argument or filled slot, 12 memory, else the icon set references' error.
int hud_element_create(HudOwner* owner, UiManager* manager, HudTuning* tuning);
// 22 missing element, manager, or linked; else the set-up's result. Linked only on success.
int hud_element_open(HudElement* hud, RaceSession* session, DrawContext* draw, GameDataService* data,
                     const GameOptions* options, const void* skip_source);
int hud_element_setup(HudElement* hud, RaceSession* session, DrawContext* draw, GameDataService* data,
                      const GameOptions* options, const void* skip_source);
// 22 without the slot or its element; the destroy callback's refusal is 16, an unbind's
// failure its code.
int hud_element_destroy(HudElement** slot);
int hud_element_destroy_callback(void* owner, UiScreen* screen);
// Slot 23's work: 0, 22, 120 (no text, length reached), 132 (no zero in 128), 129.
int hud_text_line_set(HudElement* hud, uint32_t command, const uint16_t* text, uint32_t length);
// Slot 22 and 23 directly (the table's entries).
int hud_element_command(UiScreen* screen, uint32_t command, uint32_t argument, uint32_t* result, uint32_t* err);
int hud_element_text(UiScreen* screen, uint32_t command, const uint16_t* text, uint32_t length, uint32_t* result,
                     uint32_t* err);
