// The product's rider encounter and event entries over a created sound system whose bank
// slot 0 plays every instrument: the course tracking's finish line, the script's attack
// events through the rider control, the standings' new leader, and riders without a sound
// system playing nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_encounters.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_object_contact.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "game/loop/game_module.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/submode_control.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

std::vector<XisoInputFile> encounter_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductRiderEncounters : ::testing::Test {
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  SoundSessionFixture session;
  Rider* player = nullptr;
  std::unique_ptr<RiderControl> control{new RiderControl()};
  alignas(16) uint8_t body_storage[64] = {};  // the guards only ask that a body is linked
  RiderControl* c = nullptr;
  SpeechSystem* speech = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(encounter_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[0];
    s->host.banks.slots[0].state = 1;
    s->host.banks.slots[0].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
    player = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player), player), 0);
    player->links.race_session = session.session.get();
    player->embedded.params.sound_system = rig.audio.get();
    c = control.get();
    c->rider = player;
    c->body = reinterpret_cast<RiderBody*>(body_storage);
    c->sound_bound = 1;
    c->sound_system = rig.audio.get();
    player->attached.control = c;
    s->mix.bus[RIDER_EVENT_GAIN_BUS].final_gain = 1.0f;
    s->mix.bus[RIDER_LINE_BUS].final_gain = 1.0f;
    // No speech system: an admitted line's request answers 120, which tells it was asked for.
    speech = s->services->speech_system;
    s->services->speech_system = nullptr;
  }
  void TearDown() override {
    if (player) player->attached.control = nullptr;
    if (!s) return;
    s->services->speech_system = speech;
    if (!aliased) return;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[0] = saved;
  }
  int32_t instances() const {
    int32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE) ++n;
    return n;
  }
  std::vector<int32_t> admitted() const {
    std::vector<int32_t> cues;
    for (const SpeechCueSlot& g : s->speech.gate.slots)
      if (g.active) cues.push_back(g.cue);
    return cues;
  }
};

}  // namespace

// The finished rider's cue is the announcer's event line; silent without a sound system.
TEST_F(ProductRiderEncounters, TheTrackingsFinishCueIsTheAnnouncersEventLine) {
  const CourseTrackingOps* t = course_tracking_ops();
  EXPECT_EQ(t->sound_cue(t->context, player, 2), ZARN_ENODATA) << "the line was requested";
  EXPECT_EQ(admitted(), std::vector<int32_t>{RIDER_EVENT_CUE});
  EXPECT_EQ(t->sound_cue(t->context, nullptr, 2), ZARN_EINVAL);
  player->embedded.params.sound_system = nullptr;
  EXPECT_EQ(t->sound_cue(t->context, player, 2), 0);
}

// The attack events keep the gate and the bank checks and add no sound of their own.
TEST_F(ProductRiderEncounters, TheAttackEventsPassTheGateAndPlayNothingMore) {
  const RiderControlOps* k = rider_control_ops();
  ASSERT_EQ(k->sound_rider_event(k->context, c, 0, 1.0f), 0);
  EXPECT_EQ(instances(), 1) << "the rider event's instrument";
  EXPECT_EQ(k->sound_event(k->context, c, 1), 0);
  EXPECT_EQ(k->sound_event(k->context, c, 2), 0);
  EXPECT_EQ(instances(), 1);
  SoundSlot* slots = s->host.slots;
  s->host.slots = nullptr;
  EXPECT_EQ(k->sound_event(k->context, c, 1), ZARN_ENODEV);
  s->host.slots = slots;
  s->retired = 1;
  EXPECT_EQ(k->sound_event(k->context, c, 1), ZARN_EBUSY);
  s->retired = 0;
  c->sound_bound = 0;
  EXPECT_EQ(k->sound_event(k->context, c, 1), 0) << "a rider without a sound system";
}

// The standings' place change over the product's watch entry: a new leader plays the leader
// cue; a rider without a sound system says nothing.
TEST_F(ProductRiderEncounters, ANewLeaderOfTheStandingsPlaysTheLeaderCue) {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  g->module = module.get();
  g->course_slots.open = 1;
  RiderStepContext step = {};
  step.context = g.get();
  step.session = session.session.get();
  player->embedded.params.gameplay = g.get();
  session.session->opponent_count = 1;
  const WatchOps* w = watch_ops();
  ASSERT_EQ(w->rank_speech(w->context, rig.audio.get(), player, nullptr, nullptr, 1, 0, &step), 0);
  int32_t leader = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == 109) ++leader;
  EXPECT_EQ(leader, 1);
  EXPECT_EQ(w->rank_speech(w->context, nullptr, player, nullptr, nullptr, 1, 0, &step), 0) << "no sound system";
  EXPECT_EQ(w->rank_speech(w->context, rig.audio.get(), player, nullptr, nullptr, 1, 0, nullptr), ZARN_EINVAL);
  player->embedded.params.gameplay = nullptr;
}

// The pair contact's attack through the rival points: the product's entry plays the strike
// from the attacking player and schedules its hit cue for a victim that is not wiped out.
TEST_F(ProductRiderEncounters, ThePairContactsAttackPlaysTheStrike) {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  SoundViewsFixture views = sound_views_build(1, 1);
  g->module = module.get();
  g->course_slots.open = 1;
  g->view_set = views.set.get();
  SoundRiderSpec cpu;
  cpu.human = false;
  cpu.player_index = -1;
  Rider* victim_rider = session.add(cpu);
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(victim_rider), victim_rider), 0);
  victim_rider->links.race_session = session.session.get();
  std::unique_ptr<RiderControl> victim{new RiderControl()};
  alignas(16) uint8_t victim_body[64] = {};
  victim->rider = victim_rider;
  victim->body = reinterpret_cast<RiderBody*>(victim_body);
  victim->sound_bound = 1;
  victim->sound_system = rig.audio.get();
  victim_rider->attached.control = victim.get();
  for (Rider* r : {player, victim_rider}) r->embedded.params.gameplay = g.get();
  s->mix.bus[RIDER_CONTACT_GAIN_BUS].final_gain = 1.0f;
  s->mix.bus[RIDER_SPEECH_BUS].final_gain = 0.0f;  // no reactions: the contact sound alone
  RiderControlContext ctx = {};
  ctx.gameplay = g.get();
  ctx.session = session.session.get();
  (void)rival_points_add(victim.get(), c, &ctx, 1, 0);
  int32_t strikes = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == RIDER_STRIKE_INSTRUMENT)
      ++strikes;
  EXPECT_EQ(strikes, 1);
  int32_t live = 0;
  ASSERT_EQ(sound_queue_find(s, SOUND_RING_KIND_STRIKE, 0, &live), 0);
  EXPECT_EQ(live, 1) << "the strike holds the next one back";
  int32_t scheduled = 0;
  for (const SoundTimerEntry& e : s->host.timers.entries)
    if (e.period != SOUND_TIMER_FREE && e.callback == game_cue_timer_fire) ++scheduled;
  EXPECT_EQ(scheduled, 1) << "a victim that was not wiped out bails: the attacker's hit cue";
  const RiderPairOps* o = rider_pair_ops();
  victim->sound_bound = 0;
  EXPECT_EQ(o->contact_speech(o->context, victim.get(), c, &ctx, 1, 0), 0) << "a victim without a sound system";
  EXPECT_EQ(o->contact_speech(o->context, nullptr, c, &ctx, 1, 0), ZARN_EINVAL);
  victim_rider->attached.control = nullptr;
  for (Rider* r : {player, victim_rider}) r->embedded.params.gameplay = nullptr;
}

// The uber grind button's announcement over the product's submode entry: the announcer's
// event line for the local player; nothing for a rider without a sound system.
TEST_F(ProductRiderEncounters, TheUberGrindButtonSaysTheAnnouncersEventLine) {
  const SubmodeBlockOps* b = submode_block_ops();
  RiderControlContext ctx = {};
  EXPECT_EQ(b->uber_grind_sound(b->context, c, &ctx, 1), ZARN_ENODATA) << "the line was requested";
  EXPECT_EQ(admitted(), std::vector<int32_t>{RIDER_EVENT_CUE});
  c->sound_bound = 0;
  EXPECT_EQ(b->uber_grind_sound(b->context, c, &ctx, 2), 0);
}

// The sound system's creation gives the sound world the rider hooks (the trigger lines).
TEST_F(ProductRiderEncounters, TheCreatedSoundSystemGivesTheSoundWorldItsRiderHooks) {
  EXPECT_EQ(rig.audio->world_owner.hooks, rider_sound_owner_hooks());
}
