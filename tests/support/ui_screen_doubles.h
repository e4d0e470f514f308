// Screen kinds for tests of the UI manager: a UiScreen with its own handler table whose
// slots are present or absent, report done after a given number of calls, or fail with a
// given error, and a log of every call in order ("a.24", "a.2/1", "p.8:21", "a.destroy").
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/core/ui_manager.h"

enum : uint32_t { SCREEN_SLOTS = 25 };

struct ScreenLog {
  std::vector<std::string> calls;
  void clear() { calls.clear(); }
  // The calls logged since the last take, cleared.
  std::vector<std::string> take();
};

struct ScreenDouble {
  UiScreen base;  // first: the manager's screen is the double
  ScreenHandlerTable table;
  std::string name;
  ScreenLog* log;
  uint32_t calls[SCREEN_SLOTS] = {};
  uint32_t done_after[SCREEN_SLOTS];  // resumable slots report done on this call (0: never)
  uint32_t fail_error[SCREEN_SLOTS] = {};
  bool fails[SCREEN_SLOTS] = {};
  int destroy_result = 1;  // what the destroy callback answers
  uint32_t destroys = 0;
  bool released = false;   // the destroy callback answered 1
  // Run inside the input update (slot 10), e.g. to set input pending.
  std::function<void(ScreenDouble*)> on_input;
  uint32_t command_error = 0;  // slot 22's error
  uint32_t last_command = 0;
  uint32_t last_argument = 0;
  uint8_t post_pad = UI_PAD_NONE;  // the input context's pad seen by slot 21

  // Every scripted slot present (1, 2, 3, 4, 5, 7, 8, 10, 12, 21, 22, 24), each done on its
  // first call; slots 6 and 9 absent.
  ScreenDouble(UiManager* manager, const std::string& name, ScreenLog* log);
  ScreenDouble(const ScreenDouble&) = delete;
  ScreenDouble& operator=(const ScreenDouble&) = delete;

  UiScreen* screen() { return &base; }
  uint32_t phase() const { return ui_screen_phase(&base); }
  bool flag(uint16_t bit) const { return (base.flags & bit) != 0; }
  // Removes a slot from the table, or puts the scripted one back.
  ScreenDouble& without(uint32_t slot);
  ScreenDouble& with(uint32_t slot);
  ScreenDouble& done_on(uint32_t slot, uint32_t call);
  ScreenDouble& failing(uint32_t slot, uint32_t error);
};

// The double of a UiScreen, or null for a screen that is not one.
ScreenDouble* screen_double_of(UiScreen* screen);
