// The sound engine's output table over the real audio output, its voices and the output's
// DSP link, and the sound host's voice player entries over the sequencer's voice player. Whoever creates the sound system fills it once and installs it with
// sound_neighbours_install; later parts of the engine add their entries here too.
#pragma once

#include <stdint.h>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/sound_neighbours.h"

struct AudioOutput;
struct RenderDevicePort;

// What the table's entries share: the output made by its audio_output_create (the voice
// calls carry no output of their own), one at a time, and the device it renders to (null:
// the system's own; a caller may set another after the fill, before the device attach).
struct SoundEngineWiring {
  AudioOutput* output;
  const RenderDevicePort* port;
};

// Fills every entry of ops with the real functions, context = wiring (zeroed here). The
// DSP settings the sound system's creator passes to the device attach are a SpeakerParams
// (null: stereo without gain); the headroom is one step for mixbins 0..30, none for 31.
void sound_engine_output_ops_fill(SoundOutputOps* ops, SoundEngineWiring* wiring);

// Fills the music player's sequence entries with the sound sequencer's calls (the player's
// sequence is a SoundSequencer); the cue entry and the sound system's entries stay as they
// are. The music's pause claims are taken in the name of one requester for every player.
void sound_engine_music_sequence_fill(SoundMusicOps* ops);

// Fills the voice player entries of the sound host's table (the world link's player, and
// the slots' capture, release and restart of its sequences); the other entries stay.
void sound_engine_player_ops_fill(SoundNeighbourOps* ops);
