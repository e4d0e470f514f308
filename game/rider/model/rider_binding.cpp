/*
 * Connects a rider to its model by part kind and bone name, turning names into indices and bit
 * masks that other code can use without searching. Parts are found by kind, and a bone's index
 * within its part is shifted by the part's first node to give its index in the model. The masks
 * use the same model indices as bit positions, so they cover the first 64. Binding the bones
 * clears the look-part flags, so those must be set afterwards.
 */
#include "game/rider/model/rider_binding.h"

#include <string.h>

#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"

namespace {

constexpr int kInvalid = 22, kMissing = 120, kOverflow = 132;

const char* const kBoardBones[2] = {"board_rootg", "board_childg"};
// Must follow the bone enum from RIDER_BONE_HIPS on: entry 0 is stored at index 2, after the two
// board bones. A name out of place would bind the wrong bone without an error.
const char* const kBodyBones[RIDER_BONES - 2] = {"hips",        "head",      "middlespine", "handleft", "forearmleft",
                                                 "handright",   "forearmright", "thighright", "shinright", "footright",
                                                 "thighleft",   "shinleft",  "footleft"};
// The arms list is this one past its first two names.
const char* const kUpperBody[15] = {"lowerspine",    "middlespine", "upperspine",      "neck",        "head",
                                    "clavicleleft",  "bicepleft",   "biceptwistleft",  "forearmleft", "handleft",
                                    "clavicleright", "bicepright",  "biceptwistright", "forearmright", "handright"};
const char* const kHead[4] = {"neck", "head", "clavicleleft", "clavicleright"};

const uint32_t kHiddenKinds[5] = {5, 6, 8, 9, 11};
const uint32_t kFlagAKinds[14] = {15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
const uint32_t kFlagBKinds[4] = {30, 31, 32, 34};
const uint32_t kFlagCKinds[4] = {36, 38, 39, 42};

// A part counts as drawn when at least one of its passes is enabled; a missing part counts as not
// drawn.
bool part_visible(const ModelPart* part) {
  if (!part) return false;
  for (uint8_t e : part->enable)
    if (e) return true;
  return false;
}

// Packs the first four pass flags into bits: passes 0 and 2 enabled give 1 | 4 = 5.
uint32_t part_pass_bits(const ModelPart* part) {
  uint32_t bits = 0;
  for (uint32_t p = 0; p < 4; p++)
    if (part->enable[p]) bits |= 1u << p;
  return bits;
}

// Looks at the first part of each kind only; a second part of the same kind has no effect on the
// answer.
bool any_visible(const ModelInstance* model, const uint32_t* kinds, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (part_visible(rider_model_part_of_kind(model, kinds[i]))) return true;
  return false;
}

bool has_skeleton(const ModelPart* part) { return part->nodes && part->nodes->nodes && part->nodes->count; }

// A bone of a part as a model index: 0 with -1 when the name is absent, 132 past 2^31 - 1.
int model_bone(const ModelPart* part, const char* name, int32_t* out) {
  const int32_t i = model_data_find_node(part->nodes, name);
  *out = -1;
  if (i < 0) return 0;
  // Added in 64 bits so that the sum cannot wrap before it is compared. Node 3 of a part whose
  // first node is 40 becomes 43.
  const int64_t sum = (int64_t)i + (int64_t)part->first_node;
  if (sum > INT32_MAX) return kOverflow;
  *out = (int32_t)sum;
  return 0;
}

// Builds a mask with one bit per bone found; names the part does not have are skipped without an
// error.
uint64_t mask_of(const ModelPart* part, const char* const* names, uint32_t count) {
  uint64_t mask = 0;
  for (uint32_t n = 0; n < count; n++) {
    const int32_t i = model_data_find_node(part->nodes, names[n]);
    if (i < 0) continue;
    const uint64_t at = (uint64_t)i + part->first_node;
    // Shifting a 64-bit value by 64 or more is undefined, so such bones are left out. With
    // first_node 60, node 3 sets bit 63 and node 4 is dropped.
    if (at < 64) mask |= 1ull << at;
  }
  return mask;
}

}  // namespace

const ModelPart* rider_model_part_of_kind(const ModelInstance* model, uint32_t kind) {
  if (!model || !model->parts) return nullptr;
  for (uint32_t p = 0; p < model->part_count; p++)
    if (model->parts[p].kind == kind) return &model->parts[p];
  return nullptr;
}

int rider_parts_prepare(ModelInstance* model) {
  if (!model || !model->loaded) return kInvalid;
  const ModelPart* body = rider_model_part_of_kind(model, RIDER_PART_KIND_BODY);
  const ModelPart* board = rider_model_part_of_kind(model, RIDER_PART_KIND_BOARD);
  // Checked before anything is changed, so a 120 leaves the model as it was.
  if (!body || !board) return kMissing;
  // Drawing follows each part's own pass flags, so clearing them is what hides a part.
  for (uint32_t kind : kHiddenKinds) {
    // The lookup returns a const part, but the model passed in here is writable, so the cast only
    // gives back the access the caller already granted.
    ModelPart* part = const_cast<ModelPart*>(rider_model_part_of_kind(model, kind));
    if (part) memset(part->enable, 0, sizeof part->enable);
  }
  // The bits are added to those already in the word. Body and board are not among the hidden
  // kinds, so the loop above has not cleared their flags.
  model->part_words[1] |= part_pass_bits(body) | part_pass_bits(board);
  return 0;
}

// Writes into the binding as it goes, so an error part way leaves the bones found so far in place.
// A name that is not found is no error: its entry becomes -1, and users of the index must check
// for it.
int rider_bones_bind(SkeletonBinding* binding, const ModelInstance* model, int32_t attachment_bone) {
  if (!binding || !model || !model->loaded) return kInvalid;
  const ModelPart* body = rider_model_part_of_kind(model, RIDER_PART_KIND_BODY);
  const ModelPart* board = rider_model_part_of_kind(model, RIDER_PART_KIND_BOARD);
  if (!model->part_count || !body || !board || !has_skeleton(body) || !has_skeleton(board)) return kMissing;
  for (uint32_t b = 0; b < 2; b++) {
    const int status = model_bone(board, kBoardBones[b], &binding->bones[b]);
    if (status) return status;
  }
  for (uint32_t b = 0; b < RIDER_BONES - 2; b++) {
    const int status = model_bone(body, kBodyBones[b], &binding->bones[b + 2]);
    if (status) return status;
  }
  binding->attachment_mask = 0;
  if (rider_model_part_of_kind(model, RIDER_PART_KIND_ATTACHMENT) && attachment_bone >= 0) {
    // The attachment's bones are numbered after the model's own: with 60 nodes, bone 2 takes bit
    // 62, while bone 4 would need bit 64 and gives 132.
    const uint64_t at = (uint64_t)model->node_count + (uint64_t)attachment_bone;
    if (at >= 64) return kOverflow;
    binding->attachment_mask = 1ull << at;
  }
  // The attachment's bit joins the upper body and arms masks, so it has to be settled first; the
  // head mask goes without it.
  binding->upper_body_mask = mask_of(body, kUpperBody, 15) | binding->attachment_mask;
  binding->arms_mask = mask_of(body, kUpperBody + 2, 13) | binding->attachment_mask;
  binding->head_mask = mask_of(body, kHead, 4);
  memset(binding->part_flags, 0, sizeof binding->part_flags);
  return 0;
}

int rider_part_flags_set(SkeletonBinding* binding, const ModelInstance* model) {
  if (!binding || !model) return kInvalid;
  binding->part_flags[0] = any_visible(model, kFlagAKinds, 14);
  binding->part_flags[1] = any_visible(model, kFlagBKinds, 4);
  binding->part_flags[2] = any_visible(model, kFlagCKinds, 4);
  return 0;
}

// Each component is read and written once, so out may be the same array as in. For a unit
// quaternion the result is also its inverse.
void rider_vec_negate3(float out[4], const float in[4]) {
  out[0] = -in[0];
  out[1] = -in[1];
  out[2] = -in[2];
  out[3] = in[3];
}
