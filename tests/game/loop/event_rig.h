// An EventMode over scripted services: sections, the stored career values, the event
// riders' characters, rider results and HUD messages, with allocations that can be made to
// fail. The profile holds one local player (record 0, character 2) unless a test seats more.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"

struct HudMessage {
  uint32_t id;
  int32_t value;
  float seconds;
};

struct EventRig {
  EventRig();
  ~EventRig();
  EventRig(const EventRig&) = delete;
  EventRig& operator=(const EventRig&) = delete;

  EventMode mode{};
  EventModeServices services{};
  std::unique_ptr<ProfileState> profile;
  std::unique_ptr<RaceSession> session;
  GameDataService* data;

  uint32_t sections = 0x3FFF;  // bit n: section n present
  int section_error = 0;
  int alloc_failures = 0;  // the next allocations that fail
  uint32_t allocations = 0;
  int32_t stored_value = -1;
  int value_error = 0;
  int32_t event_characters[2] = {4, 6};
  EventRiderResult rider_results[6] = {};
  float weights[6] = {-1, -1, -1, -1, -1, -1};
  int32_t advance[6] = {-1, -1, -1, -1, -1, -1};
  std::vector<HudMessage> hud;
  struct {
    int32_t points, award, set;
  } marker = {0, -1, 0};
  int marker_error = 0;

  void seat_second_player(int8_t character);
  // Begins at position with a fresh record; the outs land in is_owner and result.
  int begin(uint32_t position, const void* owner = nullptr);
  int kind();
  EventRecord* record() { return mode.current; }
  int is_owner = 0;
  StepResult result{};
};
