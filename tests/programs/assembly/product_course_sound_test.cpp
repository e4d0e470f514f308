// The product's course sound entries over a created sound system: the activation's sound
// start reaches the level sound begin (refused for a gameplay that is not the current one)
// and its cancel ends at once when nothing began; the retire's four stops and the players
// reset's stop finish over a quiet system; the activation lines' words need the product's
// sound system.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/game/sound_gameplay.h"
#include "audio/game/sound_system.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/world_sound_bank.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

TEST(ProductCourseSound, TheActivationAndRetireEntriesReachTheCourseSound) {
  ASSERT_EQ(x87_environment_init(), 1);
  product_assembly_install();
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  GameModule module = {};
  gameplay->module = &module;
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  loader->links.sound_system = rig.audio.get();
  loader->load.link.context = gameplay.get();
  const GameplayLoadOps* o = gameplay_load_ops();
  StepResult r = {};
  EXPECT_EQ(o->act_sound_start(o->context, loader.get(), GC_ACT_SOUND_START, 0, &r), ZARN_ENODATA)
      << "the begin refuses a gameplay that is not the current module's";
  EXPECT_EQ(r.done, 0u);
  r = {};
  EXPECT_EQ(o->act_sound_start_cancel(o->context, loader.get(), GC_ACT_SOUND_START_CANCEL, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  using Entry = int (*)(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*);
  const struct {
    Entry entry;
    GameplayCall which;
  } stops[] = {{o->sound_stop_requests, GC_SOUND_STOP_REQUESTS},
               {o->sound_stop_speech, GC_SOUND_STOP_SPEECH},
               {o->sound_stop_timers, GC_SOUND_STOP_TIMERS},
               {o->sound_stop_course, GC_SOUND_STOP_COURSE}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.which);
    r = {};
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = stop.entry(o->context, loader.get(), stop.which, 0, &r);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
  }
  EXPECT_EQ(rig.audio->sound_system->stop_all.phase, 0u);
  loader->links.sound_system = nullptr;
  EXPECT_EQ(o->sound_stop_course(o->context, loader.get(), GC_SOUND_STOP_COURSE, 0, &r), ZARN_EINVAL);
  // The players reset and the activation lines use the product's own services, which hold
  // no sound system here.
  const CourseOps* c = course_ops();
  int32_t done = 0;
  EXPECT_EQ(c->sound_stop_course(c->context, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  GameplaySoundWords words = {};
  EXPECT_EQ(n->sound_words(n->context, nullptr, &words), ZARN_ENOTSUP);
  // The course sound reaches the engine's loader behind the host's record.
  const SoundCourseOps* course = sound_course_ops();
  EXPECT_NE(course, sound_course_ops_unbuilt());
  BankLoader* engine_loader = nullptr;
  EXPECT_EQ(course->bank_loader(course->context, nullptr, &engine_loader), ZARN_ENODATA);
  EXPECT_TRUE(rig.teardown());
}

namespace {

// Runs the loader's retire until it is done or refuses with another code than 16.
int retire_run(GameplayLoader* loader, StepResult* r, int passes) {
  int rc = 0;
  for (int i = 0; i < passes && !r->done; ++i) {
    rc = gameplay_module_retire(loader, r);
    if (rc != 0 && rc != ZARN_EBUSY) break;
  }
  return rc;
}

}  // namespace

// The retire's sound word reports the live record of the loader's services, so the retire
// waits in its sound stops while an announcement callback runs and goes on once it ended;
// without a live record the stops are skipped.
TEST(ProductCourseSound, TheRetireWaitsInTheSoundStopsOfALiveRecord) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  const GameplayLoadOps* o = gameplay_load_ops();
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  ModuleLinks links{};
  links.services.file_service = rig.files.service;
  module->host = &rig.files.context;
  module->links = &links;
  ctx->module = module.get();
  ctx->course_slots.open = 1;
  loader->load.link.context = ctx.get();
  ctx->course_slots.loader = &loader->load.link;
  loader->links.sound_system = rig.audio.get();
  EXPECT_EQ(o->word_sound_system(o->context, loader.get(), GW_SOUND_SYSTEM), 0u) << "no live record yet";
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(o->word_sound_system(o->context, loader.get(), GW_SOUND_SYSTEM), 1u);
  SoundSystem* s = rig.audio->sound_system;
  s->announce.running = 1;
  StepResult r{};
  EXPECT_EQ(retire_run(loader.get(), &r, 20), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  const uint32_t waiting = loader->retire_state;
  EXPECT_EQ(retire_run(loader.get(), &r, 5), ZARN_EBUSY);
  EXPECT_EQ(loader->retire_state, waiting) << "held in the stops";
  s->announce.running = 0;
  int rc = retire_run(loader.get(), &r, 100);
  EXPECT_EQ(rc, 0) << "state " << loader->retire_state << " sub " << loader->retire_substate;
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(ctx->course_slots.loader, nullptr);
  // A second loader over the same record with a callback running, but no record in its
  // services: nothing of the sound is waited for.
  std::unique_ptr<GameplayLoader> quiet(new GameplayLoader());
  quiet->load.link.context = ctx.get();
  ctx->course_slots.loader = &quiet->load.link;
  s->announce.running = 1;
  r = {};
  EXPECT_EQ(o->word_sound_system(o->context, quiet.get(), GW_SOUND_SYSTEM), 0u);
  EXPECT_EQ(retire_run(quiet.get(), &r, 100), 0);
  EXPECT_EQ(r.done, 1u);
  s->announce.running = 0;
  EXPECT_TRUE(rig.teardown());
}

TEST(ProductCourseSound, ACourseWorldsSoundBankLoadsIntoTheLiveRecordsSlotAndUnloads) {
  ASSERT_EQ(x87_environment_init(), 1);
  product_assembly_install();
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  const std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec{}}});
  const std::vector<uint8_t> archive = big_build({big_member("bank.snd", bank)});
  // Slot word 0x0107: bank 1, row 7, so bank slot 9.
  WorldSoundBank* r = nullptr;
  ASSERT_EQ(world_sound_bank_create(&r, rig.audio.get(), 0x0107, archive.data(), archive.size()), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(s->host.banks.slots[9].state, 1);
  const WorldSoundBankOps* ops = world_sound_bank_ops();
  EXPECT_EQ(ops->slot_owned_by(ops->context, rig.audio.get(), 9, r), 1);
  EXPECT_EQ(ops->slot_owned_by(ops->context, rig.audio.get(), 9, &rig), 0);
  EXPECT_EQ(ops->slot_exists(ops->context, rig.audio.get(), SOUND_SYSTEM_BANK_SLOTS), 0);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = world_sound_bank_release(r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s->host.banks.slots[9].state, 0);
  EXPECT_EQ(ops->slot_owned_by(ops->context, rig.audio.get(), 9, r), 0);
  // Without a live record nothing is reached.
  EXPECT_EQ(ops->check(ops->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(ops->available(ops->context, nullptr), 0);
  EXPECT_TRUE(rig.teardown());
}
