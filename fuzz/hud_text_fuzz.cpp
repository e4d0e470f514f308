// Script texts, music titles and prompt texts into the HUD: byte 0 picks the way (bit 3 a
// prompt line over the rest as UTF-16LE, bit 2 the radio box's layout over the rest as
// title, artist and album split at zero bytes, bit 1 the radio refresh over the rest as a
// title, else a text line, bit 0 line B), bytes 1..4 the little-endian length handed over,
// the rest the characters. A text line must end valid only with a zero inside its 128
// characters and never hold more; a radio box holds at most five zero-ended lines; a prompt
// line at most six segments, each a piece of its own text or one button. Bit 4: the line
// wrapping over the rest (as 8-bit and as UTF-16LE text) with the length as the width
// limit, and the money text of the length read as a signed value.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gfx/font/font.h"
#include "files/font_set.h"
#include "host/common/status.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_layout.h"
#include "overlay/hud/hud_prompts.h"
#include "overlay/hud/hud_text_wrap.h"
#include "overlay/hud/hud_update.h"

namespace {

// Both fonts without glyphs: every text measures 0, which the bounds do not depend on.
void fonts_attach(HudElement* h, GameFont* font, FontEntry* entry) {
  font_init(font);
  font->line_height = 18;
  entry->loaded = font;
  h->text_font = entry;
  h->hud_font = entry;
}

void radio_layout_check(HudElement* h, const uint8_t* rest, size_t rest_size) {
  std::vector<char> bytes(rest, rest + rest_size);
  bytes.push_back(0);
  const char* parts[3] = {bytes.data(), "", ""};
  size_t at = strlen(bytes.data());
  for (int i = 1; i < 3 && at < rest_size; ++i) {
    parts[i] = bytes.data() + at + 1;
    at += strlen(parts[i]) + 1;
  }
  std::vector<HudMusicTrack> tracks(HUD_MUSIC_TRACKS, HudMusicTrack{parts[0], parts[1], parts[2]});
  HudMusicState state = {0, tracks.data()};
  HudMusicState* state_ptr = &state;
  HudMusicState** holder = &state_ptr;
  h->music = &holder;
  h->radio_clock = -1.0f;
  const int rc = hud_radio_box_step(h);
  if (rc != 0 && rc != ZARN_EOVERFLOW) abort();
  if (h->radio_line_count < 0 || h->radio_line_count > (int32_t)HUD_RADIO_LINES) abort();
  for (int32_t i = 0; i < h->radio_line_count; ++i)
    if (memchr(h->radio_lines[i].text, 0, sizeof h->radio_lines[i].text) == nullptr) abort();
  h->music = nullptr;
}

void prompt_layout_check(HudElement* h, const uint8_t* rest, size_t rest_size) {
  std::vector<uint16_t> text(rest_size / 2 + 1, 0);
  if (rest_size >= 2) memcpy(text.data(), rest, rest_size / 2 * 2);
  HudIconText line = {};
  const float scale[2] = {0.7f, 0.7f};
  const int rc = hud_prompt_layout(&line, h, text.data(), scale);
  if (rc != 0 && rc != ZARN_EOVERFLOW && rc != ZARN_ENODATA) abort();
  if (line.segment_count > 6) abort();
  for (uint32_t i = 0; i < line.segment_count; ++i) {
    const HudIconText::Segment& s = line.segments[i];
    if ((s.text == nullptr) == (s.icon == nullptr)) abort();
    if (s.text != nullptr && (s.text < line.text || s.text >= line.text + 128)) abort();
  }
}

// Glyphs 32..126 of varied sizes, so that widths and breaks depend on the text.
void wrap_check(const uint8_t* rest, size_t rest_size, uint32_t length) {
  static FontGlyph glyphs[95];
  for (uint16_t c = 32; c <= 126; ++c)
    glyphs[c - 32] = FontGlyph{c, (uint8_t)(c % 11), 10, 0, 0, (int8_t)(c % 7 - 1), (int8_t)(c % 3 - 1), 0, 0};
  GameFont font;
  font_init(&font);
  font.glyphs = Font{glyphs, 95, nullptr, 32, 126};
  TextStyle style = font.style;
  style.font = &font;
  style.shadow[0] = (float)(int8_t)(length >> 24);
  const float limit = (float)(length & 0xFFFu);
  std::vector<char> narrow(rest, rest + rest_size);
  narrow.push_back(0);
  const char* at = narrow.data();
  for (int lines = 0; at != nullptr && lines < 8; ++lines) {
    char out[50];
    const char* next = nullptr;
    if (hud_text_wrap_line(&style, 1.0f, at, limit, out, sizeof out, &next) != 0) abort();
    if (strlen(out) > 49 || strncmp(out, at, strlen(out)) != 0) abort();
    if (next != nullptr && (next < at || next > narrow.data() + rest_size)) abort();
    if (next == at) break;  // nothing taken: the caller's 129
    at = next;
  }
  std::vector<uint16_t> wide(rest_size / 2 + 1, 0);
  if (rest_size >= 2) memcpy(wide.data(), rest, rest_size / 2 * 2);
  HudWrapLine lines[5];
  uint32_t count = 0;
  const int rc = hud_wrap_block(&font.glyphs, 0.7f, wide.data(), limit, 49, lines, 5, &count);
  if (rc != 0 && rc != ZARN_EOVERFLOW) abort();
  if (count > 5) abort();
  for (uint32_t i = 0; i < count; ++i)
    if (lines[i].length == 0 || lines[i].length > 49 || lines[i].start + lines[i].length > wide.size() - 1) abort();
  char money[HUD_MONEY_CHARS];
  if (hud_money_text(length, (int32_t)length, money) != 0) abort();
  if (memchr(money, 0, sizeof money) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  UiManager manager;
  ui_manager_init(&manager);
  static HudTuning tuning;
  hud_tuning_init(&tuning);
  HudOwner owner = {};
  if (hud_element_create(&owner, &manager, &tuning) != 0) abort();
  HudElement* h = owner.hud;
  uint32_t length;
  memcpy(&length, data + 1, sizeof length);
  const uint8_t* rest = data + 5;
  const size_t rest_size = size - 5;
  GameFont font;
  FontEntry entry = {};
  fonts_attach(h, &font, &entry);
  if (data[0] & 16) {
    wrap_check(rest, rest_size, length);
  } else if (data[0] & 8) {
    prompt_layout_check(h, rest, rest_size);
  } else if (data[0] & 4) {
    radio_layout_check(h, rest, rest_size);
  } else if (data[0] & 2) {
    std::vector<char> title(rest, rest + rest_size);
    title.push_back(0);
    std::vector<HudMusicTrack> tracks(HUD_MUSIC_TRACKS, HudMusicTrack{title.data(), "", ""});
    HudMusicState state = {(int32_t)(length % 80) - 8, tracks.data()};
    HudMusicState* state_ptr = &state;
    HudMusicState** holder = &state_ptr;
    h->music = &holder;
    uint32_t result = 0, err = 0;
    const int ok = h->screen.handlers->command(&h->screen, 5, 0, &result, &err);
    if (ok != (err == 0)) abort();
    if ((h->flags & HUD_FLAG_RADIO) && title[0] == 0) abort();
    h->music = nullptr;
  } else {
    const uint32_t command = data[0] & 1 ? 14 : 12;
    // Only the characters the input holds are readable: the length is bounded by them.
    std::vector<uint16_t> text(rest_size / 2);
    if (!text.empty()) memcpy(text.data(), rest, text.size() * 2);
    const uint32_t given = length < text.size() ? length : (uint32_t)text.size();
    const int rc = hud_text_line_set(h, command, text.empty() ? nullptr : text.data(), given);
    const uint16_t* line = command == 12 ? h->text_a : h->text_b;
    const uint8_t valid = command == 12 ? h->text_a_valid : h->text_b_valid;
    if ((rc == 0) != (valid == 1)) abort();
    if (rc == 0) {
      bool zero = false;
      for (uint32_t i = 0; i < HUD_TEXT_CHARS && !zero; ++i) zero = line[i] == 0;
      if (!zero) abort();
    }
  }
  HudElement* slot = h;
  if (hud_element_destroy(&slot) != 0) abort();
  return 0;
}
