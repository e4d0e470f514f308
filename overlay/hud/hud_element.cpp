/*
 * Runs the race HUD's life from creation to release. The manager reaches the element through one
 * handler table, whose update and draw entries forward to the HUD's update and draw frame.
 * Creation takes the icon set references that set-up needs to bind the radars, opening runs set-up
 * and then links the screen, and both destroy paths refuse a linked screen and give the references
 * back. Commands and text lines change flags, clocks and text buffers on the element, the same
 * state that set-up resets at the start of a gameplay.
 */
#include "overlay/hud/hud_element.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_prompts.h"
#include "overlay/hud/hud_update.h"
#include "ui/core/ui_resources.h"

// The position in this list is the index into the element's images array, so inserting or removing
// a name shifts every later image, including the trigger image that set-up addresses as 19
// ("xbtr_L").
const char* const HUD_IMAGE_NAMES[HUD_IMAGES] = {
    "ubercharbkgd",
    "knkd",
    "timeup",
    "ptstar",
    "mail_icon",
    "collectibles_icon",
    "ckpt",
    "tmbo",
    "fini",
    "cc_bg",
    "cc_25",
    "cc_50",
    "cc_75",
    "cc_100",
    "bigc",
    "bigcCIRC",
    "Wipeout Bar Cap",
    "Wipeout Bar Mid",
    "xbbt_x",
    "xbtr_L",
    "chyronleft",
    "chyron",
    "chyronright",
    "stylebonus",
    "monster trick",
    "Off Limits",
    "go",
    // The three count images twice: the table holds both runs.
    "nm1w",
    "nm2w",
    "nm3w",
    "nm1w",
    "nm2w",
    "nm3w",
    "nm4w",
    "nm5w",
    "nm6w",
    "st_w",
    "nd_w",
    "rd_w",
    "th_w",
    "slash",
    "switch",
    "Empty Coil Top",
    "Empty Coil Mid Stacker",
    "Empty Coil Bottom",
    "Empty Stem BG Top",
    "Empty Stem BG Mid Stacker",
    "Empty Stem BG Bottom",
    "White Coil Top",
    "White Coil Mid Stacker",
    "White Coil Bottom",
    "White Stem BG Top",
    "White Stem BG Mid Stacker",
    "White Stem BG Bottom",
    "White Stem Fill Top",
    "White Stem Fill Mid Stacker",
    "White Stem Fill Bottom",
    "Sphere",
};

namespace {

constexpr uint32_t kTriggerImage = 19;
const float kOneView[4] = {20.0f, 110.0f, 80.0f, 240.0f};
const float kLeftView[4] = {240.0f, 120.0f, 80.0f, 320.0f};
const float kRightView[4] = {320.0f, 120.0f, 80.0f, 320.0f};

// The cast holds because the screen is the first member of HudElement.
HudElement* of(UiScreen* s) { return (HudElement*)s; }

// Bits 22 to 24 of the first options word: 0x00C00000 gives 3. The prompt builder reads the same
// bits for its label set.
uint32_t language_of(const GameOptions* options) { return (options->words[0] >> 22) & 7u; }

// Clears the whole record first, so a field not listed here starts at zero and nothing carries
// over from the previous gameplay.
void viewport_reset(HudViewportState* v) {
  *v = HudViewportState{};
  v->position_fade = 1.0f;
  v->leader_phase = -1.0f;
  for (float& c : v->flash_colour) c = 1.0f;
  v->trick_phase = -1.0f;
  v->letter_phase = 0.5f;
  v->points_fade = -1.0f;
  v->goal_fade = -1.0f;
  v->last_position = -1;
  v->last_points = -1;
}

// Empties the box and remembers the title it now stands for; radio_refresh compares against that
// hash to tell a new track from a repeated command.
void radio_reset(HudElement* h, uint32_t hash) {
  h->radio_line_count = 0;
  h->radio_title_last_line = 0;
  h->radio_slide = 0.0f;
  h->radio_text_alpha = 0.0f;
  h->radio_clock = -1.0f;  // the next update lays the box out
  h->radio_hash = hash;
}

// Command 5: the radio box follows the music player's current track.
int radio_refresh(HudElement* h) {
  // Dropped before the checks, so each early return below leaves the flag off; only a non-empty
  // title sets it again.
  h->flags &= ~HUD_FLAG_RADIO;
  if (h->music == nullptr || *h->music == nullptr || **h->music == nullptr) return ZARN_ENODATA;
  const HudMusicState* state = **h->music;
  if (state->current < 0) {
    radio_reset(h, HUD_RADIO_NONE);
    return 0;
  }
  // Guards the index into tracks: with negatives handled above, 0 to 63 remain.
  if (state->current >= (int32_t)HUD_MUSIC_TRACKS) return ZARN_ERANGE;
  const char* title = state->tracks != nullptr ? state->tracks[state->current].title : nullptr;
  if (title == nullptr || title[0] == 0) {
    radio_reset(h, HUD_RADIO_NONE);
    return 0;
  }
  h->flags |= HUD_FLAG_RADIO;
  const uint32_t hash = name_hash(title);
  // The same title again keeps the running slide and clock. Only the title is compared, so two
  // tracks that share one count as the same track.
  if (hash != h->radio_hash) radio_reset(h, hash);
  return 0;
}

// Width at scale 1 of a short text. At most 7 characters are copied, which keeps the last of the 8
// units zero as the terminator; the uint8_t cast stops characters above 127 from being
// sign-extended.
float measure(const GameFont* font, const char* text) {
  uint16_t wide[8] = {};
  for (uint32_t i = 0; i < 7 && text[i] != 0; ++i) wide[i] = (uint8_t)text[i];
  return font_measure_text(&font->style, 1.0f, 1.0f, wide, nullptr, true);
}

// Frees the screen's pages only; the element itself lives on until one of the destroy functions
// frees it.
int release_slot(UiScreen* s, uint32_t* err) {
  if (err != nullptr) *err = 0;
  ui_screen_free_pages(s);
  return 1;
}
void close_slot(UiScreen*, uint32_t) {}
// The update derives everything the HUD shows; its failure is the manager's latched error
// when it holds none yet.
int update_slot(UiInputContext*, UiScreen* s) {
  int rc = hud_update(of(s));
  if (rc == 0) return 1;
  if (s != nullptr && s->manager != nullptr && s->manager->error == 0) s->manager->error = (uint32_t)rc;
  return 0;
}
// A draw context failure stays the context's (the whole picture stops); a failure of the
// HUD's own drawing, from its data, only stops the HUD until the next set-up.
void draw_slot(UiScreen* s, void* draw, void* list) {
  HudElement* h = of(s);
  DrawContext* d = static_cast<DrawContext*>(draw);
  if (h == nullptr || d == nullptr || h->draw_error != 0 || draw_context_failed(d)) return;
  // Gives the log line a valid step name even when the frame reports none.
  const char* step = "links";
  const int rc = hud_draw_frame_step(h, d, static_cast<DrawCommandList*>(list), &step);
  // The context is tested again because it may have failed during this very frame; in that case
  // nothing is latched on the HUD.
  if (rc == 0 || draw_context_failed(d)) return;
  h->draw_error = rc;
  fprintf(stderr, "HUD_DRAW_FAILURE error=%d step=%s\n", rc, step);
}

int command_slot(UiScreen* s, uint32_t command, uint32_t argument, uint32_t* result, uint32_t* err) {
  return hud_element_command(s, command, argument, result, err);
}
int text_slot(UiScreen* s, uint32_t command, const uint16_t* text, uint32_t length, uint32_t* result,
              uint32_t* err) {
  return hud_element_text(s, command, text, length, result, err);
}

// One constant table shared by every element; handlers not assigned here stay null.
const ScreenHandlerTable kHandlers = [] {
  ScreenHandlerTable t = {};
  t.close = close_slot;
  t.release = release_slot;
  t.input_update = update_slot;
  t.draw = draw_slot;
  t.command = command_slot;
  t.text_request = text_slot;
  return t;
}();

// Gives back every icon set reference the element holds; the first failure stops.
int references_return(HudElement* h) {
  // The count drops only after a successful unbind, so after a failure it still tells how many
  // references are held and a later call resumes there. With none held this does nothing.
  while (h->icon_references > 0) {
    int rc = radar_icon_set_unbind(&h->tuning->radar);
    if (rc != 0) return rc;
    h->icon_references--;
  }
  return 0;
}

}  // namespace

const ScreenHandlerTable* hud_element_handlers(void) { return &kHandlers; }

// Zeroed memory supplies every field not set here. The owner's slot is filled last, so a failed
// creation leaves it null and can be tried again.
int hud_element_create(HudOwner* owner, UiManager* manager, HudTuning* tuning) {
  if (owner == nullptr || manager == nullptr || tuning == nullptr || owner->hud != nullptr) return ZARN_EINVAL;
  HudElement* h = (HudElement*)calloc(1, sizeof *h);
  if (h == nullptr) return ZARN_ENOMEM;
  ui_screen_init(&h->screen, manager);
  h->screen.handlers = &kHandlers;
  h->tuning = tuning;
  h->owner = owner;
  h->screen.destroy = hud_element_destroy_callback;
  h->screen.destroy_data = owner;
  h->particle_texture = 0xFFFFFFFFu;
  h->particle_width = h->particle_height = 1.0f;
  h->particle_rect[2] = h->particle_rect[3] = 1.0f;
  // Each radar that initialises is counted as one icon set reference, two in the end. If the
  // second fails, the count is 1 and only that one is given back.
  for (RadarGeometry& g : h->radar) {
    int rc = radar_geometry_init(&g, &tuning->radar);
    if (rc != 0) {
      references_return(h);
      free(h);
      return rc;
    }
    h->icon_references++;
  }
  owner->hud = h;
  return 0;
}

int hud_element_open(HudElement* h, RaceSession* session, DrawContext* draw, GameDataService* data,
                     const GameOptions* options, const void* skip_source) {
  if (h == nullptr || h->screen.manager == nullptr || h->screen.linked) return ZARN_EINVAL;
  // Keeps bits 0 to 4, 7, 14 and 15, sets 5, 6, 8 and 10, and leaves 9 and 11 to 13 clear: 0x0000
  // becomes 0x0560 and 0xFFFF becomes 0xC5FF.
  h->screen.flags = (uint16_t)((h->screen.flags & 0xC09Fu) | 0x560u);
  // Set-up comes before linking, so a failure leaves the manager's list untouched and the element
  // can be opened again.
  int rc = hud_element_setup(h, session, draw, data, options, skip_source);
  if (rc != 0) return rc;
  UiManager* m = h->screen.manager;
  // Inserts at the head of the doubly linked side list; in an empty list the element becomes the
  // last entry too. The linked mark then blocks a second open and any destroy.
  h->screen.next = m->side_first;
  h->screen.previous = nullptr;
  if (m->side_first != nullptr) m->side_first->previous = &h->screen;
  else m->side_last = &h->screen;
  m->side_first = &h->screen;
  h->screen.linked = 1;
  return 0;
}

// Stops at the first failing step and keeps what earlier steps wrote, so after an error the
// element is only partly filled until a complete run succeeds.
int hud_element_setup(HudElement* h, RaceSession* session, DrawContext* draw, GameDataService* data,
                      const GameOptions* options, const void* skip_source) {
  // 1. Arguments and the manager's links.
  if (h == nullptr || session == nullptr || draw == nullptr || data == nullptr || options == nullptr ||
      skip_source == nullptr)
    return ZARN_EINVAL;
  UiManager* m = h->screen.manager;
  if (m == nullptr || m->texts == nullptr) return ZARN_EINVAL;
  h->draw_error = 0;  // a new gameplay draws again
  h->screen.identity = name_hash("hud");
  const UiLayoutLoader* layout = m->resources;
  if (layout == nullptr) return ZARN_EINVAL;
  // 2. The nine button icons.
  for (HudButtonIcon& b : h->tuning->buttons) {
    const UiImageRecord* image = layout->image_count != 0 ? hud_layout_image(layout, b.image_hash) : nullptr;
    if (image == nullptr) return ZARN_ENODATA;
    b.selector = (uint32_t)image->texture;
    b.rect[0] = image->left;
    b.rect[1] = image->top;
    b.rect[2] = image->right;
    b.rect[3] = image->bottom;
  }
  // 3. Reset.
  h->countdown_pulse = h->kind_fade = h->radio_clock = h->skip_pulse = -1.0f;
  h->kind_message = HUD_KIND_NONE;
  h->kind_value = 0;
  // With no title remembered, the next command 5 that finds one restarts the box. The hidden mark
  // and hide_depth are not reset in this step, so they outlast a new set-up.
  h->radio_hash = HUD_RADIO_NONE;
  h->radio_line_count = h->radio_title_last_line = 0;
  h->radio_slide = h->radio_text_alpha = 0.0f;
  h->text_clock = 0.0f;
  h->flags = 0;
  h->text_a_valid = h->text_b_valid = 0;
  h->viewport_player[0] = h->viewport_player[1] = -1;
  h->viewport_slot[0] = h->viewport_slot[1] = -1;
  for (HudViewportState& v : h->viewports) viewport_reset(&v);
  h->options = options;
  h->mail_active = 0;
  h->mail_blink = h->mail_clock = 0.0f;
  for (HudStandingsEntry& s : h->standings) s.owner = -1;
  // 4. Viewports: one per local human rider.
  if (session->human_count < 0 || session->human_count > (int32_t)RACE_MAX_HUMANS) return ZARN_EINVAL;
  h->viewport_count = 0;
  // Riders with a negative player index are skipped and the viewports stay packed: if human 0 is
  // skipped and human 1 is local, viewport 0 stores player 1 and the count is 1. A third local
  // rider is an error.
  for (int32_t j = 0; j < session->human_count; ++j) {
    const Rider* rider = session->humans[j];
    if (rider == nullptr) return ZARN_ENODATA;
    if (rider->select.player_index < 0) continue;
    if (h->viewport_count >= 2) return ZARN_ERANGE;
    h->viewport_player[h->viewport_count] = j;
    h->viewport_slot[h->viewport_count] = rider->select.selection;
    h->viewport_count++;
  }
  // 5. The radar per viewport.
  for (uint32_t v = 0; v < 2; ++v) {
    if (m->fonts == nullptr || h->icon_references < v + 1) return ZARN_EINVAL;
    // Both radars are bound whatever the count. With one viewport both get the one-view rectangle;
    // otherwise the first gets the left and the second the right.
    const float* rect = h->viewport_count == 1 ? kOneView : v == 0 ? kLeftView : kRightView;
    int rc = radar_icon_set_bind(&h->radar[v], &h->tuning->radar, layout, m->fonts, rect);
    if (rc != 0) return rc;
  }
  // 6. The game data's section 4 (only its error counts).
  int32_t present = 0;
  int rc = game_data_has_section(data, 4, &present);
  if (rc != 0) return rc;
  // 7. Fonts.
  h->text_font = hud_font_entry(m->fonts, "fefont");
  h->hud_font = hud_font_entry(m->fonts, "hudfont");
  // 8. Images; a missing one draws nothing.
  const uint32_t language = language_of(options);
  for (uint32_t i = 0; i < HUD_IMAGES; ++i) h->images[i] = hud_layout_image(layout, name_hash(HUD_IMAGE_NAMES[i]));
  // Languages 1 and 3 overwrite the entry the loop has just filled, so this has to follow it.
  if (language == 3) h->images[kTriggerImage] = hud_layout_image(layout, name_hash("Left Trigger span"));
  else if (language == 1) h->images[kTriggerImage] = hud_layout_image(layout, name_hash("Left Trigger"));
  // 9. The particle texture.
  if (draw->effect_textures == nullptr) return ZARN_EINVAL;
  h->particle_texture = (uint32_t)(int32_t)draw->effect_textures[0];
  h->marker = HUD_PARTICLE_MARKER;
  // A negative index has become a huge unsigned value, -1 turning into 4294967295, so this one
  // comparison refuses both ends before the slot array is read.
  if (h->particle_texture > 2047) return ZARN_ENODATA;
  const TextureSlot* slot = draw->textures.slots[h->particle_texture];
  if (slot == nullptr) return ZARN_ENODATA;
  h->particle_width = (float)slot->width;
  h->particle_height = (float)slot->height;
  // 10. Meter constants.
  for (uint32_t i = 0; i < 2; ++i) {
    h->meter_ratio[i] = x87_expr_div(242.0f, 238.0f);
    h->meter_scale[i] = 1.0f;
    h->meter_steps[i] = 8;
    h->meter_flag[i] = 1;
  }
  // 11. Timer metrics.
  const GameFont* font = h->hud_font != nullptr ? h->hud_font->loaded : nullptr;
  if (font == nullptr) return ZARN_ENODATA;
  // Languages 1 and 3 separate the time with an apostrophe, the others with a colon. The separator
  // is measured below, so the widths belong to this language and font.
  h->time_separator = language == 1 || language == 3 ? "'" : ":";
  char first[2] = {h->time_separator[0], 0};
  h->separator_width = measure(font, first);
  h->digit_pair_width = measure(font, "00");
  h->minus_width = measure(font, "-");
  // A quarter of the width difference between "00" and "11": widths of 24 and 16 give 2.
  h->digit_kerning = x87_expr_diff_mul(h->digit_pair_width, measure(font, "11"), 0.25f);
  for (int32_t& t : h->time) t = 0;
  h->script_panel = -1;
  // 12. The prompt lines.
  // The skip source is the game's random generator: it picks the uber-trick variant.
  return hud_prompts_build(h, (GameRandom*)const_cast<void*>(skip_source), m->texts, options->words[0]);
}

// The screen's own destroy hook, answering 1 when the element was freed and 0 when it refused. The
// owner must still point at this element, which keeps a stale call from freeing another one's
// slot.
int hud_element_destroy_callback(void* data, UiScreen* screen) {
  HudOwner* owner = (HudOwner*)data;
  HudElement* h = of(screen);
  if (owner == nullptr || h == nullptr || owner->hud != h || h->screen.linked) return 0;
  // Done before anything is detached, so a failed unbind leaves the element owned and the call can
  // be repeated.
  if (references_return(h) != 0) return 0;
  ui_screen_detach(&h->screen);
  owner->hud = nullptr;
  free(h);
  return 1;
}

int hud_element_destroy(HudElement** slot) {
  if (slot == nullptr || *slot == nullptr) return ZARN_EINVAL;
  HudElement* h = *slot;
  HudOwner* owner = (HudOwner*)h->owner;
  if (h->screen.linked) return ZARN_EBUSY;
  int rc = references_return(h);
  if (rc != 0) return rc;
  ui_screen_detach(&h->screen);
  // The caller's slot may be the owner's own field or a separate pointer; clearing both leaves
  // neither dangling.
  if (owner != nullptr && owner->hud == h) owner->hud = nullptr;
  free(h);
  *slot = nullptr;
  return 0;
}

// Answers 1 when done and 0 with a code in err. Unknown commands count as done and change nothing,
// and the argument is ignored.
int hud_element_command(UiScreen* s, uint32_t command, uint32_t, uint32_t* result, uint32_t* err) {
  if (s == nullptr || result == nullptr || err == nullptr) return 0;
  *result = 0;
  *err = 0;
  HudElement* h = of(s);
  switch (command) {
    case 0: h->hidden = 1; break;
    case 1: h->hidden = 0; break;
    case 2: h->hide_depth = 0; break;
    // Hides nest: 3, 3, 4 leaves a depth of 1. Command 4 stops at 0, so surplus calls cannot
    // cancel a later hide, and command 2 drops all levels at once. Commands 0 and 1 use a separate
    // mark.
    case 3: h->hide_depth++; break;
    case 4:
      if (h->hide_depth > 0) h->hide_depth--;
      break;
    case 5: {
      int rc = radio_refresh(h);
      if (rc != 0) {
        *err = (uint32_t)rc;
        return 0;
      }
      break;
    }
    case 6:
      h->kind_fade = 0.0f;
      h->kind_message = HUD_KIND_GO;
      h->kind_value = 0;
      break;
    case 7:
      // Takes down the script lines, text line A, the badge and the kind message; text line B and
      // the radio box stay.
      h->flags &= ~(HUD_FLAG_SCRIPT_LINES | HUD_FLAG_TEXT_A | HUD_FLAG_BADGE);
      h->kind_fade = 0.0f;
      h->text_clock = 0.0f;
      h->text_a[0] = 0;
      h->kind_message = HUD_KIND_NONE;
      h->script_panel = -1;
      break;
    case 8:
      h->mail_active = 1;
      h->mail_clock = 0.0f;
      break;
    case 9:
      h->mail_active = 0;
      h->mail_blink = 0.0f;
      h->mail_clock = 0.0f;
      break;
    case 12:
    case 14:
      *err = ZARN_ENOTSUP;  // text commands of slot 23
      return 0;
    case 13:
      h->flags &= ~HUD_FLAG_TEXT_A;
      h->text_clock = 0.0f;
      h->text_a[0] = 0;
      // An empty line is a properly ended text, so it counts as valid although its flag is off.
      h->text_a_valid = 1;
      break;
    case 15:
      h->flags &= ~HUD_FLAG_TEXT_B;
      h->text_b[0] = 0;
      h->text_b_valid = 1;
      break;
    default: break;  // 10, 11 and anything above 15
  }
  return 1;
}

// The length is only an upper limit: the text must contain its own zero within it. "GO" plus a
// zero with length 5 copies three units, while the two letters alone with length 2 give
// ZARN_ENODATA. A failure also loses the previous line, since the buffer is overwritten in place.
int hud_text_line_set(HudElement* h, uint32_t command, const uint16_t* text, uint32_t length) {
  if (h == nullptr) return ZARN_EINVAL;
  uint16_t* line;
  uint8_t* valid;
  uint32_t bit;
  if (command == 12) {
    bit = HUD_FLAG_TEXT_A;
    line = h->text_a;
    valid = &h->text_a_valid;
  } else if (command == 14) {
    bit = HUD_FLAG_TEXT_B;
    line = h->text_b;
    valid = &h->text_b_valid;
  } else {
    return ZARN_ENOTSUP;
  }
  h->flags |= bit;
  if (command == 12) h->text_clock = 0.0f;
  *valid = 0;
  int rc = ZARN_ENODATA;
  if (text != nullptr && length != 0) {
    for (uint32_t i = 0;; ++i) {
      // Tested before the length, so exactly 128 units without a zero report the overflow, not
      // missing data.
      if (i == HUD_TEXT_CHARS) {
        rc = ZARN_EOVERFLOW;
        break;
      }
      if (i == length) break;
      line[i] = text[i];
      if (text[i] == 0) {
        *valid = 1;
        return 0;
      }
    }
  }
  // A line that is not valid would fail every HUD draw: it is not shown at all.
  h->flags &= ~bit;
  if (command == 12) h->text_clock = 0.0f;
  return rc;
}

int hud_element_text(UiScreen* s, uint32_t command, const uint16_t* text, uint32_t length, uint32_t* result,
                     uint32_t* err) {
  if (s == nullptr || result == nullptr || err == nullptr) return 0;
  *result = 0;
  *err = 0;
  int rc = hud_text_line_set(of(s), command, text, length);
  if (rc == 0) return 1;
  *err = (uint32_t)rc;
  return 0;
}
