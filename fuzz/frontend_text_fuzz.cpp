// The front-end screens' text handling over outside texts: byte 0 picks the way (bit 2 the
// save-device texts with byte 1 choosing the formatter, the label or the status texts and
// byte 2 their number; else bit 1 the money and time texts over the little-endian amount,
// seconds and option flags of bytes 1..12; else bit 0 the connect-controller formatter with
// byte 1 as the pad number, else the list element's wrapping with bytes 1..2 as the
// little-endian width), the rest the UTF-16LE text. The save-device texts answer only 0, 22,
// 38, 129 or 132, stay within 799 units and keep a label within its capacity. The formatter
// answers only 0, 129 or 132 (or 12) and never writes more units than it read; the wrap
// keeps every character but the breaks it drops, and never makes a line wider than the
// text. A money text fits its buffer with the currency sign on one side and only digits,
// separators and one leading minus; a time text always fits. Bit 3 first: the audio
// labels' format with byte 1 as the number and byte 2 as the length of the song title (0
// none); it answers only 0, 129 or 132 and stays within 1023 units.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_title.h"
#include "frontend/core/ui_list.h"
#include "frontend/lodge/shop_rules.h"
#include "game/loop/event_mode.h"
#include "frontend/saves/memcard_ui.h"
#include "files/gamedata/game_module_link.h"
#include "gfx/font/font.h"
#include "ui/core/ui_manager.h"

namespace {

// Codes 32..126, 8 wide and 9 apart, and a default glyph for the rest.
struct FixedFont {
  std::vector<FontGlyph> glyphs;
  GameFont font = {};
  FixedFont() {
    for (uint16_t c = 32; c <= 126; ++c) glyphs.push_back(FontGlyph{c, 8, 10, 0, 0, 9, 0, 0, 0});
    glyphs.push_back(FontGlyph{0xFFFE, 4, 4, 0, 0, 5, 0, 0, 0});
    font.glyphs = Font{glyphs.data(), (uint32_t)glyphs.size() - 1, &glyphs.back(), 32, 126};
    font.line_height = 10;
    font.style.reserved[0] = font.style.reserved[1] = 1.0f;
    font.usable = 1;
  }
};

void format_check(uint8_t pad, const std::vector<uint16_t>& text) {
  uint16_t* out = nullptr;
  const int rc = connect_text_format_pad(text.data(), pad, &out);
  if (rc != 0 && rc != 12 && rc != 129 && rc != 132) abort();
  if (rc != 0) {
    if (out) abort();
    return;
  }
  size_t n = 0;
  while (out[n]) ++n;
  if (n > text.size() - 1) abort();
  free(out);
}

void wrap_check(uint32_t width, const std::vector<uint16_t>& text) {
  static FixedFont font;
  FontSet fonts = {};
  fonts.count = 1;
  fonts.entries[0].loaded = &font.font;
  UiManager m;
  ui_manager_init(&m);
  m.fonts = &fonts;
  UiScreen s;
  ui_screen_init(&s, &m);
  UiPage page;
  memset(&page, 0, sizeof page);
  page.screen = &s;
  static const float kOrigin[3] = {0, 0, 0};
  UiList l;
  ui_list_init(&l, &page, kOrigin);
  l.base.size[0] = (float)width;
  const uint64_t n = text.size() - 1;
  uint32_t err = 0;
  if (!ui_list_wrap_length(&l, text.data(), n, &err)) {
    if (err != 12 && err != 132) abort();
  } else {
    uint64_t kept = 0;
    for (uint32_t i = 0; i < l.line_count; ++i) {
      uint64_t k = 0;
      while (l.lines[i][k]) ++k;
      if (k > n) abort();
      kept += k;
    }
    uint64_t droppable = 0;
    for (uint64_t i = 0; i < n; ++i) droppable += text[i] == ' ' || text[i] == '\\' || text[i] == 0;
    if (kept > n || kept + droppable < n) abort();
  }
  l.base.klass->destroy(&l.base);
}

uint32_t word_at(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void numbers_check(int32_t amount, int32_t seconds, uint32_t flags) {
  GameOptions options = {};
  options.words[0] = flags;
  char money[FE_MONEY_TEXT + 8];
  memset(money, 0x7F, sizeof money);
  if (fe_format_money_with(&options, amount, money) != 0) abort();
  size_t n = strnlen(money, sizeof money);
  if (n >= FE_MONEY_TEXT) abort();
  for (size_t i = n + 1; i < sizeof money; ++i)
    if (money[i] != 0x7F) abort();
  bool prefix = n >= 2 && money[0] == '$' && money[1] == ' ';
  bool suffix = n >= 2 && money[n - 1] == '$' && money[n - 2] == ' ';
  if (prefix == suffix) abort();
  size_t first = prefix ? 2 : 0, last = prefix ? n : n - 2;
  for (size_t i = first; i < last; ++i) {
    char c = money[i];
    bool ok = (c >= '0' && c <= '9') || c == ',' || c == '.' || c == ' ' || (c == '-' && i == first && amount < 0);
    if (!ok) abort();
  }
  static EventMode* mode = new EventMode();
  const char* out = nullptr;
  if (fe_format_time(mode, &options, seconds, &out) != 0 || out != mode->time_text) abort();
  if (strnlen(out, sizeof mode->time_text) >= sizeof mode->time_text) abort();
}

const std::vector<uint16_t>* g_text = nullptr;

// Every key looks up as the outside text.
int lookup(LocTextSet*, uint32_t, const uint16_t** text, int* error) {
  *error = 0;
  *text = g_text->data();
  return 1;
}

size_t units(const PlatformWChar* s) {
  size_t n = 0;
  while (n < MEMCARD_TEXT_UNITS && s[n]) ++n;
  return n;
}

void memcard_check(uint8_t which, uint8_t value, const std::vector<uint16_t>& text) {
  static GameModuleLink link = [] {
    GameModuleLink l = *game_module_link();
    l.loct_lookup = lookup;
    return l;
  }();
  game_module_link_install(&link);
  g_text = &text;
  static MemcardServices services;
  static SaveManager manager;
  static MemcardScreen* s = static_cast<MemcardScreen*>(calloc(1, sizeof(MemcardScreen)));
  memset(&manager, 0, sizeof manager);
  manager.kind = SAVE_KIND_GAME;
  manager.data_size = 39777;
  s->services = &services;
  s->manager = &manager;
  static PlatformWChar out[MEMCARD_TEXT_UNITS];
  int error = 0;
  int ok = 0;
  switch (which % 4) {
    case 0: {
      static const PlatformWChar kArg[3] = {'a', 'b', 0};
      ok = memcard_ui_format_text(s, "kT_Fuzz", (value & 1) ? nullptr : kArg, value, value & 1, out, &error);
      break;
    }
    case 1: {
      size_t n = text.size() - 1 < SAVE_MANAGER_SLOT_NAME_UNITS - 1 ? text.size() - 1 : SAVE_MANAGER_SLOT_NAME_UNITS - 1;
      for (size_t i = 0; i < n; ++i) manager.slots[0].name[i] = text[i];
      const uint32_t capacity = (uint32_t)value + 1;
      ok = memcard_ui_device_label(s, 0, out, capacity, &error);
      if (ok && units(out) + 1 > capacity) abort();
      break;
    }
    case 2:
      manager.step = value % 60;
      ok = memcard_status_text(s, out, &error);
      break;
    default:
      manager.device_state[value % 9] = value % 8;
      manager.free_blocks[value % 9] = value;
      ok = memcard_ui_status_text(s, value % 9, out, MEMCARD_TEXT_UNITS, &error);
      break;
  }
  if (!ok && error != 22 && error != 38 && error != 129 && error != 132) abort();
  if (ok && units(out) >= MEMCARD_TEXT_UNITS) abort();
  g_text = nullptr;
}

void audio_label_check(uint8_t number, uint8_t title, const std::vector<uint16_t>& text) {
  static uint16_t out[AUDIO_TEXT_MAX + 1];
  const std::string song(title, 'x');
  const int rc = audio_label_format(text.data(), (int32_t)number - 128, title ? song.c_str() : nullptr, out,
                                    AUDIO_TEXT_MAX + 1);
  if (rc != 0 && rc != 129 && rc != 132) abort();
  size_t n = 0;
  while (n <= AUDIO_TEXT_MAX && out[n]) ++n;
  if (n > AUDIO_TEXT_MAX || (rc != 0 && n != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  if ((data[0] & 6) == 2) {
    if (size >= 13) numbers_check((int32_t)word_at(data + 1), (int32_t)word_at(data + 5), word_at(data + 9));
    return 0;
  }
  std::vector<uint16_t> text;
  for (size_t i = 3; i + 1 < size && text.size() < 4096; i += 2) text.push_back((uint16_t)(data[i] | (data[i + 1] << 8)));
  // Units past a zero are not part of the text.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == 0) {
      text.resize(i);
      break;
    }
  text.push_back(0);
  if (data[0] & 8) audio_label_check(data[1], data[2], text);
  else if (data[0] & 4) memcard_check(data[1], data[2], text);
  else if (data[0] & 1) format_check(data[1], text);
  else wrap_check((uint32_t)data[1] | ((uint32_t)data[2] << 8), text);
  return 0;
}
