// What the animation evaluation sees of a model instance: its node records and local
// translation and rotation buffers, the per-node channel offsets, the skeleton's channel
// groups that tie bank tracks to nodes and scalar floats, and the float buffer.
//
// The bits of a node mask are nodes 0 to node_count - 1, then one bit per float group (bit
// node_count + float group index).
#pragma once

#include <stdint.h>

enum : uint32_t {
  MODEL_ANIM_MAX_NODES = 64,
  MODEL_ANIM_MAX_GROUPS = 64,
  MODEL_ANIM_NODE_TRANSLATION = 1,
  MODEL_ANIM_NODE_ROTATION = 2,
};

struct ModelAnimNode {
  int16_t parent;  // -1 a root
  uint8_t flags;   // MODEL_ANIM_NODE_
  int16_t mirror_offset;  // the mirror partner, relative to this node
  uint8_t remap[4];  // mirrored rotation: 0..3 take that component, 4..7 its negation
  float mirror_scale[4];
  float rest_translation[4];
  float rest_rotation[4];
};

struct ModelChannelGroup {
  uint32_t channel_id;  // matched against the tracks' node tags
  uint32_t first_node;
  uint32_t node_count;  // the nodes first_node .. first_node + node_count - 1
  uint32_t first_float;
  uint32_t float_count;
  int32_t float_group;  // -1 none
  const uint8_t* remap;  // mirrored floats: float i takes sample remap[i]
  uint32_t remap_length;
  uint32_t remap_max;
  uint64_t node_bits;
};

struct ModelAnimView {
  uint32_t node_count;
  const ModelAnimNode* nodes;
  float (*translations)[4];
  float (*rotations)[4];
  const uint32_t* channel_offsets;  // per node
  const ModelChannelGroup* groups;
  uint32_t group_count;
  float* floats;
  uint32_t float_count;
  uint64_t animated_mask;
  uint64_t restricted_mask;
};
