/*
 * Turns clip and track specs into bank bytes, parses them back, and hangs the bank in slot 0,
 * where the directory's locations lead. A one-node view is then wired by raw pointers to the rig's
 * own members and to the instance's pose arrays. The player is created last, on the finished
 * model, and the destructor works back from the player to the bank. Tests fill a record with
 * record before they call start.
 */
#include "tests/support/anim_player_rig.h"

#include <gtest/gtest.h>

#include "tests/support/anim_bank_writer.h"

AnimPlayerRig::AnimPlayerRig(const std::map<uint32_t, AnimRigClip>& clips) {
  AnimBankSpec s;
  AnimTrackSpec t;
  const float pose[6] = {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f};
  for (float v : pose) t.channels.push_back(anim_channel(1, {anim_exact(v)}));
  AnimTrackEntry e;
  e.node_tag = 1;
  e.data = anim_track_bytes(t);
  s.tracks.push_back(e);
  AnimTrackSpec root;
  const float root_pose[6] = {10.0f, 20.0f, 30.0f, 1.0f, 0.0f, 0.0f};
  for (float v : root_pose) root.channels.push_back(anim_channel(1, {anim_exact(v)}));
  AnimTrackEntry r;
  r.node_tag = 0;
  r.data = anim_track_bytes(root);
  s.tracks.push_back(r);
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) {
    AnimRigClip c;
    auto it = clips.find(i);
    if (it != clips.end()) c = it->second;
    AnimClipSpec clip;
    clip.id = 0x100 + i;
    // The push order above gives this index its meaning: track 0 is the entry for node tag 1,
    // track 1 the one for node tag 0.
    clip.first_track = c.root_track ? 1 : 0;
    clip.frames = c.frames;
    // A clip of 0 or 1 frames still gets 2 frames per segment; a 31-frame clip gets 31.
    clip.frames_per_segment = c.frames > 1 ? c.frames : 2;
    // Clips share one event list, so the start is taken before this clip's events go in. After a
    // clip with 2 events, the next one with 3 gets first 2 and count 3.
    clip.first_event = (uint16_t)s.events.size();
    clip.event_count = (uint16_t)c.events.size();
    for (const AnimEventSpec& ev : c.events) s.events.push_back(ev);
    s.clips.push_back(clip);
  }
  std::vector<uint8_t> bytes = anim_bank_bytes(s);
  EXPECT_EQ(anim_bank_parse(&bank, bytes.data(), bytes.size(), ANIM_DIRECTORY_CLIPS), 0);
  EXPECT_EQ(anim_bank_slots_init(&slots), 0);
  slots.banks[0] = &bank;
  anim_directory_init(&directory, &slots);
  // Clip 5 gets 0x500: the index sits above a zero low byte.
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) directory.locations[i] = location(i);
  set = anim_set_build();
  random_seed(&random, 1234);

  node.parent = -1;
  node.flags = MODEL_ANIM_NODE_TRANSLATION | MODEL_ANIM_NODE_ROTATION;
  for (int j = 0; j < 4; ++j) {
    node.remap[j] = (uint8_t)j;
    node.mirror_scale[j] = 1.0f;
    // Differs from the tracks' 1, 2, 3 and 10, 20, 30, so a pose left at rest can be told from an
    // animated one.
    node.rest_translation[j] = 7.0f;
  }
  node.rest_rotation[3] = 1.0f;
  groups[0] = {1, 0, 1, 0, 0, -1, nullptr, 0, 0, 0x1};
  groups[1] = {0, 0, 1, 0, 0, -1, nullptr, 0, 0, 0x1};
  EXPECT_TRUE(model_instance_create(&instance));
  EXPECT_TRUE(model_instance_nodes_create(instance, 1, 2));
  view.node_count = 1;
  view.nodes = &node;
  // Borrowed from the instance, so its nodes must exist before this and outlive the view's use.
  view.translations = instance->local_position;
  view.rotations = instance->local_rotation;
  view.channel_offsets = offsets;
  view.groups = groups;
  view.group_count = 1;
  view.animated_mask = ~0ull;
  model.view = &view;
  model.instance = instance;
  EXPECT_TRUE(anim_player_create(&player, &model, &rig));
}

AnimPlayerRig::~AnimPlayerRig() {
  anim_player_destroy(&player);
  anim_model_release(&model);
  model_instance_free(instance);
  anim_set_free(set);
  // Cleared before the bank is freed, so the table holds no dangling pointer.
  slots.banks[0] = nullptr;
  anim_bank_free(&bank);
}

void AnimPlayerRig::record(uint32_t id, int32_t blend_mode, int32_t end_action, int32_t layer, float blend_time,
                           float start, float fade_out, int32_t kind) {
  // Replaces the whole record, so arguments left out reset their fields to the defaults. The id is
  // used as an index without a range check.
  directory.records[id] = {kind, blend_mode, end_action, layer, blend_time, start, fade_out};
}

bool AnimPlayerRig::start(uint32_t id, uint32_t clip, float blend_time, int takeover) {
  uint32_t out = 0;
  return anim_player_start(&directory, player, id, clip, takeover, blend_time, &rig, &out) == 1 && out == id;
}

std::vector<AnimNode*> anim_layer_nodes(const AnimPlayer* player, uint32_t layer) {
  std::vector<AnimNode*> out;
  for (AnimNode* n = player->layers[layer].head; n; n = n->next) out.push_back(n);
  return out;
}
