// A UI rig whose screen records the widget slots (15 menu scroll, 16 item events, 11 menu
// button, 17 toggle, 18 choice) as "15:3=2" (event 3, value 2), "16:1@row", "11:p", "17:d",
// "18:e", with real menu input: the 16 menu actions compiled onto buttons of pad 0's
// port, and the manager's UI sound callback over a recording game sound table.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/pad_state.h"
#include "game/rider/input/input_map.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/core/ui_shape.h"

namespace uiwidget {

using lui::Bytes;

// The button of pad 0's port that each action reads.
enum : uint32_t {
  BTN_SELECT = 0,
  BTN_UP = 1,
  BTN_DOWN = 2,
  BTN_LEFT = 3,
  BTN_RIGHT = 4,
  BTN_NEXT = 5,
  BTN_PREVIOUS = 6,
  BTN_MISC = 7,
  BTN_OPTION = 8,
};

inline const char* kWidgetMap =
    "UIUp = button1; UIDown = button2; UILeft = button3; UIRight = button4; UIUp2 = 0; UIDown2 = 0; UILeft2 = 0;"
    " UIRight2 = 0; UINext = button5; UIPrevious = button6; UIMisc = button7; UIOption = button8; UICamZoom = 0;"
    " UICamPan = 0; UICamRotate = 0; UISelect = button0;";

struct WidgetLog {
  std::vector<std::string> calls;
  std::vector<uint32_t> sounds;  // the game sound events played
  uint32_t scroll_flags = 0;     // slot 15's out flags for the press follow-ups
  uint32_t scroll_fail = 0;      // slot 15 fails with this error on press follow-ups
  uint32_t item_fail = 0;        // slot 16 fails with this
  uint32_t choice_flags = 0x101; // slot 18's answer
  uint32_t toggle_flags = 0;
  std::vector<uint8_t> virtual_ok;  // slot 15 event 1 answers, by item
  UiElement* named[8] = {};
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

inline WidgetLog*& current_log() {
  static WidgetLog* log = nullptr;
  return log;
}

inline std::string who(void* e) {
  WidgetLog* l = current_log();
  for (int i = 0; i < 8; ++i)
    if (l->named[i] == e) return std::to_string(i);
  return "?";
}

inline int slot15(UiScreen*, void*, uint32_t event, int32_t value, uint32_t* flags, uint32_t* err) {
  WidgetLog* l = current_log();
  l->calls.push_back("15:" + std::to_string(event) + "=" + std::to_string(value));
  if (event == 1) {
    *flags = (uint32_t)value < l->virtual_ok.size() ? l->virtual_ok[(uint32_t)value] : 1;
    return 1;
  }
  if (event >= 6 && event <= 9) {
    if (l->scroll_fail) {
      *err = l->scroll_fail;
      return 0;
    }
    *flags = l->scroll_flags;
  }
  return 1;
}

inline int slot16(UiScreen*, void* e, uint32_t event, uint32_t* err) {
  WidgetLog* l = current_log();
  l->calls.push_back("16:" + std::to_string(event) + "@" + who(e));
  if (l->item_fail) {
    *err = l->item_fail;
    return 0;
  }
  return 1;
}

inline int slot11(UiScreen*, void*, int32_t row, uint32_t press, uint32_t*) {
  current_log()->calls.push_back("11:" + std::to_string(row) + "/" + std::to_string(press));
  return 1;
}

inline int slot17(UiScreen*, void*, int32_t direction, uint32_t* flags, uint32_t*) {
  current_log()->calls.push_back("17:" + std::to_string(direction));
  *flags = current_log()->toggle_flags;
  return 1;
}

inline int slot18(UiScreen*, void*, uint32_t event, uint32_t* flags, uint32_t*) {
  current_log()->calls.push_back("18:" + std::to_string(event) + "/" + std::to_string(*flags));
  *flags = current_log()->choice_flags;
  return 1;
}

inline int record_sound(UiSoundEvents*, uint32_t event, uint32_t*) {
  current_log()->sounds.push_back(event);
  return 1;
}
inline const UiGameSoundOps kRecordingSounds = {record_sound};

struct WidgetRig : uirig::UiRig {
  WidgetLog log;
  InputMap map{};
  InputPortFrame port{};
  std::unique_ptr<PadState> pad = std::make_unique<PadState>();
  UiPadRecord record{};
  UiInputContext input{};
  UiSoundCallback sound{};
  UiSoundEvents* events = nullptr;
  const UiGameSoundOps* saved_ops;

  WidgetRig() {
    current_log() = &log;
    EXPECT_TRUE(input_map_compile_text(&map, kWidgetMap, strlen(kWidgetMap), 0));
    port.count = 12;
    pad->serial.store(1);
    record = {&map.program, &port, pad.get()};
    input.pads = &record;
    input.current = &record;
    input.current_index = 0;
    ScreenHandlerTable& t = screen->table;
    t.menu_scroll = slot15;
    t.item_event = slot16;
    t.menu_button = slot11;
    t.toggle_changed = slot17;
    t.choice_changed = slot18;
    screen->base.flags |= UI_SCREEN_ACTIVE;
    ui_sound_callback_init(&sound, &events);
    manager.sound = &sound.hook;
    saved_ops = ui_game_sound_ops_install(&kRecordingSounds);
  }
  ~WidgetRig() {
    ui_game_sound_ops_install(saved_ops);
    input_map_free(&map);
    current_log() = nullptr;
  }
  void name(int i, UiElement* e) { log.named[i] = e; }
  // One input pass with only this button down.
  int press(uint32_t button, UiElement* e, int* handled = nullptr, uint32_t* err = nullptr) {
    for (auto& entry : port.entries) entry.value = 0;
    port.entries[button].value = 1;
    int h = 0;
    uint32_t e2 = 0;
    int ok = ui_element_input(e, &input, &h, &e2);
    port.entries[button].value = 0;
    if (handled) *handled = h;
    if (err) *err = e2;
    return ok;
  }
};

inline Bytes label(uint32_t id, uint32_t flags = 0x200) { return lui::node(23, id, flags, uirig::label_data()); }

// A menu node over the listed rows: vertical with node flag 0x40, wrapping with 0x80.
inline Bytes menu(uint32_t id, uint32_t flags, const std::vector<uint32_t>& rows,
                  const std::vector<uint16_t>& slots = {}) {
  Bytes d;
  lui::put32(d, (uint32_t)rows.size());
  for (uint32_t r : rows) lui::put32(d, r);
  return lui::node(19, id, flags, d, slots);
}

inline Bytes two_part(uint16_t kind, uint32_t id, uint32_t flags, uint32_t a, uint32_t b) {
  Bytes d;
  if (kind == 22) lui::put32(d, 0);
  lui::put32(d, a);
  lui::put32(d, b);
  return lui::node(kind, id, flags, d);
}

inline Bytes shape(uint32_t id, uint8_t vertices, const std::vector<uint8_t>& indices, bool indexed = true,
                   uint32_t flags = 0x200) {
  // Sized once: GCC 12's optimiser misreads a vector that grows by an insert as overrun.
  Bytes d(4 + indices.size());
  d[0] = vertices;
  d[1] = (uint8_t)(indices.size() / 3);
  d[2] = (uint8_t)(indexed ? 1 : 0);
  for (size_t i = 0; i < indices.size(); ++i) d[4 + i] = indices[i];
  return lui::node(24, id, flags, d);
}

inline Bytes choice(uint32_t id, uint32_t flags = 0x200) {
  Bytes d = {0, 0, 0, 0, 0, 0, 0, 0};
  return lui::node(18, id, flags, d);
}

}  // namespace uiwidget
