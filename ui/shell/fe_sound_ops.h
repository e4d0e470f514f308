// The game-audio operations of the front end: the sound system's frame and its front-end
// start, stop and teardown and its state words (the UI sound events are the UI core's
// UiGameSoundOps). The shell reaches them
// through this table; until the game audio builds them the entries answer 129.
#pragma once

#include <stdint.h>

struct GameStepResult;
struct SoundSystem;

struct FeSoundOps {
  void* context;
  int (*frame)(void* context, SoundSystem* system, float seconds);
  int (*frontend_start)(void* context, SoundSystem* system);
  void (*frontend_stop)(void* context, SoundSystem* system, GameStepResult* out);
  int (*frontend_teardown)(void* context, SoundSystem* system);
  // 1 when no bank, stream, music, speech or retire work is pending.
  int (*idle)(void* context, SoundSystem* system);
  // The state word (14 while the front-end sound runs) and the two words a failed frame
  // is reported with.
  uint32_t (*state)(void* context, SoundSystem* system, uint32_t* phase, uint32_t* flash);
  // Reads and clears the second-intro byte.
  int (*second_intro_take)(void* context, SoundSystem* system);
  // The playlists the debug launcher steps through: their count, the name at an index
  // (null past the count) and the selection of one, whose songs are read then.
  int (*playlist_count)(void* context, SoundSystem* system, uint32_t* count);
  const char* (*playlist_name)(void* context, SoundSystem* system, uint32_t index);
  int (*playlist_select)(void* context, SoundSystem* system, uint32_t index, const int32_t* read_priority);
};

const FeSoundOps* fe_sound_ops_unbuilt(void);
const FeSoundOps* fe_sound_ops_install(const FeSoundOps* ops);
const FeSoundOps* fe_sound_ops(void);
