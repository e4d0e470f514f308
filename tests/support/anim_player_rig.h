// An animation player over a one-node model for the player tests: a bank in slot 0 whose
// clip i is clip index i of the directory (every clip one constant root track, 31 frames
// by default, events as asked), records that the test sets per animation id, and a model
// instance the evaluation publishes into.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "game/rider/anim/anim_player.h"
#include "gfx/model/model_pose.h"
#include "tests/support/anim_bank_writer.h"

struct AnimRigClip {
  uint16_t frames = 31;  // 1 s
  std::vector<AnimEventSpec> events;
  bool root_track = false;  // a track of node tag 0 posing (10, 20, 30) turned by angles (1, 0, 0)
};

struct AnimPlayerRig {
  // Clips not listed have 31 frames and no events.
  explicit AnimPlayerRig(const std::map<uint32_t, AnimRigClip>& clips = {});
  ~AnimPlayerRig();
  AnimPlayerRig(const AnimPlayerRig&) = delete;
  AnimPlayerRig& operator=(const AnimPlayerRig&) = delete;

  // Sets the record of an animation id.
  void record(uint32_t id, int32_t blend_mode, int32_t end_action, int32_t layer, float blend_time = 0.25f,
              float start = 0.0f, float fade_out = 0.0f, int32_t kind = 0);
  // Starts clip `clip` for `id` (takeover 0, the record's blend time unless given).
  bool start(uint32_t id, uint32_t clip, float blend_time = -1.0f, int takeover = 0);
  uint32_t location(uint32_t clip) const { return clip << 8; }

  AnimBankSlots slots;
  AnimBank bank = {};
  AnimDirectory directory = {};
  AnimSet* set = nullptr;
  GameRandom random = {};
  ModelAnimNode node = {};
  uint32_t offsets[1] = {0};
  // groups[1] (channel 0 to node 0) joins the view when a test sets group_count 2.
  ModelChannelGroup groups[2] = {};
  ModelAnimView view = {};
  ModelInstance* instance = nullptr;
  AnimModel model = {};
  AnimRig rig = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  AnimPlayer* player = nullptr;
  AnimRiderDrive drive = {};
};

// The nodes of a layer, newest first.
std::vector<AnimNode*> anim_layer_nodes(const AnimPlayer* player, uint32_t layer);
