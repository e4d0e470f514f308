// The lines riders say, seen as requests: a real speech system whose event table holds
// every rider reaction cue (so an admitted line is queued with its code and words), a
// speech voice ready for a line, and a gameplay context whose one view listens where the
// riders stand. attach() puts them under a created sound system; the destructor puts back
// what it replaced.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "audio/game/speech/speech_runtime.h"
#include "game/loop/gameplay_blocks.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/speech_select_rig.h"

struct SoundSystem;
struct Rider;

struct RiderLineRequest {
  uint32_t code;
  std::vector<int32_t> words;
  bool operator==(const RiderLineRequest&) const = default;
};
inline void PrintTo(const RiderLineRequest& r, std::ostream* os) {
  *os << std::hex << "0x" << r.code << std::dec << " {";
  for (size_t i = 0; i < r.words.size(); ++i) *os << (i ? ", " : "") << r.words[i];
  *os << "}";
}

struct RiderLinesRig {
  SpeechSelectRig select;
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};  // no channel: ready for a line
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  SoundViewsFixture views = sound_views_build(1, 1);
  SoundSystem* s = nullptr;
  SpeechSystem* kept_speech = nullptr;
  SpeechVoice* kept_voice = nullptr;

  RiderLinesRig();
  ~RiderLinesRig();
  RiderLinesRig(const RiderLinesRig&) = delete;
  RiderLinesRig& operator=(const RiderLinesRig&) = delete;

  // False when the tables did not load or the sound system has no speech voices.
  bool attach(SoundSystem* system, std::initializer_list<Rider*> riders);
  void detach();
  // The queued requests, oldest first.
  std::vector<RiderLineRequest> requests() const;
  // Drops the queued requests and the cue gate's admitted lines.
  void clear();
};
