/*
 * Builds small models from lists of parts and bone names, then checks how a SkeletonBinding finds
 * its bones, builds its bit masks and reads part visibility. ModelRig turns each PartSpec into
 * nodes, a node table and a part that the ModelInstance points at. Expected values are computed
 * from the name lists: a bone's model index is its part's first bone plus its place in the list.
 * Error codes are checked beside the results, 22 for a missing or unready model and 120 for a
 * missing part.
 */
#include "game/rider/model/rider_binding.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"

namespace {

// A loaded model of parts, each a kind, a first model bone and its named skeleton.
struct ModelRig {
  // These vectors own what the model points into. They get their full size before the first
  // address is taken, because growing them later would leave tables, parts and model pointing at
  // freed memory.
  std::vector<std::vector<ModelNode>> nodes;
  std::vector<ModelNodeTable> tables;
  std::vector<ModelPart> parts;
  ModelInstance model = {};

  struct PartSpec {
    uint32_t kind;
    uint32_t first;
    std::vector<std::string> names;
    bool visible;
  };
  explicit ModelRig(const std::vector<PartSpec>& specs) {
    nodes.resize(specs.size());
    tables.resize(specs.size());
    parts.resize(specs.size());
    for (size_t i = 0; i < specs.size(); i++) {
      for (const std::string& n : specs[i].names) {
        ModelNode node = {};
        // The node is zeroed and the copy stops one byte short of the buffer, so a long name is
        // cut but still terminated.
        strncpy(node.name, n.c_str(), sizeof node.name - 1);
        nodes[i].push_back(node);
      }
      tables[i] = {};
      tables[i].nodes = nodes[i].empty() ? nullptr : nodes[i].data();
      tables[i].count = (uint32_t)nodes[i].size();
      parts[i] = {};
      parts[i].kind = specs[i].kind;
      parts[i].first_node = specs[i].first;
      parts[i].nodes = &tables[i];
      parts[i].enable[0] = specs[i].visible;
      parts[i].enable[2] = specs[i].visible;
      // The count is the sum of the names, not the highest model index: a three-bone board with a
      // body placed at 50 gives 26, although the body reaches bone 72.
      model.node_count += (uint32_t)nodes[i].size();
    }
    model.parts = parts.data();
    model.part_count = (uint32_t)parts.size();
    model.part_words[0] = model.part_words[1] = 0;
    model.loaded = 1;
  }
};

// Positions matter: the mask tests expect lowerspine (2) to handright (16) to be one unbroken run,
// and bicepright to be 13.
const std::vector<std::string> kBody = {
    "root",      "hips",      "lowerspine",  "middlespine",  "upperspine",   "neck",     "head",
    "clavicleleft", "bicepleft", "biceptwistleft", "forearmleft", "handleft", "clavicleright", "bicepright",
    "biceptwistright", "forearmright", "handright", "thighright", "shinright", "footright", "thighleft",
    "shinleft",  "footleft"};
const std::vector<std::string> kBoard = {"board", "board_rootg", "board_childg"};

int body_index(const char* name) {
  for (size_t i = 0; i < kBody.size(); i++)
    if (kBody[i] == name) return (int)i;
  return -1;
}

TEST(RiderBones, BindFindsBoardAndBodyBonesAtTheirPartOffsets) {
  // The board takes bones 0 to 2, the body 3 to 25 and the clip bone 26, so hips lands at 3 + 1 =
  // 4.
  ModelRig rig({{1, 0, kBoard, true}, {0, 3, kBody, true}, {7, 26, {"clip"}, true}});
  SkeletonBinding b = {};
  // Set beforehand so that the last check can show that the bind clears them.
  b.part_flags[0] = b.part_flags[2] = 1;
  ASSERT_EQ(rider_bones_bind(&b, &rig.model, 1), 0);
  EXPECT_EQ(b.bones[RIDER_BONE_BOARD_ROOT], 1);
  EXPECT_EQ(b.bones[RIDER_BONE_BOARD_CHILD], 2);
  const struct {
    uint32_t slot;
    const char* name;
  } body[] = {{RIDER_BONE_HIPS, "hips"},           {RIDER_BONE_HEAD, "head"},
              {RIDER_BONE_MIDDLE_SPINE, "middlespine"}, {RIDER_BONE_HAND_LEFT, "handleft"},
              {RIDER_BONE_FOREARM_LEFT, "forearmleft"}, {RIDER_BONE_HAND_RIGHT, "handright"},
              {RIDER_BONE_FOREARM_RIGHT, "forearmright"}, {RIDER_BONE_THIGH_RIGHT, "thighright"},
              {RIDER_BONE_SHIN_RIGHT, "shinright"},  {RIDER_BONE_FOOT_RIGHT, "footright"},
              {RIDER_BONE_THIGH_LEFT, "thighleft"},  {RIDER_BONE_SHIN_LEFT, "shinleft"},
              {RIDER_BONE_FOOT_LEFT, "footleft"}};
  for (const auto& c : body) EXPECT_EQ(b.bones[c.slot], 3 + body_index(c.name)) << c.name;

  // The attachment bit sits past the model's 27 bones.
  EXPECT_EQ(b.attachment_mask, 1ull << 28);
  // The masks have one bit per model bone: lowerspine to handright gives bits 5 to 19, upperspine
  // to handright bits 7 to 19, and the head set bits 8, 9, 10 and 15. The attachment bit, 27 + 1 =
  // 28, joins the first two but not the head mask.
  uint64_t upper = 0, arms = 0, head = 0;
  for (int i = body_index("lowerspine"); i <= body_index("handright"); i++) upper |= 1ull << (3 + i);
  for (int i = body_index("upperspine"); i <= body_index("handright"); i++) arms |= 1ull << (3 + i);
  for (const char* n : {"neck", "head", "clavicleleft", "clavicleright"}) head |= 1ull << (3 + body_index(n));
  EXPECT_EQ(b.upper_body_mask, upper | b.attachment_mask);
  EXPECT_EQ(b.arms_mask, arms | b.attachment_mask);
  EXPECT_EQ(b.head_mask, head);
  EXPECT_EQ(b.part_flags[0] | b.part_flags[1] | b.part_flags[2], 0);
}

TEST(RiderBones, MissingBonesAndMaskPositions) {
  // Without "hips" that slot is -1 and nothing fails here.
  std::vector<std::string> no_hips = kBody;
  no_hips[1] = "pelvis";
  ModelRig a({{0, 0, no_hips, true}, {1, 23, kBoard, true}});
  SkeletonBinding b = {};
  ASSERT_EQ(rider_bones_bind(&b, &a.model, -1), 0);
  EXPECT_EQ(b.bones[RIDER_BONE_HIPS], -1);
  EXPECT_EQ(b.bones[RIDER_BONE_HEAD], body_index("head"));
  EXPECT_EQ(b.bones[RIDER_BONE_BOARD_CHILD], 25);
  EXPECT_EQ(b.attachment_mask, 0u);

  // A body placed from bone 50: the names past position 63 are left out without a failure.
  ModelRig c({{1, 0, kBoard, true}, {0, 50, kBody, true}});
  SkeletonBinding d = {};
  ASSERT_EQ(rider_bones_bind(&d, &c.model, -1), 0);
  // The bone table is not bound by the 64-bit masks: footleft is 50 + 22 = 72.
  EXPECT_EQ(d.bones[RIDER_BONE_FOOT_LEFT], 50 + body_index("footleft"));
  uint64_t upper = 0;
  for (int i = body_index("lowerspine"); 50 + i < 64; i++) upper |= 1ull << (50 + i);
  EXPECT_EQ(d.upper_body_mask, upper);
  uint64_t head = 0;
  // The highest of these, clavicleright, is 50 + 12 = 62, so the head mask loses nothing.
  for (const char* n : {"neck", "head", "clavicleleft", "clavicleright"}) head |= 1ull << (50 + body_index(n));
  EXPECT_EQ(d.head_mask, head);
  EXPECT_NE(d.upper_body_mask & (1ull << 63), 0u);  // "bicepright" at 63 is in, the rest past it out
}

TEST(RiderBones, BindRefusals) {
  // With a kind 7 part the attachment bit is the bone count plus the attachment number, so 27 + 36
  // = 63 fits and 27 + 37 = 64 gives 132. Without such a part even 60 is accepted. In the last
  // case hips is 0x7FFFFFFE + 1, the largest int32_t, and the bones after it no longer fit.
  struct Case {
    const char* name;
    std::vector<ModelRig::PartSpec> parts;
    int32_t attachment;
    bool loaded;
    int want;
  } cases[] = {
      {"no board part", {{0, 0, kBody, true}}, -1, true, 120},
      {"no body part", {{1, 0, kBoard, true}}, -1, true, 120},
      {"board without skeleton", {{0, 0, kBody, true}, {1, 23, {}, true}}, -1, true, 120},
      {"not ready", {{0, 0, kBody, true}, {1, 23, kBoard, true}}, -1, false, 22},
      {"attachment bit at 64", {{0, 0, kBody, true}, {1, 23, kBoard, true}, {7, 26, {"clip"}, true}}, 37, true, 132},
      {"attachment bit at 63", {{0, 0, kBody, true}, {1, 23, kBoard, true}, {7, 26, {"clip"}, true}}, 36, true, 0},
      {"attachment bone without its part", {{0, 0, kBody, true}, {1, 23, kBoard, true}}, 60, true, 0},
      {"index past 2^31 - 1", {{0, 0x7FFFFFFEu, kBody, true}, {1, 0, kBoard, true}}, -1, true, 132},
  };
  for (const Case& c : cases) {
    ModelRig rig(c.parts);
    rig.model.loaded = c.loaded;
    SkeletonBinding b = {};
    EXPECT_EQ(rider_bones_bind(&b, &rig.model, c.attachment), c.want) << c.name;
  }
  ModelRig rig({{0, 0, kBody, true}, {1, 23, kBoard, true}});
  SkeletonBinding b = {};
  EXPECT_EQ(rider_bones_bind(nullptr, &rig.model, -1), 22);
  EXPECT_EQ(rider_bones_bind(&b, nullptr, -1), 22);
}

TEST(RiderParts, PrepareHidesTheKindsARiderDoesNotDraw) {
  // Kinds 0 to 12 are added in order, so index and kind agree until the repeated kind 5 at the
  // end, which the loop below leaves out.
  std::vector<ModelRig::PartSpec> specs = {{0, 0, kBody, true}, {1, 23, kBoard, true}};
  for (uint32_t kind = 2; kind < 13; kind++) specs.push_back({kind, 0, {}, true});
  specs.push_back({5, 0, {}, true});  // a second part of a hidden kind stays: only the first is looked at
  ModelRig rig(specs);
  rig.parts[1].enable[3] = 1;
  ASSERT_EQ(rider_parts_prepare(&rig.model), 0);
  for (size_t i = 2; i < specs.size() - 1; i++) {
    const uint32_t kind = rig.parts[i].kind;
    const bool hidden = kind == 5 || kind == 6 || kind == 8 || kind == 9 || kind == 11;
    EXPECT_EQ(rig.parts[i].enable[0] | rig.parts[i].enable[2], hidden ? 0 : 1) << "kind " << kind;
  }
  EXPECT_EQ(rig.parts.back().enable[0], 1);
  EXPECT_EQ(rig.model.part_words[1], 0xDu);  // passes 0 and 2 of the body, 0, 2 and 3 of the board
  EXPECT_EQ(rig.parts[0].enable[0], 1);

  ModelRig no_board({{0, 0, kBody, true}});
  EXPECT_EQ(rider_parts_prepare(&no_board.model), 120);
  // This model still has no board, so getting 22 instead of 120 shows that readiness is checked
  // first.
  no_board.model.loaded = 0;
  EXPECT_EQ(rider_parts_prepare(&no_board.model), 22);
  EXPECT_EQ(rider_parts_prepare(nullptr), 22);
}

// Kinds 29, 34 and 42 each raise a different flag. A visible 42 counts even with a hidden 36
// beside it, while of two parts of kind 39 the hidden first one decides. No body or board is
// needed, and a model without parts gives three zeros.
TEST(RiderParts, LookFlagsFollowTheVisibleFirstPartOfTheirKinds) {
  struct Case {
    std::vector<ModelRig::PartSpec> parts;
    uint8_t want[3];
  } cases[] = {
      {{}, {0, 0, 0}},
      {{{29, 0, {}, true}}, {1, 0, 0}},
      {{{15, 0, {}, false}, {18, 0, {}, true}}, {0, 0, 0}},  // 18 is not one of flag A's kinds
      {{{34, 0, {}, true}}, {0, 1, 0}},
      {{{33, 0, {}, true}, {30, 0, {}, false}}, {0, 0, 0}},
      {{{42, 0, {}, true}, {36, 0, {}, false}}, {0, 0, 1}},
      {{{39, 0, {}, false}, {39, 0, {}, true}}, {0, 0, 0}},  // the first of a kind decides
      {{{16, 0, {}, true}, {31, 0, {}, true}, {38, 0, {}, true}}, {1, 1, 1}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    ModelRig rig(cases[i].parts);
    SkeletonBinding b = {};
    ASSERT_EQ(rider_part_flags_set(&b, &rig.model), 0);
    for (int f = 0; f < 3; f++) EXPECT_EQ(b.part_flags[f], cases[i].want[f]) << "case " << i << " flag " << f;
  }
  SkeletonBinding b = {};
  EXPECT_EQ(rider_part_flags_set(&b, nullptr), 22);
}

TEST(RiderParts, NegateThreeKeepsW) {
  const float q[4] = {0.1f, -0.2f, 0.3f, 0.9f};
  float out[4];
  rider_vec_negate3(out, q);
  // Exact comparison works because negation changes nothing but the sign.
  EXPECT_EQ(out[0], -0.1f);
  EXPECT_EQ(out[1], 0.2f);
  EXPECT_EQ(out[2], -0.3f);
  EXPECT_EQ(out[3], 0.9f);
}

}  // namespace
