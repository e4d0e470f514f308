/*
 * Checks the effect stage of a gameplay draw, which draws the effect buckets, then the 2D crowd,
 * the 3D crowd and the effect groups, and stops at the first failure with one line on stderr.
 * Stage builds the smallest gameplay that draws without error, and each case spoils one thing in
 * it. The count of printed lines outlives a single draw, so the fixture resets it through the
 * report when it goes.
 */
#include "scene/frame/effect_component.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "game/actors/effect_node.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "scene/effects/effect_buckets.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"
#include "tests/scene/frame/scene_world_double.h"
#include "tests/support/stderr_capture.h"

namespace {

// A gameplay with the module's buckets open and empty groups, drawn on a bare context.
struct Stage {
  std::unique_ptr<GameplayContext> g = std::make_unique<GameplayContext>();
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<DrawContext> draw = std::make_unique<DrawContext>();
  EffectBuckets buckets = {};
  SceneWorldDouble world;
  EffectDrawRecord record = {};
  EffectGroups groups = {};
  // The crowds are built but not attached to the gameplay; a draw without them succeeds, and the
  // cases that need one set the pointer themselves.
  std::unique_ptr<Crowd3d> crowd3d = std::make_unique<Crowd3d>();
  std::unique_ptr<Crowd2d> crowd2d = std::make_unique<Crowd2d>();
  EffectDrawArgs args = {};
  int patch_world = 0;

  Stage() {
    memset(crowd3d.get(), 0, sizeof *crowd3d);
    // A free group has kind -1, so the zeroed kind has to be overwritten for the crowd to count as
    // empty.
    for (auto& group : crowd3d->groups) group.kind = -1;
    memset(crowd2d.get(), 0, sizeof *crowd2d);
    EXPECT_EQ(effect_buckets_open(&buckets, (int32_t)EFFECT_BUCKETS_GAME), 0);
    EXPECT_EQ(effect_groups_init(&groups, &world.tables, &record, &world.pool), 0);
    module->effect_buckets = &buckets;
    g->module = module.get();
    g->initialised = 1;
    g->effect_groups = &groups;
    // The arguments name the gameplay again, and the draw refuses them when the two differ.
    args = {g.get(), draw.get(), nullptr, nullptr, &patch_world, nullptr, nullptr, 0, 0};
  }
  ~Stage() {
    effect_groups_destroy(&groups);
    effect_buckets_close(&buckets);
    // The report also restarts the line count. Without it, failures from earlier cases would use
    // up the 32 lines and a later case could find its output missing.
    effect_component_failures_report();
  }
};

TEST(EffectComponentDraw, Refusals) {
  Stage s;
  // The unspoiled stage draws cleanly, so each refusal below comes from the one thing that was
  // changed.
  EXPECT_EQ(effect_component_draw(s.g.get(), &s.args), ZARN_OK);
  struct Case {
    const char* name;
    void (*spoil)(Stage&);
  } cases[] = {
      {"no module", [](Stage& t) { t.g->module = nullptr; }},
      {"no groups", [](Stage& t) { t.g->effect_groups = nullptr; }},
      {"no draw context", [](Stage& t) { t.args.draw_context = nullptr; }},
      {"another gameplay's arguments", [](Stage& t) { t.args.gameplay = nullptr; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Stage t;
    k.spoil(t);
    EXPECT_EQ(effect_component_draw(t.g.get(), &t.args), ZARN_EINVAL);
  }
  EXPECT_EQ(effect_component_draw(nullptr, &s.args), ZARN_EINVAL);
  EXPECT_EQ(effect_component_draw(s.g.get(), nullptr), ZARN_EINVAL);
}

// Each piece's failure ends the stage with its own line; later pieces are not drawn.
TEST(EffectComponentDraw, EachPieceNamesItsFailure) {
  struct Case {
    const char* name;
    void (*spoil)(Stage&);
    int rc;
    const char* line;
  } cases[] = {
      {"buckets absent", [](Stage& t) { t.module->effect_buckets = nullptr; }, ZARN_EINVAL,
       "EFFECT_COMPONENT_FAILURE line=56 error=22\n"},
      {"2D crowd not ready", [](Stage& t) { t.g->crowd2d = t.crowd2d.get(); }, ZARN_EINVAL,
       "EFFECT_COMPONENT_FAILURE line=57 error=22\n"},
      {"3D crowd latched", [](Stage& t) {
         t.g->crowd3d = t.crowd3d.get();
         t.crowd3d->error = ZARN_EIO;
         // Were the groups reached, their different error would show up in the result or add a
         // second line.
         t.groups.error = ZARN_EPROTO;  // never reached
       }, ZARN_EIO, "EFFECT_COMPONENT_FAILURE line=58 error=5\n"},
      {"3D crowd without the patch world", [](Stage& t) {
         t.g->crowd3d = t.crowd3d.get();
         // The crowd has no members, yet an attached one still needs the patch world.
         t.args.patch_world = nullptr;
       }, ZARN_EINVAL, "EFFECT_COMPONENT_FAILURE line=58 error=22\n"},
      {"groups latched", [](Stage& t) { t.groups.error = ZARN_EIO; }, ZARN_EIO,
       "EFFECT_COMPONENT_FAILURE stage=groups error=5\n"},
      {"gameplay not ready", [](Stage& t) { t.g->initialised = 0; }, ZARN_ENODATA,
       "EFFECT_COMPONENT_FAILURE stage=groups error=120\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Stage t;
    k.spoil(t);
    StderrCapture capture;
    EXPECT_EQ(effect_component_draw(t.g.get(), &t.args), k.rc);
    // The whole text is compared, so a second line from a later piece would fail the case. The
    // number after error= is the returned code.
    EXPECT_EQ(capture.text(), k.line);
  }
}

// An extra frame draws the groups from copies: neither a gameplay that is not ready nor
// the groups' latch of the normal draw stops it, and a present 3D crowd with nothing in it
// draws nothing.
TEST(EffectComponentDraw, ExtraFrameTakesTheCopies) {
  Stage t;
  t.args.extra = 1;
  t.g->initialised = 0;
  // All its groups have kind -1, so the attached crowd adds no draws.
  t.g->crowd3d = t.crowd3d.get();
  EXPECT_EQ(effect_component_draw(t.g.get(), &t.args), ZARN_OK);
}

// Thirty-two lines, then only a count, which the report prints once.
TEST(EffectComponentDraw, LinesAreCapped) {
  Stage t;
  // Starts the count from zero before the capture begins, so all 32 lines are available.
  effect_component_failures_report();
  t.module->effect_buckets = nullptr;
  StderrCapture capture;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(effect_component_draw(t.g.get(), &t.args), ZARN_EINVAL);
  // Forty failures less the 32 printed leave 8 that were only counted.
  EXPECT_EQ(effect_component_failures_suppressed(), 8u);
  effect_component_failures_report();
  EXPECT_EQ(effect_component_failures_suppressed(), 0u);
  const std::string text = capture.text();
  size_t lines = 0;
  // Moving on by one character after a hit keeps the search from finding the same line again. The
  // summary line has no line= field and is not counted.
  for (size_t at = 0; (at = text.find("line=56", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(text.find("EFFECT_COMPONENT_FAILURE_SUPPRESSED count=8\n"), std::string::npos);
}

}  // namespace
