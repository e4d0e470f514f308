// Module fades, the load meter, the screen flash with its thunder cue, and overlay slots.
#include "gfx/renderer/screen_fades.h"

#include <gtest/gtest.h>
#include <math.h>

#include <thread>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/renderer/render_settings.h"
#include "host/common/status.h"
#include "tests/support/text_rig.h"

namespace {

// ---- module fades --------------------------------------------------------------------------

TEST(ModuleFade, FadingInFallsToZeroAndStaysThereFadingOutRises) {
  ModuleFade f;
  module_fade_init(&f);
  EXPECT_EQ(f.value, 0.2f);
  float last = f.value;
  for (int i = 0; i < 20; i++) {
    // While fading in, the step returns 0 whatever f.value still holds, so the progress of the
    // cover has to be read from the field. Twenty steps are enough to bring 0.2 down to exactly 0.
    EXPECT_EQ(module_fade_step(&f), 0.0f) << i;
    EXPECT_LE(f.value, last);
    EXPECT_GE(f.value, 0.0f);
    last = f.value;
  }
  EXPECT_EQ(f.value, 0.0f);
  EXPECT_FALSE(module_fade_start(&f));  // not covered yet
  // module_fade_start turns the fade round even when it returns false: the next step already
  // returns 0 + 1/60, and the one after it about 2/60 = 0.033.
  EXPECT_EQ(module_fade_step(&f), 0.016666668f);
  EXPECT_GT(module_fade_step(&f), 0.03f);
  ModuleFade fresh;
  module_fade_init(&fresh);
  // Straight after init the value is the full 0.2, so the start reports the screen as covered, and
  // the fade climbs on from there instead of starting over at 0.
  EXPECT_TRUE(module_fade_start(&fresh));
  EXPECT_GT(module_fade_step(&fresh), 0.2f);
}

// Adds a pool of 2D primitive commands to the text rig. The check is an EXPECT because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct FadeRig : TextRig {
  FadeRig() { EXPECT_EQ(draw_pool_create(d(), DRAW_CMD_PRIMS_2D), 1); }
};

// Alpha grows with the value up to 0.2 and then stops: 0.1 gives 126, while 0.2 and 0.5 both give
// 254 and set done. A value of 0 or below is a success that draws nothing.
TEST(ModuleFade, TheCoverIsOneBlackRectOnLayer32WithTheValuesAlpha) {
  struct Case {
    float value;
    size_t entries;
    int32_t done;
    uint32_t alpha;
  } cases[] = {{0.0f, 0, 0, 0}, {-1.0f, 0, 0, 0}, {0.1f, 1, 0, 0x7E}, {0.2f, 1, 1, 0xFE}, {0.5f, 1, 1, 0xFE}};
  for (const Case& c : cases) {
    // A new rig for each value means that entry 0 and vertex 0 below belong to this draw and not
    // to the previous case.
    FadeRig t;
    const RenderStateRecord* before = t.d()->state;
    int32_t done = -1, error = -1;
    EXPECT_EQ(module_fade_draw(c.value, t.d(), &t.list, &t.rig.stack, &done, &error), 1) << c.value;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(done, c.done) << c.value;
    EXPECT_EQ(t.d()->state, before);  // the pushed record is gone again
    ASSERT_EQ(t.entries().size(), c.entries) << c.value;
    if (!c.entries) continue;
    const DrawListEntry* e = t.entries()[0];
    EXPECT_EQ(e->state.control >> 26, 32u);
    // The mask leaves bits 0 to 6, 17 and 21 to 27 of the blend word unchecked; of the others only
    // bit 20 may be set.
    EXPECT_EQ(e->state.blend & 0xF01DFF80u, 0x00100000u);
    const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
    EXPECT_EQ(v[0].colour >> 24, c.alpha) << c.value;
    EXPECT_EQ(v[0].colour & 0x00FFFFFFu, 0u);
  }
}

TEST(ModuleFade, DrawRefusesMissingArgumentsAndOtherThreads) {
  FadeRig t;
  int32_t done = 0, error = 0;
  EXPECT_EQ(module_fade_draw(0.1f, t.d(), nullptr, &t.rig.stack, &done, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  int rc = -1;
  // The arguments are good here, so only the calling thread can cause the refusal. The join has to
  // come before rc and error are read.
  std::thread other([&] { rc = module_fade_draw(0.1f, t.d(), &t.list, &t.rig.stack, &done, &error); });
  other.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_TRUE(t.entries().empty());
  // This check comes last because the latched error stays set on the rig. It turns a call with
  // good arguments into ZARN_EIO, distinct from the ZARN_EINVAL above.
  t.d()->sticky_error = 1;
  EXPECT_EQ(module_fade_draw(0.1f, t.d(), &t.list, &t.rig.stack, &done, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
}

// ---- the load meter ------------------------------------------------------------------------

TEST(LoadMeter, EasesFromTheShownValueTowardTheTarget) {
  LoadMeter m;
  load_meter_init(&m, 10.0f);
  EXPECT_EQ(m.time_scale, 10.0f);
  EXPECT_EQ(m.shown, 0.0f);
  load_meter_set(&m, 50.0f, 100);
  EXPECT_EQ(m.previous_target, 0.0f);
  EXPECT_EQ(m.base, 50.0f);
  // delta is the shown value minus the target, 0 - 50. A step then shows base + delta * e^(factor
  // * seconds), with the seconds counted from the update count given to load_meter_set.
  EXPECT_EQ(m.delta, -50.0f);
  EXPECT_FLOAT_EQ(m.factor, -0.3f);  // -1.5 / ((50 x 10) / 100)
  int status = -1;
  // No time has passed at count 100, so e^0 = 1 leaves the whole gap: 50 - 50 = 0.
  ASSERT_EQ(load_meter_step(&m, 100, 1.0f / 60, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m.shown, 0.0f);
  ASSERT_EQ(load_meter_step(&m, 700, 1.0f / 60, &status), 1);  // 10 seconds: e^-3 of the gap left
  EXPECT_NEAR(m.shown, 50.0f - 50.0f * 0.049787f, 1e-3);
  // The next target starts from what is shown.
  const float shown = m.shown;
  load_meter_set(&m, 100.0f, 700);
  EXPECT_EQ(m.previous_target, 50.0f);
  EXPECT_EQ(m.delta, shown - 100.0f);
  ASSERT_EQ(load_meter_step(&m, 700, 1.0f / 60, &status), 1);
  EXPECT_EQ(m.shown, shown);
  // An unchanged target is shown at once.
  load_meter_set(&m, 100.0f, 800);
  ASSERT_EQ(load_meter_step(&m, 800, 1.0f / 60, &status), 1);
  EXPECT_EQ(m.shown, 100.0f);
  // With no distance between the old and new target, the factor's formula would divide -1.5 by 0,
  // and an infinity times zero seconds is NaN.
  EXPECT_FALSE(isnan(m.factor));
}

TEST(LoadMeter, TheGameModuleEntriesStepByTheUpdateCount) {
  GameGraphicsOps ops = {};
  gfx_fill_game_fades(&ops);
  ASSERT_NE(ops.load_meter_init, nullptr);
  LoadMeter m;
  ops.load_meter_init(nullptr, &m, 10.0f);
  load_meter_set(&m, 100.0f, 0);
  const uint32_t count = 120;
  const float step = 1.0f / 60;
  int status = -1;
  ASSERT_EQ(ops.load_meter_step(nullptr, &m, &count, &step, &status), 1);
  // 120 updates of 1/60 are 2 seconds and the factor is -1.5 / ((100 x 10) / 100) = -0.15, so
  // e^-0.3 of the gap is left and about 25.9 is shown.
  EXPECT_NEAR(m.shown, 100.0f - 100.0f * expf(-0.15f * 2.0f), 1e-3);
  EXPECT_EQ(ops.load_meter_step(nullptr, &m, nullptr, &step, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  EXPECT_EQ(load_meter_step(nullptr, 0, step, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
}

// ---- the screen flash ------------------------------------------------------------------------

struct Flash {
  RenderSettings settings;
  // Points to the flash state belonging to settings, so a copied Flash would still look at the
  // first one's state.
  ScreenFlash* f;
  Flash() {
    render_settings_init(&settings);
    f = screen_flash_of(&settings);
  }
};

TEST(ScreenFlash, TheSettingsStartWithTheFlashDefaults) {
  Flash s;
  EXPECT_EQ(s.f->enabled, 1u);
  EXPECT_EQ(s.f->fixed_frame, -1);
  // The phase lengths in updates: 2 + 2 + 2 + 7 = 13, which is the last frame a cycle reaches
  // before it ends.
  EXPECT_EQ(s.f->rise, 2);
  EXPECT_EQ(s.f->hold, 2);
  EXPECT_EQ(s.f->flash, 2);
  EXPECT_EQ(s.f->gap, 7);
  EXPECT_EQ(s.f->frame, -1);
  EXPECT_EQ(s.f->thunder, -1);
  EXPECT_EQ(s.f->peak, 0.4f);
  EXPECT_EQ(s.f->flash_level, 1.0f);
  EXPECT_EQ(s.f->fade_level, 0.5f);
  EXPECT_EQ(s.f->colours[0][1], 1.905f);
  EXPECT_EQ(s.f->colours[1][0], 0.3333f);
  EXPECT_EQ(s.f->colours[2][2], 2.0f);
  EXPECT_EQ(s.f->colours[3][0], 1.0f);
  EXPECT_EQ(s.f->frequency, 0.0f);
}

TEST(ScreenFlash, ThunderFollowsTheDistanceAndIsDueOnce) {
  Flash s;
  screen_flash_start(&s.settings, 33200.0f);
  // 33200 units in 60 updates is about 553.3 units an update, which is why 553.4 further down is
  // one update away.
  EXPECT_EQ(s.f->thunder, 60);
  EXPECT_EQ(s.f->frame, 0);
  EXPECT_EQ(s.f->distance, 33200.0f);
  int due = 0;
  for (int i = 0; i < 100; i++) {
    screen_flash_update(&s.settings);
    if (screen_flash_thunder_due(&s.settings)) {
      EXPECT_EQ(i, 59);
      due++;
    }
  }
  EXPECT_EQ(due, 1);
  EXPECT_EQ(s.f->thunder, -1);
  // Reached with nobody asking, it stays due across later updates until the poll takes it.
  screen_flash_start(&s.settings, 553.4f);  // one frame away
  ASSERT_EQ(s.f->thunder, 1);
  screen_flash_update(&s.settings);
  screen_flash_update(&s.settings);
  // The second update must not count on from 0 to -1, since -1 means no thunder is pending and the
  // cue would be lost.
  EXPECT_EQ(s.f->thunder, 0);
  EXPECT_TRUE(screen_flash_thunder_due(&s.settings));
  EXPECT_FALSE(screen_flash_thunder_due(&s.settings));
  Flash off;
  off.f->enabled = 0;
  screen_flash_start(&off.settings, 33200.0f);
  EXPECT_EQ(off.f->thunder, -1);
  EXPECT_EQ(off.f->frame, -1);
}

TEST(ScreenFlash, ThePhasesRiseHoldFlashFadeAndEnd) {
  Flash s;
  screen_flash_start(&s.settings, 0.0f);
  // colour is a row of the colours table. The intensity of the fading step is written before
  // scaling by fade_level, so the loop multiplies it by 0.5: (1 - 1/7) * 0.5 is about 0.43.
  struct Step {
    float intensity;
    uint32_t colour, preset;
  } steps[] = {{0.2f, 0, 5},  {0.4f, 0, 5}, {0.4f, 0, 5}, {0.4f, 0, 5}, {1.0f, 1, 22},
               {1.0f, 1, 22}, {1.0f - 1.0f / 7, 2, 5}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    screen_flash_update(&s.settings);
    EXPECT_EQ(s.f->frame, (int32_t)i + 1);
    if (steps[i].colour == 2) EXPECT_FLOAT_EQ(s.f->intensity, steps[i].intensity * 0.5f) << i;
    else EXPECT_FLOAT_EQ(s.f->intensity, steps[i].intensity) << i;
    EXPECT_EQ(s.f->colour[0], s.f->colours[steps[i].colour][0]) << i;
    EXPECT_EQ(s.f->blend_preset, steps[i].preset) << i;
  }
  // Six more updates take the frame from 7 to 13, where the fade reaches 1 - 7/7 = 0. The cycle
  // ends only with the update after that.
  for (int i = 0; i < 6; i++) screen_flash_update(&s.settings);
  EXPECT_EQ(s.f->frame, 13);
  EXPECT_FLOAT_EQ(s.f->intensity, 0.0f);
  screen_flash_update(&s.settings);
  EXPECT_EQ(s.f->frame, -1);
  EXPECT_EQ(s.f->intensity, 0.0f);
  EXPECT_EQ(s.f->colour[2], 1.0f);
  // A fixed frame holds the cycle there.
  s.f->fixed_frame = 5;
  screen_flash_start(&s.settings, 0.0f);
  for (int i = 0; i < 3; i++) screen_flash_update(&s.settings);
  EXPECT_EQ(s.f->frame, 5);
  EXPECT_EQ(s.f->blend_preset, 22u);
}

TEST(ScreenFlash, IdleFlashesComeByTheSquaredFrequency) {
  Flash never;
  for (int i = 0; i < 200; i++) screen_flash_update(&never.settings);
  EXPECT_EQ(never.f->frame, -1);
  Flash always;
  always.f->frequency = 1.0f;
  screen_flash_update(&always.settings);
  // The update that starts a flash leaves it at frame 0; counting begins with the next one.
  EXPECT_EQ(always.f->frame, 0);
  EXPECT_GE(always.f->distance, 2000.0f);
  EXPECT_LT(always.f->distance, 200000.0f);
  // The nearest distance gives the lower bound: 2000 / 553.3 is about 3.6, cut to 3.
  EXPECT_GE(always.f->thunder, 3);
}

// ---- overlay slots --------------------------------------------------------------------------

TEST(OverlaySlots, FourSlotsThenTheOverflowThenNone) {
  OverlaySlots s;
  OverlaySlot overflow;
  overlay_slots_init(&s, &overflow);
  const float p[4] = {1, 1, 1, 1};
  OverlaySlot* taken[4];
  for (int i = 0; i < 4; i++) {
    taken[i] = screen_fade_overlay_add(&s, p);
    EXPECT_EQ(taken[i], &s.slots[i]);
    EXPECT_EQ(taken[i]->kind, (uint32_t)OVERLAY_PLAIN);
  }
  EXPECT_EQ(overlay_slots_free(&s), 0u);
  // With all four slots taken, the add falls through to the caller's overflow slot, which the free
  // count leaves out.
  OverlaySlot* wipe = overlay_slot_add_wipe(&s, p, -1.0f, 0.0f);
  EXPECT_EQ(wipe, &overflow);
  EXPECT_EQ(wipe->kind, (uint32_t)OVERLAY_WIPE);
  EXPECT_EQ(wipe->values[0], -1.0f);
  // The removal takes the address of the caller's pointer and clears it, so a released slot cannot
  // be reached through it again.
  ASSERT_EQ(screen_fade_overlay_remove(&s, &wipe), 0);
  EXPECT_EQ(wipe, nullptr);
  EXPECT_EQ(overflow.kind, (uint32_t)OVERLAY_FREE);
  ASSERT_EQ(screen_fade_overlay_remove(&s, &taken[2]), 0);
  EXPECT_EQ(s.in_use[2], 0);
  EXPECT_EQ(overlay_slots_free(&s), 1u);
  GameRandom random;
  random_seed(&random, 7);
  OverlaySlot* point = overlay_slot_add_point(&s, p, &random);
  EXPECT_EQ(point, &s.slots[2]);
  EXPECT_EQ(point->kind, (uint32_t)OVERLAY_POINT);
  EXPECT_GE(point->values[0], 0.0f);
  EXPECT_LT(point->values[0], 640.0f);
  EXPECT_GE(point->values[1], 0.0f);
  EXPECT_LT(point->values[1], 480.0f);
  OverlaySlot foreign = {};
  OverlaySlot* f = &foreign;
  // A slot that belongs to neither the array nor the overflow is refused, and the caller's pointer
  // keeps its value.
  EXPECT_EQ(screen_fade_overlay_remove(&s, &f), ZARN_EINVAL);
  EXPECT_EQ(f, &foreign);
  OverlaySlots bare;
  overlay_slots_init(&bare, nullptr);
  for (int i = 0; i < 4; i++) ASSERT_NE(screen_fade_overlay_add(&bare, p), nullptr);
  EXPECT_EQ(screen_fade_overlay_add(&bare, p), nullptr);
}

}  // namespace
