/*
 * Checks how opening the view effects drives its table of operations, with a fake standing in for
 * the engine. The fake serves the state words, records what is created and can fail at a chosen
 * attempt. A successful open makes a fade and then a snowfall for view 0, repeats this for view 1,
 * and stores the four results in that order. Missing preconditions must be refused before any
 * creation, and a failed creation must end the sequence with its own code.
 */
#include "game/world/view_effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ops.context points back at the object, so an Effects must be used where it was built: the table
// in a copy would still drive the first one.
struct Effects {
  ViewEffectsOps ops{};
  ViewEffectsWords words{1, 1, 1, 1, 1};
  std::vector<std::string> made;
  int fail_at = -1;  // the creation (0..3) that fails with 12
  int attempts = 0;
  int tokens[4] = {};
  std::vector<const void*> fade_parameters;

  Effects() {
    ops.context = this;
    ops.words = [](void* c, ViewEffectsWords* out) {
      *out = ((Effects*)c)->words;
      return 0;
    };
    ops.fade_create = [](void* c, uint32_t view, const void* p, void** slot) {
      Effects* e = (Effects*)c;
      e->fade_parameters.push_back(p);
      return e->make("fade" + std::to_string(view), slot);
    };
    ops.snow_create = [](void* c, uint32_t view, void** slot) {
      return ((Effects*)c)->make("snow" + std::to_string(view), slot);
    };
  }
  int make(const std::string& what, void** slot) {
    // attempts counts the failing call too, while made holds successes. With fail_at 2 the third
    // call returns 12, leaving made at 2 and attempts at 3. The default -1 matches no attempt.
    if (attempts++ == fail_at) return 12;
    *slot = &tokens[made.size()];
    // Pushed after the token is picked, so creation i receives tokens[i], which the slot checks
    // depend on.
    made.push_back(what);
    return 0;
  }
};

TEST(ViewEffects, EachViewGetsAFadeAndASnowfallInTurn) {
  Effects e;
  ViewEffects fx{};
  int p0 = 0, p1 = 0;
  ViewEffectParameters params{{&p0, &p1}};
  ASSERT_EQ(gameplay_view_effects_open(&fx, &params, &e.ops), 0);
  const std::vector<std::string> order = {"fade0", "snow0", "fade1", "snow1"};
  EXPECT_EQ(e.made, order);
  ASSERT_EQ(e.fade_parameters.size(), 2u);
  EXPECT_EQ(e.fade_parameters[0], &p0);
  EXPECT_EQ(e.fade_parameters[1], &p1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(fx.slots[i], &e.tokens[i]);
  // fx still holds the effects of the first open, so opening it again is refused.
  EXPECT_EQ(gameplay_view_effects_open(&fx, &params, &e.ops), 16);
}

TEST(ViewEffects, RefusalsAndTheFirstFailure) {
  struct Case {
    const char* what;
    ViewEffectsWords words;
    bool params;
    int fail_at;
    int want;
    size_t made;
  };
  const Case cases[] = {
      {"inactive", {0, 1, 1, 1, 1}, true, -1, 22, 0},
      {"no engine state", {1, 0, 1, 1, 1}, true, -1, 22, 0},
      {"no holder", {1, 1, 0, 1, 1}, true, -1, 22, 0},
      {"no parameters", {1, 1, 1, 1, 1}, false, -1, 22, 0},
      {"no effect system", {1, 1, 1, 0, 1}, true, -1, 120, 0},
      {"no view set", {1, 1, 1, 1, 0}, true, -1, 120, 0},
      {"view 1's fade fails", {1, 1, 1, 1, 1}, true, 2, 12, 2},
      {"view 0's snowfall fails", {1, 1, 1, 1, 1}, true, 1, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effects e;
    e.words = c.words;
    e.fail_at = c.fail_at;
    ViewEffects fx{};
    ViewEffectParameters params{};
    EXPECT_EQ(gameplay_view_effects_open(&fx, c.params ? &params : nullptr, &e.ops), c.want);
    EXPECT_EQ(e.made.size(), c.made);
    EXPECT_EQ(e.attempts, (int)c.made + (c.fail_at >= 0 ? 1 : 0));
  }
  ViewEffects fx{};
  ViewEffectParameters params{};
  EXPECT_EQ(gameplay_view_effects_open(&fx, &params, nullptr), 129);
}

}  // namespace
