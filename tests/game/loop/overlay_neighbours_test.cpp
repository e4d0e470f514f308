// The dispatchers' overlay operations go through OverlayNeighbourOps: its stand-ins answer
// 129, an installed table gets the call.
#include "game/loop/overlay_neighbours.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/loop/game_tick.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Both layer doubles get this as their context: the counts show that a call arrived, and seen
// shows which gameplay it carried.
struct Recorder {
  int created = 0;
  int released = 0;
  GameplayContext* seen = nullptr;
};
// Shared by the doubles and the test body. Assigning a fresh Recorder resets it in place, so the
// address put in a table stays good.
Recorder g_rec;

int create(void* c, GameplayContext* g) {
  static_cast<Recorder*>(c)->created++;
  static_cast<Recorder*>(c)->seen = g;
  return 0;
}
int release(void* c, GameplayContext* g) {
  static_cast<Recorder*>(c)->released++;
  static_cast<Recorder*>(c)->seen = g;
  return 0;
}

struct Installed {
  OverlayNeighbourOps ops = *overlay_neighbours_unbuilt();
  Installed() {
    ops.context = &g_rec;
    ops.layer_create = create;
    ops.layer_release = release;
    overlay_neighbours_install(&ops);
  }
  ~Installed() { overlay_neighbours_install(nullptr); }
};

// Each case is called without and then with an installed table. Only the overlay table changes
// between the two calls, so a changed answer shows that the presentation's operation was routed to
// it.
TEST(OverlayNeighbours, ThePresentationsLayerOperationsGoThroughTheTable) {
  struct Case {
    PresentationOp op;
    uint32_t arg;
    bool routed;
  };
  static const Case kCases[] = {
      {PRESENT_OVERLAY_LAYER_CREATE, 0, true},
      {PRESENT_LAYER_RELEASE, 0, true},
      {PRESENT_LAYER_RELEASE, 1, false},  // the slot job's, not the overlays'
      {PRESENT_LAYER_RELEASE, 3, false},
  };
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  PresentationRecord record = {};
  record.context = ctx.get();
  const PresentationNeighbours* n = presentation_neighbours_unbuilt();
  for (const Case& c : kCases) {
    int32_t out = 0;
    // Routed or not, the answer here is 129, so this call alone can't tell the cases apart; the
    // one under the installed table does.
    EXPECT_EQ(n->op(n->context, &record, c.op, c.arg, &out), ZARN_ENOTSUP) << c.op << " " << c.arg;
    // Cleared per case, so that the counts below belong to this case's installed call alone.
    g_rec = Recorder{};
    {
      Installed table;
      EXPECT_EQ(n->op(n->context, &record, c.op, c.arg, &out), c.routed ? 0 : ZARN_ENOTSUP) << c.op << " " << c.arg;
    }
    // The sum covers both doubles: a routed create gives 1 + 0 and a routed release 0 + 1, while a
    // release with argument 1 or 3 gives 0 + 0.
    EXPECT_EQ(g_rec.created + g_rec.released, c.routed ? 1 : 0) << c.op << " " << c.arg;
    if (c.routed) {
      EXPECT_EQ(g_rec.seen, ctx.get());
    }
  }
}

TEST(OverlayNeighbours, EveryStandInAnswersNotSupported) {
  const OverlayNeighbourOps* o = overlay_neighbours();
  ASSERT_EQ(o, overlay_neighbours_unbuilt());
  StepResult step = {};
  int32_t blocked = 0;
  EXPECT_EQ(o->layer_create(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->layer_release(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->ui_create(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->ui_destroy(o->context, nullptr), ZARN_ENOTSUP);
  int32_t simulate = 0;
  EXPECT_EQ(o->ui_stage(o->context, nullptr, &simulate), ZARN_ENOTSUP);
  EXPECT_EQ(o->messages_stage(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->sequencer_teardown(o->context, nullptr, &step), ZARN_ENOTSUP);
  EXPECT_EQ(o->overlays_teardown(o->context, nullptr, &step), ZARN_ENOTSUP);
  EXPECT_EQ(o->stop_blocked(o->context, nullptr, &blocked), ZARN_ENOTSUP);
  EXPECT_EQ(o->state15_frame(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->flow_stop(o->context, nullptr, &step), ZARN_ENOTSUP);
  OverlayNeighbourOps mine = *o;
  EXPECT_EQ(overlay_neighbours_install(&mine), overlay_neighbours_unbuilt());
  // The same pointer comes back, not a copy, so an installed table must outlive its installation.
  EXPECT_EQ(overlay_neighbours(), &mine);
  EXPECT_EQ(overlay_neighbours_install(nullptr), &mine);
  EXPECT_EQ(overlay_neighbours(), overlay_neighbours_unbuilt());
}

// Every overlay entry records its name and gameplay; the UI stage lets the simulation run.
struct Routes {
  std::string last;
  GameplayContext* seen = nullptr;
};
Routes g_routes;
int seen(const char* name, GameplayContext* g) {
  g_routes.last = name;
  g_routes.seen = g;
  return 0;
}

TEST(OverlayNeighbours, EachDispatchersOverlayOperationGoesThroughTheTable) {
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameplayModule> module(new GameplayModule());
  GameplayContext* g = ctx.get();
  struct Case {
    const char* name;
    // Captureless lambdas bring dispatchers of different shapes under one signature; each uses the
    // arguments it needs and ignores the rest.
    int (*call)(GameplayContext* g, GameplayModule* m, int32_t* flag);
  };
  static const Case kCases[] = {
      {"ui_create",
       [](GameplayContext* g, GameplayModule*, int32_t* out) {
         PresentationRecord r = {};
         r.context = g;
         const PresentationNeighbours* n = presentation_neighbours_unbuilt();
         return n->op(n->context, &r, PRESENT_UI_MANAGER_CREATE, 0, out);
       }},
      {"ui_destroy",
       [](GameplayContext* g, GameplayModule*, int32_t* out) {
         PresentationRecord r = {};
         r.context = g;
         const PresentationNeighbours* n = presentation_neighbours_unbuilt();
         return n->op(n->context, &r, PRESENT_UI_MANAGER_DESTROY, 0, out);
       }},
      {"ui_stage",
       [](GameplayContext*, GameplayModule* m, int32_t* flag) {
         const GameplayModuleNeighbours* n = gameplay_module_neighbours_unbuilt();
         // The stage dispatcher takes the module, not a gameplay, so the table's entry is handed
         // the module's own context.
         return n->stage_run(n->context, m, GAMEPLAY_STAGE_UI, flag);
       }},
      {"messages_stage",
       [](GameplayContext*, GameplayModule* m, int32_t* flag) {
         const GameplayModuleNeighbours* n = gameplay_module_neighbours_unbuilt();
         return n->stage_run(n->context, m, GAMEPLAY_STAGE_MESSAGES, flag);
       }},
      {"sequencer_teardown",
       [](GameplayContext* g, GameplayModule*, int32_t*) {
         StepResult out = {};
         return gameplay_context_teardown_run(g, GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER, &out);
       }},
      {"overlays_teardown",
       [](GameplayContext* g, GameplayModule*, int32_t*) {
         StepResult out = {};
         return gameplay_context_teardown_run(g, GAMEPLAY_TEARDOWN_OVERLAYS, &out);
       }},
      {"state15_frame",
       [](GameplayContext* g, GameplayModule*, int32_t*) {
         const GameplayEntryOps* e = gameplay_neighbours_unbuilt()->entries;
         return e->run(e->context, g, GAMEPLAY_OP_STATE15_FRAME, 0);
       }},
      {"flow_stop",
       [](GameplayContext* g, GameplayModule*, int32_t*) {
         const GameplayNeighbourOps* o = gameplay_neighbours_unbuilt()->ops;
         StepResult out = {};
         return o->flow_stop(o->context, g, GAME_FLOW_OVERLAYS, &out);
       }},
  };
  OverlayNeighbourOps mine = *overlay_neighbours_unbuilt();
  mine.ui_create = [](void*, GameplayContext* g) { return seen("ui_create", g); };
  mine.ui_destroy = [](void*, GameplayContext* g) { return seen("ui_destroy", g); };
  // Writes a value the caller's flag doesn't start with, so the test can see that the out pointer
  // is passed through.
  mine.ui_stage = [](void*, GameplayContext* g, int32_t* simulate) {
    *simulate = 1;
    return seen("ui_stage", g);
  };
  mine.messages_stage = [](void*, GameplayContext* g) { return seen("messages_stage", g); };
  mine.sequencer_teardown = [](void*, GameplayContext* g, StepResult* out) {
    out->done = 1;
    return seen("sequencer_teardown", g);
  };
  mine.overlays_teardown = [](void*, GameplayContext* g, StepResult* out) {
    out->done = 1;
    return seen("overlays_teardown", g);
  };
  mine.state15_frame = [](void*, GameplayContext* g) { return seen("state15_frame", g); };
  mine.flow_stop = [](void*, GameplayContext* g, StepResult* out) {
    out->done = 1;
    return seen("flow_stop", g);
  };
  for (const Case& c : kCases) {
    int32_t flag = 0;
    g_routes = Routes{};
    // Without the table the call must answer 129 and record nothing; this also shows that the
    // previous case's installation is gone.
    EXPECT_EQ(c.call(g, module.get(), &flag), ZARN_ENOTSUP) << c.name;
    EXPECT_EQ(g_routes.last, "") << c.name;
    overlay_neighbours_install(&mine);
    const int rc = c.call(g, module.get(), &flag);
    overlay_neighbours_install(nullptr);
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(g_routes.last, c.name);
    // The names holding "stage" are ui_stage and messages_stage, which run over the module and see
    // its context. The other six see g; state15_frame has "state", not "stage", and so belongs
    // with them.
    EXPECT_EQ(g_routes.seen, std::string(c.name).find("stage") != std::string::npos ? &module->context : g) << c.name;
    if (std::string(c.name) == "ui_stage") {
      EXPECT_EQ(flag, 1);
    }
  }
  // The other flows keep their own stand-in.
  overlay_neighbours_install(&mine);
  StepResult out = {};
  const GameplayNeighbourOps* o = gameplay_neighbours_unbuilt()->ops;
  // The flow argument picks the route: GAME_FLOW_OVERLAYS reached the table above, while this flow
  // answers 129 even with the table installed.
  EXPECT_EQ(o->flow_stop(o->context, g, GAME_FLOW_RESULTS, &out), ZARN_ENOTSUP);
  overlay_neighbours_install(nullptr);
}

// An item being built doesn't depend on the context, but being active does: both items are active
// only while ui_manager is set.
TEST(OverlayNeighbours, TheOverlayTeardownItemsRunOnlyOverAUiManager) {
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  for (GameplayTeardownItem item : {GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER, GAMEPLAY_TEARDOWN_OVERLAYS}) {
    EXPECT_TRUE(gameplay_teardown_item_built(item));
    ctx->ui_manager = nullptr;
    EXPECT_FALSE(gameplay_context_teardown_active(ctx.get(), item)) << item;
    // The context's own address serves as a non-null value; the check needs no real manager behind
    // it.
    ctx->ui_manager = ctx.get();
    EXPECT_TRUE(gameplay_context_teardown_active(ctx.get(), item)) << item;
  }
}

}  // namespace
