// Listener reverb records (13 little-endian words: change flags, then room, room_hf,
// room_rolloff_factor, decay_time, decay_hf_ratio, reflections, reflections_delay, reverb,
// reverb_delay, diffusion, density, hf_reference) for tests, benchmarks and fuzz seeds.
#pragma once

#include <stdint.h>

#include <vector>

struct ListenerSpec {
  uint32_t change_flags = 0xFFF;
  int32_t room = -1000;
  int32_t room_hf = -100;
  float room_rolloff_factor = 0.0f;
  float decay_time = 1.49f;
  float decay_hf_ratio = 0.83f;
  int32_t reflections = -2602;
  float reflections_delay = 0.007f;
  int32_t reverb = 200;
  float reverb_delay = 0.011f;
  float diffusion = 100.0f;
  float density = 100.0f;
  float hf_reference = 5000.0f;
};

// The environment the sound services start with (the defaults above).
ListenerSpec listener_setup();
// The small dry room applied once when the sound engine retires.
ListenerSpec listener_retirement();

// The 52 bytes of the record.
std::vector<uint8_t> listener_record(const ListenerSpec& spec);
