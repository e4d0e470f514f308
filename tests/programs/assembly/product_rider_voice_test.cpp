// The product's voice-reference, listener and positional entries: the roster's voice steps
// through a rider's creation and teardown with a voice still holding it, the sound host's
// positional entries over the scene's views, the rider scope's listener and voice masks,
// the script host's voice bytes and the trick code's focused riders.
#include <gtest/gtest.h>

#include <memory>

#include <stdio.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/rider/rider_voice.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_slot_doubles.h"

namespace {

// A gameplay context as the course load leaves it, with a replay manager that is ready.
struct Gameplay {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  std::unique_ptr<RenderSettings> settings{new RenderSettings()};
  // The first word serves as both the ready mark and the focus value: zero is refused as not
  // ready, and tests write other values here to change the focus.
  uint32_t replay[4] = {1};
  void* sound_system[1];
  void* sound_state[1];
  int registry = 0;
  int course = 0;
  RiderCreateParams params = {};
  // The product goes in before anything else, because the context creation and the race table
  // taken below depend on what is installed. The session is initialised only after the world,
  // module, replay manager and course are in place.
  Gameplay() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(gameplay_context_create(g.get()), 0);
    holder->open = 1;
    holder->bound = 1;
    holder->render_settings = settings.get();
    g->course_slots.world = holder.get();
    g->module = module.get();
    g->replay_manager = replay;
    g->course = &course;
    g->race_ops = gameplay_neighbours()->race;
    EXPECT_EQ(race_session_init(&g->session, g.get()), 0);
    sound_system[0] = sound_state;
    sound_state[0] = sound_system;
    params.gameplay = g.get();
    params.script_registry = &registry;
    params.sound_system = sound_system;
    params.sound_state = sound_state;
  }
  // The destructor body runs before the members are destroyed, so the session is released while
  // the context, module and holder it may refer to still exist.
  ~Gameplay() { race_session_release(&g->session); }
};

// The roster's sound-system and replay steps that are not built yet, standing in.
struct RosterStandIns {
  // Both tables start as copies of the installed ones, so entries not replaced below remain the
  // product's. The copies are made on construction, which is why a test must declare its Gameplay,
  // and with it the install, before this struct.
  RiderRosterOps ops = *rider_roster_ops();
  const RiderRosterOps* before = nullptr;
  RiderControlOps control = *rider_control_ops();
  const RiderControlOps* control_before = nullptr;
  RosterStandIns() {
    ops.sound_link_check = [](void*, void*, void*) { return 0; };
    ops.replay_borrow = [](void*, void*) { return 0; };
    ops.replay_return = [](void*, void*) { return 0; };
    ops.sound_requests_borrow = [](void*, void*, Rider*) { return 0; };
    ops.sound_requests_return = [](void*, void*, Rider*) { return 0; };
    // Setting done on the first call lets a stepwise teardown pass this stage at once instead of
    // polling it.
    ops.sound_request_finish = [](void*, Rider*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    // This thread stands for the renderer's owner.
    ops.run_on_owner = [](void*, void*, void (*fn)(void*), void* data, int32_t*) {
      // The work runs inline, so its effects are complete by the time the roster gets its answer.
      fn(data);
      return 1;
    };
    // The installed table is a member of this object, so the object must outlive every roster
    // call; the destructor puts the previous tables back.
    before = rider_roster_ops_install(&ops);
    control.scope_release = [](void*, RiderControl*) { return 0; };
    control.scope_unbind_step = [](void*, RiderControl*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    control.sound_request_finish = [](void*, void*, StepResult* out) {
      out->done = 1;
      return 0;
    };
    control_before = rider_control_ops_install(&control);
  }
  ~RosterStandIns() {
    rider_roster_ops_install(before);
    rider_control_ops_install(control_before);
  }
};

TEST(ProductRiderVoice, TheRosterOpensTheReferenceAndTeardownWaitsForItsHolders) {
  Gameplay p;
  RosterStandIns stand_ins;
  Rider* rider = nullptr;
  int draw = 0;
  p.settings->bound = reinterpret_cast<DrawContext*>(&draw);
  rider_create_human(&rider, &p.params);  // stops at the first step not built yet
  ASSERT_NE(rider, nullptr);
  // Creation's result is ignored above, so this flag is the evidence that it got far enough to
  // open the voice reference.
  ASSERT_EQ(rider->life.voice_ref_open, 1);
  RiderVoiceRef* h = rider_voice_ref(rider);
  EXPECT_EQ(h->rider, rider);
  // The count is already 1 before any voice retains the reference, so the retain below adds to a
  // reference that is open in its own right.
  EXPECT_EQ(h->count, 1);
  EXPECT_EQ(h->position_link, rider->position.bounds.position.v);

  // A voice holds the rider, as a sound slot does, through the scope's entries.
  const RiderScopeOps* scope = rider_scope_ops();
  void* handle = nullptr;
  ASSERT_EQ(scope->voice_slot_handle(rider, &handle), 0);
  EXPECT_EQ(handle, (void*)h);
  ASSERT_EQ(scope->voice_slot_retain(handle), 0);

  StepResult out = {};
  int rc = 0;
  // Teardown advances one request at a time. The cap of 50 turns a stalled phase into a test
  // failure instead of an endless loop, and a non-zero answer or phase 7 also ends the wait.
  for (int i = 0; i < 50 && rc == 0 && rider && rider->life.teardown_phase < 7; i++)
    rc = rider_destroy_request(&rider, &out);
  ASSERT_NE(rider, nullptr) << "freed while a voice holds it";
  rc = rider_destroy_request(&rider, &out);
  ASSERT_NE(rider, nullptr) << "freed while a voice holds it";
  EXPECT_EQ(rc, ZARN_EBUSY) << "closed only once the holders are gone";
  EXPECT_EQ(h->closing, 1);
  EXPECT_EQ(scope->voice_slot_retain(handle), ZARN_EBUSY) << "no new holders while the rider leaves";
  EXPECT_EQ(h->rider, rider) << "the holder keeps the rider's position";
  // Dropping the voice's hold is the only change made before the same request is repeated, so the
  // rider going null afterwards shows that the hold was what blocked it.
  ASSERT_EQ(scope->voice_slot_release(handle), 0);
  for (int i = 0; i < 50 && rider; i++) rc = rider_destroy_request(&rider, &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(rider, nullptr);
}

TEST(ProductRiderVoice, SoundHostPositionalEntries) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundNeighbourOps* n = sound_neighbours()->host;
  SoundViewsFixture v = sound_views_build(2, 2);
  float position[4] = {1000.0f, -25.0f, 100.0f, 1.0f};
  int32_t stereo = 1, mono_less = 0;
  uint16_t pan = 0;
  int16_t second = 0;
  float distance = 0.0f;
  // The listener handed to the sound entries is really a scene view behind a cast; the product's
  // entries read it as one.
  SoundListener* listener = (SoundListener*)(void*)v.views[0].get();
  ASSERT_EQ(n->listener_view(n->context, listener, position, &stereo, 0, 0, &pan, &second, &distance), 0);
  EXPECT_EQ(pan, 0x4000);
  // A point 1000 along x gives a distance of 10.0, so one distance unit stands for 100 position
  // units. The ranges passed elsewhere, such as 30.0, are in the same scale.
  EXPECT_EQ(distance, 10.0f);
  ASSERT_EQ(n->listener_view(n->context, listener, position, &stereo, 1, 0, &pan, &second, &distance), 0);
  // 0xC000 is 0x10000 - 0x4000, the 16-bit negative of the first pan, so fixing the side overrides
  // where the position really lies.
  EXPECT_EQ(pan, 0xC000) << "side-fixed, side 0";
  // An output mode of 0 drops the pan to 0 for the same position, while a null mode pointer is an
  // error and not a default.
  ASSERT_EQ(n->listener_view(n->context, listener, position, &mono_less, 0, 0, &pan, &second, &distance), 0);
  EXPECT_EQ(pan, 0);
  EXPECT_EQ(n->listener_view(n->context, listener, position, nullptr, 0, 0, &pan, &second, &distance), ZARN_EINVAL);

  SoundParams params = {};
  ASSERT_EQ(sound_params_init(&params), 0);
  ASSERT_EQ(sound_params_push(&params), 0);
  SoundAttachment a = {};
  a.data.source = position;
  params.attachment[0] = &a;
  SoundFocus focus = {};
  focus.count = 2;
  focus.listeners[0] = listener;
  focus.listeners[1] = (SoundListener*)(void*)v.views[1].get();
  focus.world = &stereo;
  // Starting from -1 shows that the entry wrote the result; the 10.0 agrees with what view 0
  // measured for the same position above.
  float d = -1.0f;
  EXPECT_EQ(n->attachment_distance(n->context, &focus, &params, 0, focus.world, &d), 0);
  EXPECT_EQ(d, 10.0f);
  sound_params_free(&params);

  int32_t volume = 0;
  // Volume stays at the full 127 close to the listener, at 0.3 of a 30.0 range, and is 0 once the
  // distance passes the range, as 30.5 does.
  ASSERT_EQ(n->distance_volume(n->context, 127, 0.3f, 30.0f, &volume), 0);
  EXPECT_EQ(volume, 127);
  ASSERT_EQ(n->distance_volume(n->context, 127, 30.5f, 30.0f, &volume), 0);
  EXPECT_EQ(volume, 0);
  float factor = 0.0f;
  // No change over no elapsed time must still give a factor of 1, although a speed worked out from
  // those values would divide zero by zero.
  ASSERT_EQ(n->doppler_factor(n->context, 0.0f, 0.0f, &factor), 0);
  EXPECT_EQ(factor, 1.0f) << "a paused slot keeps its pitch";
}

TEST(ProductRiderVoice, ScopeListenerAndTrickFocusReadTheGameplaysViews) {
  Gameplay p;
  SoundViewsFixture v = sound_views_build(2, 2);
  v.listener(1, 3000.0f, 0.0f, 0.0f);
  p.g->view_set = v.set.get();
  SoundSessionFixture f = sound_session_build({SoundRiderSpec(), SoundRiderSpec()}, 2);
  Rider* r = f.riders[0].get();
  r->embedded.params.gameplay = p.g.get();
  // The rider stands 100 units from view 1 and about 2900 from view 0, so a reach of 5.0 can pick
  // only listener 1, and a reach of 1.0 picks none.
  r->position.bounds.position.v[0] = 2900.0f;
  int32_t listener = 7;
  const RiderScopeOps* scope = rider_scope_ops();
  ASSERT_EQ(scope->listener_pick(nullptr, r, 5.0f, &listener), 0);
  EXPECT_EQ(listener, 1);
  ASSERT_EQ(scope->listener_pick(nullptr, r, 1.0f, &listener), 0);
  // Finding no listener in reach is a successful answer of -1, distinct from the busy error below.
  EXPECT_EQ(listener, -1);
  v.set->busy = 1;
  EXPECT_EQ(scope->listener_pick(nullptr, r, 5.0f, &listener), ZARN_EBUSY);
  v.set->busy = 0;
  // The speech events' focus value is the replay's focus word; none without a replay.
  int32_t focus = -1;
  p.replay[0] = 4;
  ASSERT_EQ(scope->view_focus(r, &focus), 0);
  EXPECT_EQ(focus, 4);
  p.g->replay_manager = nullptr;
  ASSERT_EQ(scope->view_focus(r, &focus), 0);
  EXPECT_EQ(focus, 0);
  p.replay[0] = 0;  // not ready
  p.g->replay_manager = p.replay;
  EXPECT_EQ(scope->view_focus(r, &focus), ZARN_EINVAL);
  p.replay[0] = 1;

  // The view's focused riders: player 1's rider for index 1; the replay's rider under focus.
  f.riders[1]->select.player_index = 1;
  RiderStepContext step = {};
  step.context = p.g.get();
  step.session = f.session.get();
  const TrickNeighbourOps* tricks = trick_neighbours();
  Rider* focused = nullptr;
  uint32_t shown = 0;
  // With 15 in the focus word the rider is looked up by player index, giving the second rider;
  // with 3 below, the session's focus rider is returned even though index 0 is asked for.
  p.replay[0] = 15;
  ASSERT_EQ(tricks->focus_rider(tricks->context, &step, 1, &focused, &shown), 0);
  EXPECT_EQ(focused, f.riders[1].get());
  EXPECT_EQ(shown, 2u);
  Rider followed = {};
  f.session->focus_rider = &followed;
  p.replay[0] = 3;
  ASSERT_EQ(tricks->focus_rider(tricks->context, &step, 0, &focused, &shown), 0);
  EXPECT_EQ(focused, &followed);
  // The view set's error comes back unchanged, and the output is cleared: it still held the
  // followed rider from the previous call.
  v.set->error = 42;
  EXPECT_EQ(tricks->focus_rider(tricks->context, &step, 0, &focused, &shown), 42);
  EXPECT_EQ(focused, nullptr);
  // The views are declared after the gameplay and so are destroyed first; clearing the pointer
  // keeps the gameplay's destructor from running with a dangling view set.
  p.g->view_set = nullptr;
}

TEST(ProductRiderVoice, VoiceBytesAndMasksOfTheRidersPlayer) {
  ASSERT_EQ(product_assembly_install(), 0);
  RiderProfileFixture f = rider_profile_build();
  RiderPlayerSpec spec;
  spec.character = 9;
  f.player(3, spec);
  // Selection 1 maps to player record 3, whose character is 9. That is why the byte read through
  // the rider's selection below is 9, and why the unmapped selection 6 is out of range.
  f.map(1, 3);
  RiderCreateParams params = {};
  params.session_state = f.session.get();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN, params);
  r->select.selection = 1;
  const ScriptSoundNeighbours* script = script_sound_neighbours();
  uint8_t byte = 0;
  ASSERT_EQ(script->rider_voice_select(script->context, f.profile.get(), r.get(), 0, &byte), 0);
  EXPECT_EQ(byte, 9);
  ASSERT_EQ(script->rider_voice_select(script->context, f.profile.get(), r.get(), 1, &byte), 0);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(script->rider_voice_select(script->context, nullptr, r.get(), 0, &byte), ZARN_ENODATA);
  r->select.selection = 6;
  EXPECT_EQ(script->rider_voice_select(script->context, f.profile.get(), r.get(), 0, &byte), ZARN_ERANGE);
  // The scope's masks ask the rider's game data for the profile: none here.
  uint8_t priority = 1;
  uint32_t speech = 1, sound = 1;
  EXPECT_EQ(rider_scope_ops()->voice_masks(r.get(), &priority, &speech, &sound), ZARN_EINVAL);
  // The masks are written even though the call fails: both started at 1, and the caller gets 0 for
  // speech and 4096, which is bit 12 alone, for sound.
  EXPECT_EQ(speech, 0u);
  EXPECT_EQ(sound, 4096u);
}

// The sound host's slot monitor over the product's positional entries: a sequence slot that
// follows a position, seen from view 1 of the focus record. Only the focus record (the
// scene's, not built yet) and the voice player are stand-ins.
SoundSlotDoubles* g_doubles = nullptr;
// These are globals because the table entries are plain function pointers, which cannot capture a
// test's locals; the test must fill them before the monitor runs.
SoundListener* g_listeners[2] = {};
int32_t g_output_mode = 1;
// Resets the whole record before filling it, so nothing from an earlier pass survives, then offers
// both views with the shared output mode.
int focus_of_views(void*, GameModule*, SoundFocus* out) {
  *out = {};
  out->count = 2;
  out->listeners[0] = g_listeners[0];
  out->listeners[1] = g_listeners[1];
  out->world = &g_output_mode;
  return ZARN_OK;
}

TEST(ProductRiderVoice, TheSlotMonitorPansAttenuatesAndBendsThroughTheProductsEntries) {
  ASSERT_EQ(product_assembly_install(), 0);
  // Copied by value before the rig and the doubles are built, so the four entries handed to the
  // doubles below are the product's whatever gets installed later.
  const SoundNeighbourOps product = *sound_neighbours()->host;
  SoundInstanceRig rig;
  SoundSlotDoubles d;
  g_doubles = &d;
  d.ops.focus_records = focus_of_views;
  d.ops.listener_view = product.listener_view;
  d.ops.attachment_distance = product.attachment_distance;
  d.ops.distance_volume = product.distance_volume;
  d.ops.doppler_factor = product.doppler_factor;
  SoundViewsFixture v = sound_views_build(2, 2);
  // The -300 shift along x makes view 1 differ from view 0, so a monitor that measured from the
  // wrong listener would produce different pan and volume figures.
  const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -300, 0, 0, 1};
  v.matrix(1, shifted);
  g_listeners[0] = (SoundListener*)(void*)v.views[0].get();
  g_listeners[1] = (SoundListener*)(void*)v.views[1].get();

  SoundHostOwner owner = {};
  owner.engine = rig.engine;
  SoundHost host = {};
  ASSERT_EQ(sound_host_create(&host, &owner, &rig.blobs, &rig.table, &rig.listeners, BANK_SLOT_HOST_SLOTS), 0);
  float position[4] = {1000.0f, 275.0f, 2600.0f, 1.0f};
  SoundAttachment attachment = {};
  attachment.data.source = position;
  d.sequences[80] = PlayerSound{};
  VoicePlayerRecord player = d.player();
  SoundSlot* s = nullptr;
  // The attachment and listener index are set on a pushed parameter level that is popped right
  // after the start. The slot therefore has to take them while starting, because the monitor
  // passes run when that level is gone.
  ASSERT_EQ(sound_params_push(&host.params), 0);
  host.params.attachment[host.params.depth] = &attachment;
  host.params.listener_index[host.params.depth] = 1;
  ASSERT_EQ(sound_slot_start_sequence(&host, 80, &player, 100, &s), 0);
  ASSERT_EQ(sound_params_pop(&host.params), 0);
  ASSERT_NE(s, nullptr);

  // A failed ASSERT returns from the test early, so cleanup lives in a destructor. Declared last,
  // it runs before the host, rig and doubles go away: slots first, then the host, then the rig.
  // Each slot gets up to four stop calls, ending as soon as its kind is 0.
  struct Guard {
    SoundHost* host;
    SoundInstanceRig* rig;
    ~Guard() {
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        for (int n = 0; n < 4 && host->slots[i].kind != 0; ++n) sound_slot_stop(host, &host->slots[i], &st);
      }
      SoundHostResult r = {};
      sound_host_teardown(host, &r);
      rig->stop_all();
    }
  } guard{&host, &rig};

  // Two frames: the second brings the position 1500 units nearer in 1/60 s.
  for (int frame = 0; frame < 2; ++frame) {
    uint16_t az = 0;
    int16_t el = 0;
    float before = 0.0f, now = 0.0f;
    // The expected figures come from a direct measurement against view 1, taken before and after
    // the move. In the first frame nothing moves, so both distances are equal.
    ASSERT_EQ(sound_position_relative(v.views[1].get(), position, 1, 0, 0, &az, &el, &before), 0);
    if (frame == 1) position[2] = 1100.0f;
    ASSERT_EQ(sound_position_relative(v.views[1].get(), position, 1, 0, 0, &az, &el, &now), 0);
    // Clearing the log limits the counts below to this one pass, so a count of 1 means exactly one
    // pan and one volume call per frame.
    d.calls.clear();
    ASSERT_EQ(sound_slots_monitor(&host, 1.0f / 60), 0);
    char line[64];
    snprintf(line, sizeof line, "pan 80 %d %d", (int)az, (int)el);
    EXPECT_EQ(d.count(line), 1u) << line;
    // The slot was started at volume 100, so the expected value is that volume reduced for the new
    // distance over a range of 30.0.
    snprintf(line, sizeof line, "set_volume 80 %d", (int)sound_distance_volume(100, now, 30.0f));
    EXPECT_EQ(d.count(line), 1u) << line;
    if (frame == 1) {
      // Old distance minus new is positive when the position comes nearer, and that sign is what
      // raises the pitch.
      float change = x87_store_f32(x87_sub_f32_f32(before, now));
      // Pitch is fixed point with 4096 as unchanged, and the fraction is cut off, not rounded: a
      // factor of 1.5 would give 6144. The bound below, 4351, therefore asks for a rise of more
      // than about 6 percent.
      int32_t pitch = x87_low32(x87_trunc64(x87_mul_f32(x87_load_f32(sound_doppler_factor(change, 1.0f / 60)), 4096.0f)));
      EXPECT_GT(pitch, 4096 + 255) << "nearer: higher";
      snprintf(line, sizeof line, "pitch 80 %d", (int)pitch);
      EXPECT_EQ(d.count(line), 1u) << line;
    }
  }
  // The doubles are a local of this test, so the global must not keep their address after it ends.
  g_doubles = nullptr;
}

}  // namespace
