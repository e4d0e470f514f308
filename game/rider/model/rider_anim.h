// The rider's animation handle: its player over the rider's model and the clip last
// picked, and the calls other code plays animations on the rider with. A group is an
// animation id: its clip is drawn from the set's rows for the id, the directory's record
// of the id places it on its layer. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_record.h"

enum : uint32_t { RIDER_ANIM_IDLE = 5 };

// 0; 22 when the handle is in use or an argument is missing; 12 when the player cannot be
// made.
int rider_anim_handle_create(RiderAnimHandle* handle, Rider* rider, AnimModel* model, const AnimRig* rig);
// Frees the player and clears the handle's rider.
void rider_anim_handle_release(RiderAnimHandle* handle);
// The handle released, then the whole binding zeroed.
void rider_binding_release(SkeletonBinding* binding);

// Picks a clip of the group with the flags and starts it from its beginning with the
// record's blend: 0; 22 bad arguments or no player; 33 when no clip of the group fits; 5
// when the start fails.
int rider_anim_play(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                    uint32_t flags, uint32_t group, const AnimRig* rig);
// The same started `start` seconds in.
int rider_anim_play_at(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                       uint32_t flags, uint32_t group, const AnimRig* rig, float start);
// The idle group played, then the player evaluated; a failed evaluation is mapped as
// anim_player_status maps it for layer 5.
int rider_anim_play_idle(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                         uint32_t flags, const AnimRig* rig);
// The length of the clip the group picks, (frames - 1) / 30 s: 0; 33 when no clip fits;
// 120 for a clip outside the fixed list or not loaded. The "no clip" index is 0 s.
int rider_anim_duration(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                        uint32_t flags, uint32_t group, float* seconds);
