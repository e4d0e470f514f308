// A rider's touch of a world object over a loaded sound world and the real sound host: the
// part held back for its 1000 ticks unless its voice ended, a part beyond the list playing
// entry 0 under key 0, an id of 0 taking entry 0's, the volume curve and the failures. The
// announcer's trigger line: done at once on a silent bus, polled again while voice 0 is busy,
// the masks and the admission. The curve contact query over chained segments.
#include "audio/game/rider/rider_object_contact.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/world/sound_owner.h"
#include "game/actors/spline_cursor.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/files.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_world_rig.h"
#include "tests/support/world_sound_lists.h"

namespace {

constexpr int32_t kFirst = 5, kSecond = 6;  // the instruments of trigger ids 2 and 3

// Holds one rider, a loaded sound world with two triggers and a step context built on the same
// records. Tests touch objects through rider_object_contact_sound and then count voices by
// instrument or ask the sound queue whether a part is held.
struct ObjectContact : ::testing::Test {
  // The sound world and the ring keep references on the touched objects until the rig
  // stops: the objects outlive it.
  std::vector<std::unique_ptr<WorldSoundObject>> objects;
  SoundWorldRig w;
  SoundSystem* s = nullptr;
  SoundSessionFixture session;
  SoundViewsFixture views = sound_views_build(1, 1);
  RiderProfileFixture f = rider_profile_build();
  Rider* rider = nullptr;
  RiderStepContext ctx = {};
  // The world that the services pointed to before SetUp put the rig's own there; TearDown puts it
  // back before the rig stops.
  SoundWorld* kept_world = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    // The position in this list decides the trigger id: the first entry answers to id 2 and the
    // second to id 3. An object built with ids {2, 3} therefore plays kFirst for part 0 and
    // kSecond for part 1.
    ASSERT_TRUE(w.start({sound_trigger_fixed(SoundWorldRig::kPlainBank, kFirst),
                         sound_trigger_fixed(SoundWorldRig::kPlainBank, kSecond)}));
    s = w.s;
    kept_world = s->services->sound_world;
    s->services->sound_world = &w.world;
    w.gameplay->module = w.current;
    w.gameplay->view_set = views.set.get();
    rider = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    session.session->rider_count = 1;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(rider), rider), 0);
    rider->links.race_session = session.session.get();
    // The rider and the step context share the same gameplay, profile and session records, so code
    // that reads either route sees one state. A test that changes the profile through f.player
    // changes it for both.
    rider->embedded.params.gameplay = w.gameplay.get();
    rider->embedded.params.game_data = w.rig.data.get();
    rider->embedded.params.profile = f.profile.get();
    rider->embedded.params.session_state = f.session.get();
    rider->select.selection = 0;
    f.player(0, {.character = 1});
    ctx.context = w.gameplay.get();
    ctx.session = session.session.get();
    ctx.profile = f.profile.get();
    ctx.session_state = f.session.get();
    s->mix.bus[OBJECT_CONTACT_GAIN_BUS].final_gain = 1.0f;
  }
  // Voices are stopped while the rig's world is still installed, then the old world comes back,
  // and the rig stops last.
  void TearDown() override {
    stop_all();
    if (s) s->services->sound_world = kept_world;
    EXPECT_TRUE(w.stop());
  }
  // Also called in the middle of tests to end voices without moving the tick count. A stop may
  // take several calls, so it is repeated up to 100 times for a slot.
  void stop_all() {
    if (!s) return;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // A count and not a yes or no, because a part whose hold has run out may sound twice at once.
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument) ++n;
    return n;
  }
  // Reads the first matching slot, so it is meaningful when a single voice of the instrument
  // plays. The -1 for none cannot be confused with a real volume.
  int32_t volume_of(int32_t instrument) const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument)
        return s->host.slots[i].base_volume;
    return -1;
  }
  WorldSoundObject& object(const std::vector<int32_t>& ids) {
    // Each object has its own allocation, so references returned earlier stay valid when the
    // vector grows.
    objects.emplace_back(new WorldSoundObject(world_sound_object(ids)));
    return *objects.back();
  }
  // The lookup succeeds with or without a record; the live flag carries the answer. A record whose
  // voice has ended is not live and does not hold the part.
  bool held(const WorldObject* o, int32_t key) {
    int32_t live = 0;
    EXPECT_EQ(sound_queue_find_object(s, o, key, &live), 0);
    return live != 0;
  }
};

}  // namespace

// Shows the two ways a hold ends: 1000 ticks have passed, or the voice is over. The hold belongs
// to an object and a part, so part 0 can sound while part 1 is held.
TEST_F(ObjectContact, ThePartIsHeldBackForItsTicksUnlessItsVoiceEnded) {
  WorldSoundObject& o = object({2, 3});
  rider->ground.velocity.v[0] = 600.0f;
  SoundEngine* engine = s->host.owner->engine;
  // The tick count moves only where the test sets it: the mix thread's ticks would otherwise
  // move it between the touch that stamps the record and the reads below.
  ASSERT_EQ(sound_engine_lock(engine), 0);
  // The flag is changed under the engine lock because the mix thread works with the same timers.
  s->host.timers.paused = 1;
  ASSERT_EQ(sound_engine_unlock(engine), 0);
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kSecond), 1);
  SoundVolumeCurve curve;
  // The expected volume is computed from the same five tuning points that the contact reads, so
  // changed tuning does not break this comparison. The bound of 100 below does depend on the
  // tuning.
  for (int k = 0; k < 5; ++k) {
    curve.x[k] = s->services->speech_tuning.curve_distance[k];
    curve.y[k] = s->services->speech_tuning.curve_value[k];
  }
  // The curve's result is cut to a whole number, not rounded, and the cast here has to match that.
  EXPECT_EQ(volume_of(kSecond), (int32_t)sound_volume_curve(&curve, 600.0f));
  EXPECT_GT(volume_of(kSecond), 100) << "between the 550 and 800 breakpoints";
  EXPECT_TRUE(held(o.get(), 1));
  EXPECT_FALSE(held(o.get(), 0)) << "only the touched part";
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kSecond), 1) << "the second touch within the hold plays nothing";
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 0, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 1) << "another part of the same object";
  // The record holds the part back for 1000 ticks even while its voice still plays.
  auto expire_at = [&](uint32_t ticks) {
    s->host.timers.tick_count = ticks;
    ASSERT_EQ(sound_engine_lock(engine), 0);
    EXPECT_EQ(sound_queue_expire(s), 0);
    ASSERT_EQ(sound_engine_unlock(engine), 0);
  };
  // With the timers paused this is still the tick that the first touch was stamped with. At 999
  // ticks on the part is held, and at exactly 1000 it is free.
  const uint32_t start = s->host.timers.tick_count;
  expire_at(start + 999);
  EXPECT_TRUE(held(o.get(), 1)) << "999 ticks on";
  expire_at(start + 1000);
  EXPECT_FALSE(held(o.get(), 1)) << "1000 ticks on";
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kSecond), 2) << "the first voice still plays, its hold is over";
  // The touch just above has started a new hold at this same tick. Ending the voice without
  // advancing the ticks shows that the ended voice alone releases the part.
  stop_all();
  EXPECT_FALSE(held(o.get(), 1)) << "the record of an ended voice is not live";
  // Far beyond the last breakpoint, so the curve gives its end value of 127 and does not go on
  // rising.
  rider->ground.velocity.v[0] = 5000.0f;
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kSecond), 1) << "played again once the first voice ended";
  EXPECT_EQ(volume_of(kSecond), 127) << "every speed from 800 on";
}

// Two fallbacks that look alike but differ in the key. An index beyond the list turns into entry 0
// and shares its hold, while an entry with id 0 borrows the sound of entry 0 but is held under its
// own index.
TEST_F(ObjectContact, APartBeyondTheListPlaysEntryZeroUnderKeyZeroAndAnIdOfZeroTakesEntryZeros) {
  WorldSoundObject& o = object({2, 0});
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 7, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 1);
  EXPECT_TRUE(held(o.get(), 0));
  EXPECT_FALSE(held(o.get(), 7));
  // Index 2 is the first one beyond this list of two. It and index 0 meet the hold that index 7
  // left under key 0, so neither adds a voice.
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 2, &ctx), 0);
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 0, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 1) << "entry 0 and every part beyond the list share key 0";
  // Entry 1 has its own key, which is not held yet, so a second voice of the same instrument
  // starts.
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 2) << "entry 1's id of 0 plays entry 0's id";
  EXPECT_EQ(playing(kSecond), 0);
  EXPECT_TRUE(held(o.get(), 1));
}

// Each object lacks a different link on the way from the object to its sound id, and each has its
// own answer. An object without a sound description is simply silent and succeeds; a broken
// description or list is an error.
TEST_F(ObjectContact, WhatPlaysNothingAndWhatFails) {
  WorldSoundObject& plain = object({2});
  WorldSoundObject& silent = object({2});
  silent.object->sound = nullptr;
  WorldSoundObject& listless = object({2});
  listless.description->list = nullptr;
  WorldSoundObject& empty = object({});
  WorldSoundObject& arrayless = object({2});
  arrayless.list->ids = nullptr;
  // A copy of the good context with a gameplay context that has no module, so the module is the
  // one difference from the working case.
  RiderStepContext moduleless = ctx;
  std::unique_ptr<GameplayContext> bare{new GameplayContext()};
  moduleless.context = bare.get();
  const struct {
    const char* what;
    Rider* r;
    WorldObject* o;
    int32_t index;
    const RiderStepContext* c;
    int want;
  } cases[] = {
      {"no rider", nullptr, plain.get(), 0, &ctx, ZARN_EINVAL},
      {"no object", rider, nullptr, 0, &ctx, ZARN_EINVAL},
      {"no step context", rider, plain.get(), 0, nullptr, ZARN_EINVAL},
      {"no sound description", rider, silent.get(), 0, &ctx, ZARN_OK},
      {"a description without its list", rider, listless.get(), 0, &ctx, ZARN_ENODATA},
      {"no game module", rider, plain.get(), 0, &moduleless, ZARN_ENODATA},
      {"a negative index", rider, plain.get(), -1, &ctx, ZARN_ENOTSUP},
      {"an empty list", rider, empty.get(), 0, &ctx, ZARN_ENOTSUP},
      {"no id array", rider, arrayless.get(), 0, &ctx, ZARN_ENOTSUP},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rider_object_contact_sound(s, c.r, c.o, c.index, c.c), c.want) << c.what;
    EXPECT_EQ(playing(kFirst), 0) << c.what;
  }
  // The listener is a million units away. The touch succeeds without a voice, and the listener
  // returns to the origin for the calls that follow.
  views.listener(0, 1.0e6f, 0.0f, 0.0f);
  EXPECT_EQ(rider_object_contact_sound(s, rider, plain.get(), 0, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 0) << "no listener in the sound range";
  views.listener(0, 0.0f, 0.0f, 0.0f);
  SoundWorld* world = s->services->sound_world;
  s->services->sound_world = nullptr;
  EXPECT_EQ(rider_object_contact_sound(s, rider, plain.get(), 0, &ctx), ZARN_ENODATA);
  // The world has to be back before the last touch. That touch plays, although the same part was
  // named in the calls before, so none of the refused or inaudible touches left a hold behind.
  s->services->sound_world = world;
  EXPECT_EQ(rider_object_contact_sound(s, rider, plain.get(), 0, &ctx), 0);
  EXPECT_EQ(playing(kFirst), 1);
}

// End to end over the scripted output and its WAV sink: a touch of a part is heard, a second
// touch within the hold adds no voice, and the output falls silent once the voice ends.
TEST_F(ObjectContact, ATouchIsHeardInTheOutputOnceAndFallsSilent) {
  SoundDevice* device = &w.rig.audio->device;
  // From here the test runs the mix itself with sound_device_mix_tick, so the number of ticks and
  // the order of mixing and playing are fixed.
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = w.rig.device.output;
  // Plays what has been mixed but not yet played and leaves the cursor at the write position.
  // Having nothing to play is a success.
  auto play_ring = [&] {
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    // The ring length is added before subtracting so that a write position that has wrapped around
    // does not go below zero. In a ring of 100 frames, a write position of 20 and a cursor at 90
    // give (20 + 100 - 90) % 100 = 30 frames.
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  };
  // Answers how many nonzero values the given ticks put out, or -1 when a step failed. Both the
  // checks for 0 and those for more than 0 reject the -1.
  auto run = [&](int ticks) {
    const size_t from = output.played.size();
    for (int tick = 0; tick < ticks; ++tick)
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  };
  // Plays off what the ring held before the test took over, so the first count starts at fresh
  // output.
  ASSERT_TRUE(play_ring());
  EXPECT_EQ(run(10), 0) << "silence before the touch";
  WorldSoundObject& o = object({2, 3});
  rider->ground.velocity.v[0] = 900.0f;
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_GT(run(5), 0) << "the touched part's sound";
  ASSERT_EQ(rider_object_contact_sound(s, rider, o.get(), 1, &ctx), 0);
  EXPECT_EQ(playing(kSecond), 1) << "held back while it plays";
  stop_all();
  // Gives sound that is already mixed or fading time to leave the output; the count is not looked
  // at, and the silence is judged on the 20 ticks after it.
  run(60);
  EXPECT_EQ(run(20), 0) << "silent once the voice ended";
  TempDir dir("object_contact_output");
  ASSERT_TRUE(output.write_wav(dir.at("contact.wav")));
}

namespace {

// The trigger line over the same world: voice 0 without a channel is ready for a line, the
// speech system is taken away so an admitted line's request answers 120 (it was asked for).
struct TriggerLine : ObjectContact {
  // The fixture owns this voice and the sound system just points at it, so TearDown clears the
  // pointer before the voice is freed.
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};
  SpeechSystem* speech = nullptr;
  void SetUp() override {
    ObjectContact::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // lines below would go on with a sound system that may be null.
    if (HasFatalFailure()) return;
    s->mix.bus[TRIGGER_LINE_BUS].final_gain = 1.0f;
    ASSERT_NE(s->speech.voices, nullptr);
    s->speech.voices[0] = voice.get();
    speech = s->services->speech_system;
    // With the service gone, ZARN_ENODATA in these tests means that the line got past the checks
    // and the gate and its request was made.
    s->services->speech_system = nullptr;
  }
  void TearDown() override {
    if (s && s->speech.voices) s->speech.voices[0] = nullptr;
    if (s) s->services->speech_system = speech;
    if (s)
      for (SpeechCueSlot& c : s->speech.gate.slots) c = {};
    ObjectContact::TearDown();
  }
  // Counts this cue alone, so other cues in the gate would not disturb the result.
  int admitted() const {
    int n = 0;
    for (const SpeechCueSlot& c : s->speech.gate.slots)
      if (c.active && c.cue == TRIGGER_LINE_CUE) ++n;
    return n;
  }
};

}  // namespace

// Separates the two outputs of the call: the status tells whether something failed, and done tells
// whether the caller may stop polling. A busy voice gives status 0 with done 0, and a silent bus
// or a refused cue gives status 0 with done 1.
TEST_F(TriggerLine, ASilentBusIsDoneAtOnceAndABusyVoiceIsPolledAgain) {
  s->mix.bus[TRIGGER_LINE_BUS].final_gain = 0.0f;
  // The 7 is neither possible answer, so a 0 or 1 afterwards was written by the call.
  int32_t done = 7;
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(admitted(), 0);
  s->mix.bus[TRIGGER_LINE_BUS].final_gain = 1.0f;
  s->speech.voices[0] = nullptr;  // voice 0 is not ready for a line
  done = 7;
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), 0);
  EXPECT_EQ(done, 0) << "not done: the caller polls again";
  // The line must not enter the gate while the voice is busy, or the next poll would be refused as
  // a repeat and the line lost.
  EXPECT_EQ(admitted(), 0);
  s->speech.voices[0] = voice.get();
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), ZARN_ENODATA) << "the admitted line's request was asked for";
  EXPECT_EQ(done, 0);
  EXPECT_EQ(admitted(), 1);
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), 0) << "the gate holds the line: refused";
  EXPECT_EQ(done, 1) << "a refused cue is done without a line";
  for (const SpeechCueSlot& c : s->speech.gate.slots) {
    if (!c.active) continue;
    EXPECT_EQ(c.voice_ref, nullptr) << "the announcer speaks with no rider's voice";
  }
}

// Each row sets phase, mode and event so that the line is dropped but reported as done. The
// closing phases are tried at both ends, 6 and 11, and phase 12 is used below for a line that does
// speak.
TEST_F(TriggerLine, WhatIsDoneWithoutALine) {
  const struct {
    const char* what;
    uint8_t phase, play_kind, event;
  } cases[] = {
      {"a closing phase", 6, 0, 0}, {"the last closing phase", 11, 0, 0}, {"mode 4 of an early event", 0, 4, 1},
      {"a late event's mode 6", 0, 6, 7},
  };
  for (const auto& c : cases) {
    w.current->phase = c.phase;
    w.current->play_kind = c.play_kind;
    w.current->event = c.event;
    int32_t done = 0;
    EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), 0) << c.what;
    EXPECT_EQ(done, 1) << c.what;
    EXPECT_EQ(admitted(), 0) << c.what;
  }
  w.current->phase = 12;
  w.current->play_kind = 5;
  w.current->event = 7;
  int32_t done = 0;
  // Phase, mode and event are now the ones that speak further down, so the option byte is the one
  // thing that stops the line here.
  f.player(0, {.character = 1, .option = 3});
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), 0);
  EXPECT_EQ(done, 1) << "a rider with an option byte";
  EXPECT_EQ(admitted(), 0);
  f.player(0, {.character = 1});
  done = 0;
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), ZARN_ENODATA) << "a late event's mode 5 speaks";
  EXPECT_EQ(admitted(), 1);
  EXPECT_EQ(trigger_rider_line(nullptr, &ctx, 0, &done), ZARN_EINVAL);
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, nullptr), ZARN_EINVAL);
  w.current->event = 23;
  // The gate still holds the line admitted above. It is emptied so that the answer comes from the
  // event index and not from a refused repeat.
  for (SpeechCueSlot& c : s->speech.gate.slots) c = {};
  EXPECT_EQ(trigger_rider_line(s, &ctx, 0, &done), ZARN_ERANGE) << "an event index above 22";
}

// The sound world's rider hooks are the trigger line over the request's gameplay, session
// and player records: the line's listener the player, the first hook player 1.
TEST_F(TriggerLine, TheSoundWorldsRiderHooksSayTheLine) {
  const SoundOwnerHooks* h = rider_sound_owner_hooks();
  ASSERT_NE(h->speech_trigger, nullptr);
  ASSERT_NE(h->speech_trigger_first, nullptr);
  SoundSystemOwner* owner = &s->services->world_owner;
  // The request carries the same four records as the step context, which the hook needs to call
  // the trigger line.
  const SoundGameplayRequest request = {w.gameplay.get(), session.session.get(), f.profile.get(), f.session.get()};
  int32_t handled = 7;
  EXPECT_EQ(h->speech_trigger(owner, &request, 0, &handled), ZARN_ENODATA) << "the line was requested";
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(admitted(), 1);
  // Without emptying the gate the first hook's line would be refused as a repeat of the one just
  // admitted.
  for (SpeechCueSlot& c : s->speech.gate.slots) c = {};
  EXPECT_EQ(h->speech_trigger_first(owner, &request), ZARN_ENODATA);
  EXPECT_EQ(admitted(), 1);
  const SoundGameplayRequest sessionless = {w.gameplay.get(), nullptr, f.profile.get(), f.session.get()};
  EXPECT_EQ(h->speech_trigger(owner, &sessionless, 0, &handled), ZARN_ENODATA);
  EXPECT_EQ(h->speech_trigger(owner, nullptr, 0, &handled), ZARN_EINVAL);
}

// The language sits in the bits from 22 up, and the 22 bits below are filled with ones to show
// that they are ignored. A value of 2 gives 1 << 2 = 4, and the tried values above 3 fall back to
// the mask of 0.
TEST(TriggerMasks, TheLanguageAndPlaceTables) {
  const struct {
    uint32_t value, want;
  } languages[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}, {7, 1}};
  for (const auto& l : languages) EXPECT_EQ(trigger_language_mask(l.value << 22 | 0x3FFFFFu), l.want) << l.value;
  // The table is indexed by p + 1 because the places start at -1. Place 5 maps to 512, not to the
  // 32 that doubling would suggest, and the values just outside, -1 and 6, give an empty mask.
  const uint32_t places[] = {0, 1, 2, 4, 8, 16, 512, 0};
  for (int32_t p = -1; p <= 6; ++p) EXPECT_EQ(trigger_place_mask(p), places[p + 1]) << p;
}

namespace {

// A line along x from (0, 0, 0) to (10, 0, 0): P(t) = (10 t, 0, 0, 1).
CurveContactSegment line_segment(float x0, float y) {
  // The entries left at zero add nothing to the curve, so it is straight. With x0 = 0 and y = 1, t
  // = 0.4 gives the point (4, 1, 0, 1).
  CurveContactSegment seg = {};
  seg.transform[8] = 10.0f;  // t row: (10, 0, 0, 0)
  seg.transform[12] = x0;    // 1 row: the start
  seg.transform[13] = y;
  seg.transform[15] = 1.0f;
  return seg;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Two parallel lines stand above the query point at (4, 0, 0), the farther one first in the list,
// so the query has to replace its first find. Later calls vary the transform, the mask and the
// list's length.
TEST(CurveContactQuery, TheClosestSegmentFillsTheRecordAndAShortListIsMissing) {
  ASSERT_EQ(x87_environment_init(), 1);
  CurveContactSegment far = line_segment(0.0f, 5.0f), near = line_segment(0.0f, 1.0f);
  far.next = &near;
  // In order: the mask, the id that ends up in the record, the number of segments and the head of
  // the list.
  CurveContactSet set = {0x4, 33, 2, &far};
  WorldObject object = {};
  CurvePhysicsContext physics = {{1, 2, 3, 4}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  const float position[4] = {4.0f, 0.0f, 0.0f, 1.0f};
  // Best and side go into the query and come out of it, so they are reset before a call that
  // should start afresh. A best of 0 with side 0 does not keep a segment at distance 1 from being
  // taken.
  float best = 0.0f;
  int32_t side = 0;
  CurveContactRecord record = {};
  // The mask 0x6 shares the bit 0x4 with the set, and one common bit is enough.
  ASSERT_EQ(curve_set_contact_query(&set, &object, 71, kIdentity, &physics, position, 0x6, &best, &side, &record), 0);
  EXPECT_EQ(record.kind, CURVE_CONTACT_KIND);
  EXPECT_EQ(record.set_id, 33);
  EXPECT_EQ(record.object, &object);
  EXPECT_EQ(record.set, &set);
  EXPECT_EQ(record.value, 71);
  EXPECT_EQ(record.end, -1);
  EXPECT_EQ(record.reference[2], 3.0f);
  EXPECT_EQ(record.reference_copy[3], 4.0f);
  EXPECT_NEAR(record.point.point[1], 1.0f, 1e-4) << "the later, closer segment overwrote the first";
  // The x value depends on the t that was found along the line and gets a wider tolerance; y is
  // the same along the whole line.
  EXPECT_NEAR(record.point.point[0], 4.0f, 0.01f);
  // The transform places the segments: shifted up by 1, the first segment is the closer one.
  float up[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
  // Untransformed, this line would win with 4.5 against 5. The transform takes 1 off both y
  // values, giving distances 5.5 and 4, so the first segment wins only if the transform is applied
  // before comparing.
  near.transform[13] = -4.5f;
  best = 0.0f;
  side = 0;
  record = {};
  ASSERT_EQ(curve_set_contact_query(&set, &object, 71, up, &physics, position, 0x4, &best, &side, &record), 0);
  EXPECT_NEAR(record.point.point[1], 4.0f, 1e-4);
  record = {};
  best = 0.0f;
  side = 0;
  // The bits 0x3 and 0x4 do not meet, so the set is skipped with success and the record stays as
  // it was.
  EXPECT_EQ(curve_set_contact_query(&set, &object, 71, kIdentity, &physics, position, 0x3, &best, &side, &record), 0);
  EXPECT_EQ(record.kind, 0) << "no bit of the set's mask";
  // The count promises one segment more than the list has. The walk ends with an error at the
  // missing link instead of reading through a null pointer.
  set.segment_count = 3;
  EXPECT_EQ(curve_set_contact_query(&set, &object, 71, kIdentity, &physics, position, 0x4, &best, &side, &record),
            ZARN_ENODATA)
      << "a list shorter than the count";
  set.first = nullptr;
  EXPECT_EQ(curve_set_contact_query(&set, &object, 71, kIdentity, &physics, position, 0x4, &best, &side, &record),
            ZARN_ENODATA);
  // With a count of 0 the missing head is not an error, as there is nothing to walk.
  set.segment_count = 0;
  EXPECT_EQ(curve_set_contact_query(&set, &object, 71, kIdentity, &physics, position, 0x4, &best, &side, &record), 0);
  EXPECT_EQ(curve_set_contact_query(&set, nullptr, 71, kIdentity, &physics, position, 0x4, &best, &side, &record),
            ZARN_EINVAL);
}

// The same search run on a course spline, whose linked nodes serve as the segments. Row i of a
// node is multiplied by t and row j is the start, so the lines run along x at y = 6 and y = 2, and
// the second is closer to the query point.
TEST(CurveContactQuery, ACourseSplinesNodesAreItsSegments) {
  ASSERT_EQ(x87_environment_init(), 1);
  SplineNode a = {}, b = {};
  a.i[0] = 10.0f;
  a.j[1] = 6.0f;
  a.j[3] = 1.0f;
  b.i[0] = 10.0f;
  b.j[1] = 2.0f;
  b.j[3] = 1.0f;
  a.next = &b;
  CourseSpline spline = {};
  spline.node_count = 2;
  spline.first = &a;
  // This query is given no mask; the flags word just appears as the set id in the record.
  spline.contact_flags = 0x30;
  WorldObject carrier = {};
  CurvePhysicsContext physics = {{1, 2, 3, 4}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  const float position[4] = {4.0f, 0.0f, 0.0f, 1.0f};
  float best = 0.0f;
  int32_t side = 0;
  // Bundles the inputs with pointers to best and side, so the query updates the caller's
  // variables.
  CurveContactQuery q = {&physics, position, &best, &side};
  CurveContactRecord record = {};
  ASSERT_EQ(course_spline_contact_query(&spline, &carrier, 3, kIdentity, &q, &record), 0);
  EXPECT_EQ(record.kind, CURVE_CONTACT_KIND);
  EXPECT_EQ(record.set_id, 0x30) << "the spline's flags word";
  EXPECT_EQ(record.object, &carrier);
  EXPECT_EQ(record.set, &spline);
  EXPECT_EQ(record.value, 3) << "the carrier's part";
  EXPECT_NEAR(record.point.point[1], 2.0f, 1e-4);
  // As with a plain set, a count above the number of linked nodes is reported as missing data.
  spline.node_count = 3;
  EXPECT_EQ(course_spline_contact_query(&spline, &carrier, 3, kIdentity, &q, &record), ZARN_ENODATA);
}
