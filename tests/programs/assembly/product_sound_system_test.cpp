// The product's sound system entries over the real creation and engine libraries: the boot
// service's sound step through its neighbour table (the start's three other words as the
// module, the random generator and the DSP settings), the live record, busy and hold tests,
// the mix settings reaching the mix buses, and the music player's system entries.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/core/music_ops.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "game/loop/race_session.h"
#include "game/loop/course_reset.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/sound_system_rig.h"

namespace {

struct ProductSoundTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    product_assembly_install();
  }
};

}  // namespace

TEST_F(ProductSoundTest, TheBootsSoundStepCreatesTheLiveRecordAndItsMixSettingsReachTheBuses) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  const BootNeighbours* n = boot_neighbours();
  AudioServices* audio = rig.audio.get();
  EXPECT_EQ(n->sound_system_holds(n->context, audio), 0);
  EXPECT_EQ(n->sound_system_runtime(n->context, audio), nullptr);
  SoundSystemStart start = {};
  start.system = audio;
  start.owner = &rig.device.context;
  start.file_service = rig.files.service;
  start.game_data = rig.data.get();
  start.read_priority = &rig.priority;
  start.others[0] = &rig.device.module;
  start.others[1] = &rig.random;
  start.others[2] = &rig.dsp_settings;
  start.output_mode = 2;
  int32_t error = 0;
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1) << error;
  SoundSystem* live = n->sound_system_runtime(n->context, audio);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->output_mode, 2);
  EXPECT_EQ(live->creation_stage, 15u);
  EXPECT_EQ(n->sound_system_busy(n->context, audio), 0);
  EXPECT_EQ(n->sound_system_holds(n->context, audio), 1);
  n->sound_system_set_borrowed(n->context, audio, 1);
  EXPECT_EQ(audio->boot_borrowed, 1u);
  n->sound_system_set_borrowed(n->context, audio, 0);
  // The options' mix settings.
  ASSERT_EQ(n->sound_mix_set_volume_a(n->context, live, 5, &error), 1);
  EXPECT_NE(live->mix.bus[1].requested, 0.90909094f);
  ASSERT_EQ(n->sound_mix_link_bus2(n->context, live, 1, &error), 1);
  EXPECT_EQ(live->mix.bus2_link, 1u);
  ASSERT_EQ(n->sound_mix_link_buses9_10(n->context, live, 0, &error), 1);
  EXPECT_EQ(live->mix.buses9_10_link, 0u);
  EXPECT_EQ(n->sound_mix_set_volume_b(n->context, nullptr, 1, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A second start only re-attaches.
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1);
  EXPECT_EQ(n->sound_system_runtime(n->context, audio), live);
  // A start that fails says why.
  audio->creating = 1;
  EXPECT_EQ(n->sound_system_busy(n->context, audio), 1);
  EXPECT_EQ(n->sound_system_start(n->context, &start, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  audio->creating = 0;
  EXPECT_TRUE(rig.teardown());
}

TEST_F(ProductSoundTest, TheMusicPlayerReachesItsSystemsBanksAndParameterStack) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  const SoundMusicOps* m = sound_music_ops();
  int32_t loaded = 0;
  EXPECT_EQ(m->bank_slot_load(m->context, s, 3, SOUND_LOADING_BANK_PATH, rig.files.service, 20, &loaded), 0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(m->bank_slot_load(m->context, s, 4, "data/audio/none.bnk", rig.files.service, 20, &loaded), ZARN_ENOENT);
  EXPECT_EQ(loaded, 0);
  int32_t done = 0;
  EXPECT_EQ(m->bank_slot_retire(m->context, s, 3, &done), 0);
  EXPECT_EQ(done, 1);
  SoundPlayParams* frame = nullptr;
  int32_t depth = 9;
  EXPECT_EQ(m->system_top_frame(m->context, s, &frame, &depth), 0);
  EXPECT_EQ(depth, s->host.params.depth);
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  EXPECT_EQ(m->system_top_frame(m->context, s, &frame, &depth), 0);
  EXPECT_EQ(frame, &s->host.params.frames[depth]);
  EXPECT_EQ(m->system_scale_volume(m->context, s, 0.5f), 0);
  const float* level = nullptr;
  m->system_mix_level(m->context, s, depth, &level);
  EXPECT_EQ(level, s->host.params.volume_scale[depth]);
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  int32_t uses = 1;
  EXPECT_EQ(m->system_uses_player(m->context, s, reinterpret_cast<MusicPlayer*>(0x40), &uses), 0);
  EXPECT_EQ(uses, 0);
  s->music.player = reinterpret_cast<MusicPlayer*>(0x40);
  EXPECT_EQ(m->system_uses_player(m->context, s, reinterpret_cast<MusicPlayer*>(0x40), &uses), 0);
  EXPECT_EQ(uses, 1);
  s->music.player = nullptr;
  EXPECT_EQ(m->bank_slot_load(m->context, nullptr, 3, "x", rig.files.service, 20, &loaded), ZARN_EINVAL);
  EXPECT_TRUE(rig.teardown());
}

TEST(ProductSound, TheGameModuleStartGetsTheAudioServices) {
  product_assembly_install();
  GameModuleStartConfig config = {};
  product_sound_world_config(&config);
  EXPECT_EQ(config.sound.system, product_audio_services());
  EXPECT_NE(config.sound.world, nullptr);
  EXPECT_EQ(product_audio_services()->sound_system, nullptr);
}

TEST_F(ProductSoundTest, TheLoansReachTheCountersOfTheModulesSoundSystem) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  AudioServices* audio = rig.audio.get();
  ModuleLinks links = {};
  links.sound_system = audio;
  GameModule module = {};
  module.links = &links;
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  gameplay->module = &module;
  ProductState* p = product_state();
  AudioServices* out = nullptr;
  ASSERT_EQ(p->gameplay_ops.sound_borrow(p->gameplay_ops.context, gameplay.get(), &out), 0);
  EXPECT_EQ(out, audio);
  EXPECT_EQ(audio->session_borrows, 1u);
  EXPECT_EQ(p->gameplay_ops.sound_return(p->gameplay_ops.context, out), 0);
  EXPECT_EQ(audio->session_borrows, 0u);
  EXPECT_EQ(p->gameplay_ops.sound_return(p->gameplay_ops.context, out), ZARN_EINVAL);
  ASSERT_EQ(p->race_flow.sound_borrow_requests(p->race_flow.context, gameplay.get(), &out), 0);
  EXPECT_EQ(out, audio);
  EXPECT_EQ(audio->request_borrows, 1u);
  const RiderRosterOps* roster = rider_roster_ops();
  EXPECT_EQ(roster->sound_requests_borrow(roster->context, audio, nullptr), 0);
  EXPECT_EQ(audio->request_borrows, 2u);
  EXPECT_EQ(roster->sound_requests_return(roster->context, audio, nullptr), 0);
  EXPECT_EQ(p->race_flow.sound_return_requests(p->race_flow.context, out), 0);
  EXPECT_EQ(audio->request_borrows, 0u);
  audio->retiring = 1;
  EXPECT_EQ(p->race_flow.sound_borrow_requests(p->race_flow.context, gameplay.get(), &out), ZARN_EBUSY);
  EXPECT_EQ(out, nullptr);
  audio->retiring = 0;
  links.sound_system = nullptr;
  EXPECT_EQ(p->gameplay_ops.sound_borrow(p->gameplay_ops.context, gameplay.get(), &out), ZARN_EINVAL);
  // The course world's loan, on the owner thread.
  const CourseWorldServiceOps* w = course_world_service();
  int32_t borrowed = 0;
  EXPECT_EQ(w->sound_system_borrow_world(w->context, audio, &borrowed), 0);
  EXPECT_EQ(borrowed, 1);
  EXPECT_EQ(audio->world_borrows, 1u);
  EXPECT_EQ(w->sound_system_return_world(w->context, audio, &borrowed), 0);
  EXPECT_EQ(audio->world_borrows, 0u);
  EXPECT_EQ(w->sound_system_settings(w->context, audio), nullptr);  // no renderer given
  EXPECT_TRUE(rig.teardown());
}

TEST_F(ProductSoundTest, TheRidersAndTheCourseResetSeeTheLiveRecord) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  const BootNeighbours* n = boot_neighbours();
  SoundSystemStart start = {};
  start.system = rig.audio.get();
  start.owner = &rig.device.context;
  start.file_service = rig.files.service;
  start.game_data = rig.data.get();
  start.read_priority = &rig.priority;
  start.others[0] = &rig.device.module;
  start.others[1] = &rig.random;
  start.others[2] = &rig.dsp_settings;
  RiderRosterParams before = {};
  rider_roster_params_get(&before);
  int32_t error = 0;
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1) << error;
  AudioServices* audio = rig.audio.get();
  SoundSystem* live = audio->sound_system;
  RiderRosterParams params = {};
  rider_roster_params_get(&params);
  EXPECT_EQ(params.sound_system, audio);
  EXPECT_EQ(params.sound_state, live);
  const RiderRosterOps* roster = rider_roster_ops();
  EXPECT_EQ(roster->sound_link_check(roster->context, audio, live), 0);
  SoundSystem other = {};
  EXPECT_EQ(roster->sound_link_check(roster->context, audio, &other), ZARN_EINVAL);
  EXPECT_EQ(roster->sound_slots_present(roster->context, audio), 0);
  const RiderScopeOps* scope = rider_scope_ops();
  EXPECT_EQ(scope->audio_owner(audio), 0);
  EXPECT_EQ(scope->sound_busy(audio), 0);
  EXPECT_EQ(scope->bank_count(audio), SOUND_SYSTEM_BANK_SLOTS);
  live->retired = 1;
  EXPECT_EQ(scope->sound_busy(audio), ZARN_EBUSY);
  live->retired = 0;
  ProductState* p = product_state();
  RaceSoundQuiesce* q = nullptr;
  EXPECT_EQ(p->course_reset.sound_quiesce_record(p->course_reset.context, audio, &q), 0);
  EXPECT_EQ(q, &live->quiesce);
  EXPECT_EQ(p->course_reset.sound_mix_duck(p->course_reset.context, audio, 1, 0.5f, 0.25f), 0);
  EXPECT_EQ(live->mix.duck_mode, 1u);
  EXPECT_EQ(p->course_reset.sound_mix_duck(p->course_reset.context, audio, 7, 0.5f, 0.25f), ZARN_EINVAL);
  rider_roster_params_install(&before);
  EXPECT_TRUE(rig.teardown());
}
