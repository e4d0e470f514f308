// Scripted neighbours of the sound host and its slots, installed through the sound
// neighbours (the output and module tables installed before are kept): attachments with a
// scripted position source, a listener pair, a speech channel table, a voice player with
// the nine VoicePlayerOps, a bank loader, the world link's leaf (the crowd sound) and the
// crowd configuration. Every call is recorded; a test makes any entry answer 11 or 16 (or
// another code) on demand.
//
// The current game module is a registered bare module on the test thread's host context.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine/core/sound_neighbours.h"

struct GameModule;
struct HostContext;
struct NativeActor;

// Where an attachment is, as the listener view reports it.
struct SoundPositionDouble {
  uint16_t pan = 0;
  int16_t second = 0;
  float distance = 1.0f;
};

struct SpeechVoiceDouble {
  int32_t refs = 0;
  int32_t state = 2;  // the item's state
  int32_t code = 0;
  int32_t volume = -1;
  int32_t pan = -1;
  int32_t pitch = -1;
  int32_t stopped = 0;
};

// One sequence the player plays.
struct PlayerSound {
  int32_t active = 1;
  int32_t volume = -1;
  int32_t pan = -1;
  int32_t pitch = -1;
  int32_t paused = 0;
  uint32_t fade_ticks = 0;
  int32_t fade_volume = -2;
};

struct SoundSlotDoubles {
  SoundNeighbourOps ops = {};
  SoundNeighbours neighbours = {};
  const SoundNeighbours* before = nullptr;
  VoicePlayerOps player_ops = {};

  std::vector<std::string> calls;
  // Answers by entry name ("fade", "speech_voice_set_pan", ...): a count of 16s, or a
  // fixed code for every call. Looked up by view, so an answer allocates nothing (the
  // benchmarks count allocations).
  std::map<std::string, int, std::less<>> busy;
  std::map<std::string, int, std::less<>> fail;

  // Listeners and the focus record; count 0 gives an empty record.
  uint32_t listener_count = 1;
  uint8_t listener_bytes[2] = {};
  int32_t world_value = 0;
  float attachment_distance = 3.0f;
  float doppler_override = 0.0f;  // above 0: the Doppler factor, whatever the motion
  // Speech.
  SpeechVoiceDouble voices[4];
  // The voice player.
  int32_t player_retains = 0;
  std::map<int32_t, PlayerSound> sequences;
  int32_t next_sequence = 500;
  int32_t stop_state_word = 0;
  // Loader, leaf, crowd, player interface.
  int32_t loader_word = 0;
  int32_t leaf_word = 0;
  int32_t crowd_word = 0;
  int32_t interface_word = 0;
  int32_t loaders_live = 0;
  uint32_t leaf_listeners = 0;
  int32_t draw_runs = 0;

  // The current game module.
  NativeActor* actor = nullptr;
  HostContext* host = nullptr;
  GameModule* module = nullptr;

  SoundSlotDoubles();
  ~SoundSlotDoubles();
  SoundSlotDoubles(const SoundSlotDoubles&) = delete;
  SoundSlotDoubles& operator=(const SoundSlotDoubles&) = delete;

  // The answer of entry name: 16 while its busy count lasts, its fixed code, else 0.
  int answer(std::string_view name);
  void record(const std::string& call) { calls.push_back(call); }
  size_t count(const std::string& prefix) const;
  // A player record over this double (its group is the double).
  VoicePlayerRecord player();
  SpeechChannelTable* speech_set() { return (SpeechChannelTable*)this; }
  // Drops the current module (the focus record then has no module behind it).
  void drop_module();
};

// An attachment whose data's source is the given position.
struct SoundAttachmentDouble {
  SoundAttachment attachment = {};
  SoundAttachmentObject object = {};
  int32_t released = 0;
  explicit SoundAttachmentDouble(SoundPositionDouble* source);
};
