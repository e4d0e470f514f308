// A scripted device layer behind InputDeviceOps for registry tests: each device answers
// with the reading and results the test sets, counts every call, and checks that close
// comes only after its output was retired and it was marked closing.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "enginehost/input/input_device.h"

struct ScriptDevice {
  InputDeviceIdentity identity{};
  InputDeviceReading reading{};  // returned by read (its identity is the device's unless set)
  int open_result = 0;
  bool open_gives_handle = true;
  int read_result = 0;
  int rumble_result = 0;
  int retire_result = 0;
  int mark_result = 0;
  int reads = 0, rumbles = 0, retires = 0, marks = 0, closes = 0;
  uint16_t motors[INPUT_MAX_MOTORS] = {};
  uint32_t background = 0;
  bool retired = false;  // as a backend tracks it: a read or rumble clears it
  bool marked = false;
};

struct ScriptLayer {
  std::vector<std::unique_ptr<ScriptDevice>> devices;
  int init_result = 0;
  int shutdown_result = 0;
  int inits = 0, shutdowns = 0;
  std::function<void(ScriptDevice*)> on_read;  // runs inside read, before it answers

  ScriptDevice* add(uint64_t value, uint32_t axes = 2, uint32_t buttons = 8, uint32_t motors = 2) {
    devices.push_back(std::make_unique<ScriptDevice>());
    ScriptDevice* d = devices.back().get();
    d->identity = {INPUT_KIND_PHYSICAL, 0, value};
    d->reading.identity = d->identity;
    d->reading.connected = 1;
    d->reading.axis_count = axes;
    d->reading.button_count = buttons;
    d->reading.motor_count = motors;
    return d;
  }

  static ScriptLayer* of(void* user) { return (ScriptLayer*)user; }

  static int init(void* user) {
    of(user)->inits++;
    return of(user)->init_result;
  }
  static int shutdown(void* user) {
    of(user)->shutdowns++;
    return of(user)->shutdown_result;
  }
  static int open(void* user, const InputDeviceIdentity* identity, void** handle) {
    for (auto& d : of(user)->devices) {
      if (d->identity.value != identity->value || d->identity.kind != identity->kind) continue;
      if (d->open_gives_handle) *handle = d.get();
      d->retired = d->marked = false;
      return d->open_result;
    }
    return INPUT_NO_OUTPUT;
  }
  static int read(void* user, void* handle, InputDeviceReading* out) {
    ScriptDevice* d = (ScriptDevice*)handle;
    d->reads++;
    if (of(user)->on_read) of(user)->on_read(d);
    if (d->read_result != 0) return d->read_result;
    *out = d->reading;
    d->retired = d->marked = false;
    return 0;
  }
  static int rumble(void*, void* handle, const uint16_t motors[INPUT_MAX_MOTORS], uint32_t background) {
    ScriptDevice* d = (ScriptDevice*)handle;
    d->rumbles++;
    memcpy(d->motors, motors, sizeof d->motors);
    d->background = background;
    if (d->rumble_result == 0) d->retired = d->marked = false;
    return d->rumble_result;
  }
  static int retire(void*, void* handle) {
    ScriptDevice* d = (ScriptDevice*)handle;
    d->retires++;
    if (d->retire_result == 0 || d->retire_result == INPUT_DETACHED) d->retired = true;
    return d->retire_result;
  }
  static int mark(void*, void* handle) {
    ScriptDevice* d = (ScriptDevice*)handle;
    d->marks++;
    if (d->mark_result == 0) d->marked = true;
    return d->mark_result;
  }
  static void close(void*, void* handle) {
    ScriptDevice* d = (ScriptDevice*)handle;
    EXPECT_TRUE(d->retired && d->marked) << "closed before its output was retired and marked";
    d->closes++;
  }

  InputDeviceOps ops(bool with_rumble = true) {
    InputDeviceOps o = {init, shutdown, open, read, with_rumble ? rumble : nullptr, retire, mark, close, this};
    return o;
  }
};
