// A real sequencer bound to a created sound system's device as the front end's, and the
// music table over the scripted double with its sound-system side on the live record (the
// player use answers the double's `uses_player`): where the gameplay music tests play.
#pragma once

#include <stdint.h>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/sound_stream.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/game/sound_system.h"
#include "host/services/tick_thread.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_system_rig.h"

struct MusicSequencerRig {
  TickThread tick = {};
  SoundStreamSetHolder holder = {};
  SoundStreamRegistry map = {};
  int32_t enable = 1;
  SoundSequencer* seq = nullptr;
  SoundSequenceDouble dbl;
  SoundMusicOps ops = {};
  const SoundMusicOps* kept_ops = nullptr;

  // Creates and binds the sequencer and installs the table (with the engine's sequence
  // entries when `wired`); a fatal failure when a step fails.
  void start(SoundSystemRig& rig, bool wired);
  // Takes the current player off `s` and retires it, the host stepped between calls.
  void retire_player(SoundSystemRig& rig, SoundSystem* s);
  // Puts back the table that was installed and destroys the sequencer.
  void stop(SoundSystemRig& rig);
};
