/*
 * Turns prompt texts with '@' button codes into measured rows of text pieces and icons. Set-up
 * builds all prompts once through hud_prompts_build; hud_uber_prompt_refresh later redoes only the
 * trick hint with the variant already drawn. Both end in hud_prompt_layout, which needs the loaded
 * text font and the tuning's button records. Segments point into the line's own text and into
 * those records, so a finished line must not be copied or moved elsewhere.
 */
#include "overlay/hud/hud_prompts.h"

#include "files/font_set.h"
#include "game/loop/game_random.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_element.h"
#include "ui/text/loc_text.h"

// Two trick variants per label set, then one recover text per set. Set 2 with toggle 1 gives index
// 2 x 2 + 1 = 5, and its recover text is 6 + 2 = 8.
const char* const HUD_PROMPT_TEXTS_8[HUD_PROMPT_TEXTS] = {
    "UBER TRICK = @l1 + @y", "UBER TRICK = @l1 + @b", "UBER TRICK = @g + @y",
    "UBER TRICK = @g + @b",  "UBER TRICK = @i + @y",  "UBER TRICK = @i + @b",
    "RECOVER = @l1",         "RECOVER = @g",          "RECOVER = @i",
};

namespace {

constexpr uint32_t kSegments = 6;
constexpr uint32_t kUnits = 128;
constexpr uint32_t kTokenUnits = 126;

int segment_add(HudIconText* line, float width, const uint16_t* text, const HudButtonIcon* icon) {
  if (line->segment_count >= kSegments) return ZARN_EOVERFLOW;
  HudIconText::Segment& s = line->segments[line->segment_count++];
  s.width = width;
  s.text = text;
  s.icon = icon;
  line->total_width = x87_expr_add(line->total_width, width);
  return 0;
}

// An empty piece has width 0 but still uses one of the six segments, as when a text begins with a
// code.
int piece_add(HudIconText* line, const TextStyle* style, const uint16_t* piece) {
  const float width = piece[0] == 0 ? 0.0f : font_measure_text(style, style->scale[0], style->scale[1], piece, nullptr, true);
  return segment_add(line, width, piece, nullptr);
}

// 132 for 128 units or more.
int widen(const char* text, uint16_t out[kUnits]) {
  for (uint32_t i = 0;; ++i) {
    if (i == kUnits) return ZARN_EOVERFLOW;
    out[i] = (uint8_t)text[i];
    if (text[i] == 0) return 0;
  }
}

int layout_8(HudIconText* line, HudElement* h, const char* text, const float scale[2]) {
  uint16_t wide[kUnits];
  int rc = widen(text, wide);
  if (rc != 0) return rc;
  return hud_prompt_layout(line, h, wide, scale);
}

int uber_layout(HudElement* h, uint32_t options_word) {
  const uint32_t set = hud_prompt_label_set(options_word);
  return layout_8(&h->trick_hint, h, HUD_PROMPT_TEXTS_8[2 * set + h->hint_toggle], h->tuning->prompt_scales);
}

int lookup(const LocTextSet* texts, const char* key, const uint16_t** out) {
  int32_t err = 0;
  // A failed lookup that reports no code of its own still becomes an error, so the caller never
  // goes on with a null text.
  if (!loct_lookup(texts, name_hash(key), out, &err)) return err != 0 ? err : ZARN_EIO;
  if (*out == nullptr) return ZARN_EIO;
  return 0;
}

// Appends a zero-ended text at *n; 132 once 128 units would be needed.
int append(uint16_t out[kUnits], uint32_t* n, const uint16_t* text) {
  for (uint32_t i = 0; text[i] != 0; ++i) {
    if (*n + 1 >= kUnits) return ZARN_EOVERFLOW;
    out[(*n)++] = text[i];
  }
  out[*n] = 0;
  return 0;
}

}  // namespace

uint32_t hud_prompt_label_set(uint32_t options_word) {
  const uint32_t language = (options_word >> 22) & 7u;
  return language == 1 ? 1u : language == 3 ? 2u : 0u;
}

int hud_prompt_layout(HudIconText* line, HudElement* h, const uint16_t* text, const float scale[2]) {
  if (line == nullptr || h == nullptr || text == nullptr || scale == nullptr || h->tuning == nullptr)
    return ZARN_EINVAL;
  GameFont* font = h->text_font != nullptr ? h->text_font->loaded : nullptr;
  if (font == nullptr) return ZARN_ENODATA;
  TextStyle* style = &font->style;
  // The copy first: an over-long text is refused before anything is measured.
  uint32_t length = 0;
  while (text[length] != 0) {
    // At most 127 units pass, leaving room for the zero in the 128-unit copy.
    if (++length >= kUnits) return ZARN_EOVERFLOW;
  }
  for (uint32_t i = 0; i <= length; ++i) line->text[i] = text[i];
  line->style = style;
  line->scale[0] = scale[0];
  line->scale[1] = scale[1];
  // Written into the font's shared style, because piece_add measures with it; the scale stays
  // there after the return.
  style->scale[0] = x87_expr_mul(style->reserved[0], scale[0]);
  style->scale[1] = x87_expr_mul(style->reserved[1], scale[1]);
  line->segment_count = 0;
  line->total_width = 0.0f;
  float icon_height = 0.0f;
  uint32_t piece = 0;
  uint32_t i = 0;
  while (i < length) {
    if (line->text[i] != '@') {
      ++i;
      continue;
    }
    // The zero replaces the '@' in the copy and ends the piece before it, so that piece can be
    // measured and kept as a plain pointer.
    line->text[i] = 0;
    int rc = piece_add(line, style, &line->text[piece]);
    if (rc != 0) return rc;
    char token[kTokenUnits + 1];
    uint32_t n = 0;
    ++i;
    while (i < length && line->text[i] != ' ' && n < kTokenUnits) token[n++] = (char)(uint8_t)line->text[i++];
    token[n] = 0;
    const uint32_t hash = name_hash(token);
    const HudButtonIcon* icon = nullptr;
    for (const HudButtonIcon& b : h->tuning->buttons) {
      if (b.code_hash == hash) {
        icon = &b;
        break;
      }
    }
    if (icon == nullptr) return ZARN_ENODATA;
    rc = segment_add(line, icon->width, nullptr, icon);
    if (rc != 0) return rc;
    if (icon->height > icon_height) icon_height = icon->height;
    piece = i;  // the blank that ended the code belongs to the next piece
  }
  // A text that ends with a code adds no empty last piece.
  if (piece < length) {
    int rc = piece_add(line, style, &line->text[piece]);
    if (rc != 0) return rc;
  }
  const float t = x87_expr_mul_mul(x87_u32_to_f32(font->line_height), style->reserved[1], scale[1]);
  // The taller of icon and text sets the height, and the offset centres the text in it: an icon of
  // 32 and text of 20 give height 32 and offset 6.
  line->height = icon_height > t ? icon_height : t;
  line->text_offset = x87_expr_diff_mul(line->height, t, 0.5f);
  return 0;
}

int hud_prompts_build(HudElement* h, GameRandom* random, const LocTextSet* texts, uint32_t options_word) {
  if (h == nullptr || random == nullptr || texts == nullptr || h->tuning == nullptr) return ZARN_EINVAL;
  // The low bit picks one of the two trick variants and is kept for later refreshes.
  h->hint_toggle = random_next(random) & 1u;
  int rc = uber_layout(h, options_word);
  if (rc != 0) return rc;
  rc = layout_8(&h->recover[0], h, "RECOVER = @x", h->tuning->prompt_scales);
  if (rc != 0) return rc;
  rc = layout_8(&h->recover[1], h, HUD_PROMPT_TEXTS_8[6 + hud_prompt_label_set(options_word)],
                h->tuning->prompt_scales);
  if (rc != 0) return rc;
  const uint16_t* press = nullptr;
  const uint16_t* to_skip = nullptr;
  rc = lookup(texts, "kT_OVRCMNPress", &press);
  if (rc != 0) return rc;
  rc = lookup(texts, "kT_OVRCMNToSkip", &to_skip);
  if (rc != 0) return rc;
  // The blank after the code is required: a code runs up to the next blank, so without it the
  // first word of the following text would be read as part of "skip".
  static const uint16_t kSkip[] = {' ', '@', 's', 'k', 'i', 'p', ' ', 0};
  uint16_t line[kUnits] = {};
  uint32_t n = 0;
  rc = append(line, &n, press);
  if (rc == 0) rc = append(line, &n, kSkip);
  if (rc == 0) rc = append(line, &n, to_skip);
  if (rc != 0) return rc;
  return hud_prompt_layout(&h->skip_prompt, h, line, h->tuning->skip_scales);
}

int hud_uber_prompt_refresh(HudElement* h, uint32_t options_word) {
  // A toggle above 1 would pick a text of another label set or a recover text.
  if (h == nullptr || h->tuning == nullptr || h->hint_toggle > 1) return ZARN_EINVAL;
  return uber_layout(h, options_word);
}
