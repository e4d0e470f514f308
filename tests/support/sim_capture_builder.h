// Small synthetic inputs of the fixed-step simulation's input staging: rider input maps,
// port records, and step captures with their channel captures taken from real frame
// channels.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/sim_step_capture.h"
#include "tests/support/input_channel_rig.h"

// A compiled input map (freed with the object). test_input_map_build defines the first
// `actions` actions: every fourth as "buttonK ? a.5 : 0" (a jump over a load, a jump, a
// load and the return), the others as "buttonK.held" (a copy and the return), with
// K = (a + variant) % 20; the rest have no entry.
struct TestInputMap {
  InputMap map{};
  TestInputMap() = default;
  TestInputMap(const TestInputMap&) = delete;
  TestInputMap& operator=(const TestInputMap&) = delete;
  ~TestInputMap() { input_map_free(&map); }
};
void test_input_map_build(TestInputMap* m, uint32_t variant, uint32_t actions);
// The map text test_input_map_build compiles.
std::string test_input_map_text(uint32_t variant, uint32_t actions);

// A port record of count values, value i = base + i, held where i is odd.
InputPortFrame test_port_record(uint32_t count, float base);

// A heap capture record, freed (with its blocks) by its deleter.
struct SimCaptureFree {
  void operator()(SimStepCapture* c) const;
};
using SimCapturePtr = std::unique_ptr<SimStepCapture, SimCaptureFree>;
SimCapturePtr sim_capture_alloc();

// Fills player slot i: channel, port, the map's bytes and entries live packets (serial and
// tick 0) or replay packets (serials from 1, ticks 0, 1, ...).
void sim_capture_player_set(SimStepCapture* c, uint32_t i, int32_t selection, int32_t channel, int32_t port,
                            const InputMap* map, uint32_t entries, bool replay);
// Fills channel slot ch with the capture of a fresh frame channel that read a few samples.
void sim_capture_channel_set(SimStepCapture* c, uint32_t ch);
// Version 1, P players of channel 0..C-1 (player i on channel i % C, port i % 4) or no
// channel when C is 0, E live entries each.
SimCapturePtr sim_capture_make(uint32_t players, uint32_t channels, uint32_t entries);
