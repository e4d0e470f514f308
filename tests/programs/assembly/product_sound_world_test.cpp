// The product's sound world entries: the boot's load, attach and hold test over a real file
// service, the game module retirement's leaf list destroy, the leaf clear of the gameplay
// activation and of the presentation close, the controllers' hold and stop, and the sound
// host's crowd configuration load and close over a real engine lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/audio_neighbours.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/world/crowd_config.h"
#include "audio/game/world/sound_triggers.h"
#include "files/boot/boot_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module_start.h"
#include "game/loop/gameplay_load.h"
#include "game/world/world_emitters.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_trigger_writer.h"

namespace {

struct SoundObject {
  WorldShapeSet shapes = {};
  WorldEmitterEntry entry = {};
  WorldObject object = {};
  explicit SoundObject(uint32_t id) {
    shapes.shape_count = 1;
    shapes.shapes[0].trigger = id;
    entry.shapes = &shapes;
    object.emitter = &entry;
    object.refs = 1;
  }
};

class ProductSoundWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(product_assembly_install(), 0);
    world = product_sound_world();
    ASSERT_EQ(sound_world_holds(world), 0);
  }
  void TearDown() override {
    // The world is the product's one: leave it empty for the next test.
    GameStepResult r = {};
    for (int i = 0; i < 4 && !r.done; ++i) destroy(&r);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(sound_world_holds(world), 0);
  }
  void destroy(GameStepResult* r) {
    const GameAudioOps* a = product_state()->game.neighbours.audio;
    a->sound_leaf_list_destroy(a->context, audio(), r);
  }
  AudioServices* audio() { return reinterpret_cast<AudioServices*>(&owner); }
  // The boot service's last load step as it calls its neighbours.
  int world_step() {
    const BootNeighbours* n = boot_neighbours();
    int32_t error = 0;
    if (!n->sound_world_load(n->context, world, files->service, &priority, &error) ||
        !n->sound_world_attach(n->context, world, audio(), &error))
      return error != 0 ? error : ZARN_EIO;
    return 0;
  }

  SoundWorld* world = nullptr;
  SoundSystemOwner owner = {};
  int32_t priority = 4;
  std::unique_ptr<FileServiceRig> files = std::make_unique<FileServiceRig>(
      std::vector<XisoInputFile>{{SOUND_TRIGGER_PATH, sound_trigger_file({sound_trigger_fixed(7, 8, 1)})}});
};

TEST_F(ProductSoundWorld, BootLoadsAndAttachesTheGameModulesWorld) {
  GameModuleStartConfig config = {};
  product_sound_world_config(&config);
  EXPECT_EQ(config.sound.world, world);
  ASSERT_EQ(world_step(), 0);
  const BootNeighbours* n = boot_neighbours();
  EXPECT_EQ(n->sound_world_holds(n->context, world), 1);
  EXPECT_EQ(owner.world, world);
  EXPECT_EQ(world->owner, &owner);
  ASSERT_NE(world->leaf, nullptr);
  EXPECT_EQ(world->leaf->entry_count, 3u);
  // A second owner is refused with the world's own code.
  SoundSystemOwner other = {};
  int32_t error = 0;
  EXPECT_EQ(n->sound_world_attach(n->context, world, reinterpret_cast<AudioServices*>(&other), &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
}

TEST_F(ProductSoundWorld, BadTriggersFailTheStepAndTheRetirementStillDestroys) {
  files = std::make_unique<FileServiceRig>(
      std::vector<XisoInputFile>{{SOUND_TRIGGER_PATH, sound_trigger_file({sound_trigger_fixed(7, 8)}, 0, -1, 2)}});
  EXPECT_EQ(world_step(), ZARN_EINVAL);
  EXPECT_EQ(world_step(), ZARN_EBUSY);  // pending until destroyed
  const BootNeighbours* n = boot_neighbours();
  EXPECT_EQ(n->sound_world_holds(n->context, world), 1);
}

TEST_F(ProductSoundWorld, RetirementDetachesThenDestroysAndWaitsForBusyEmitters) {
  ASSERT_EQ(world_step(), 0);
  SoundObject o(2);
  SoundGameplayRequest request = {};
  int32_t bank = 0, instrument = 0;
  uint8_t valid = 0;
  ASSERT_EQ(sound_world_query_object(world, &owner, &request, &o.object, 2, nullptr, &bank, &instrument, &valid), 0);
  EXPECT_EQ(o.object.refs, 3u);  // admitted and the focus
  world->leaf->emitters[3].active = 1;
  // The leaves wait while the world is busy, then the list goes.
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  GameStepResult r = {};
  world->busy.store(1);
  a->sound_world_leaves_retire(a->context, audio(), &r);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(r.error, 0);
  world->busy.store(0);
  a->sound_world_leaves_retire(a->context, audio(), &r);
  EXPECT_EQ(r.done, 1);
  destroy(&r);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(r.error, 0);  // 16 keeps the step without an error
  EXPECT_EQ(world->owner, &owner);
  world->leaf->emitters[3].active = 0;
  // Detached by an earlier call, the world is destroyed on its own.
  ASSERT_EQ(sound_world_detach(world, &owner), 0);
  world->busy.store(1);
  destroy(&r);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(r.error, 0);
  world->busy.store(0);
  destroy(&r);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(o.object.refs, 1u);
}

TEST_F(ProductSoundWorld, LeafClearsAndControllerStops) {
  ASSERT_EQ(world_step(), 0);
  SoundObject a(2), b(2);
  SoundGameplayRequest request = {};
  int32_t bank = 0, instrument = 0;
  uint8_t valid = 0;
  auto query = [&](SoundObject& o) {
    return sound_world_query_object(world, &owner, &request, &o.object, 2, nullptr, &bank, &instrument, &valid);
  };
  // The controllers' release: the object the world holds is forgotten at once.
  const ControllerNeighbourOps* c = controller_neighbours();
  ASSERT_EQ(query(a), 0);
  EXPECT_EQ(c->sound_object_held(c->context, world, &a.object), 1);
  EXPECT_EQ(c->sound_object_held(c->context, world, &b.object), 0);
  EXPECT_EQ(c->sound_object_held(c->context, nullptr, &a.object), 0);
  StepResult step = {};
  world->busy.store(1);
  EXPECT_EQ(c->sound_object_stop(c->context, world, &a.object, &step), ZARN_EBUSY);
  EXPECT_EQ(step.done, 0u);
  world->busy.store(0);
  ASSERT_EQ(c->sound_object_stop(c->context, world, &a.object, &step), 0);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(a.object.refs, 1u);
  EXPECT_EQ(c->sound_object_held(c->context, world, &a.object), 0);
  // The gameplay activation's clear.
  ASSERT_EQ(query(a), 0);
  ASSERT_EQ(query(b), 0);
  const GameplayLoadOps* load = gameplay_load_ops();
  ASSERT_EQ(load->act_leaf_clear(load->context, nullptr, GC_ACT_LEAF_CLEAR, 0, &step), 0);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(a.object.refs, 1u);
  EXPECT_EQ(b.object.refs, 1u);
  // The presentation close's leaf list.
  ASSERT_EQ(query(a), 0);
  const PresentationNeighbours* base = product_state()->gameplay_course.base;
  auto record = std::make_unique<PresentationRecord>();
  int32_t out = 7;
  ASSERT_EQ(base->op(base->context, record.get(), PRESENT_SOUND_CLOSE, 1, &out), 0);
  EXPECT_EQ(a.object.refs, 1u);
  // The others are the presentation's, which refuse a record without its context.
  EXPECT_EQ(base->op(base->context, record.get(), PRESENT_SOUND_CLOSE, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(base->op(base->context, record.get(), PRESENT_SOUND_CLOSE, 2, &out), ZARN_EINVAL);
}

TEST_F(ProductSoundWorld, AWorldWithoutALeafHasNothingToClear) {
  StepResult step = {};
  const GameplayLoadOps* load = gameplay_load_ops();
  EXPECT_EQ(load->act_leaf_clear(load->context, nullptr, GC_ACT_LEAF_CLEAR, 0, &step), 0);
  EXPECT_EQ(step.done, 1u);
}

// The controllers' release over the product's hold and stop: a car the world admitted is
// forgotten before the car goes back to the pool.
TEST_F(ProductSoundWorld, ControllerReleaseForgetsTheCarsTheWorldHolds) {
  ASSERT_EQ(world_step(), 0);
  const ControllerNeighbourOps* product = controller_neighbours();
  ControllerRig rig;
  rig.doubles.ops.sound_object_held = product->sound_object_held;
  rig.doubles.ops.sound_object_stop = product->sound_object_stop;
  OwnerActor* o = rig.add(6);
  const float origin[3] = {0, 0, 0}, along[3] = {100, 0, 0};
  SplineTrainSpec spec = {};
  spec.object = WORLD_HANDLE_SELF;
  spec.spline = rig.add_spline(4, origin, along);
  spec.moving = 1;
  spec.car_count = 2;
  ASSERT_EQ(controller_attach_spline_train(&rig.context, actor_object(&o->actor), &spec), 0);
  ActorController* c = rig.controller(o);
  ASSERT_NE(c, nullptr);
  WorldObject* car = c->objects[1];
  ASSERT_NE(car, nullptr);
  WorldShapeSet shapes = {};
  shapes.shape_count = 1;
  shapes.shapes[0].trigger = 2;
  WorldEmitterEntry entry = {};
  entry.shapes = &shapes;
  WorldEmitterEntry* before = car->emitter;
  car->emitter = &entry;
  SoundGameplayRequest request = {};
  int32_t bank = 0, instrument = 0;
  uint8_t valid = 0;
  uint64_t refs = car->refs;
  ASSERT_EQ(sound_world_query_object(world, &owner, &request, car, 2, nullptr, &bank, &instrument, &valid), 0);
  // The admission's reference, and the focus's on the car or on its owner link.
  uint64_t held = car->refs;
  EXPECT_EQ(held, refs + (car->owner ? 1 : 2));
  EXPECT_EQ(world->leaf->focus_owner, car->owner);
  car->emitter = before;
  ActorController** slot = &o->owner.attachments->controller;
  world->busy.store(1);  // the world is busy: the release waits
  EXPECT_EQ(controller_release(slot, &rig.rider_context, world), ZARN_EBUSY);
  EXPECT_EQ(*slot, c);
  world->busy.store(0);
  EXPECT_EQ(car->refs, held);
  ASSERT_EQ(controller_release(slot, &rig.rider_context, world), 0);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(world->leaf->admitted_count, 0);
  EXPECT_EQ(world->leaf->focus, nullptr);
  rig.release_all();
}

TEST(ProductCrowdConfig, TheSoundHostLoadsAndRetiresItsConfiguration) {
  ASSERT_EQ(product_assembly_install(), 0);
  SoundEngine* engine = nullptr;
  ASSERT_EQ(sound_engine_create(&engine), 0);
  const uint8_t seq[] = {'M', 'I', 'D', 'x', 0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
  std::string inf = "[GLOBAL]\nTRICK1 = \"seq/a.mid\"\n[WORLD]\nFALL2 = \"seq/a.mid\"\n";
  FileServiceRig files({{CROWD_CONFIG_PATH, std::vector<uint8_t>(inf.begin(), inf.end())},
                        {"seq/a.mid", std::vector<uint8_t>(seq, seq + sizeof seq)}});
  const SoundNeighbourOps* n = sound_neighbours_host();
  CrowdSoundConfig* crowd = nullptr;
  ASSERT_EQ(n->crowd_config_load(n->context, &crowd, files.service, 3, "WORLD", engine), 0);
  ASSERT_NE(crowd, nullptr);
  EXPECT_EQ(crowd->set.group_counts[0], 1u);
  EXPECT_EQ(crowd->set.group_counts[4], 1u);
  ASSERT_EQ(crowd_config_borrow(crowd), 1);
  int32_t done = 0;
  EXPECT_EQ(n->crowd_config_close(n->context, &crowd, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(crowd_config_return(crowd), 0);
  ASSERT_EQ(n->crowd_config_close(n->context, &crowd, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(crowd, nullptr);
  EXPECT_EQ(n->crowd_config_close(n->context, &crowd, &done), 0);
  EXPECT_EQ(done, 1);
  // A failed load keeps its configuration for the close.
  FileServiceRig empty(file_service_one_file());
  EXPECT_NE(n->crowd_config_load(n->context, &crowd, empty.service, 3, "WORLD", engine), 0);
  ASSERT_NE(crowd, nullptr);
  ASSERT_NE(n->crowd_config_close(n->context, &crowd, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(crowd, nullptr);
  sound_engine_destroy(&engine);
}

}  // namespace

// The world entries of the sound system and the world link's crowd entries are the game
// audio library's; without a system or a crowd each is done at once or refuses plainly.
TEST_F(ProductSoundWorld, TheWorldAndCrowdEntriesAreInstalledAndSafeWithoutASystem) {
  const AudioDataOps* d = audio_data_ops();
  const AudioDataOps* u = audio_data_ops_unbuilt();
  EXPECT_NE(d->sound_world_update, u->sound_world_update);
  EXPECT_NE(d->sound_world_leaf_group_update, u->sound_world_leaf_group_update);
  EXPECT_NE(d->sound_world_leaf_group_finish, u->sound_world_leaf_group_finish);
  EXPECT_NE(d->sound_world_leaf_retire, u->sound_world_leaf_retire);
  EXPECT_NE(d->sound_world_leaf_cue_finish, u->sound_world_leaf_cue_finish);
  EXPECT_EQ(d->sound_world_update(d->context, world, 0), ZARN_EINVAL) << "no system behind the world";
  EXPECT_EQ(d->sound_world_leaf_group_update(d->context, world, 0), ZARN_EINVAL) << "no crowd";
  StepResult r = {};
  EXPECT_EQ(d->sound_world_leaf_group_finish(d->context, world, &r), 0);
  EXPECT_EQ(r.done, 1u);
  r = {};
  EXPECT_EQ(d->sound_world_leaf_cue_finish(d->context, nullptr, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  const SoundNeighbourOps* n = &product_state()->sound_host;
  CrowdSound* none = nullptr;
  int32_t done = 0;
  EXPECT_EQ(n->world_leaf_close(n->context, &none, &done), 0);
  EXPECT_EQ(done, 1) << "an empty crowd slot closes at once";
  EXPECT_EQ(n->world_leaf_trigger(n->context, nullptr, 0, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(n->world_leaf_group(n->context, nullptr, 0), ZARN_EINVAL);
  // The game module's leaf step with nothing loaded: done, unless the world is busy.
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  GameStepResult g = {};
  world->busy.store(1);
  a->sound_world_leaves_retire(a->context, nullptr, &g);
  EXPECT_EQ(g.done, 0);
  world->busy.store(0);
  a->sound_world_leaves_retire(a->context, nullptr, &g);
  EXPECT_EQ(g.done, 1);
  const GameplayLoadOps* l = gameplay_load_ops();
  r = {};
  EXPECT_EQ(l->act_leaf_retire(l->context, nullptr, GameplayCall{}, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
}
