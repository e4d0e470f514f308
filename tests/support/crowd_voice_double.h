// A voice player for the crowd's cues, installed over the crowd's voice operations while it
// lives: it records its calls, starts sequences with handles of its own (700, 701, ...) that
// stay active until stopped, and answers any entry by name ("start", "is_active",
// "set_volume", "fade", "stop", "pan", "pitch", "pause") with 16 a given number of times or
// with a chosen code on every call. The sound host's player entries (bind, finish stop,
// restart) serve the double's records and pass every other to the table in force before.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/world/crowd_sound.h"

struct CrowdVoiceDouble {
  CrowdVoiceOps ops = {};
  VoicePlayerOps player = {};
  const CrowdVoiceOps* before = nullptr;
  SoundNeighbourOps host = {};
  SoundNeighbours neighbours = {};
  const SoundNeighbours* neighbours_before = nullptr;
  const SoundNeighbourOps* host_before = nullptr;
  std::map<std::string, int> busy;  // the count of 16s still to answer
  std::map<std::string, int> fail;  // a code for every call
  std::vector<std::string> calls;   // "start 700", "stop 700", "pitch 700 4096", ...
  std::map<int32_t, int32_t> active;
  int32_t next_handle = 700;

  CrowdVoiceDouble();
  ~CrowdVoiceDouble();
  CrowdVoiceDouble(const CrowdVoiceDouble&) = delete;
  CrowdVoiceDouble& operator=(const CrowdVoiceDouble&) = delete;
  int answer(const std::string& name);
  // The calls whose text begins with the prefix.
  size_t count(const std::string& prefix) const;
};
