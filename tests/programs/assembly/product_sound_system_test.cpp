// The product's sound system entries over the real creation and engine libraries: the boot
// service's sound step through its neighbour table (the start's three other words as the
// module, the random generator and the DSP settings), the live record, busy and hold tests,
// the mix settings reaching the mix buses, and the music player's system entries.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/engine/core/music_ops.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/game_module_start.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/course_reset.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "audio/game/sound_config.h"
#include "audio/game/speech/speech_system.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/record/rider_record.h"
#include "audio/game/rider/rider_voice.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/race_flow_doubles.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/speech_voice_files.h"
#include "tests/support/speech_writers.h"

namespace {

struct ProductSoundTest : ::testing::Test {
  // The environment is set up and the product's entries are installed before a test builds its
  // rig. The rigs are local to the tests, so each test can check the result of its own teardown.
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
  // Before the start the audio services exist but hold no sound system, so the hold test answers 0
  // and the runtime pointer is null.
  EXPECT_EQ(n->sound_system_holds(n->context, audio), 0);
  EXPECT_EQ(n->sound_system_runtime(n->context, audio), nullptr);
  SoundSystemStart start = {};
  start.system = audio;
  start.owner = &rig.device.context;
  start.file_service = rig.files.service;
  start.game_data = rig.data.get();
  start.read_priority = &rig.priority;
  // The three words are positional: module, random generator, DSP settings.
  start.others[0] = &rig.device.module;
  start.others[1] = &rig.random;
  start.others[2] = &rig.dsp_settings;
  start.output_mode = 2;
  int32_t error = 0;
  // The boot entries answer 1 for success and 0 for failure and put the code in error, unlike most
  // entries in these tests, where 0 is success.
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1) << error;
  SoundSystem* live = n->sound_system_runtime(n->context, audio);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->output_mode, 2);
  EXPECT_EQ(live->creation_stage, 15u);
  EXPECT_EQ(n->sound_system_busy(n->context, audio), 0);
  EXPECT_EQ(n->sound_system_holds(n->context, audio), 1);
  n->sound_system_set_borrowed(n->context, audio, 1);
  EXPECT_EQ(audio->boot_borrowed, 1u);
  // The borrow flag is cleared again so that it does not stay set into the later start and the
  // teardown.
  n->sound_system_set_borrowed(n->context, audio, 0);
  // The options' mix settings.
  ASSERT_EQ(n->sound_mix_set_volume_a(n->context, live, 5, &error), 1);
  // This only asks that volume step 5 moved the request of bus 1 off this value; it does not fix
  // the new level.
  EXPECT_NE(live->mix.bus[1].requested, 0.90909094f);
  ASSERT_EQ(n->sound_mix_link_bus2(n->context, live, 1, &error), 1);
  EXPECT_EQ(live->mix.bus2_link, 1u);
  ASSERT_EQ(n->sound_mix_link_buses9_10(n->context, live, 0, &error), 1);
  EXPECT_EQ(live->mix.buses9_10_link, 0u);
  // A null record is refused by a 0 return, with the reason in error.
  EXPECT_EQ(n->sound_mix_set_volume_b(n->context, nullptr, 1, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A second start only re-attaches.
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1);
  // The same pointer comes back, so the second start built no new record.
  EXPECT_EQ(n->sound_system_runtime(n->context, audio), live);
  // A start that fails says why.
  audio->creating = 1;
  // The creating flag is set by hand to stand for a creation in progress. The busy test reports
  // it, and a start is refused with ZARN_EBUSY even though a live record exists.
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
  // The count was 1 after the load above, so 0 here shows that a failed load resets it.
  EXPECT_EQ(m->bank_slot_load(m->context, s, 4, "data/audio/none.bnk", rig.files.service, 20, &loaded), ZARN_ENOENT);
  EXPECT_EQ(loaded, 0);
  int32_t done = 0;
  EXPECT_EQ(m->bank_slot_retire(m->context, s, 3, &done), 0);
  EXPECT_EQ(done, 1);
  SoundPlayParams* frame = nullptr;
  // The value 9 is a filler the call has to overwrite with the stack's real depth.
  int32_t depth = 9;
  EXPECT_EQ(m->system_top_frame(m->context, s, &frame, &depth), 0);
  EXPECT_EQ(depth, s->host.params.depth);
  // A frame is pushed first so that the returned depth indexes a frame in use. The check after it
  // compares addresses: the caller gets the frame inside the stack and not a copy.
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  EXPECT_EQ(m->system_top_frame(m->context, s, &frame, &depth), 0);
  EXPECT_EQ(frame, &s->host.params.frames[depth]);
  EXPECT_EQ(m->system_scale_volume(m->context, s, 0.5f), 0);
  const float* level = nullptr;
  m->system_mix_level(m->context, s, depth, &level);
  // The level is also a pointer into the stack, to the scale row of this depth, so it is good only
  // while that frame is in use.
  EXPECT_EQ(level, s->host.params.volume_scale[depth]);
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  int32_t uses = 1;
  // No object lies behind this address. It serves only as a value to compare, and the test depends
  // on the call not reading through it.
  MusicPlayer* held = reinterpret_cast<MusicPlayer*>(0x40);
  // The system's player is not this one yet, so the answer is 0; once the field is set below, the
  // same call answers 1.
  EXPECT_EQ(m->system_uses_player(m->context, s, held, &held, &uses), 0);
  EXPECT_EQ(uses, 0);
  s->music.player = held;
  EXPECT_EQ(m->system_uses_player(m->context, s, held, &held, &uses), 0);
  EXPECT_EQ(uses, 1);
  // The system's own slot gives the current player up.
  EXPECT_EQ(m->system_uses_player(m->context, s, held, &s->music.player, &uses), 0);
  EXPECT_EQ(uses, 0);
  // The made-up pointer is taken out before the teardown, which would otherwise find it in the
  // record.
  s->music.player = nullptr;
  EXPECT_EQ(m->bank_slot_load(m->context, nullptr, 3, "x", rig.files.service, 20, &loaded), ZARN_EINVAL);
  EXPECT_TRUE(rig.teardown());
}

// This test does not use the fixture, so it installs the product's entries itself.
TEST(ProductSound, TheGameModuleStartGetsTheAudioServices) {
  product_assembly_install();
  GameModuleStartConfig config = {};
  product_sound_world_config(&config);
  EXPECT_EQ(config.sound.system, product_audio_services());
  EXPECT_NE(config.sound.world, nullptr);
  // The configuration hands out the services record before any sound system has been made in it.
  EXPECT_EQ(product_audio_services()->sound_system, nullptr);
}

TEST_F(ProductSoundTest, TheLoansReachTheCountersOfTheModulesSoundSystem) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  AudioServices* audio = rig.audio.get();
  // The loans find the audio services through the gameplay context, its module and the module's
  // links. Only that chain is filled in, and the rest stays zero.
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
  // The counter is already 0, so a second return is refused instead of wrapping the unsigned
  // count.
  EXPECT_EQ(p->gameplay_ops.sound_return(p->gameplay_ops.context, out), ZARN_EINVAL);
  // Request loans have a counter of their own, apart from the session loans above. The race flow
  // and the roster share it, so it goes 1, 2, 1 and back to 0 through the calls that follow.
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
  // The pointer still named the audio services from the earlier loan, so null shows that a refused
  // borrow clears it.
  EXPECT_EQ(out, nullptr);
  audio->retiring = 0;
  links.sound_system = nullptr;
  // A module without a sound link is an invalid argument, while a retiring system is reported as
  // busy.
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
  // The course loader hands its course's world loan back.
  ASSERT_EQ(w->sound_system_borrow_world(w->context, audio, &borrowed), 0);
  const GameplayLoadOps* load = gameplay_load_ops();
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  // The loader gives back the loan of the system named here, so the field has to match the borrow
  // made just before.
  loader->load.sound = audio;
  StepResult r = {};
  EXPECT_EQ(load->sound_return_world(load->context, loader.get(), GC_SOUND_RETURN_WORLD, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(audio->world_borrows, 0u);
  // The loan is gone, so the same step fails. The result record is reused on purpose: done was 1
  // after the first call and has to drop to 0, with the code also placed in r.error.
  EXPECT_EQ(load->sound_return_world(load->context, loader.get(), GC_SOUND_RETURN_WORLD, 0, &r), ZARN_EINVAL);
  EXPECT_EQ(r.done, 0u) << "nothing went back";
  EXPECT_EQ(r.error, ZARN_EINVAL);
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
  // The start below changes the riders' parameters, which outlive this test, so the earlier ones
  // are kept here and installed again at the end.
  rider_roster_params_get(&before);
  int32_t error = 0;
  ASSERT_EQ(n->sound_system_start(n->context, &start, &error), 1) << error;
  AudioServices* audio = rig.audio.get();
  SoundSystem* live = audio->sound_system;
  RiderRosterParams params = {};
  rider_roster_params_get(&params);
  EXPECT_EQ(params.sound_system, audio);
  // The start publishes both the services and the live record to the riders.
  EXPECT_EQ(params.sound_state, live);
  const RiderRosterOps* roster = rider_roster_ops();
  EXPECT_EQ(roster->sound_link_check(roster->context, audio, live), 0);
  SoundSystem other = {};
  // A record that is not the one held by these services is refused, even though it is a real
  // object.
  EXPECT_EQ(roster->sound_link_check(roster->context, audio, &other), ZARN_EINVAL);
  EXPECT_EQ(roster->sound_slots_present(roster->context, audio), 0);
  const RiderScopeOps* scope = rider_scope_ops();
  EXPECT_EQ(scope->audio_owner(audio), 0);
  EXPECT_EQ(scope->sound_busy(audio), 0);
  EXPECT_EQ(scope->bank_count(audio), SOUND_SYSTEM_BANK_SLOTS);
  // The flag is set by hand to see the scope report a retired record as busy, and is cleared
  // before the entries that need a usable record.
  live->retired = 1;
  EXPECT_EQ(scope->sound_busy(audio), ZARN_EBUSY);
  live->retired = 0;
  ProductState* p = product_state();
  RaceSoundQuiesce* q = nullptr;
  EXPECT_EQ(p->course_reset.sound_quiesce_record(p->course_reset.context, audio, &q), 0);
  // The entry gives out the record inside the live system, so steps taken through it change the
  // system itself.
  EXPECT_EQ(q, &live->quiesce);
  EXPECT_EQ(p->course_reset.sound_mix_duck(p->course_reset.context, audio, 1, 0.5f, 0.25f), 0);
  EXPECT_EQ(live->mix.duck_mode, 1u);
  // Mode 7 is refused, while mode 1 was taken just before.
  EXPECT_EQ(p->course_reset.sound_mix_duck(p->course_reset.context, audio, 7, 0.5f, 0.25f), ZARN_EINVAL);
  // The course reset's words: linked, on the owner thread, usable, the ring free.
  CourseResetSoundWords w = {};
  // The nonzero filler makes the clearing visible: the call fails and still has to leave the field
  // at 0.
  w.rider_queue_entries = 9;
  EXPECT_EQ(p->course_reset.sound_words(p->course_reset.context, nullptr, &w), ZARN_EINVAL);
  EXPECT_EQ(w.rider_queue_entries, 0u) << "cleared first";
  ASSERT_EQ(p->course_reset.sound_words(p->course_reset.context, audio, &w), 0);
  EXPECT_EQ(w.engine_linked, 1u);
  EXPECT_EQ(w.owner_linked, 1u);
  EXPECT_EQ(w.owner_thread, 1u);
  EXPECT_EQ(w.busy, 0u);
  EXPECT_EQ(w.slot_elsewhere, 0u);
  EXPECT_EQ(w.ring_busy, 0u);
  EXPECT_EQ(w.rider_queue_busy, 0u);
  EXPECT_EQ(w.rider_queue_entries, 0u);
  EXPECT_EQ(w.work_pending, 0u);
  // The fields are set by hand, and the next read of the words has to reflect each of them. All
  // three go back to 0 afterwards.
  live->cues.counter_last = 42;
  live->command_ring.eviction.pending = 1;
  live->retired = 1;
  ASSERT_EQ(p->course_reset.sound_words(p->course_reset.context, audio, &w), 0);
  EXPECT_EQ(w.cue_counter, 42);
  EXPECT_EQ(w.ring_busy, 1u) << "an eviction waits to be finished";
  EXPECT_EQ(w.work_pending, 1u);
  EXPECT_EQ(w.busy, 1u) << "a retired record is busy";
  live->retired = 0;
  live->command_ring.eviction.pending = 0;
  live->cues.counter_last = 0;
  // The earlier parameters go back before the teardown, so that the riders are not left naming a
  // record that is about to go.
  rider_roster_params_install(&before);
  EXPECT_TRUE(rig.teardown());
}

namespace {

// The creation's files with the speech data voice 0 reads: speech.inf naming the speech
// archive and one base path whose header archive brings an event table and a bank.
std::vector<XisoInputFile> files_with_speech() {
  std::vector<XisoInputFile> files = sound_system_files();
  for (XisoInputFile& f : speech_voice_files()) files.push_back(std::move(f));
  return files;
}

}  // namespace

TEST_F(ProductSoundTest, CreationRunsAllFifteenStagesOverTheProductsSpeechSide) {
  SoundSystemRig rig;
  // The rig is given the product's speech entries before it starts, so the creation below runs its
  // speech stages through them.
  rig.use_speech_ops(&product_state()->audio_data);
  ASSERT_TRUE(rig.start(files_with_speech()));
  ASSERT_EQ(rig.create(), 0);
  AudioServices* audio = rig.audio.get();
  SoundSystem* live = audio->sound_system;
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->creation_stage, 15u);
  ASSERT_NE(audio->speech_archives, nullptr) << "made by the speech system's stage";
  ASSERT_NE(audio->speech_system, nullptr);
  EXPECT_EQ(audio->speech_archives->system, audio->speech_system);
  EXPECT_EQ(audio->speech_system->created, 1u);
  ASSERT_NE(live->speech.voices[0], nullptr) << "voice 0 read the speech configuration";
  EXPECT_EQ(live->speech.speech_words, &audio->speech_system->words);
  EXPECT_NE(audio->speech_archives->tables[0].data, nullptr) << "the base path's event table";
  EXPECT_NE(live->speech_channels.channels[0], nullptr);
  // The channel points at the mix's level for character 0 and holds no copy, so a change in the
  // mix reaches it without another call.
  EXPECT_EQ(live->speech_channels.channels[0]->level, &live->mix.character[0]);
  const AudioDataOps* ops = audio_data_ops();
  EXPECT_EQ(ops->speech_voices_held(ops->context, &live->speech), 1);
  // A script waits while a line is queued for the voice and goes on once none is.
  const ScriptSoundNeighbours* script = script_sound_neighbours();
  // The -1 is a value neither answer gives, so the 0 read next must have been written by the call.
  float state = -1.0f;
  ASSERT_EQ(script->speech_cue_state_get(script->context, audio, 0, &state), 0);
  EXPECT_EQ(state, 0.0f);
  // One queued line is enough to turn the state from 0 to 1, and taking it out lets a script go
  // on.
  audio->speech_system->queued[0] = 1;
  ASSERT_EQ(script->speech_cue_state_get(script->context, audio, 0, &state), 0);
  EXPECT_EQ(state, 1.0f);
  audio->speech_system->queued[0] = 0;
  // Voice 2 is out of range here, while voice 0 is accepted.
  EXPECT_EQ(script->speech_cue_state_get(script->context, audio, 2, &state), ZARN_EINVAL);
  EXPECT_EQ(script->speech_cue_state_get(script->context, audio, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(ops->speech_system_busy(ops->context, audio->speech_system), 0);
  EXPECT_EQ(ops->speech_system_holds(ops->context, audio->speech_system), 1);
  // The archive list cannot be freed while anything in it is held. The banks are released first,
  // and even then the event table's hold keeps the free at ZARN_EBUSY.
  EXPECT_EQ(ops->speech_archives_free(ops->context, audio->speech_archives), ZARN_EBUSY) << "banks are held";
  ASSERT_EQ(ops->speech_banks_release(ops->context, audio->speech_archives), 0);
  EXPECT_EQ(audio->speech_archives->banks.slots[0], nullptr);
  EXPECT_EQ(ops->speech_archives_free(ops->context, audio->speech_archives), ZARN_EBUSY)
      << "an event table still holds its archive";
  // The refused free left the slot array in place, so the language switch still has a list to work
  // on.
  EXPECT_NE(audio->speech_archives->banks.slots, nullptr);

  // A language switch takes the speech side down and makes it again in its ten phases.
  SpeechSystem* speech = audio->speech_system;
  rig.options.words[0] = 1u << 22;  // French, whose archive is missing: the mask is kept
  int rc = ZARN_EBUSY;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The switch advances over repeated calls and reports ZARN_EBUSY until it is through. It is
  // bounded by time and not by a number of calls, with a short sleep between them to let other
  // work run.
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
    int32_t busy = 0;
    rc = sound_language_switch(live, &busy);
    if (rc == ZARN_EBUSY) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(rc, 0) << "phase " << live->language_phase;
  EXPECT_EQ(live->config.language_mask, SOUND_LANGUAGE_FRENCH);
  EXPECT_EQ(audio->speech_system, speech) << "made again in its record";
  EXPECT_EQ(speech->created, 1u);
  EXPECT_EQ(audio->speech_archives->system, speech);
  ASSERT_NE(live->speech.voices[0], nullptr) << "voice 0 made again";
  // The new voice must not carry over the stopping mark of the one taken down.
  EXPECT_EQ(live->speech.voices[0]->stopping, 0u);
  EXPECT_NE(live->speech_channels.channels[0], nullptr);
  EXPECT_EQ(live->language_change_pending, 0u);
  EXPECT_TRUE(rig.teardown());
}

TEST_F(ProductSoundTest, TheCheckpointRiderScopeScriptAndRosterSpeechGoThroughTheLiveRecordsGate) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  AudioServices* audio = rig.audio.get();
  const CheckpointSoundOps* cp = checkpoint_sound_ops();
  CheckpointSoundState st = {};
  // A missing live record is not an error for this entry: it returns 0 and says so through the
  // complete word.
  ASSERT_EQ(cp->state(cp->context, audio, nullptr, &st), 0);
  EXPECT_EQ(st.complete, 0u) << "no live record yet";
  const RiderScopeOps* scope = rider_scope_ops();
  // The answer is a code and not a yes: 1 while no record is live, and 0 below once one has been
  // created.
  EXPECT_EQ(scope->speech_ready(audio), 1);
  float no_state = -1.0f;
  const ScriptSoundNeighbours* before = script_sound_neighbours();
  ASSERT_EQ(before->speech_cue_state_get(before->context, audio, 1, &no_state), 0);
  EXPECT_EQ(no_state, 0.0f) << "nothing is pending without a live record";
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* live = audio->sound_system;
  ASSERT_EQ(cp->state(cp->context, audio, nullptr, &st), 0);
  EXPECT_EQ(st.complete, 1u);
  EXPECT_EQ(st.owner_thread, 1u);
  EXPECT_EQ(st.busy, 0u);
  EXPECT_EQ(st.level, live->mix.character[0]);
  EXPECT_EQ(scope->speech_ready(audio), 0);
  EXPECT_EQ(scope->speech_volume(audio), live->mix.character[0]);
  ScopeSpeechRules rules = {};
  rules.flag = 2;
  int32_t mode = -1;
  ASSERT_EQ(scope->speech_event_mode(audio, &rules, 3, 2, &mode), 0);
  EXPECT_EQ(mode, 1) << "ranked within the course's value";
  EXPECT_EQ(scope->speech_event_mode(audio, nullptr, 3, 2, &mode), ZARN_EINVAL);

  // The rider's voice reference is retained by the admitted cue and dropped by the abort.
  std::unique_ptr<Rider> rider(new Rider());
  // The reference must outlive the cues that retain it, so it is closed only after the rig's
  // teardown.
  RiderVoiceRef voice_ref = {};
  RiderVoiceRef* ref = &voice_ref;
  ASSERT_EQ(rider_voice_ref_open(ref, rider.get()), 0);
  rider->links.voice_ref = ref;
  // The checkpoint's admissions are made between lock and unlock, while the scope and script
  // entries below are called without a lock taken here.
  ASSERT_EQ(cp->lock(cp->context, audio), 0);
  int32_t admitted = 0;
  EXPECT_EQ(cp->admit(cp->context, audio, CHECKPOINT_SPEECH_CUE, 0, 12, rider.get(), &admitted), 0);
  EXPECT_EQ(admitted, 1);
  // A repeat of a cue already held is not an error: the call returns 0 and reports through
  // admitted that nothing was added.
  EXPECT_EQ(cp->admit(cp->context, audio, CHECKPOINT_SPEECH_CUE, 0, 12, rider.get(), &admitted), 0);
  EXPECT_EQ(admitted, 0) << "held in the gate";
  cp->unlock(cp->context, audio);
  const SpeechCueSlot& slot = live->speech.gate.slots[0];
  EXPECT_EQ(slot.cue, (int32_t)CHECKPOINT_SPEECH_CUE);
  EXPECT_EQ(slot.speaker, 12);
  EXPECT_EQ(slot.voice_ref, ref);
  // One hold is from the opening and one from the first admission; the repeat took none.
  EXPECT_EQ(ref->count, 2);
  int scope_admitted = 0;
  EXPECT_EQ(scope->speech_cue_admit(audio, 8377, rider.get(), 3, &scope_admitted), 0);
  EXPECT_EQ(scope_admitted, 1);
  EXPECT_EQ(live->speech.gate.slots[1].speaker, 3);
  const ScriptSoundNeighbours* script = script_sound_neighbours();
  // The cue word 0x010020E5 is stored as 0x20E5, without its leading part, and the voice comes
  // from the separate argument 1. The cue lands in slot 2, after the two admitted before it.
  EXPECT_EQ(script->speech_cue_admit(script->context, audio, 1, 0x010020E5u, 11, &admitted), 0);
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(live->speech.gate.slots[2].cue, 0x20E5);
  EXPECT_EQ(live->speech.gate.slots[2].voice, 1);

  const RiderRosterOps* roster = rider_roster_ops();
  StepResult out = {};
  live->speech.update_active = 1;
  // An abort during a running update is refused and lets nothing go, so the caller has to call
  // again later.
  EXPECT_EQ(roster->speech_abort_voice(roster->context, audio, ref, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  live->speech.update_active = 0;
  // The abort works by voice reference: it drops the cues of slots 0 and 1, which belong to this
  // rider, and passes over the script's cue.
  ASSERT_EQ(roster->speech_abort_voice(roster->context, audio, ref, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(ref->count, 1) << "both cues let go";
  EXPECT_EQ(live->speech.gate.slots[0].active, 0u);
  EXPECT_EQ(live->speech.gate.slots[2].active, 1u) << "the script's cue holds no rider";

  live->speech.stop_active = 1;
  ASSERT_EQ(cp->state(cp->context, audio, nullptr, &st), 0);
  // A stop in progress counts as busy for the checkpoint, just as the scope and the roster have
  // their own tests for a system at work.
  EXPECT_EQ(st.busy, 1u);
  live->speech.stop_active = 0;
  EXPECT_TRUE(rig.teardown());
  // The count is back to the opening hold alone, so the close succeeds.
  EXPECT_EQ(rider_voice_ref_close(ref), 0);
}

TEST_F(ProductSoundTest, TheStartLightsHoldARequestLoanOfTheModulesSoundSystemUntilTheyEnd) {
  SoundSystemRig sound;
  ASSERT_TRUE(sound.start());
  ASSERT_EQ(sound.create(), 0);
  AudioServices* audio = sound.audio.get();
  RaceFlowRig rig;
  rig.module()->category = 1;
  // The race flow rig's module is linked to the real audio services, so a loan changes a counter
  // the test can read.
  rig.g.links->sound_system = audio;
  const ProductState* p = product_state();
  // Only the two loan entries are the product's; the other race flow operations stay the rig's
  // doubles.
  rig.ops.sound_borrow_requests = p->race_flow.sound_borrow_requests;
  rig.ops.sound_return_requests = p->race_flow.sound_return_requests;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.setup(), 0);
  c->pending = 3;
  c->pending_arg = 0;
  // With two light steps the sequence cannot end in its first call, which leaves a moment to see
  // the loan held.
  rig.lights_steps = 2;
  EXPECT_EQ(gameplay_start_lights_step(c), ZARN_EBUSY);
  EXPECT_EQ(c->start_lights.sound, audio) << "the loan's out is the module's audio services";
  EXPECT_EQ(audio->request_borrows, 1u);
  int rc = ZARN_EBUSY;
  // The cap of 32 keeps a sequence that never ends from hanging the test.
  for (int i = 0; i < 32 && rc == ZARN_EBUSY; ++i) rc = gameplay_start_lights_step(c);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(c->current, 3u);
  EXPECT_EQ(c->start_lights.sound, nullptr);
  EXPECT_EQ(audio->request_borrows, 0u) << "given back at the end";
  // A retiring sound system lends nothing: the lights do not start.
  ASSERT_EQ(rig.setup(), 0);
  c->pending = 3;
  audio->retiring = 1;
  // ZARN_EBUSY is also the answer of a sequence that is under way, so the running word and the
  // loan count are what show that nothing started.
  EXPECT_EQ(gameplay_start_lights_step(c), ZARN_EBUSY);
  EXPECT_EQ(c->start_lights.running, 0u);
  EXPECT_EQ(audio->request_borrows, 0u);
  audio->retiring = 0;
  EXPECT_TRUE(sound.teardown());
}

namespace {

// The race sound quiesce of the game loop runs its eight steps over the product's course
// reset entries and the live record: the mix duck is released and the session's borrow given
// back.
TEST_F(ProductSoundTest, TheRaceSoundQuiesceRunsItsStepsOverTheLiveRecord) {
  SoundSystemRig sound;
  ASSERT_TRUE(sound.start());
  ASSERT_EQ(sound.create(), 0);
  AudioServices* audio = sound.audio.get();
  SoundSystem* live = audio->sound_system;
  RaceFlowRig rig;
  rig.g.links->sound_system = audio;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.setup(), 0);
  RaceSession* session = &c->session;
  // The session is filled in by hand with no riders, so the steps have only the sound system and
  // the session itself to deal with.
  session->initialised = 1;
  session->context = c;
  session->rider_count = 0;
  const CourseResetOps* o = &product_state()->course_reset;
  int owner = 0;
  int32_t in_progress = 0;
  StepResult out = {};
  // The mix is ducked first so that the quiesce has something to release: the duck mode goes from
  // 1 here to 3 at the end.
  ASSERT_EQ(sound_mix_duck(&live->mix, 1, 0.5f, 0.25f), 0);
  int rc = 0;
  int calls = 0;
  // The finishing call is counted too, since the increment runs before done is tested again. Eight
  // therefore means seven calls with the session's borrow held and one that completes.
  for (; calls < 32 && !out.done; ++calls) {
    rc = sound_race_quiesce(o, audio, session, &owner, &in_progress, &out);
    if (rc != 0) break;
    if (!out.done) {
      EXPECT_EQ(session->borrows, 1u) << "held while the steps run";
    }
  }
  ASSERT_EQ(rc, 0) << "step " << live->quiesce.step;
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(calls, 8) << "one step a call";
  EXPECT_EQ(in_progress, 0);
  EXPECT_EQ(session->borrows, 0u);
  // The step word is back at 0, so a later quiesce would begin from the first step.
  EXPECT_EQ(live->quiesce.step, 0u);
  EXPECT_EQ(live->mix.duck_mode, 3u) << "the duck released";
  // A retired record refuses the quiesce as busy.
  live->retired = 1;
  // The step word cannot be the cause of this refusal, as it was just seen at 0; only the retired
  // flag was changed.
  EXPECT_EQ(sound_race_quiesce(o, audio, session, &owner, &in_progress, &out), ZARN_EBUSY);
  live->retired = 0;
  EXPECT_TRUE(sound.teardown());
}

}  // namespace

// The game module's two audio steps over the product's entries, with the real speech side:
// the stop quiesces the live record, the retirement takes everything down (the speech
// system and its archive list included) and clears the holder; the engine then finds no
// device chain left to detach.
TEST_F(ProductSoundTest, TheModulesSoundStopAndRetirementTakeTheWholeSystemDown) {
  SoundSystemRig rig;
  rig.use_speech_ops(&product_state()->audio_data);
  ASSERT_TRUE(rig.start(files_with_speech()));
  ASSERT_EQ(rig.create(), 0);
  AudioServices* audio = rig.audio.get();
  SoundSystem* live = audio->sound_system;
  ASSERT_NE(live, nullptr);
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  // The retirement clears the holder through its address. A separate pointer is used so that audio
  // still names the services for the checks after the loop.
  AudioServices* holder = audio;
  RiderRosterParams saved = {};
  rider_roster_params_get(&saved);
  RiderRosterParams params = saved;
  params.sound_system = audio;
  params.sound_state = live;
  // The riders are made to name this system before it goes, so that the later check for null can
  // show the retirement removed the names.
  rider_roster_params_install(&params);
  // Borrowed requests hold the stop; it reports itself not yet stopping.
  ASSERT_EQ(sound_system_borrow_requests(live), 0);
  SoundStopReport stop{};
  // The loan alone causes the refusal. The zero flag tells the caller that stopping has not begun,
  // and the loan is returned before the real stop.
  EXPECT_EQ(a->sound_sources_stop(a->context, holder, &stop), ZARN_EBUSY);
  EXPECT_EQ(stop.flagged, 0u);
  ASSERT_EQ(sound_system_return_requests(live), 0);
  GameStepResult r{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Each round runs the stop and goes on to the retirement only when the stop answers 0. The
  // retirement may need several rounds, and a cleared holder is what ends the loop.
  while (holder && std::chrono::steady_clock::now() < deadline) {
    stop = SoundStopReport{};
    int rc = a->sound_sources_stop(a->context, holder, &stop);
    if (rc != 0) {
      // Busy means try again in the next round, while any other code ends the test.
      ASSERT_EQ(rc, ZARN_EBUSY);
      continue;
    }
    EXPECT_EQ(stop.flagged, 1u);
    // The result is cleared for each attempt, so that after the loop it describes only the call
    // that finished the retirement.
    r = GameStepResult{};
    a->sound_system_retire(a->context, &holder, &r);
    if (!r.done) {
      // An unfinished retirement may report no error or ZARN_EBUSY; anything else is a real
      // failure.
      ASSERT_TRUE(r.error == 0 || r.error == ZARN_EBUSY) << r.error;
    }
  }
  ASSERT_EQ(holder, nullptr);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.second_error, 0);
  // The services record itself is the rig's and is still there. What must be gone is what it held,
  // down to the device fields.
  EXPECT_EQ(audio->sound_system, nullptr);
  EXPECT_EQ(audio->speech_system, nullptr);
  EXPECT_EQ(audio->speech_archives, nullptr);
  EXPECT_EQ(audio->device.attached, 0u);
  EXPECT_EQ(audio->device.core, nullptr);
  EXPECT_EQ(audio->retiring, 0u);
  rider_roster_params_get(&params);
  EXPECT_EQ(params.sound_system, nullptr) << "the riders no longer name the freed record";
  EXPECT_EQ(params.sound_state, nullptr);
  // The roster parameters from before the test go back, since other tests share them.
  rider_roster_params_install(&saved);
  // With no holder left both steps are done at once.
  a->sound_system_retire(a->context, &holder, &r);
  // A repeated retirement on an empty holder has to be harmless and finish in a single call.
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(a->sound_sources_stop(a->context, nullptr, &stop), 0);
  EXPECT_EQ(stop.flagged, 1u);
  // The system is already down, so this also shows that the rig's teardown copes with nothing left
  // to retire.
  EXPECT_TRUE(rig.teardown());

  // The engine's checks read the product's own services: nothing attached, nothing retiring.
  const SoundOps* e = product_state()->engine.sound;
  EXPECT_EQ(e->sound_host_attached(e->context), 0);
  EXPECT_EQ(e->sound_host_detach(e->context), 0);
  EXPECT_EQ(e->sound_retiring(e->context), 0u);
}
