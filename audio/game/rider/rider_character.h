// The character and option byte behind a rider, as every rider sound and line reads them:
// from the rider's own profile when it was given one, else from the game data's.
#pragma once

#include <stdint.h>

struct Rider;
struct SoundSystem;

// The rider's character (which 0) or option byte (which 1); *out 0 first. The profile read's
// failures are rider_voice_select's; without a game data link of its own the rider reads the
// sound system's services' one.
int rider_sound_character(SoundSystem* system, Rider* rider, uint32_t which, int32_t* out);
