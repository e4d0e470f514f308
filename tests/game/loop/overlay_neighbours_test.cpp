// The dispatchers' overlay operations go through OverlayNeighbourOps: its stand-ins answer
// 129, an installed table gets the call.
#include "game/loop/overlay_neighbours.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

struct Recorder {
  int created = 0;
  int released = 0;
  GameplayContext* seen = nullptr;
};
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
    EXPECT_EQ(n->op(n->context, &record, c.op, c.arg, &out), ZARN_ENOTSUP) << c.op << " " << c.arg;
    g_rec = Recorder{};
    {
      Installed table;
      EXPECT_EQ(n->op(n->context, &record, c.op, c.arg, &out), c.routed ? 0 : ZARN_ENOTSUP) << c.op << " " << c.arg;
    }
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
  EXPECT_EQ(o->ui_stage(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->messages_stage(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->sequencer_teardown(o->context, nullptr, &step), ZARN_ENOTSUP);
  EXPECT_EQ(o->overlays_teardown(o->context, nullptr, &step), ZARN_ENOTSUP);
  EXPECT_EQ(o->stop_blocked(o->context, nullptr, &blocked), ZARN_ENOTSUP);
  EXPECT_EQ(o->state15_frame(o->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(o->flow_stop(o->context, nullptr, &step), ZARN_ENOTSUP);
  OverlayNeighbourOps mine = *o;
  EXPECT_EQ(overlay_neighbours_install(&mine), overlay_neighbours_unbuilt());
  EXPECT_EQ(overlay_neighbours(), &mine);
  EXPECT_EQ(overlay_neighbours_install(nullptr), &mine);
  EXPECT_EQ(overlay_neighbours(), overlay_neighbours_unbuilt());
}

}  // namespace
