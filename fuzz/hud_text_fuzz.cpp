// Script texts and music titles into the HUD: byte 0 picks the way (bit 1 the radio
// refresh over the rest as a title, else a text line, bit 0 line B), bytes 1..4 the
// little-endian length handed over, the rest UTF-16LE characters. The line must end valid
// only with a zero inside its 128 characters and never hold more.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "overlay/hud/hud_element.h"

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
  if (data[0] & 2) {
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
