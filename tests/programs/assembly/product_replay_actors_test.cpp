// The replays' attachment block and stream admission in the product: the actors' records
// reach the real block, which refuses a bad header before it makes anything, and the
// controllers accept every stream unless the replay grid holds another one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/attachment_records.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "replay/module_snapshot.h"
#include "replay/replay_grid_binding.h"
#include "replay/snapshot_stream.h"
#include "tests/support/stderr_capture.h"

namespace {

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 4096) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
};

TEST(ProductReplayActors, TheAttachmentBlockIsTheReplays) {
  ASSERT_EQ(product_assembly_install(), 0);
  ASSERT_NE(attachment_record_ops(), attachment_record_ops_unbuilt());
  ActorAttachments set = {};
  WorldObject object = {};
  ActorSpawnContext course = {};
  Stream legacy;
  legacy.s.format = SNAPSHOT_FORMAT_LEGACY;
  StderrCapture err;
  EXPECT_EQ(attachment_set_record_write(&set, &object, &course, &legacy.s), ZARN_EINVAL);
  // An empty set is a bare header.
  Stream s;
  EXPECT_EQ(attachment_set_record_write(&set, &object, &course, &s.s), 0);
  ASSERT_EQ(s.s.used, (uint32_t)ATTACHMENT_HEADER_SIZE);
  for (uint32_t i = 0; i < ATTACHMENT_HEADER_SIZE; ++i) EXPECT_EQ(s.s.data[i], 0u) << i;

  // A controller code beyond 7 is refused before the set is made.
  uint8_t h[ATTACHMENT_HEADER_SIZE] = {};
  h[0] = ATTACHMENT_HAS_CONTROLLER;
  h[4] = 8;
  Stream in;
  ASSERT_EQ(snapshot_stream_write(&in.s, h, sizeof h), 0);
  Actor actor = {};
  ActorScriptContext actors = {};
  actors.spawn = &course;
  ActorAttachments* made = nullptr;
  ActorController* controller = nullptr;
  AttachmentReadProgress progress;
  EXPECT_EQ(attachment_set_record_read_begin(&made, &controller, &actor, &object, &actors, &in.s, &progress),
            ZARN_ENOTSUP);
  EXPECT_EQ(made, nullptr);
  const std::string text = err.text();
  EXPECT_NE(text.find("REPLAY_ATTACHMENT_FAILURE stage=header error=22 bytes=0 class=0 id=0 controller=-1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("REPLAY_ATTACHMENT_FAILURE stage=controller error=129 bytes=52 "), std::string::npos) << text;
}

TEST(ProductReplayActors, TheControllersAcceptOnlyTheBoundStreamWhileTheGridHoldsOne) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  ASSERT_NE(c->stream_accepted, controller_neighbours_unbuilt()->stream_accepted);
  Stream a, b;
  ActorRegistry* registry = reinterpret_cast<ActorRegistry*>(&a);  // only compared
  int world = 0;
  EXPECT_TRUE(c->stream_accepted(c->context, &a.s));
  EXPECT_FALSE(replay_grid_accepts_stream(registry, &a.s));
  ASSERT_EQ(replay_grid_bind(registry, &a.s, &world, 7), 0);
  EXPECT_EQ(replay_grid_bind(registry, &b.s, &world, 7), ZARN_EBUSY);
  EXPECT_TRUE(c->stream_accepted(c->context, &a.s));
  EXPECT_FALSE(c->stream_accepted(c->context, &b.s));
  EXPECT_TRUE(replay_grid_accepts_stream(registry, &a.s));
  EXPECT_FALSE(replay_grid_accepts_stream(registry, &b.s));
  replay_grid_unbind(registry, &b.s);  // not the bound one: stays
  EXPECT_FALSE(c->stream_accepted(c->context, &b.s));
  replay_grid_unbind(registry, &a.s);
  EXPECT_TRUE(c->stream_accepted(c->context, &b.s));
  EXPECT_FALSE(replay_grid_accepts_stream(registry, &a.s));
}

// The module snapshot's actor stages save the registry bound to the gameplay's course.
TEST(ProductReplayActors, TheSnapshotsActorStagesSaveTheCoursesRegistry) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ModuleSnapshotParts* d = module_snapshot_parts_default();
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  int course = 0;
  g->course = &course;
  Stream none;
  // No registry for this course: a missing argument, not an unbuilt stage.
  EXPECT_EQ(d->bucket1(nullptr, g.get(), &none.s), ZARN_EINVAL);
  EXPECT_EQ(d->bucket8(nullptr, g.get(), &none.s), ZARN_EINVAL);
  ActorRegistry registry = {};
  ActorRegistryContext context = {};
  registry.context = &context;
  ASSERT_EQ(product_world_actors_bind(&course, &registry), 0);
  Stream s;
  EXPECT_EQ(d->bucket1(nullptr, g.get(), &s.s), 0);
  EXPECT_EQ(d->bucket8(nullptr, g.get(), &s.s), 0);
  product_world_actors_bind(nullptr, nullptr);
  ASSERT_EQ(s.s.used, 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s.s.data[i], 0u) << i;
}

}  // namespace
