/*
 * Drives the pose, handle and blending functions of the model layer and compares results bit for
 * bit where the arithmetic must be reproducible, or within a small tolerance where trigonometry is
 * involved. Pose tests fill an instance's nodes, compose or write its world poses directly,
 * publish them into a reference-counted pose buffer, then read or blend that buffer. Handle tests
 * follow the counts through retain, release and retire, with texture slots held on purpose to
 * stall a walk. Failures are checked by their integer codes, and after many of them the test also
 * checks that the output pointer or current pose is unchanged.
 */
#include "gfx/model/model_pose.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <thread>
#include <vector>

#include "files/shared_buffer.h"
#include "game/actors/actor_math.h"
#include "gfx/draw/texture_slots.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

// Copies the bytes, so comparing two results tells 0.0 from -0.0 and lets a NaN equal an identical
// NaN, neither of which a float comparison does.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Uses a non-fatal check so that one run lists each differing element; the label and index in the
// message tell which of several calls failed.
void expect_bits(const float* got, const float* want, int n, const char* what) {
  for (int i = 0; i < n; ++i) EXPECT_EQ(bits(got[i]), bits(want[i])) << what << " [" << i << "]";
}

// ---- Arithmetic ----

TEST(QuatSlerp, IdenticalOppositeAndHalfwayInputs) {
  const float a[4] = {0, 0, 2, 0};  // not unit: normalised
  float out[4];
  ASSERT_EQ(quat_slerp(a, a, 0.3, out), 0);
  const float unit[4] = {0, 0, 1, 0};
  expect_bits(out, unit, 4, "identical");

  // Opposite signs name one rotation: the shorter arc after the flip is no arc at all.
  const float q[4] = {0, 0, 0.6f, 0.8f};
  const float minus_q[4] = {0, 0, -0.6f, -0.8f};
  ASSERT_EQ(quat_slerp(q, minus_q, 0.5, out), 0);
  EXPECT_NEAR(out[2], 0.6f, 1e-7);
  EXPECT_NEAR(out[3], 0.8f, 1e-7);

  // Identity to 90 degrees about z through its negated form: halfway is 45 degrees.
  const float identity[4] = {0, 0, 0, 1};
  const float s = (float)sqrt(0.5);
  const float quarter_negated[4] = {0, 0, -s, -s};
  ASSERT_EQ(quat_slerp(identity, quarter_negated, 0.5, out), 0);
  EXPECT_NEAR(out[2], sin(M_PI / 8), 1e-7);
  EXPECT_NEAR(out[3], cos(M_PI / 8), 1e-7);
  // The weights are the slerp's, not a normalised lerp's, away from the ends.
  ASSERT_EQ(quat_slerp(identity, quarter_negated, 0.25, out), 0);
  // At a quarter of the way the turn is 22.5 degrees, so z is sin(11.25 degrees), about 0.1951. A
  // normalised lerp with weights 0.75 and 0.25 would give about 0.1874, far outside the tolerance,
  // while at one half the two methods agree.
  EXPECT_NEAR(out[2], sin(M_PI / 16), 1e-7);

  const float zero[4] = {0, 0, 0, 0};
  const float nan4[4] = {NAN, 0, 0, 1};
  // Code 33 answers a quaternion that cannot be normalised, here zero or NaN, and 22 answers a
  // fraction outside 0..1. NaN as the fraction needs its own case because it compares false
  // against both bounds.
  EXPECT_EQ(quat_slerp(zero, q, 0.5, out), 33);
  EXPECT_EQ(quat_slerp(q, nan4, 0.5, out), 33);
  EXPECT_EQ(quat_slerp(q, q, 1.5, out), 22);
  EXPECT_EQ(quat_slerp(q, q, -0.1, out), 22);
  EXPECT_EQ(quat_slerp(q, q, NAN, out), 22);
}

TEST(QuatMatrix, RowsOfAUnitQuaternionAndThePosition) {
  const float s = (float)sqrt(0.5);
  const float quarter_z[4] = {0, 0, s, s};  // x axis to y axis
  // The fourth component is 9 so that copying it into the matrix would show: m[15] has to come out
  // as 1 whatever the position holds there.
  const float position[4] = {1, 2, 3, 9};
  float m[16];
  quat_pos_to_matrix(m, position, quarter_z);
  EXPECT_NEAR(m[0], 0, 1e-7);
  EXPECT_NEAR(m[1], 1, 1e-7);  // row 0 is the rotated x axis
  EXPECT_NEAR(m[4], -1, 1e-7);
  EXPECT_FLOAT_EQ(m[10], 1);
  EXPECT_EQ(m[3], 0.0f);
  EXPECT_EQ(m[12], 1.0f);
  EXPECT_EQ(m[14], 3.0f);
  EXPECT_EQ(m[15], 1.0f);
  // The plain form gives the same bits here, and both agree with the actors' rotation.
  ModelPose pose = {{1, 2, 3, 9}, {0, 0, s, s}};
  float plain[16], rows[16];
  pose_to_matrix(plain, &pose);
  expect_bits(plain, m, 16, "plain");
  // This is (1, 2, 3, 4) divided by its length, so no component is zero and each product in the
  // matrix formula contributes; the quarter turn above leaves many of them at zero.
  const float q[4] = {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};
  quat_pos_to_matrix(m, position, q);
  mat4_from_quat(q, rows);
  // Twelve floats cover the three rotation rows. Row 3 is left out because mat4_from_quat is given
  // no position to put there.
  expect_bits(m, rows, 12, "against mat4_from_quat");
}

// ---- Instances and poses ----

struct Rig {
  // A Rig has to stay where it was built: the instance's first part points at the table member,
  // the table points into the vector, and the destructor frees the instance. Copying one would
  // leave pointers into the old object and free the instance twice.
  ModelInstance* m = nullptr;
  ModelNodeTable table{};
  std::vector<ModelNode> nodes;
  // A chain of `count` nodes, each the child of the one before.
  explicit Rig(uint32_t count, uint32_t weights = 2) {
    // The checks are EXPECT and not ASSERT because a fatal googletest assertion returns from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(model_instance_create(&m));
    EXPECT_TRUE(model_instance_parts_create(m));
    EXPECT_TRUE(model_instance_nodes_create(m, count, weights));
    nodes.resize(count);
    // The index is made signed before subtracting, so node 0 gets parent -1, the mark of a root,
    // and node i gets i - 1.
    for (uint32_t i = 0; i < count; ++i) nodes[i].parent = (int16_t)((int32_t)i - 1);
    table.nodes = nodes.data();
    table.count = count;
    m->parts[0].nodes = &table;
    m->part_count = 1;
    m->loaded = 1;
    for (uint32_t i = 0; i < count; ++i) {
      // The turn grows by 0.3 radians per node about the axis (0.6, 0, 0.8). That axis has length
      // one, so sine and cosine of the half angle give a unit quaternion up to rounding.
      float angle = 0.3f * (float)(i + 1);
      float local[4] = {0.5f * (float)i, 1.25f, -0.75f, 1.0f};
      float rot[4] = {(float)sin(angle / 2) * 0.6f, 0.0f, (float)sin(angle / 2) * 0.8f, (float)cos(angle / 2)};
      memcpy(m->local_position[i], local, 16);
      memcpy(m->local_rotation[i], rot, 16);
    }
  }
  ~Rig() { model_instance_free(m); }
};

// The composition written out as its definition: parent rotation times local, parent
// position plus the parent rotation applied to the scaled local minus the pivot.
void reference_compose(const ModelInstance* m, const ModelPose& root, const float pivot[4], std::vector<ModelPose>* out) {
  out->resize(m->node_count);
  for (uint32_t i = 0; i < m->node_count; ++i) {
    // Takes the previous node as the parent without reading the node table, so this reference fits
    // a single chain such as the one Rig builds. The parent's entry is already final because nodes
    // are visited in rising order.
    const ModelPose& parent = i == 0 ? root : (*out)[i - 1];
    float local[4], rotated[4];
    // Scale applies before the pivot is taken off. In the test below, node 1 has local x 0.5,
    // scale 1.5 and pivot 0.25, giving 0.5 * 1.5 - 0.25 = 0.5; the other order would give 0.375.
    for (int k = 0; k < 4; ++k) local[k] = m->local_position[i][k] * m->scale[k] - pivot[k];
    quat_rotate_vector(parent.rotation, local, rotated);
    // Quaternion products depend on their order: the parent stands on the left so that the local
    // turn happens within the parent's frame.
    quat_multiply(parent.rotation, m->local_rotation[i], (*out)[i].rotation);
    for (int k = 0; k < 4; ++k) (*out)[i].position[k] = parent.position[k] + rotated[k];
  }
}

TEST(ModelPoses, ComposeAndPublishGiveTheReferencePosesAndSkinMatricesBitForBit) {
  Rig rig(5);
  rig.m->scale[0] = 1.5f;
  rig.m->scale[1] = 0.5f;
  // Room for two parentless nodes. The chain has one, so the reference is built from the first
  // entry alone, and the second differs from it so that a mix-up would show.
  const ModelPose roots[2] = {{{10, 20, 30, 1}, {0, 0.6f, 0, 0.8f}}, {{0, 0, 0, 1}, {0, 0, 0, 1}}};
  const float pivot[4] = {0.25f, 0, 0.125f, 0};
  ASSERT_TRUE(model_instance_compose_pose(rig.m, roots, pivot));
  std::vector<ModelPose> want;
  reference_compose(rig.m, roots[0], pivot, &want);
  for (uint32_t i = 0; i < 5; ++i) {
    expect_bits(rig.m->world[i].position, want[i].position, 4, "position");
    expect_bits(rig.m->world[i].rotation, want[i].rotation, 4, "rotation");
  }
  // Weights are set between composing and publishing because publishing takes them into the pose
  // buffer; weight flag 0 is left alone to show that flags are carried per weight.
  rig.m->weights[1] = 0.75f;
  rig.m->weight_flags[1] = 1;
  ASSERT_TRUE(model_instance_publish_pose(rig.m));
  PoseBuffer* p = rig.m->current;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, (uint32_t)POSE_KIND_MATRICES);
  EXPECT_EQ(p->pose_index, 1u);  // the last index before the first pose is 0
  EXPECT_EQ(p->pose_counter, 1);
  EXPECT_EQ(p->weights[1], 0.75f);
  EXPECT_EQ(p->weight_flags[0], 0);
  for (uint32_t i = 0; i < 5; ++i) {
    float bone[16];
    mat4_from_quat(want[i].rotation, bone);
    memcpy(bone + 12, want[i].position, 12);
    bone[15] = 1.0f;
    expect_bits(p->bones[i], bone, 12, "bone rotation");
    // Each skin row is the bone row times that row's scale: row 0 by 1.5 and row 1 by 0.5 here.
    // Scale stays out of the bone matrix, which the check above compares with a pure rotation.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(bits(p->skins[i][r * 4 + c]), bits(p->bones[i][r * 4 + c] * rig.m->scale[r])) << i << "," << r;
  }
  // A third root fails; a part past the node count fails.
  std::vector<ModelNode> loose(3);
  // Three parentless nodes against a roots array of two: composing must refuse instead of reading
  // past its end.
  for (ModelNode& n : loose) n.parent = -1;
  rig.table.nodes = loose.data();
  rig.table.count = 3;
  EXPECT_FALSE(model_instance_compose_pose(rig.m, roots, pivot));
  // The valid chain goes back first, so the next refusal has one cause: starting at node 1, five
  // nodes would reach index 5 in an instance that holds 0 to 4.
  rig.table.nodes = rig.nodes.data();
  rig.table.count = 5;
  rig.m->parts[0].first_node = 1;
  EXPECT_FALSE(model_instance_compose_pose(rig.m, roots, pivot));
}

TEST(ModelPoses, PublishingRotatesCurrentAndPreviousAndRefusesWhenExhausted) {
  Rig rig(2);
  // The first publish takes index 1 and fills current; the second takes index 2 and moves the
  // first pose to previous. A third therefore pushes the first pose out of the instance
  // altogether.
  ASSERT_TRUE(model_instance_publish_initial(rig.m));
  PoseBuffer* first = rig.m->current;
  ASSERT_TRUE(model_instance_publish_animation(rig.m));
  EXPECT_EQ(rig.m->previous, first);
  EXPECT_EQ(rig.m->current->pose_index, 2u);
  EXPECT_EQ(rig.m->current->kind, (uint32_t)POSE_KIND_ANIMATION);
  EXPECT_EQ(rig.m->current->generation, first->generation);
  EXPECT_EQ(rig.m->generation->references.load(), 3u);  // the instance and two poses

  // A draw record holding the first pose keeps it past its rotation out.
  PoseBuffer* held = first;
  // The extra reference is taken while the instance still holds the pose as previous. After the
  // next publish the instance's share is gone and this one remains, so the count is 1 and the
  // contents are intact.
  ASSERT_TRUE(pose_buffer_retain(held));
  ASSERT_TRUE(model_instance_publish_animation(rig.m));
  EXPECT_EQ(held->references.load(), 1u);
  EXPECT_EQ(held->kind, (uint32_t)POSE_KIND_INITIAL);
  pose_buffer_release(&held);
  EXPECT_EQ(held, nullptr);

  PoseBuffer* current = rig.m->current;
  // A counter of -1 stands for exhausted. The refusal must leave current as it was, since draws go
  // on using that pose.
  rig.m->pose_counter = -1;
  EXPECT_FALSE(model_instance_publish_pose(rig.m));
  EXPECT_EQ(rig.m->last_pose_error, 132u);
  EXPECT_EQ(rig.m->current, current);
  // The pose counter is made usable again so that the exhausted pose index is the sole reason for
  // the next refusal; likewise the index is reset before the generation block is tried.
  rig.m->pose_counter = 0;
  rig.m->last_pose_index = -1;
  EXPECT_FALSE(model_instance_publish_animation(rig.m));
  EXPECT_EQ(rig.m->last_pose_error, 132u);
  EXPECT_EQ(rig.m->current, current);
  rig.m->last_pose_index = 2;
  // A generation block at its full mark refuses a new pose.
  uint64_t before = rig.m->generation->references.load();
  // One more reference on a full count would wrap to zero and make a block in use look dead, so
  // publishing has to refuse.
  rig.m->generation->references.store(UINT64_MAX);
  EXPECT_FALSE(model_instance_publish_animation(rig.m));
  EXPECT_EQ(rig.m->last_pose_error, 132u);
  // The real count returns before the rig is torn down, because the instance and its poses still
  // hold references counted in it.
  rig.m->generation->references.store(before);

  PoseBuffer* taken = model_instance_pose_retain(rig.m);
  EXPECT_EQ(taken, current);
  pose_buffer_release(&taken);
}

TEST(ModelPoses, BlendChecksItsInputsAndInterpolates) {
  Rig a(3), b(3), other(4);
  // The flag is set before publishing so that it reaches the pose. Both sides flag weight 0, and
  // B's weight of 1 then blends at one half to the 0.5 checked below.
  a.m->weight_flags[0] = 1;
  ASSERT_TRUE(model_instance_publish_initial(a.m));
  // B shares A's generation block, as poses of one model do.
  b.m->generation = a.m->generation;
  // The pointer is assigned by hand, so the reference that goes with it is taken by hand too: each
  // instance holds its own on the shared block.
  ASSERT_TRUE(generation_block_retain(b.m->generation));
  for (uint32_t i = 0; i < 3; ++i) {
    // World poses are written directly and not composed, which gives exact inputs: x runs from 0
    // to 4, so halfway is exactly 2, and a quarter turn halves to 45 degrees.
    b.m->world[i].position[0] = 4.0f;
    const float quarter[4] = {0, 0, (float)sqrt(0.5), (float)sqrt(0.5)};
    memcpy(b.m->world[i].rotation, quarter, 16);
  }
  b.m->weights[0] = 1.0f;
  b.m->weight_flags[0] = 1;
  ASSERT_TRUE(model_instance_publish_pose(b.m));
  other.m->generation = a.m->generation;  // the same block, so only the node count differs
  ASSERT_TRUE(generation_block_retain(other.m->generation));
  ASSERT_TRUE(model_instance_publish_initial(other.m));

  PoseBuffer* out = nullptr;
  EXPECT_EQ(pose_blend(a.m, other.m, 0.5f, &out), 22);  // node counts
  EXPECT_EQ(pose_blend(a.m, b.m, 1.5f, &out), 22);
  EXPECT_EQ(pose_blend(a.m, b.m, NAN, &out), 22);
  // The key is changed on the instance after its pose was published and still decides the outcome,
  // so blending reads it from the instance. Giving A the same key makes the pair acceptable again.
  b.m->pose_key[0] = 2.0f;
  EXPECT_EQ(pose_blend(a.m, b.m, 0.5f, &out), 22);  // pose keys differ
  a.m->pose_key[0] = 2.0f;
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(pose_blend(a.m, b.m, 0.5f, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->kind, (uint32_t)POSE_KIND_BLENDED);
  EXPECT_EQ(out->poses[1].position[0], 2.0f);
  EXPECT_NEAR(out->poses[1].rotation[2], sin(M_PI / 8), 1e-7);
  EXPECT_EQ(out->weights[0], 0.5f);
  // The 2.0 matches the key both instances were given; nothing in this test sets a scale on either
  // one. It also multiplies the first skin row, as the next check shows.
  EXPECT_EQ(out->scale[0], 2.0f);
  EXPECT_EQ(bits(out->skins[1][1]), bits(out->bones[1][1] * 2.0f));
  EXPECT_EQ(out->generation, a.m->generation);
  PoseBuffer* again = out;
  EXPECT_EQ(pose_blend(a.m, b.m, 0.5f, &again), 22);  // the out slot must be empty
  pose_buffer_release(&out);

  // At the far end the rotation must be B's own bits, not a recomputed value that is merely close.
  ASSERT_EQ(pose_blend(a.m, b.m, 1.0f, &out), 0);
  expect_bits(out->poses[2].rotation, b.m->current->poses[2].rotation, 4, "t = 1");
  pose_buffer_release(&out);
  // Spoils the published pose and not the world array, since the blend reads its rotations from
  // the buffer. The failure must leave the output slot empty.
  b.m->current->poses[0].rotation[3] = INFINITY;
  EXPECT_EQ(pose_blend(a.m, b.m, 0.5f, &out), 33);
  EXPECT_EQ(out, nullptr);
}

// ---- Handles ----

TEST(ModelHandles, RetainingReleasingAndRetiring) {
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  // The creator holds one reference and the handle takes its own, hence 2 after creation and 1
  // again once the handle is gone.
  SharedBuffer* resource = shared_buffer_create(16);
  ModelHandle* h = nullptr;
  EXPECT_FALSE(model_handle_create(&h, instance, nullptr, &resource, 1));  // not loaded
  instance->loaded = 1;
  ASSERT_TRUE(model_handle_create(&h, instance, nullptr, &resource, 1));
  EXPECT_EQ(resource->references.load(), 2u);
  EXPECT_EQ(model_handle_instance(h), instance);

  ASSERT_TRUE(model_handle_retain_live(h));
  // Sets the flag by hand to separate the two kinds of retain: the live one refuses and leaves the
  // count at 2, while the plain one raises it to 3 and the release brings it back.
  h->retiring.store(1);
  EXPECT_FALSE(model_handle_retain_live(h));
  EXPECT_EQ(h->references.load(), 2u);
  EXPECT_TRUE(model_handle_retain(h));  // plain retains still work while retiring
  ModelHandle* record = h;
  model_handle_release(&record);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(h->references.load(), 2u);

  // Retiring with no textures completes and drops the handle's own reference.
  ModelHandle* owner = h;
  // Retire clears the pointer it is given, so a copy is passed and h stays readable. That is valid
  // because the live retain above still holds one reference after the handle's own is dropped.
  EXPECT_EQ(model_handle_retire(&owner), 1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(h->references.load(), 1u);
  EXPECT_EQ(h->retired, 1u);
  ModelHandle* last = h;
  model_handle_release(&last);  // frees the instance and drops the resource
  EXPECT_EQ(resource->references.load(), 1u);
  shared_buffer_release(&resource);

  // A dead handle's count refuses retains.
  ModelHandle dead{};
  // A count of zero means the object is already being destroyed and must not be revived; a count
  // at the maximum would wrap to zero if raised.
  dead.references.store(0);
  EXPECT_FALSE(model_handle_retain(&dead));
  dead.references.store(UINT64_MAX);
  EXPECT_FALSE(model_handle_retain(&dead));
}

TEST(ModelHandles, RetireResumesAtTheRefusedTextureAndReportsOncePerHandleAfterTheRenderer) {
  DrawRig rig;
  std::vector<uint8_t> pixels(4 * 4 * 4, 0x40);
  // A 4 by 4 image at four bytes a texel takes 16 bytes a row and 64 in all, which is also the
  // size of the pixel vector.
  ShpxMip level{pixels.data(), 4, 4, 64, 16};
  int32_t selectors[2] = {-1, -1};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(texture_slot_create_raw(rig.d, 20 + i, 4, 4, 1, SHPX_FORMAT_BGRA8, TEXTURE_USAGE_SAMPLED, &level,
                                        &selectors[i], nullptr));
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  instance->loaded = 1;
  instance->textures = (ModelTextureRecord*)calloc(3, sizeof(ModelTextureRecord));
  instance->textures[0].selector = selectors[0];
  // Marks a record without a texture, which the walk has to pass over. It must be written out
  // because calloc leaves 0 there, not the -1 used for none.
  instance->textures[1].selector = -1;
  instance->textures[2].selector = selectors[1];
  instance->texture_count = 3;
  ModelHandle* h = nullptr;
  ASSERT_TRUE(model_handle_create(&h, instance, rig.d, nullptr, 0));
  TextureSlot* reader = nullptr;
  // This reference keeps the last texture in use, so the walk releases record 0, passes record 1
  // and stops at record 2.
  ASSERT_TRUE(texture_slot_ref(rig.d, selectors[1], &reader));
  {
    // The capture spans three refused calls, with the renderer marked retired after the first. The
    // expected text holds one scene line for all of them, so a caller may retry each frame without
    // flooding the log.
    StderrCapture capture;
    EXPECT_EQ(model_handle_retire(&h), 0);
    rig.renderer()->retired = 1;
    EXPECT_EQ(model_handle_retire(&h), 0);
    EXPECT_EQ(model_handle_retire(&h), 0);
    // The slot's own record comes from the texture layer, once in a row as well.
    EXPECT_EQ(capture.text(),
              "FATAL_TEXTURE_RETAINED selector=21 readers=1 commands=0 movie=0\n"
              "FATAL_SCENE_RETIRE selector=21 position=2/3 references=1\n");
  }
  // A released record is reset to -1 and the position is kept, so a later call resumes at record 2
  // and does not release the first texture twice.
  EXPECT_EQ(instance->textures[0].selector, -1);
  EXPECT_EQ(h->retire_position, 2u);
  EXPECT_FALSE(model_handle_retain_live(h));
  // With the reader gone the fourth call finishes the walk and drops the last reference, so
  // neither the handle nor the instance may be read afterwards.
  texture_slot_unref(&reader);
  EXPECT_EQ(model_handle_retire(&h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, selectors[1]), nullptr);
}

TEST(ModelInstances, ReleaseWaitsForHeldTexturesAndReportsTheFirstFailure) {
  DrawRig rig;
  std::vector<uint8_t> pixels(4 * 4 * 4, 0x40);
  ShpxMip level{pixels.data(), 4, 4, 64, 16};
  int32_t selector = -1;
  ASSERT_TRUE(texture_slot_create_raw(rig.d, 30, 4, 4, 1, SHPX_FORMAT_BGRA8, TEXTURE_USAGE_SAMPLED, &level, &selector,
                                      nullptr));
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  instance->textures = (ModelTextureRecord*)calloc(2, sizeof(ModelTextureRecord));
  instance->textures[0].selector = selector;
  instance->textures[1].selector = 31;  // an empty selector: its release fails
  instance->texture_count = 2;
  TextureSlot* reader = nullptr;
  ASSERT_TRUE(texture_slot_ref(rig.d, selector, &reader));
  // Zero means not finished: the held texture stops the release, the instance pointer stays set
  // and the record keeps its selector, so the same call can be made again.
  EXPECT_EQ(model_instance_release(&instance, rig.d), 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->textures[0].selector, selector);
  texture_slot_unref(&reader);
  uint32_t first = 0;
  TextureReleaseReport report{};
  // A failed texture does not stop the teardown. Record 0 is released, record 1 fails with 120,
  // and the instance is still freed, with that code handed back once the work is complete.
  int status = model_instance_release_report(&instance, rig.d, &first, &report);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(status, 120);  // the empty selector's code, kept as the first failure
  EXPECT_EQ(first, 120u);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, selector), nullptr);

  // A handle whose walk meets the same failure reports it once done; a second retire of a
  // retired handle is refused.
  ASSERT_TRUE(model_instance_create(&instance));
  instance->loaded = 1;
  instance->textures = (ModelTextureRecord*)calloc(1, sizeof(ModelTextureRecord));
  instance->textures[0].selector = 31;
  instance->texture_count = 1;
  ModelHandle* h = nullptr;
  ASSERT_TRUE(model_handle_create(&h, instance, rig.d, nullptr, 0));
  // The second reference keeps the handle alive past its retirement, so that a repeated retire can
  // be tried on it. The refused retire drops nothing, and the final release gives this reference
  // back.
  ASSERT_TRUE(model_handle_retain(h));
  ModelHandle* owner = h;
  EXPECT_EQ(model_handle_retire_report(&owner, &report), 120);
  EXPECT_EQ(owner, nullptr);
  owner = h;
  EXPECT_EQ(model_handle_retire_report(&owner, &report), 22);
  model_handle_release(&h);
}

TEST(ModelHandles, CountsStayExactAcrossThreads) {
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  instance->loaded = 1;
  ASSERT_TRUE(model_instance_nodes_create(instance, 2, 0));
  // Publishing first gives the threads a current pose to retain; the instance is not changed again
  // until both have finished.
  ASSERT_TRUE(model_instance_publish_initial(instance));
  ModelHandle* h = nullptr;
  ASSERT_TRUE(model_handle_create(&h, instance, nullptr, nullptr, 0));
  auto churn = [&] {
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(model_handle_retain_live(h));
      PoseBuffer* p = model_instance_pose_retain(instance);
      ASSERT_NE(p, nullptr);
      pose_buffer_release(&p);
      // Release clears the pointer it is given. Both threads share h by reference, so releasing
      // through it would pull the handle from under the other thread.
      ModelHandle* copy = h;
      model_handle_release(&copy);
    }
  };
  std::thread other(churn);
  churn();
  // The counts are read after the join, when 40000 balanced pairs have run. One lost or doubled
  // update on either counter would leave something other than 1.
  other.join();
  EXPECT_EQ(h->references.load(), 1u);
  EXPECT_EQ(instance->current->references.load(), 1u);
  model_handle_release(&h);
}

}  // namespace

namespace {

// ---- Inverse bind matrices ----

TEST(ModelInverseBind, UndoesTheBindChainAboutThePivotAndNeedsParentsFirst) {
  std::vector<ModelNode> nodes(3);
  const float s = (float)sqrt(0.5);
  const float quarter_z[4] = {0, 0, s, s};
  for (uint32_t i = 0; i < 3; ++i) {
    nodes[i].parent = (int16_t)((int32_t)i - 1);
    nodes[i].position[0] = 1.0f;
    nodes[i].position[1] = (float)i;
    memcpy(nodes[i].rotation, quarter_z, 16);
  }
  ModelNodeTable table = {nodes.data(), 3, nullptr, 0};
  ModelPart part{};
  part.nodes = &table;
  ModelInverseBind inverse{};
  const float pivot[4] = {0.5f, 0, 0, 0};
  ASSERT_EQ(model_inverse_bind_build(&inverse, &part, 1, 3, pivot), 0);
  ASSERT_EQ(inverse.count, 3u);
  // Through its bind world matrix (own x parent) and back, a point p lands on p plus the
  // pivot rotated back: (p R + t) R^T + (pivot - t) R^T.
  float world[3][16];
  for (uint32_t i = 0; i < 3; ++i) {
    quat_pos_to_matrix(world[i], nodes[i].position, nodes[i].rotation);
    if (i) {
      // World is own times parent in the row-vector convention. The node's matrix is moved aside,
      // the parent's copied in, and mat4_premul then places own on the left.
      float own[16];
      memcpy(own, world[i], 64);
      memcpy(world[i], world[i - 1], 64);
      mat4_premul(world[i], own);
    }
  }
  // Multiplies a point as a row vector: the axes are the matrix rows and the translation sits in
  // elements 12 to 14.
  auto apply = [](const float* m, const float* p, float* out) {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
  };
  for (uint32_t i = 0; i < 3; ++i) {
    const float p[3] = {0.25f, -2.0f, 3.0f};
    float there[3], back[3];
    apply(world[i], p, there);
    apply(inverse.matrices[i], there, back);
    const float* r = world[i];
    for (int j = 0; j < 3; ++j) {
      float pivot_back = pivot[0] * r[4 * j] + pivot[1] * r[4 * j + 1] + pivot[2] * r[4 * j + 2];
      EXPECT_NEAR(back[j], p[j] + pivot_back, 1e-5) << i << "," << j;
    }
    // The inverse of a rotation is its transpose, so this part needs no arithmetic and must match
    // bit for bit; the translation is a computed sum and gets the tolerance above.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_EQ(bits(inverse.matrices[i][4 * a + b]), bits(r[4 * b + a]));
  }
  const float* inv = inverse.matrices[0];
  // Pivot minus t is (-0.5, 0, 0). Element 13 is that times the first element of rotation row 1,
  // which is -1 for a quarter turn, giving 0.5.
  EXPECT_NEAR(inv[13], 0.5f, 1e-6);  // (pivot - t) R^T for t = (1, 0, 0), a quarter turn
  model_inverse_bind_free(&inverse);

  nodes[1].parent = 2;  // the parent comes later
  EXPECT_EQ(model_inverse_bind_build(&inverse, &part, 1, 3, pivot), 1);
  EXPECT_EQ(inverse.matrices, nullptr);
  // The parent is put right so that the total is the sole fault left: three nodes against room for
  // two.
  nodes[1].parent = 0;
  EXPECT_EQ(model_inverse_bind_build(&inverse, &part, 1, 2, pivot), 1);  // nodes past the total
}

}  // namespace

namespace {

// ---- Rooted and single-bone blending ----

ModelPose z_turn(float degrees, float x, float y) {
  // A quaternion holds the half angle, so degrees are divided by 360 and not 180: 90 degrees
  // becomes pi / 4.
  double half = degrees * M_PI / 360.0;
  ModelPose p = {{x, y, 0.0f, 1.0f}, {0.0f, 0.0f, (float)sin(half), (float)cos(half)}};
  return p;
}

// Two rigs of one generation whose nodes hold the same poses relative to their roots, the
// roots `apart` degrees apart about z.
struct RootedPair {
  Rig a{3}, b{3};
  std::vector<ModelPose> relative;
  explicit RootedPair(float apart) {
    // The creating reference belongs to A and B takes a second. Both are in place before
    // publishing, so the two poses share one block as blending partners.
    a.m->generation = generation_block_create();
    b.m->generation = a.m->generation;
    EXPECT_TRUE(generation_block_retain(b.m->generation));
    ModelPose ra = z_turn(0.0f, 1.0f, 2.0f), rb = z_turn(apart, 3.0f, -1.0f);
    set_root(a.m, ra);
    set_root(b.m, rb);
    for (uint32_t i = 0; i < 3; ++i) relative.push_back(z_turn(10.0f * (float)i, 2.0f + (float)i, 0.5f));
    for (uint32_t i = 0; i < 3; ++i) {
      // Places the same relative pose on each side's own root, so any difference between the two
      // rigs comes from the roots alone.
      pose_rotate_about(&a.m->world[i], &relative[i], &ra);
      pose_rotate_about(&b.m->world[i], &relative[i], &rb);
    }
    EXPECT_TRUE(model_instance_publish_pose(a.m));
    EXPECT_TRUE(model_instance_publish_pose(b.m));
  }
  // Kind and id are the same for both sides, which the rooted blend requires before it treats the
  // roots as one; the cases in the test change the id to break that.
  static void set_root(ModelInstance* m, const ModelPose& root) {
    memcpy(m->root_position, root.position, 16);
    memcpy(m->root_rotation, root.rotation, 16);
    m->root_kind = 2;
    m->root_id = 7;
  }
};

TEST(PoseBlendRooted, BlendsRelativeToTheRootsOnlyWhenTheyAgreeAndAreClose) {
  {
    RootedPair pair(20.0f);
    PoseBuffer* rooted = nullptr;
    ASSERT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.5f, &rooted), 0);
    ASSERT_NE(rooted, nullptr);
    EXPECT_EQ(rooted->kind, (uint32_t)POSE_KIND_BLENDED);
    // Halfway: the relative poses stand on the root halfway between, turned 10 degrees.
    ModelPose root = z_turn(10.0f, 2.0f, 0.5f);
    // The expected root lies midway between (1, 2) and (3, -1), at (2, 0.5). Taking each blended
    // pose back relative to it must return the pose both sides started from.
    for (uint32_t i = 0; i < 3; ++i) {
      ModelPose back;
      pose_make_relative(&back, &rooted->poses[i], &root);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(back.position[k], pair.relative[i].position[k], 2e-6) << i << "," << k;
        EXPECT_NEAR(back.rotation[k], pair.relative[i].rotation[k], 2e-6) << i << "," << k;
      }
      float bone[16];
      quat_pos_to_matrix(bone, rooted->poses[i].position, rooted->poses[i].rotation);
      expect_bits(rooted->bones[i], bone, 16, "bone matrix of the blended pose");
    }
    // The plain blend cuts the arc: its positions differ.
    PoseBuffer* plain = nullptr;
    ASSERT_EQ(pose_blend(pair.a.m, pair.b.m, 0.5f, &plain), 0);
    // Node 2 stands about 4.03 from its root. Blending positions in a straight line across 20
    // degrees falls short of the arc by 4.03 * (1 - cos 10 degrees), about 0.06, well above the
    // threshold.
    EXPECT_GT(fabs(plain->poses[2].position[0] - rooted->poses[2].position[0]) +
                  fabs(plain->poses[2].position[1] - rooted->poses[2].position[1]),
              1e-3);
    pose_buffer_release(&plain);
    pose_buffer_release(&rooted);
  }
  // Roots 40 degrees apart, or of another id: exactly the plain blend.
  struct Case {
    float apart;
    uint32_t b_id;
  } cases[] = {{40.0f, 7}, {20.0f, 8}};
  for (const Case& c : cases) {
    RootedPair pair(c.apart);
    // The id is changed after publishing and still takes effect, so it is read from the instance.
    // Disagreeing roots are no error: the call succeeds and falls back to the plain blend.
    pair.b.m->root_id = c.b_id;
    PoseBuffer *rooted = nullptr, *plain = nullptr;
    ASSERT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.5f, &rooted), 0);
    ASSERT_EQ(pose_blend(pair.a.m, pair.b.m, 0.5f, &plain), 0);
    // Eight floats run from the position straight into the rotation, so one call compares the
    // whole pose.
    for (uint32_t i = 0; i < 3; ++i) expect_bits(&rooted->poses[i].position[0], &plain->poses[i].position[0], 8, "plain");
    pose_buffer_release(&plain);
    pose_buffer_release(&rooted);
  }
  // t strictly inside 0..1, and a root node the same on both sides inside the nodes.
  RootedPair pair(20.0f);
  PoseBuffer* out = nullptr;
  EXPECT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.0f, &out), 22);
  EXPECT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 1.0f, &out), 22);
  EXPECT_EQ(pose_blend(pair.a.m, pair.b.m, 1.0f, &out), 0);
  pose_buffer_release(&out);
  pair.a.m->root_node = 1;
  EXPECT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.5f, &out), 22);
  pair.b.m->root_node = 1;
  ASSERT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.5f, &out), 0);
  // Node 1 is the root on each side: it lands on the blended root pose.
  ModelPose root_b1 = pair.b.m->current->poses[1], root_a1 = pair.a.m->current->poses[1];
  // With a root node set, the root pose comes from that node. Its x is 4 on A and about 5.65 on B,
  // so the midpoint is about 4.82; blending about the stored roots would give about 4.87.
  EXPECT_NEAR(out->poses[1].position[0], 0.5f * (root_a1.position[0] + root_b1.position[0]), 2e-6);
  pose_buffer_release(&out);
  // The nodes are 0 to 2, so 3 is the first index outside them, and agreement between the sides
  // does not excuse it.
  pair.a.m->root_node = pair.b.m->root_node = 3;
  EXPECT_EQ(pose_blend_rooted(pair.a.m, pair.b.m, 0.5f, &out), 22);
  EXPECT_EQ(out, nullptr);
}

TEST(BonePoseBlend, CopiesAtTheEndsAndInterpolatesBetween) {
  BonePose a{}, b{};
  ModelPose pa = z_turn(0.0f, 1.0f, 0.0f), pb = z_turn(90.0f, 3.0f, 4.0f);
  memcpy(a.position, pa.position, 16);
  memcpy(a.rotation, pa.rotation, 16);
  memcpy(b.position, pb.position, 16);
  memcpy(b.rotation, pb.rotation, 16);
  // A holds k and B holds 3k, so halfway is 2k, which is the 18 checked at index 9.
  for (int k = 0; k < BONE_POSE_FURTHER; ++k) {
    a.further[k] = (float)k;
    b.further[k] = (float)(3 * k);
  }
  for (int k = 0; k < BONE_POSE_OPTIONAL; ++k) b.optional[k] = 8.0f;
  b.has_optional = 1;
  a.valid = b.valid = 1;
  a.kind = b.kind = 4;
  // A value that could not come from rebuilding the matrix, so the comparison at the far end
  // proves that B is copied whole.
  b.matrix[0] = 42.0f;

  BonePose out{};
  ASSERT_EQ(bone_pose_blend(&a, &b, 1.0f, &out), 0);
  EXPECT_EQ(memcmp(&out, &b, sizeof out), 0);  // a copy, matrix untouched
  ASSERT_EQ(bone_pose_blend(&a, &b, 0.5f, &out), 0);
  EXPECT_EQ(out.position[0], 2.0f);
  EXPECT_EQ(out.position[1], 2.0f);
  EXPECT_EQ(out.further[9], 18.0f);
  EXPECT_EQ(out.optional[0], 0.0f);  // A carries none
  EXPECT_NEAR(out.rotation[2], sin(M_PI / 8), 1e-7);
  float m[16];
  quat_pos_to_matrix(m, out.position, out.rotation);
  expect_bits(out.matrix, m, 16, "rebuilt matrix");
  // A's optional values are still zero, so a quarter of the way to B's 8 is 2. Before this flag
  // was set, B's values were not taken over at all.
  a.has_optional = 1;
  ASSERT_EQ(bone_pose_blend(&a, &b, 0.25f, &out), 0);
  EXPECT_EQ(out.optional[5], 2.0f);
  // Only A carries them: A's values stand.
  for (int k = 0; k < BONE_POSE_OPTIONAL; ++k) a.optional[k] = 4.0f;
  // A's 4 must come through unchanged; had B's unused 8 been blended in at a quarter, the result
  // would be 5.
  b.has_optional = 0;
  ASSERT_EQ(bone_pose_blend(&a, &b, 0.25f, &out), 0);
  EXPECT_EQ(out.optional[5], 4.0f);
  EXPECT_EQ(out.has_optional, 1u);
  b.has_optional = 1;

  struct Case {
    uint32_t a_valid, b_valid, b_kind;
    float t, w;
    int want;
  } cases[] = {
      {0, 1, 4, 0.5f, 1.0f, 11}, {1, 0, 4, 0.5f, 1.0f, 11}, {1, 1, 5, 0.5f, 1.0f, 11},
      {1, 1, 4, 1.5f, 1.0f, 22}, {1, 1, 4, 0.5f, 0.0f, 33},
  };
  for (const Case& c : cases) {
    BonePose x = a, y = b;
    x.valid = c.a_valid;
    y.valid = c.b_valid;
    y.kind = c.b_kind;
    // Replaces B's rotation by the identity, or by a zero quaternion when w is 0, so each of the
    // other rows fails for the reason it names and not for its rotation.
    y.rotation[2] = 0.0f;
    y.rotation[3] = c.w;
    EXPECT_EQ(bone_pose_blend(&x, &y, c.t, &out), c.want) << c.t << " " << c.b_kind;
  }
}

TEST(ModelPartArray, EntriesOf152BytesWithTheValueFirst) {
  ModelPartArray record{};
  // A count of zero is refused and leaves the record empty, so the next call can still fill it.
  EXPECT_FALSE(model_part_array_create(&record, 0, 1));
  ASSERT_TRUE(model_part_array_create(&record, 3, 0xABCD1234u));
  EXPECT_EQ(sizeof(ModelPartEntry), 152u);
  EXPECT_EQ(record.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t first;
    memcpy(&first, record.entries[i].bytes, 4);
    EXPECT_EQ(first, 0xABCD1234u);
    for (int k = 4; k < 152; ++k) ASSERT_EQ(record.entries[i].bytes[k], 0) << i << "," << k;
  }
  // A filled record is refused, since a second array would overwrite the pointer to the first; it
  // has to be freed before it can be used again.
  EXPECT_FALSE(model_part_array_create(&record, 2, 0));  // it holds one
  model_part_array_free(&record);
  EXPECT_EQ(record.entries, nullptr);
}

}  // namespace
