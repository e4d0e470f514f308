/*
 * Drives rider_assemble through replaceable step tables and checks step order, error codes and
 * what stays in the rider's SkeletonBinding. The active table is global: a test installs its own,
 * assembles, and brings the default back by installing nullptr. One table merely logs step
 * numbers, the default one works on a small body and board, and mixed ones keep the real steps
 * under test and replace others. The replacements take their failure codes from globals.
 */
#include "game/rider/model/rider_assemble.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rider/contact/nearby_cache.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/record/rider_attributes.h"
#include "gfx/model/model_pose.h"
#include "tests/support/rider_builder.h"

namespace {

std::vector<int> g_log;
int g_fail_at = -1;
int g_fail_code = 0;

// N is part of the type, so one body yields a distinct function pointer per step. The number is
// logged before the failure is decided, which makes the failing step the last log entry.
template <int N>
int logged(const RiderAssembleArgs*) {
  g_log.push_back(N);
  return N == g_fail_at ? g_fail_code : 0;
}

// The table is filled by position: entry order must match the member order of RiderAssemblyOps,
// and the numbers run from 2 to 14.
const RiderAssemblyOps kLogged = {logged<2>, logged<3>,  logged<4>,  logged<5>,  logged<6>,  logged<7>, logged<8>,
                                  logged<9>, logged<10>, logged<11>, logged<12>, logged<13>, logged<14>};

// Arguments that pass the checks; the logged table never looks inside them.
struct Args {
  // The rider is zeroed so that its binding starts unassembled. The profile is just a non-null
  // address here, so a test whose steps read it must put a real one in first. The arguments point
  // into this object, so it must stay where it was built.
  Args() {
    rider = std::make_unique<Rider>();
    memset(rider.get(), 0, sizeof *rider);
    a.binding = &rider->skeleton;
    a.rider = rider.get();
    a.spheres = &spheres;
    a.draw = &rider->draw;
    a.cache = reinterpret_cast<NearbyActorCache*>(rider->nearby.cache);
    a.model = &model;
    a.anim_model = &anim_model;
    a.profile = reinterpret_cast<const ProfileState*>(&spheres);
    a.directory = &directory;
    a.set = &set;
    a.random = &random;
    a.frame = &frame;
    a.attachment_bone = -1;
  }
  std::unique_ptr<Rider> rider;
  int spheres = 0;
  ModelInstance model = {};
  AnimModel anim_model = {};
  AnimDirectory directory = {};
  AnimSet set = {};
  GameRandom random = {};
  RiderCaptureFrame frame = {};
  RiderAssembleArgs a = {};
};

// Installs the logging table for one scope; the destructor restores the default even when an
// ASSERT leaves the test early. With g_fail_at at -1 no step matches, so g_fail_code is not read.
struct LoggedOps {
  LoggedOps() {
    g_log.clear();
    g_fail_at = -1;
    rider_assembly_ops_install(&kLogged);
  }
  ~LoggedOps() { rider_assembly_ops_install(nullptr); }
};

TEST(RiderAssemble, StepsRunInOrderAndTheFirstFailureIsKept) {
  LoggedOps ops;
  {
    Args x;
    ASSERT_EQ(rider_assemble(&x.a), 0);
    EXPECT_EQ(g_log, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(x.rider->skeleton.assembled, 1);
    EXPECT_EQ(x.rider->skeleton.error, 0);
    // Again: refused, nothing runs, nothing changes.
    g_log.clear();
    const SkeletonBinding before = x.rider->skeleton;
    EXPECT_EQ(rider_assemble(&x.a), 22);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(memcmp(&before, &x.rider->skeleton, sizeof before), 0);
  }
  for (int fail : {2, 9, 13, 14}) {
    Args x;
    g_log.clear();
    g_fail_at = fail;
    g_fail_code = 100 + fail;
    EXPECT_EQ(rider_assemble(&x.a), 100 + fail);
    EXPECT_EQ(g_log.back(), fail) << "stops at the failing step";
    // Steps count from 2, so a stop at step 9 leaves entries 2 to 9, which is 8 = 9 - 1.
    EXPECT_EQ((int)g_log.size(), fail - 1);
    EXPECT_EQ(x.rider->skeleton.error, 100 + fail);
    // A failed run also counts as assembled, so the binding has to be released before another try.
    EXPECT_EQ(x.rider->skeleton.assembled, 1);
    g_log.clear();
    EXPECT_EQ(rider_assemble(&x.a), 22) << "a failed assembly is not retried";
    EXPECT_TRUE(g_log.empty());
  }
}

TEST(RiderAssemble, MissingArguments) {
  LoggedOps ops;
  Args x;
  RiderAssembleArgs a = x.a;
  a.model = nullptr;
  EXPECT_EQ(rider_assemble(&a), 22);
  a = x.a;
  a.frame = nullptr;
  EXPECT_EQ(rider_assemble(&a), 22);
  EXPECT_EQ(rider_assemble(nullptr), 22);
  EXPECT_TRUE(g_log.empty());
  // Unlike a failing step, a refused argument leaves the binding unassembled.
  EXPECT_EQ(x.rider->skeleton.assembled, 0);
}

TEST(RiderAssemble, DefaultTableRunsToTheIdleClip) {
  // A body and board with their bones; the real steps run up to the idle clip, which the
  // empty animation set cannot give.
  rider_assembly_ops_install(nullptr);
  Args x;
  ModelNode nodes[7] = {};
  const char* names[7] = {"hips", "handright", "footleft", "head", "handleft", "footright", "board_childg"};
  for (int i = 0; i < 7; i++) strcpy(nodes[i].name, names[i]);
  // Six nodes belong to the body and the seventh to the board, whose part starts at model bone 6.
  // A bone's model index is first_node plus its place in the part's table, so board_childg becomes
  // 6 + 0 = 6.
  ModelNodeTable body = {&nodes[0], 6, nullptr, 0}, board = {&nodes[6], 1, nullptr, 0};
  ModelPart parts[2] = {};
  parts[0].kind = 0;
  parts[0].nodes = &body;
  parts[0].enable[0] = 1;
  parts[1].kind = 1;
  parts[1].first_node = 6;
  parts[1].nodes = &board;
  parts[1].enable[1] = 1;
  x.model.parts = parts;
  x.model.part_count = 2;
  x.model.node_count = 7;
  x.model.loaded = 1;
  RiderProfileFixture f = rider_profile_build();
  RiderPlayerSpec spec;
  spec.character = 2;
  f.player(0, spec);
  f.map(0, 0);
  x.a.profile = f.profile.get();
  uint32_t flags = 0;
  ASSERT_EQ(rider_anim_flags_get(f.profile.get(), 0, &flags), 0);
  RiderEventParams event = {};
  RiderAssembleArgs no_event = x.a;
  EXPECT_EQ(rider_assemble(&no_event), 22) << "the scale lookup needs the event";
  // Both refusals are 22, so without this release the next call would be turned away as a repeat
  // and its steps would not run.
  rider_binding_release(&x.rider->skeleton);
  x.a.event = &event;
  EXPECT_EQ(rider_assemble(&x.a), 22) << "the idle pick refuses the empty set";
  SkeletonBinding& b = x.rider->skeleton;
  EXPECT_EQ(b.assembled, 1);
  EXPECT_EQ(b.error, 22);
  float size = 0.0f;
  ASSERT_EQ(rider_scale_get(f.profile.get(), &event, 0, &size), 0);
  EXPECT_EQ(b.scale, size);
  const float scale[4] = {size, size, size, 1.0f};
  EXPECT_EQ(memcmp(x.model.scale, scale, sizeof scale), 0);
  EXPECT_EQ(x.model.part_words[1], 3u) << "the parts were prepared";
  EXPECT_NE(b.anim.player, nullptr);
  EXPECT_EQ(b.anim.rider, x.rider.get());
  EXPECT_EQ(b.bones[RIDER_BONE_HIPS], 0);
  EXPECT_EQ(b.bones[RIDER_BONE_BOARD_CHILD], 6);
  EXPECT_EQ(b.bones[RIDER_BONE_MIDDLE_SPINE], -1);
  EXPECT_EQ(b.anim_flags, flags);
  rider_anim_handle_release(&b.anim);

  // With a stand-in scale and idle, the draw bones are set from the found bones.
  Args y;
  y.a.model = &x.model;
  y.a.profile = f.profile.get();
  y.a.event = &event;
  RiderAssemblyOps ops = *rider_assembly_ops();
  ops.scale_apply = [](const RiderAssembleArgs*) { return 0; };
  // The code 5 stops the run at the idle step, after the draw bones were written, and tells this
  // stop from a refusal.
  ops.play_idle = [](const RiderAssembleArgs*) { return 5; };
  rider_assembly_ops_install(&ops);
  EXPECT_EQ(rider_assemble(&y.a), 5);
  rider_assembly_ops_install(nullptr);
  const int32_t want[6] = {3, 4, 1, 2, 5, 0};  // head, hands left and right, feet left and right, hips
  for (int i = 0; i < 6; i++) EXPECT_EQ(y.rider->draw.draw_bones[i], want[i]) << i;
  rider_anim_handle_release(&y.rider->skeleton.anim);
}

// The collision spheres are made on the model with the rider's scale, then bound.
std::vector<std::string> g_scene;
// to_string prints six decimals, so 0.75 is logged as 0.750000; a null model or record adds words
// that break the exact comparison.
int spheres_init(void* spheres, ModelInstance* model, float scale) {
  g_scene.push_back("init " + std::to_string(scale) + (model ? "" : " no model") + (spheres ? "" : " no record"));
  return g_fail_code;
}
int spheres_bind(void*, ModelInstance*) {
  g_scene.push_back("bind");
  return 0;
}

TEST(RiderAssemble, CollisionSpheresTakeTheScale) {
  RiderAssemblyOps ops = *rider_assembly_ops();
  const RiderAssemblyOps defaults = ops;
  const RiderAssembleStep ok = [](const RiderAssembleArgs*) { return 0; };
  // These eleven steps become no-ops and scale_apply is replaced below, which leaves
  // collision_spheres as the one real step.
  for (RiderAssembleStep* s : {&ops.parts_prepare, &ops.anim_handle_create, &ops.bones_bind, &ops.anim_flags,
                               &ops.draw_bones, &ops.play_idle, &ops.reference_capture, &ops.part_flags,
                               &ops.frame_vectors, &ops.nearby_refresh, &ops.nearby_light})
    *s = ok;
  ops.scale_apply = [](const RiderAssembleArgs* a) {
    a->binding->scale = 0.75f;
    return 0;
  };
  rider_assembly_ops_install(&ops);
  {
    Args x;
    EXPECT_EQ(rider_assemble(&x.a), 129) << "scene drawing not built";
  }
  RiderSceneOps scene = *rider_scene_ops_unbuilt();
  scene.spheres_init = spheres_init;
  scene.spheres_bind = spheres_bind;
  rider_scene_ops_install(&scene);
  // When the init returns 28 the bind must not be called, and the code reaches both the return
  // value and the binding.
  for (int code : {0, 28}) {
    g_scene.clear();
    g_fail_code = code;
    Args x;
    EXPECT_EQ(rider_assemble(&x.a), code);
    EXPECT_EQ(x.rider->skeleton.error, code);
    const std::vector<std::string> want = code ? std::vector<std::string>{"init 0.750000"}
                                               : std::vector<std::string>{"init 0.750000", "bind"};
    EXPECT_EQ(g_scene, want);
  }
  g_fail_code = 0;
  rider_scene_ops_install(nullptr);
  rider_assembly_ops_install(nullptr);
  EXPECT_EQ(rider_assembly_ops()->collision_spheres, defaults.collision_spheres);
}

}  // namespace

namespace {

// The handle step keeps the directory and sets the player was made over; the release
// forgets them with the player.
TEST(RiderAssemble, HandleStepKeepsTheDirectoryAndSetsUntilTheRelease) {
  rider_assembly_ops_install(nullptr);
  Args x;
  RiderAnimHandle& h = x.rider->skeleton.anim;
  // The step is called straight from the table, without rider_assemble, so the second refusal
  // comes from the handle being in use and not from the assembled flag.
  ASSERT_EQ(rider_assembly_ops()->anim_handle_create(&x.a), 0);
  ASSERT_NE(h.player, nullptr);
  EXPECT_EQ(h.directory, &x.directory);
  EXPECT_EQ(h.set, &x.set);
  EXPECT_EQ(rider_assembly_ops()->anim_handle_create(&x.a), 22) << "in use";
  EXPECT_EQ(h.directory, &x.directory);
  rider_anim_handle_release(&h);
  EXPECT_EQ(h.player, nullptr);
  EXPECT_EQ(h.directory, nullptr);
  EXPECT_EQ(h.set, nullptr);
}

}  // namespace
