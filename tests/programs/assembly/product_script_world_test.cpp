// The script host's and world natives' entries the product answers over landed code.
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/module_state.h"
#include "game/rider/control/race_presentation.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_handlers.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "tests/script/host/present_host.h"

namespace {

// The product's presentation entries joined to the presentation double's others, as
// installed while a test host runs.
struct ProductPresentation {
  const ScriptPresentationOps* product = script_presentation_ops();
  ScriptPresentationOps joined = {};
  void join(PresentHost& p) {
    joined = p.presentation.ops;
    joined.active_set = product->active_set;
    joined.mode_set = product->mode_set;
    script_presentation_ops_install(&joined);
  }
};

TEST(ProductScriptHost, ThePauseOfAPlayerSlotReachesTheCommandPresentation) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  PresentHost p(Masters{{{1000}}});
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  ASSERT_EQ(p.update(), 0);
  ASSERT_EQ(p.status(), 1);
  // Exclusive is the one waiting pause: it takes the presentation's pause once.
  EXPECT_EQ(n->player_pause(n->context, &p.host, 0, 1, 1), 0);
  EXPECT_EQ(p.cmd().waiting_pause, 1);
  EXPECT_EQ(p.presentation.pauses_on, 1);
  EXPECT_EQ(p.cmd().pause_count, 0) << "the waiting pause is not counted";
  EXPECT_EQ(n->player_pause(n->context, &p.host, 0, 0, 1), 0);
  EXPECT_EQ(p.presentation.pauses_off, 1);
  EXPECT_EQ(p.cmd().waiting_pause, 0);
  // Counted pauses on slot 0, and a slot that is not a player slot.
  EXPECT_EQ(n->player_pause(n->context, &p.host, 0, 1, 0), 0);
  EXPECT_EQ(p.cmd().pause_count, 1);
  EXPECT_EQ(p.status(), 3);
  EXPECT_EQ(n->player_pause(n->context, &p.host, 2, 1, 0), ZARN_EINVAL);
  EXPECT_EQ(n->player_pause(n->context, nullptr, 0, 1, 0), ZARN_EINVAL);
}

// The owner of a request is a node's group owner: current while that node plays the
// active slot's head command.
TEST(ProductScriptHost, ARequestsOwnerIsCurrentWhileItsNodePlaysTheHeadCommand) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptHandlerNeighbours* n = script_handler_neighbours();
  PresentHost p(Masters{{{1000}}});
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  const int32_t handle = script_host_ring_at(&p.cmd().ring, 0)->handle;
  ScriptObjectNode* node = p.slot(handle).node;
  ASSERT_NE(node, nullptr);
  ASSERT_GE(node->item_count, 1u);
  const ScriptTrackOwner* owner = &node->items[0].owner;
  EXPECT_EQ(n->node_is_current(n->context, &p.host, owner), 1);
  EXPECT_EQ(n->node_is_current(n->context, &p.host, owner), script_host_node_is_current(&p.host, node));
  ScriptTrackOwner stranger = {};
  EXPECT_EQ(n->node_is_current(n->context, &p.host, &stranger), 0) << "no node's group";
  EXPECT_EQ(n->node_is_current(n->context, &p.host, nullptr), 0);
  p.host.active_slot.store(2);
  EXPECT_EQ(n->node_is_current(n->context, &p.host, owner), 0) << "no active slot";
}

// The presentation switches the gameplay's record on at its start and off when the slot
// state goes off; the transparency mode is stored while its node is current.
TEST(ProductScriptHost, ThePresentationStateRecordIsTheGameplays) {
  ASSERT_EQ(product_assembly_install(), 0);
  ProductPresentation product;
  PresentHost p(Masters{{{1000}}});
  product.join(p);
  PresentationState* state = product_presentation_state(p.gameplay.get());
  ASSERT_NE(state, nullptr);
  *state = {};
  p.push(0);
  ASSERT_EQ(p.present(0, 0), 0);
  EXPECT_EQ(state->on, 1);
  EXPECT_EQ(state->active, 1u);

  const int32_t handle = script_host_ring_at(&p.cmd().ring, 0)->handle;
  ScriptObjectNode* node = p.slot(handle).node;
  ASSERT_TRUE(node && node->master);
  node->master->transparent = 1;
  EXPECT_EQ(script_host_node_transp_set(&p.host, node, 1), 0);
  EXPECT_EQ(state->has_mode, 1);
  EXPECT_STREQ(state->mode, "TRANSP");
  EXPECT_EQ(script_host_node_transp_set(&p.host, node, 0), 0);
  EXPECT_EQ(state->has_mode, 0);
  EXPECT_EQ(state->mode[0], 0);

  EXPECT_EQ(script_presentation_state_off(&p.host), 0);
  EXPECT_EQ(state->on, 0);
  EXPECT_EQ(state->active, 0u);
  // Another gameplay context has a record of its own.
  std::unique_ptr<GameplayContext> other{new GameplayContext{}};
  EXPECT_NE(product_presentation_state(other.get()), state);
  EXPECT_EQ(product.product->active_set(product.product->context, nullptr, 1), ZARN_ENODATA);
  script_presentation_ops_install(product.product);
}

TEST(ProductScriptHost, TheRacesViewAnchorsAreHeldPerGameplay) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptHandlerNeighbours* n = script_handler_neighbours();
  std::unique_ptr<GameplayContext> g{new GameplayContext{}}, h{new GameplayContext{}};
  float anchors[8][4] = {};
  void* list = nullptr;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[i], &list), 0) << i;
  ASSERT_NE(list, nullptr);
  void* full = &list;
  EXPECT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[6], &full), ZARN_ENOSPC);
  EXPECT_EQ(full, nullptr) << "no list when the anchor was not added";
  void* other = nullptr;
  EXPECT_EQ(n->race_view_anchor_add(n->context, h.get(), anchors[6], &other), 0) << "another race's list";
  EXPECT_NE(other, list);
  EXPECT_EQ(static_cast<RaceViewAnchorList*>(list)->count, 6u);
  EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[2]), 0);
  EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[6]), ZARN_EINVAL) << "held by the other list";
  EXPECT_EQ(n->race_view_anchor_add(n->context, g.get(), anchors[7], &list), 0);
  for (int i : {0, 1, 3, 4, 5, 7}) EXPECT_EQ(n->race_view_anchor_remove(n->context, list, anchors[i]), 0) << i;
  EXPECT_EQ(n->race_view_anchor_remove(n->context, other, anchors[6]), 0);
  EXPECT_EQ(n->race_view_anchor_add(n->context, nullptr, anchors[0], &list), ZARN_ENODATA);
}

TEST(ProductScriptChallenges, TheSectionQueryIsTheInstanceModulesGameData) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptChallengeGameOps* c = script_challenge_game();
  std::unique_ptr<GameDataService> data{new GameDataService{}};
  GameDataContext context = {};
  uint8_t section = 0;
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data->active_context = &context;
  data->sections[5] = &section;
  ModuleLinks links = {};
  links.services.game_data = data.get();
  std::unique_ptr<GameModule> module{new GameModule{}};
  module->links = &links;
  ScriptOwnerBinding owner = {};
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  int32_t have = -1;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), 0);
  EXPECT_EQ(have, 1);
  EXPECT_EQ(c->has_section(c->context, in.get(), 4, &have), 0);
  EXPECT_EQ(have, 0);
  module->links = nullptr;
  have = -1;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), ZARN_ENODATA);
  EXPECT_EQ(have, 0);
  in->owner = nullptr;
  EXPECT_EQ(c->has_section(c->context, in.get(), 5, &have), ZARN_ENODATA);
}

TEST(ProductScriptWorld, TheCourseIsStoppingOnceItsWorldIsClosed) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* w = script_world_natives();
  std::unique_ptr<CourseWorld> world{new CourseWorld{}};
  ScriptOwnerBinding owner = {};
  owner.world = world.get();
  std::unique_ptr<ScriptInstance> in{new ScriptInstance{}};
  in->owner = &owner;
  int stopping = -1;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), 0);
  EXPECT_EQ(stopping, 0);
  world->closed = 1;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), 0);
  EXPECT_EQ(stopping, 1);
  owner.world = nullptr;
  EXPECT_EQ(w->course_stopping(w->context, in.get(), &stopping), ZARN_ENODATA);
  EXPECT_EQ(stopping, 0);
}

}  // namespace
