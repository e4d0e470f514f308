// The rider's spoken line in the front end: the equipment cue first, then the rider-chosen
// cue, through the sound system's speech channel 0 and the speech cue gate.
#pragma once

#include <stdint.h>

struct CharacterScene;

enum : uint32_t {
  CHAR_CUE_CHOSEN = 8380,     // the rider picked at the character select
  CHAR_CUE_EQUIPMENT = 8381,  // the equipment shop's line
  CHAR_CUE_EVENT_BASE = 0x01000000u,
  CHAR_SPEECH_PLAYING = 2,
  CHAR_SPEECH_TAIL_MS = 500,  // a line this close to its end lets the next through
};

// The speaker bit of each rider.
extern const uint32_t kCharSceneSpeakerBits[10];

// What the speech step asks of the sound system. Each entry answers 0 or an error code;
// until the game audio fills them they answer 129.
struct CharSpeechOps {
  void* context;
  // 0 on the sound system's owner thread, else the refusal (22).
  int (*owner_check)(void* context, void* sound);
  // The sound engine's lock (recursive) and its release.
  int (*lock)(void* context, void* sound);
  int (*unlock)(void* context, void* sound);
  int (*speech_level)(void* context, void* sound, float* level);
  // *bound 1 when the speech cue gate is bound to a speech set.
  int (*gate_bound)(void* context, void* sound, int* bound);
  // The items queued on a speech channel, and the current one's state and time left.
  int (*stream_state)(void* context, void* sound, uint32_t channel, uint32_t* queued);
  int (*item_state)(void* context, void* sound, uint32_t channel, uint32_t* state, uint32_t* remaining_ms);
  // 0 once the game data is loaded.
  int (*game_data_ready)(void* context, void* sound);
  // *career 1 in a career session; 22 without a current game module.
  int (*session)(void* context, void* sound, int* career);
  int (*cue_admit)(void* context, void* sound, uint32_t group, uint32_t cue, int32_t rider, int* admitted);
  int (*event_request)(void* context, void* sound, uint32_t code, const uint32_t* params, uint32_t count);
};

const CharSpeechOps* char_speech_ops_unbuilt(void);
const CharSpeechOps* char_speech_ops_install(const CharSpeechOps* ops);  // null: unbuilt
const CharSpeechOps* char_speech_ops(void);

// Speaks or drops the pending cue: 0, or the first error (the cue kept where it may be
// tried again).
int character_scene_speech_step(CharacterScene* scene, void* sound);
