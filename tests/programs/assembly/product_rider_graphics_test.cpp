// The rider's graphics set-up and release steps the product fills, through the set-up and
// the release themselves: the nearby cache's world index by octree, the attached effect set
// as the rider's particle slot record, the contact list, the draw binding and the position
// tracker; and the scope's pose record reset, the pose republication and the anger halo's
// local players.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/effects/rider_attachments.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_setup.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/world_octree.h"
#include "host/common/results.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/rider_builder.h"

namespace {

// The effect set's making and freeing belong to scene drawing: a counted set here.
struct SetDouble {
  // A nonzero refuse makes set_free fail and leave freed untouched, which lets a test drive the
  // release step down its failure path.
  int made = 0, freed = 0, refuse = 0;
  // Its address is the handle given to the rider; the value itself is never read.
  int set = 0;
  // Pointer received by the latest create, kept so a test can check which object the set-up passed
  // on.
  const void* definitions = nullptr;
};
// The doubles ignore their context argument and reach the counts through this pointer. It is
// non-null just while a BodyOpsSwap is alive.
SetDouble* g_sets = nullptr;

// Uses g_sets unchecked, so it may run only between a BodyOpsSwap's construction and destruction.
int set_create(void*, const void* definitions, void** out) {
  g_sets->made++;
  g_sets->definitions = definitions;
  *out = &g_sets->set;
  return 0;
}
// A refused free and a foreign pointer both give 1 before anything is counted, so freed holds
// successful frees alone.
int set_free(void*, void* set) {
  if (g_sets->refuse || set != &g_sets->set) return 1;
  g_sets->freed++;
  return 0;
}

// Puts the counted set into the rider body table for one scope. The table is a member, not a local
// of the constructor, so its address stays valid until the destructor reinstalls the previous one.
struct BodyOpsSwap {
  explicit BodyOpsSwap(SetDouble* d) {
    EXPECT_EQ(product_assembly_install(), 0);  // before the swap, which it would undo
    g_sets = d;
    // Copying the installed table first keeps the product's entries for the functions that are not
    // replaced.
    ops = *rider_body_ops();
    ops.particle_set_create = set_create;
    ops.particle_set_free = set_free;
    before = rider_body_ops_install(&ops);
  }
  ~BodyOpsSwap() {
    // The previous table goes back before g_sets is cleared, because the doubles dereference it.
    rider_body_ops_install(before);
    g_sets = nullptr;
  }
  RiderBodyOps ops;
  const RiderBodyOps* before;
};

// A human rider with its own settings, draw storage and octree. Declare it after any BodyOpsSwap:
// locals are destroyed in reverse order, so its cache is then released while the doubles are still
// installed.
struct GraphicsRider {
  GraphicsRider() {
    // After a BodyOpsSwap this is a repeated install, and the set counts expected below depend on
    // it leaving the swapped table in place.
    EXPECT_EQ(product_assembly_install(), 0);
    settings->bound = reinterpret_cast<DrawContext*>(draw);
    rider->lifecycle.graphics_present = 0;  // not set up yet
  }
  // An index counts the caches attached to it, so a cache left attached would keep its index taken
  // for later tests. The destructor body runs before the members go, so the rider and octree still
  // exist here.
  ~GraphicsRider() { nearby_cache_release(rider_nearby_cache(rider.get())); }
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RenderSettings> settings = std::make_unique<RenderSettings>();
  alignas(16) unsigned char draw[64] = {};
  WorldOctree octree = {};
};

TEST(ProductRiderGraphics, SetUpAttachesTheCacheOpensTheSetAndBindsTheDrawContext) {
  SetDouble sets;
  BodyOpsSwap swap(&sets);
  GraphicsRider a, b;
  Rider* r = a.rider.get();
  ASSERT_EQ(rider_graphics_setup(r, a.settings.get(), &a.octree), 0);
  const NearbyActorCache* cache = rider_nearby_cache(r);
  ASSERT_NE(cache->world, nullptr);
  EXPECT_EQ(cache->world->octree, &a.octree);
  // The count is of caches on this index: 1 after the first rider, 2 once the second rider joins
  // over the same octree.
  EXPECT_EQ(cache->world->attached, 1u);
  EXPECT_EQ(sets.made, 1);
  // The render settings themselves are what the set-up hands to the effect set as its definitions.
  EXPECT_EQ(sets.definitions, a.settings.get());
  EXPECT_EQ(r->attach.owner_effects, &sets.set);
  EXPECT_EQ(r->attach.owner_rider, r) << "the slots' init took the opened set's owner";
  EXPECT_EQ(rider_attachment_list_of(r)->set, (ParticleEmitterSet*)&sets.set);
  EXPECT_EQ(r->draw.draw_context, (void*)a.draw);
  EXPECT_EQ(r->draw.skin_texture_slot, -1);
  EXPECT_EQ(r->draw.skin_texture_width, 128);
  EXPECT_EQ(r->draw.skin_texture_height, 128);

  // A second rider over the same octree shares its index; another octree gets its own.
  ASSERT_EQ(rider_graphics_setup(b.rider.get(), b.settings.get(), &a.octree), 0);
  // The index is found by the octree's address, so b, set up with a's octree instead of its own,
  // must end at the same record.
  EXPECT_EQ(rider_nearby_cache(b.rider.get())->world, cache->world);
  EXPECT_EQ(cache->world->attached, 2u);
  GraphicsRider c;
  ASSERT_EQ(rider_graphics_setup(c.rider.get(), c.settings.get(), &c.octree), 0);
  EXPECT_NE(rider_nearby_cache(c.rider.get())->world, cache->world);
  EXPECT_EQ(rider_nearby_cache(c.rider.get())->world->octree, &c.octree);
}

// Calls the steps one by one through the table, so each refusal shows by itself. The codes are 16
// for something already open or bound, 22 for a null argument or an open step, and 28 when no
// index is left.
TEST(ProductRiderGraphics, SetUpStepsRefuseWhatIsInUse) {
  GraphicsRider a;
  Rider* r = a.rider.get();
  const RiderGraphicsSetupOps* o = rider_graphics_setup_ops();
  int dummy = 0;
  // Any non-null owner_effects counts as an open set, so a plain local's address is enough. It is
  // cleared again before the local goes out of scope.
  r->attach.owner_effects = &dummy;
  EXPECT_EQ(o->particle_slots_open(o->context, r, a.settings.get()), 16) << "a set is open";
  r->attach.owner_effects = nullptr;
  RiderContactList* list = rider_contact_list(r);
  list->step_open = 1;
  EXPECT_EQ(o->contact_list_init(o->context, r), 22) << "a step is open";
  list->step_open = 0;
  // A nonzero leftover makes the emptying visible: the init must bring it back to 0.
  list->current.borrowed = 9;
  EXPECT_EQ(o->contact_list_init(o->context, r), 0);
  EXPECT_EQ(list->current.borrowed, 0u) << "a ready list starts empty";
  EXPECT_EQ(o->model_loader_bind(o->context, r, reinterpret_cast<DrawContext*>(a.draw)), 0);
  EXPECT_EQ(o->model_loader_bind(o->context, r, reinterpret_cast<DrawContext*>(a.draw)), 16) << "bound already";
  // A context is already bound here, yet null gives 22 and not 16, so the null check comes before
  // the bound check.
  EXPECT_EQ(o->model_loader_bind(o->context, r, nullptr), 22);
  EXPECT_EQ(o->nearby_cache_init(o->context, r, nullptr), 22);
  // Every index taken by another octree with a cache on it: the list is full.
  std::unique_ptr<GraphicsRider> others[4];
  WorldOctree octrees[4] = {};
  // Four distinct octrees are needed, because riders over one octree would share a single index.
  // With these four attached, the fifth octree, a.octree, finds no place.
  for (int i = 0; i < 4; ++i) {
    others[i] = std::make_unique<GraphicsRider>();
    ASSERT_EQ(o->nearby_cache_init(o->context, others[i]->rider.get(), &octrees[i]), 0) << i;
  }
  EXPECT_EQ(o->nearby_cache_init(o->context, r, &a.octree), 28);
}

TEST(ProductRiderGraphics, ReleaseFreesTheSetAndDetachesTheTracker) {
  SetDouble sets;
  BodyOpsSwap swap(&sets);
  GraphicsRider a;
  Rider* r = a.rider.get();
  ASSERT_EQ(rider_graphics_setup(r, a.settings.get(), &a.octree), 0);
  const RiderGraphicsReleaseOps* o = rider_graphics_release_ops();
  // With the free refused, the step must report 5 and keep owner_effects, so that a later release
  // can still reach the set.
  sets.refuse = 1;
  EXPECT_EQ(o->attachment_owner_release(r), 5) << "the set refuses";
  EXPECT_EQ(r->attach.owner_effects, &sets.set) << "and is kept";
  sets.refuse = 0;
  // The step alone reports 120, yet the whole release of the same rider below still returns 0 and
  // finishes.
  EXPECT_EQ(o->tracker_detach(r, nullptr), 120) << "no body to detach";
  StepResult out = {};
  ASSERT_EQ(rider_graphics_release(r, nullptr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // One, not two: the refused attempt above was not counted.
  EXPECT_EQ(sets.freed, 1);
  EXPECT_EQ(r->attach.owner_effects, nullptr);
  EXPECT_EQ(r->attach.owner_rider, nullptr);
  EXPECT_EQ(o->attachment_owner_release(r), 0) << "nothing left to release";
}

TEST(ProductRiderGraphics, AngerHalosLocalPlayersAreTheSessionsHumans) {
  EXPECT_EQ(product_assembly_install(), 0);
  RaceSession session = {};
  RiderHandle human = rider_build(RIDER_KIND_HUMAN);
  session.humans[0] = human.get();
  session.human_count = 1;
  std::unique_ptr<GameplayContext> g = std::make_unique<GameplayContext>();
  // A recognisable value that must be read back through players.state_word.
  g->current = 7;
  const RiderHaloOps* o = rider_halo_ops();
  AngerLocalPlayers players;
  EXPECT_EQ(o->local_players(g.get(), &players), 120) << "no race session";
  g->session_link = &session;
  ASSERT_EQ(o->local_players(g.get(), &players), 0);
  // The list is the session itself and not a copy, so the session has to outlive the result.
  EXPECT_EQ(players.list, &session);
  ASSERT_NE(players.state_word, nullptr);
  EXPECT_EQ(*players.state_word, 7);
  ASSERT_EQ(players.count, 1u);
  ASSERT_NE(players.players[0].rider_link, nullptr);
  // rider_link points at a link that holds the rider, hence the extra dereference.
  EXPECT_EQ(*players.players[0].rider_link, human.get());
  // A zeroed step has no gameplay context, so no game module can be reached through it.
  RiderStepContext step = {};
  int32_t rel = 0;
  EXPECT_EQ(o->relation(&step, 0, 1, &rel), 120) << "no game module";
}

}  // namespace

namespace {

// The faults are piled up and not cleared, so each new code must win over the earlier ones. That
// fixes the order of checks: inactive (22), then life.error (12), then open.input_error (132),
// then the missing control record or model (120).
TEST(ProductRiderGraphics, PoseRepublicationNeedsAnActiveRiderWithoutErrorsAndItsModel) {
  EXPECT_EQ(product_assembly_install(), 0);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  const PlayerFrameStageOps* o = player_frame_stage_ops();
  ASSERT_EQ(r->life.active, 1);
  EXPECT_EQ(o->pose_publish(o->context, r.get(), nullptr), 120) << "no control record or model";
  r->open.input_error = 132;
  EXPECT_EQ(o->pose_publish(o->context, r.get(), nullptr), 132) << "the sticky error";
  r->life.error = 12;
  EXPECT_EQ(o->pose_publish(o->context, r.get(), nullptr), 12);
  r->life.active = 0;
  EXPECT_EQ(o->pose_publish(o->context, r.get(), nullptr), 22);
}

}  // namespace

namespace {

// The relation reads the step's profile and session set-up with the course class of the
// game module's course from the event tables: the focus character (by course class 1,
// character 7) answers 3, another character its relation byte.
TEST(ProductRiderGraphics, HaloRelationTakesTheCourseClassOfTheModulesCourse) {
  EXPECT_EQ(product_assembly_install(), 0);
  RiderProfileFixture f = rider_profile_build();
  f.player(0, {.character = 1});
  f.player(1, {.character = 7});
  f.player(2, {.flags = 1, .character = 2});
  f.relation(1, 1, 2, 11, 12);
  std::unique_ptr<EventMode> events = std::make_unique<EventMode>();
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<GameplayContext> g = std::make_unique<GameplayContext>();
  module->event_mode = events.get();
  // The course id is the index into course_class, so the class has to be set at entry 4 as well.
  module->course_id = 4;
  events->events.course_class[4] = 1;
  g->module = module.get();
  RiderStepContext step = {};
  step.context = g.get();
  step.profile = f.profile.get();
  step.session_state = f.session.get();
  const RiderHaloOps* o = rider_halo_ops();
  int32_t v = 0;
  ASSERT_EQ(o->relation(&step, 0, 2, &v), 0);
  // Slot 0 holds character 1, not the focus of a class 1 course, so the answer is the 12 stored by
  // f.relation above.
  EXPECT_EQ(v, 12);
  ASSERT_EQ(o->relation(&step, 1, 2, &v), 0);
  EXPECT_EQ(v, 3) << "character 7 is the focus of a class 1 course";
  // Nothing but the class changes between the two calls, so the class must be read on each call
  // and not remembered.
  events->events.course_class[4] = 2;
  ASSERT_EQ(o->relation(&step, 1, 2, &v), 0);
  EXPECT_NE(v, 3) << "another class, another focus";
  // Without event tables there is no course class, and even slot 0, which is not the focus, gets
  // 120.
  module->event_mode = nullptr;
  EXPECT_EQ(o->relation(&step, 0, 2, &v), 120);
}

}  // namespace
