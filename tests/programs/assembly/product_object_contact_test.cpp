// The product's entries over a rider's touch of the world: the rider contacts' hit sound
// plays the touched part's sound from the loaded sound world through the rider's own step
// context, and the carried splines' contact test is the curve contact query over the
// spline's nodes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_object_contact.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/spline_cursor.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_world_rig.h"
#include "tests/support/world_sound_lists.h"

namespace {

// Calls entries of two installed function tables directly, with records built by hand in place of
// a running game. The hit sound test needs a live sound system, a sound world and a rider joined
// to a session, and judges the result by counting sound slots. The spline test needs only local
// records and compares the contact it gets with a curve whose nearest point is easy to work out.
// Both construct Installed before they fetch a table, so the product's entries are in place by
// then.
struct Installed {
  Installed() { product_assembly_install(); }
};

}  // namespace

TEST(ProductObjectContact, TheHitSoundPlaysTheTouchedPartsSoundOnceInItsHold) {
  Installed installed;
  ASSERT_EQ(x87_environment_init(), 1);
  std::vector<std::unique_ptr<WorldSoundObject>> objects;  // outlive the rig's references
  SoundWorldRig w;
  // The two triggers differ only in their instrument, which lets the slot count tell the parts
  // apart: touching part 1 plays 6, and part 0 stands for 5.
  ASSERT_TRUE(
      w.start({sound_trigger_fixed(SoundWorldRig::kPlainBank, 5), sound_trigger_fixed(SoundWorldRig::kPlainBank, 6)}));
  SoundSystem* s = w.s;
  SoundWorld* kept = s->services->sound_world;
  // The rig's world replaces the services' own for the length of the test. The old pointer is kept
  // and put back before the rig stops.
  s->services->sound_world = &w.world;
  SoundViewsFixture views = sound_views_build(1, 1);
  w.gameplay->module = w.current;
  w.gameplay->view_set = views.set.get();
  SoundSessionFixture session;
  Rider* rider = session.add(SoundRiderSpec{});
  session.session->initialised = 1;
  session.session->human_count = 1;
  session.session->rider_count = 1;
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(rider), rider), 0);
  rider->links.race_session = session.session.get();
  rider->embedded.params.gameplay = w.gameplay.get();
  rider->embedded.params.sound_system = w.rig.audio.get();
  s->mix.bus[OBJECT_CONTACT_GAIN_BUS].final_gain = 1.0f;
  objects.emplace_back(new WorldSoundObject(world_sound_object({2, 3})));
  WorldObject* o = objects.back()->get();
  // Kind and instrument must both match, so a slot of another kind that holds the same number is
  // not counted.
  auto playing = [&](int32_t instrument) {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument) ++n;
    return n;
  };
  const RiderContactNeighbours* n = rider_contact_neighbours();
  EXPECT_EQ(n->hit_sound(n->context, rider, o, 1), 0);
  // The repeat also returns 0: being held back is not an error, and only the slot count shows that
  // no second sound started.
  EXPECT_EQ(n->hit_sound(n->context, rider, o, 1), 0);
  EXPECT_EQ(playing(6), 1) << "the touched part's sound, held back the second time";
  int32_t live = 0;
  ASSERT_EQ(sound_queue_find_object(s, o, 1, &live), 0);
  EXPECT_EQ(live, 1);
  // A missing sound system is a quiet success, while a null rider is an invalid argument. Part 0
  // is used here so that instrument 5 proves the silence even while 6 still plays.
  rider->embedded.params.sound_system = nullptr;
  EXPECT_EQ(n->hit_sound(n->context, rider, o, 0), 0) << "a rider without a sound system";
  EXPECT_EQ(playing(5), 0);
  EXPECT_EQ(n->hit_sound(n->context, nullptr, o, 0), ZARN_EINVAL);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    // One stop call may not free a slot, so it is repeated until the slot is free. The bound of
    // 100 keeps a slot that never frees from hanging the test.
    for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
      sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
  s->services->sound_world = kept;
  EXPECT_TRUE(w.stop());
}

TEST(ProductObjectContact, TheCarriedSplinesContactTestIsTheCurveContactQuery) {
  Installed installed;
  ASSERT_EQ(x87_environment_init(), 1);
  SplineNode node = {};
  node.i[0] = 10.0f;  // P(t) = (10 t, 1, 0, 1)
  node.j[1] = 1.0f;
  node.j[3] = 1.0f;
  CourseSpline spline = {};
  spline.node_count = 1;
  spline.first = &node;
  spline.contact_flags = 0x5;
  WorldObject carrier = {};
  // The translation is in elements 12 to 14, so the curve's constant height of 1 becomes 1 + 2 =
  // 3.
  const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};  // up by 2
  CurvePhysicsContext physics = {{9, 8, 7, 6}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  const float position[4] = {5.0f, 0.0f, 0.0f, 1.0f};
  float best = 0.0f;
  int32_t side = 0;
  CurveContactQuery q = {&physics, position, &best, &side};
  CurveContactRecord record = {};
  const ControllerNeighbourOps* c = controller_neighbours();
  ASSERT_EQ(c->spline_contact(c->context, &spline, shift, &q, &record, &carrier, 4), 0);
  EXPECT_EQ(record.kind, CURVE_CONTACT_KIND);
  EXPECT_EQ(record.set_id, 0x5);
  EXPECT_EQ(record.object, &carrier);
  EXPECT_EQ(record.value, 4);
  EXPECT_EQ(record.end, -1);
  EXPECT_EQ(record.reference_copy[0], 9.0f);
  // The query point has x = 5, which the curve reaches at t = 0.5, so the contact is near (5, 3,
  // 0). Height is the same along the whole curve and can be checked tightly, while x moves by 10
  // per unit of t and carries the search's error.
  EXPECT_NEAR(record.point.point[1], 3.0f, 1e-4) << "the node placed by the matrix";
  EXPECT_NEAR(record.point.point[0], 5.0f, 0.01f) << "the search stops within a hundredth";
  EXPECT_EQ(c->spline_contact(c->context, nullptr, shift, &q, &record, &carrier, 4), ZARN_EINVAL);
}
