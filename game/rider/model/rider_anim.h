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

// The reference transforms of the rest pose and of the idle pose: both feet in the board
// child bone's frame, and the conjugated rotations of head, middle spine and hips (the
// look offsets of the two stances). It lives in the binding's reference bytes.
struct RiderReferencePose {
  float right_foot[2][4];  // position, rotation
  float left_foot[2][4];
  float rest[3][4];  // head, middle spine, hips
  float idle[3][4];
  int32_t captured;
  int32_t error;
};
static_assert(sizeof(RiderReferencePose) <= sizeof(((SkeletonBinding*)nullptr)->reference), "fits the binding");
RiderReferencePose* rider_reference_of(SkeletonBinding* binding);

// What the capture takes from the render settings: the rig pose the model is composed on,
// the reference frame point (pivot and board frame origin), the reference vector given to
// the player's rig, and the up vector its half turn is about.
struct RiderCaptureFrame {
  AnimRig rig;
  float frame[4];
  float reference[4];
  float up[4];
};

// Captures once: 0; 22 bad arguments, a capture done or a player of another model; 120
// for a needed bone missing or past the model's bones; 5 when composing or sampling
// fails; 33 without an idle clip. A failure after it starts is kept in `error`.
int rider_reference_capture(RiderReferencePose* pose, RiderAnimHandle* handle, const SkeletonBinding* binding,
                            ModelInstance* model, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                            uint32_t flags, const RiderCaptureFrame* frame);
