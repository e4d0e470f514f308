// The skeleton of a world object's model as the modelled crowds play it: bones with a
// parent, a rest matrix and an optional keyed channel, the model's animation tracks and its
// crowd word; and the sampler that turns a bone channel into a matrix at a time. Engine
// thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  WORLD_SKELETON_TRACKS_MAX = 8,
};

// A bone's keyed channel: key_count keys at rising times, each a translation (x, y, z, 1)
// and a unit rotation quaternion (x, y, z, w).
struct BoneChannel {
  uint32_t key_count;
  const float* times;
  const float (*translations)[4];
  const float (*rotations)[4];
};

struct WorldSkeletonBone {
  int32_t parent;  // -1 a root
  float rest[16];  // the local matrix of an unanimated bone, rows for row vectors
  const BoneChannel* channel;  // null: not animated
};

// One animation track of the model: its key table (one key per frame) and the key it
// shows now.
struct WorldSkeletonTrack {
  uint32_t animated;
  const int32_t* keys;
  uint32_t frame_count;
  int32_t key;
};

struct WorldSkeleton {
  uint32_t crowd_word;  // crowd kind in bits 8..31
  uint32_t ready;       // the model's data is loaded and usable
  int32_t bone_count;
  int32_t bone_capacity;
  const WorldSkeletonBone* bones;
  float scale;   // applied to every bone's translation
  float length;  // seconds of the animation
  uint32_t track_count;
  const WorldSkeletonTrack* tracks;
};

struct AnimSampler {
  const BoneChannel* channel;
  uint32_t cursor;  // the key at or before the last time sampled
};

// 22 on nulls or a channel without keys or arrays.
int anim_sampler_init(AnimSampler* sampler, const BoneChannel* channel);
// The bone's local matrix at a time: translation and rotation taken between the keys
// around it (held at the first and last key), the rotation normalised. 22 on nulls or an
// unstarted sampler, 33 for a time that is not finite.
int anim_sampler_sample(AnimSampler* sampler, float time, float out[16]);
