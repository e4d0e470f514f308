// The rider encounter sounds a rider step may run several times a frame. AnimCueWalk64
// walks a 64-event clip whose events all fired this step (budget: under 0.06% of the 16.7 ms
// frame, 10 us). BumpHeldBack is a bump while the last one's ring record still holds (the
// common case of a long contact), BumpPlay a bump that starts its sound and is stopped again
// (budget for both: under 0.25% of the frame, 41.7 us). ObjectTouchHeldBack and
// ObjectTouchPlay are the same two cases for a rider's touch of a world object's part, over a
// loaded sound world (the same budget). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter='AnimCue|Bump|ObjectTouch'
#include <benchmark/benchmark.h>

#include <map>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_anim_cues.h"
#include "audio/game/rider/rider_encounters.h"
#include "audio/game/rider/rider_object_contact.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/anim/anim_bank.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "tests/support/anim_player_rig.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_world_rig.h"
#include "tests/support/world_sound_lists.h"

namespace {

// The clip has one event on each of frames 0 to 63, carrying the words 1000 to 1063. The walk
// therefore visits 64 events and finds no sound to start, which leaves the cost of the walk alone.
void AnimCueWalk64(benchmark::State& state) {
  AnimRigClip clip;
  clip.frames = 65;
  for (int16_t i = 0; i < 64; ++i) clip.events.push_back({i, (int16_t)(1000 + i)});  // no sound words
  AnimPlayerRig anim({{2, clip}});
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  AnimNode track = {};
  track.instances[0].location = anim.location(2);
  // Sets all 64 bits, one for each event, in both masks.
  track.fired = track.fired_frame = ~0ull;
  for (auto _ : state) benchmark::DoNotOptimize(rider_anim_sound_cues(&anim.slots, &track, player.get()));
  // The mask is not refilled between iterations, so a bit cleared by one walk would leave less
  // work for the next and make the timing too low. One check after the loop is enough, because
  // nothing here sets a bit again.
  if (track.fired != ~0ull) state.SkipWithError("a plain word lost its bit");
}
BENCHMARK(AnimCueWalk64);

// Replaces the archive's contents with a single bank of 60 one-layer instruments, so indices 0 to
// 59 exist for the contact sounds to pick from.
std::vector<XisoInputFile> bump_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(60, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// A human rider and a computer rider in one session, with one view and its listener. The
// destructor body runs before the members are destroyed, so the sounds are stopped while the
// riders, session and sound system still exist.
struct BumpRig {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  SoundSessionFixture session;
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  SoundViewsFixture views = sound_views_build(1, 1);
  Rider* player = nullptr;
  Rider* other = nullptr;
  RiderStepContext ctx = {};
  bool start() {
    if (!rig.start(bump_files()) || rig.create() != 0) return false;
    s = rig.audio->sound_system;
    // Slot 0 is borrowed: its old contents are kept for the destructor, then it is pointed at the
    // loading bank's blob. The copy must be taken before the two writes below.
    saved = s->host.banks.slots[0];
    s->host.banks.slots[0].state = 1;
    s->host.banks.slots[0].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    g->module = module.get();
    g->course_slots.open = 1;
    g->view_set = views.set.get();
    views.listener(0, 0.0f, 0.0f, 10.0f);
    SoundRiderSpec cpu;
    cpu.human = false;
    cpu.player_index = -1;
    player = session.add(SoundRiderSpec{});
    other = session.add(cpu);
    session.session->initialised = 1;
    session.session->human_count = 1;
    for (Rider* r : {player, other}) {
      // A failure here leaves s set, so the destructor still stops the sounds and restores the
      // bank slot.
      if (rider_voice_ref_open(rider_voice_ref(r), r) != 0) return false;
      r->links.race_session = session.session.get();
      r->embedded.params.gameplay = g.get();
    }
    ctx.context = g.get();
    ctx.session = session.session.get();
    s->mix.bus[RIDER_CONTACT_GAIN_BUS].final_gain = 1.0f;
    s->mix.bus[RIDER_SPEECH_BUS].final_gain = 0.0f;  // the contact sound alone
    return true;
  }
  // One stop call need not free a slot, so each is stopped again until it reads free. The limit of
  // 100 tries keeps a slot that never frees from hanging the benchmark.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  ~BumpRig() {
    // s stays null when the sound system did not start, and then there is nothing to undo.
    if (!s) return;
    stop_all();
    // Restored only after the sounds have stopped, since they were started from the borrowed bank.
    s->host.banks.slots[0] = saved;
  }
};

void BumpHeldBack(benchmark::State& state) {
  BumpRig b;
  if (!b.start()) {
    state.SkipWithError("no sound system");
    return;
  }
  // The record is pushed by hand and has no deadline, so it holds back the bump however many
  // iterations run.
  sound_queue_push(b.s, SOUND_RING_KIND_BUMP, 0, SOUND_RING_NO_DEADLINE, 0, 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(rider_contact_sounds(b.s, b.player, b.other, &b.ctx, RIDER_CONTACT_BUMP, 1));
}
BENCHMARK(BumpHeldBack);

void BumpPlay(benchmark::State& state) {
  BumpRig b;
  if (!b.start()) {
    state.SkipWithError("no sound system");
    return;
  }
  for (auto _ : state) {
    if (rider_contact_sounds(b.s, b.player, b.other, &b.ctx, RIDER_CONTACT_BUMP, 1) != 0) {
      state.SkipWithError("the bump failed");
      break;
    }
    state.PauseTiming();
    b.stop_all();
    // Stopping the sound is not enough: the bump's ring record has to go too, or the next
    // iteration would measure the held-back case. Both steps run with the timer paused.
    sound_queue_cancel(b.s, SOUND_RING_KIND_BUMP, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BumpPlay);

// A local player touching part 1 of an object whose list names two triggers of bank 2.
struct TouchRig {
  std::unique_ptr<WorldSoundObject> object;  // outlives the world's references
  SoundWorldRig w;
  SoundSystem* s = nullptr;
  SoundWorld* kept = nullptr;
  SoundSessionFixture session;
  SoundViewsFixture views = sound_views_build(1, 1);
  Rider* rider = nullptr;
  RiderStepContext ctx = {};
  bool start() {
    if (!w.start(
            {sound_trigger_fixed(SoundWorldRig::kPlainBank, 5), sound_trigger_fixed(SoundWorldRig::kPlainBank, 6)}))
      return false;
    s = w.s;
    // The services' own sound world is kept so that the destructor can put it back; until then
    // they point at the rig's world, which lives only as long as this object.
    kept = s->services->sound_world;
    s->services->sound_world = &w.world;
    w.gameplay->module = w.current;
    w.gameplay->view_set = views.set.get();
    rider = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    if (rider_voice_ref_open(rider_voice_ref(rider), rider) != 0) return false;
    rider->links.race_session = session.session.get();
    rider->embedded.params.gameplay = w.gameplay.get();
    ctx.context = w.gameplay.get();
    ctx.session = session.session.get();
    // Full gain on the contact bus, so that a touch is not silenced by the mix.
    s->mix.bus[OBJECT_CONTACT_GAIN_BUS].final_gain = 1.0f;
    object.reset(new WorldSoundObject(world_sound_object({2, 3})));
    return true;
  }
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // The order matters: sounds stop first, then the services let go of the rig's world, and only
  // then is the rig stopped. Afterwards the members are destroyed in reverse order, so w goes
  // before object.
  ~TouchRig() {
    if (!s) return;
    stop_all();
    s->services->sound_world = kept;
    w.stop();
  }
};

void ObjectTouchHeldBack(benchmark::State& state) {
  TouchRig t;
  // The first touch, made during set-up, starts the sound and is left playing, so the timed
  // touches meet one that still holds. BumpHeldBack gets the same state from a pushed record
  // instead.
  if (!t.start() || rider_object_contact_sound(t.s, t.rider, t.object->get(), 1, &t.ctx) != 0) {
    state.SkipWithError("no sound world");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(rider_object_contact_sound(t.s, t.rider, t.object->get(), 1, &t.ctx));
}
BENCHMARK(ObjectTouchHeldBack);

void ObjectTouchPlay(benchmark::State& state) {
  TouchRig t;
  if (!t.start()) {
    state.SkipWithError("no sound world");
    return;
  }
  for (auto _ : state) {
    if (rider_object_contact_sound(t.s, t.rider, t.object->get(), 1, &t.ctx) != 0) {
      state.SkipWithError("the touch failed");
      break;
    }
    state.PauseTiming();
    // Stopping the slots is the whole reset between touches; unlike BumpPlay, no ring record is
    // cancelled. Without it the second iteration would time the held-back path.
    t.stop_all();
    state.ResumeTiming();
  }
}
BENCHMARK(ObjectTouchPlay);

}  // namespace
