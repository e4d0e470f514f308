// The screen fade process: creation in its bucket, requests and script commands, the
// update state machine, the tick, the draw with its geometry, stop and release.
#include "gfx/renderer/screen_fade_process.h"

#include <gtest/gtest.h>

#include "gfx/draw/draw_kinds.h"
#include "host/common/status.h"
#include "tests/support/text_rig.h"

namespace {

// Counts the calls the process makes to its neighbours and holds the results they should return,
// so a test can make one step fail. The bucket starts at 99 so that a 3 can only have come from an
// insert.
struct Scene {
  int inserts = 0, unlinks = 0, adds = 0, removes = 0, installs = 0, uninstalls = 0, resets = 0;
  uint32_t bucket = 99;
  int insert_result = 0, add_result = 0, remove_result = 0;
  int32_t viewing = 0;
};
// The callbacks below get a null context and find their counters through this pointer, so only one
// FadeRig can be alive at a time.
Scene* g_scene = nullptr;

// The entries are matched to the table by position, so their order must follow the struct. Each
// one uses the comma operator to count the call and then return its result; the last two also
// write through an out pointer. The rate of 60 is what makes a tick last 1/60 s.
const ScreenFadeNeighbourOps kDouble = {
    nullptr,
    [](void*, void*, uint32_t b, EffectNode*) { return g_scene->bucket = b, g_scene->inserts++, g_scene->insert_result; },
    [](void*, void*, EffectNode*) { return g_scene->unlinks++, 0; },
    [](void*, void*, void*) { return g_scene->adds++, g_scene->add_result; },
    [](void*, void*, void*) { return g_scene->removes++, g_scene->remove_result; },
    [](void*, void*, uint32_t, void*) { return g_scene->installs++, 0; },
    [](void*, void*, uint32_t, void*) { return g_scene->uninstalls++, 0; },
    [](void*, void*) { return g_scene->resets++, 0; },
    [](void*, const EffectDrawArgs*, int32_t* row) { return *row = g_scene->viewing, 0; },
    [](void*, int32_t* rate) { return *rate = 60, 0; },
};

struct FadeRig : TextRig {
  Scene scene;
  OverlaySlots slots = {};
  // Just the addresses of these two are used; the callbacks never look at what they point to.
  int buckets = 0, registry = 0;
  ScreenFadeProcess* fade = nullptr;
  explicit FadeRig(bool create = true) {
    // The scene and the table have to be in place before the create call, which already calls the
    // insert entry.
    g_scene = &scene;
    screen_fade_neighbours_install(&kDouble);
    EXPECT_EQ(draw_pool_create(d(), DRAW_CMD_PRIMS_2D), 1);
    overlay_slots_init(&slots, nullptr);
    if (create) {
      EXPECT_EQ(screen_fade_create(&fade, &buckets, &registry, &slots, d(), 0), 0);
    }
  }
  // Destroying the process still calls its neighbours, so it has to come before the table and the
  // scene pointer are taken away.
  ~FadeRig() {
    if (fade) {
      EXPECT_EQ(screen_fade_destroy(&fade), 0);
    }
    screen_fade_neighbours_install(nullptr);
    g_scene = nullptr;
  }
  // Times are given in frames at the rate of 60, so 60 means one second. The kind and times come
  // from the caller, and the word stays at -1.
  int request(uint32_t kind, float in, float hold, float out, uint32_t variant = 0) {
    ScreenFadeRequest q = {-1, kind, variant, in, hold, out, 0.0f};
    return screen_fade_request(fade, &q);
  }
};

TEST(ScreenFadeProcess, CreateJoinsBucketThreeAndTheScriptsAndDestroyLeaves) {
  FadeRig t(false);
  // Any non-null value will do here: create refuses an output that already holds something, and
  // the pointer is never followed.
  ScreenFadeProcess* other = (ScreenFadeProcess*)&t;
  EXPECT_EQ(screen_fade_create(&other, &t.buckets, &t.registry, &t.slots, t.d(), 0), ZARN_EINVAL);
  EXPECT_EQ(screen_fade_create(&t.fade, &t.buckets, &t.registry, &t.slots, t.d(), 2), ZARN_EINVAL);
  // Both refusals came before the process was linked anywhere, so there is nothing to undo.
  EXPECT_EQ(t.scene.inserts, 0);
  t.scene.insert_result = ZARN_EBUSY;
  EXPECT_EQ(screen_fade_create(&t.fade, &t.buckets, &t.registry, &t.slots, t.d(), 1), ZARN_EBUSY);
  EXPECT_EQ(t.fade, nullptr);  // freed again: the sanitizer sees a leak otherwise
  t.scene.insert_result = 0;
  ASSERT_EQ(screen_fade_create(&t.fade, &t.buckets, &t.registry, &t.slots, t.d(), 1), 0);
  EXPECT_EQ(t.scene.bucket, 3u);
  EXPECT_EQ(t.fade->script.id, -1);
  EXPECT_EQ(t.fade->script.kind, 2u);
  EXPECT_EQ(t.fade->texture, -1);
  EXPECT_EQ(t.fade->request.kind, 9u);
  EXPECT_EQ(t.fade->request.word, -1);
  EXPECT_EQ(t.scene.adds, 1);
  EXPECT_EQ(t.scene.installs, 1);
  // The registry holds on to it: the release waits.
  t.scene.remove_result = ZARN_EBUSY;
  // A failed destroy keeps the process and the caller's pointer, so the call can be repeated.
  // After both attempts the unlink and uninstall counts are still 1, which shows that neither step
  // is done twice.
  EXPECT_EQ(screen_fade_destroy(&t.fade), ZARN_EBUSY);
  EXPECT_NE(t.fade, nullptr);
  t.scene.remove_result = 0;
  EXPECT_EQ(screen_fade_destroy(&t.fade), 0);
  EXPECT_EQ(t.fade, nullptr);
  EXPECT_EQ(t.scene.unlinks, 1);
  EXPECT_EQ(t.scene.uninstalls, 1);
}

TEST(ScreenFadeProcess, RequestsNeedTwoFreeSlotsAndKnownKinds) {
  // There are four slots and a request takes two. With two taken the request fits and leaves none
  // free; with three taken it is refused and the one free slot stays free.
  for (uint32_t taken : {0u, 1u, 2u, 3u}) {
    FadeRig t;
    const float one[4] = {1, 1, 1, 1};
    for (uint32_t i = 0; i < taken; i++) screen_fade_overlay_add(&t.slots, one);
    const int expected = taken <= 2 ? 0 : ZARN_ENOTSUP;
    EXPECT_EQ(t.request(1, 30, 30, 30), expected) << taken;
    EXPECT_EQ(t.fade->active, expected == 0) << taken;
    EXPECT_EQ(overlay_slots_free(&t.slots), taken <= 2 ? 2 - taken : 4 - taken) << taken;
  }
  {
    // One free slot and the overflow still make two overlays, yet the request is refused
    // before it takes any, and nothing is stored to refuse the next one.
    FadeRig t;
    OverlaySlot overflow;
    overlay_slots_init(&t.slots, &overflow);
    OverlaySlot* held[3];
    for (OverlaySlot*& h : held) h = screen_fade_overlay_add(&t.slots, nullptr);
    EXPECT_EQ(t.request(2, 30, 30, 30), ZARN_ENOTSUP);
    EXPECT_EQ(overflow.kind, OVERLAY_FREE);
    EXPECT_EQ(t.fade->stored_error, 0);
    // Giving one slot back makes two free, and the same request now succeeds, so the refusal left
    // nothing behind.
    EXPECT_EQ(screen_fade_overlay_remove(&t.slots, &held[0]), 0);
    EXPECT_EQ(t.request(2, 30, 30, 30), 0);
  }
  // Kind 6 is accepted with variant 1 but not with 2. A refused request must leave all four slots
  // free, and an accepted one holds two.
  struct Case {
    uint32_t kind, variant;
    int status;
  } cases[] = {{0, 0, ZARN_ENOTSUP}, {7, 0, ZARN_ENOTSUP}, {8, 0, ZARN_ENOTSUP}, {6, 2, ZARN_ENOTSUP},
               {6, 1, 0},            {2, 0, 0},            {5, 1, 0}};
  for (const Case& c : cases) {
    FadeRig t;
    EXPECT_EQ(t.request(c.kind, 10, 10, 10, c.variant), c.status) << c.kind << " " << c.variant;
    EXPECT_EQ(overlay_slots_free(&t.slots), c.status ? 4u : 2u) << c.kind;
  }
}

TEST(ScreenFadeProcess, CommandsDecodeKindTimesAndElapsed) {
  FadeRig t;
  const ScreenFadeCommandHeader h = {100, 12};
  const uint8_t wipe[6] = {3, 0, 30, 0, 18, 0};
  // A command is six bytes long, so five are refused as incomplete before anything is started.
  EXPECT_EQ(screen_fade_command(t.fade, &h, wipe, 5, 110), ZARN_ENODATA);
  for (uint8_t kind : {7, 10, 200}) {
    const uint8_t bad[6] = {kind, 0, 1, 0, 1, 0};
    EXPECT_EQ(screen_fade_command(t.fade, &h, bad, 6, 110), ZARN_ENOTSUP) << (int)kind;
  }
  // Kind 7 is refused as a command even when its times are already over.
  const ScreenFadeCommandHeader late = {0, 0};
  const uint8_t image[6] = {7, 0, 0, 0, 0, 0};
  EXPECT_EQ(screen_fade_command(t.fade, &late, image, 6, 110), ZARN_ENOTSUP);
  EXPECT_EQ(t.fade->stored_error, 0);
  EXPECT_EQ(overlay_slots_free(&t.slots), 4u);
  // Kinds 0 and 8 are accepted as commands that start nothing, although a request with the same
  // kinds is refused.
  for (uint8_t kind : {0, 8}) {
    const uint8_t idle[6] = {kind, 0, 1, 0, 1, 0};
    EXPECT_EQ(screen_fade_command(t.fade, &h, idle, 6, 110), 0);
    EXPECT_FALSE(t.fade->active);
  }
  ASSERT_EQ(screen_fade_command(t.fade, &h, wipe, 6, 110), 0);
  EXPECT_EQ(t.fade->request.kind, 3u);
  // The times are counts of 60ths of a second. The header's 12 gives the 0.2 s in time, the 18 in
  // the last two bytes gives the 0.3 s hold, and the 30 in the middle two gives the 0.5 s out
  // time. Both counts have their low byte first.
  EXPECT_FLOAT_EQ(t.fade->in, 0.2f);
  EXPECT_FLOAT_EQ(t.fade->hold, 0.3f);
  EXPECT_FLOAT_EQ(t.fade->out, 0.5f);
  ASSERT_NE(t.fade->overlay_a, nullptr);
  EXPECT_EQ(t.fade->overlay_a->kind, OVERLAY_WIPE);
  EXPECT_EQ(t.fade->overlay_a->values[0], 1.0f);
  // Starting a fade raises this count and stopping it lowers it again, so the two have to stay
  // paired.
  EXPECT_EQ(t.fade->script.active, 1);
  const uint8_t stop[6] = {9, 0, 0, 0, 0, 0};
  EXPECT_EQ(screen_fade_command(t.fade, &h, stop, 6, 110), 0);
  EXPECT_FALSE(t.fade->active);
  EXPECT_EQ(t.fade->script.active, 0);
  // Stopping puts the request back to kind 9, the value it has after creation.
  EXPECT_EQ(t.fade->request.kind, 9u);
  EXPECT_EQ(overlay_slots_free(&t.slots), 4u);
  EXPECT_EQ(screen_fade_stop(t.fade), 0);  // nothing running: the count stays
  EXPECT_EQ(t.fade->script.active, 0);
  // A command stamped so long before now that the difference passes a 32-bit count is
  // taken as any other (its elapsed time only decides whether the checks apply).
  const ScreenFadeCommandHeader ancient = {INT32_MIN, 12};
  EXPECT_EQ(screen_fade_command(t.fade, &ancient, wipe, 6, 100), 0);
  EXPECT_EQ(t.fade->request.kind, 3u);
  EXPECT_EQ(screen_fade_command(t.fade, &h, stop, 6, 110), 0);
  EXPECT_EQ(overlay_slots_free(&t.slots), 4u);
}

TEST(ScreenFadeProcess, ZeroTimesEndAtTheFirstUpdateAndTimedFadesRunTheirSteps) {
  {
    FadeRig t;
    ASSERT_EQ(t.request(1, 0, 0, 0), 0);
    // Even with no time to run, the fade starts and holds its two slots; it is the tick that ends
    // it and frees them.
    EXPECT_TRUE(t.fade->active);
    EXPECT_EQ(screen_fade_tick(t.fade), 0);
    EXPECT_FALSE(t.fade->active);
    EXPECT_EQ(overlay_slots_free(&t.slots), 4u);
  }
  {
    FadeRig t;
    OverlaySlot* a = screen_fade_overlay_add(&t.slots, nullptr);
    OverlaySlot* b = screen_fade_overlay_add(&t.slots, nullptr);
    // Here the caller hands over the two overlays. The fade frees them when it ends, which is why
    // this block can add three pairs to a table of four slots.
    ASSERT_EQ(screen_fade_start(t.fade, 1, a, b, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(screen_fade_tick(t.fade), 0);
    EXPECT_FALSE(t.fade->active);
    // Three steps of 1/60 s.
    a = screen_fade_overlay_add(&t.slots, nullptr);
    b = screen_fade_overlay_add(&t.slots, nullptr);
    // The times add up to 0.05 s. The ticks bring the fade to 0.017, 0.033 and then 0.05, so the
    // third one ends it.
    ASSERT_EQ(screen_fade_start(t.fade, 1, a, b, 0.02f, 0.01f, 0.02f, nullptr), 0);
    int ticks = 0;
    // The limit of 10 keeps a fade that does not end from hanging the test.
    while (t.fade->active && ticks < 10) {
      EXPECT_EQ(screen_fade_tick(t.fade), 0);
      ticks++;
    }
    EXPECT_EQ(ticks, 3);
    // A completion word drives the progress instead.
    a = screen_fade_overlay_add(&t.slots, nullptr);
    b = screen_fade_overlay_add(&t.slots, nullptr);
    float done = 0.5f;
    ASSERT_EQ(screen_fade_start(t.fade, 1, a, b, 1, 1, 1, &done), 0);
    EXPECT_EQ(screen_fade_tick(t.fade), 0);
    // The word is read as a fraction of the whole length: 0.5 of 3 s is 1.5, with no tick time
    // added. At 1.0 the fade reaches its end. The fade keeps the address, so the word must outlive
    // it.
    EXPECT_FLOAT_EQ(t.fade->elapsed, 1.5f);
    done = 1.0f;
    EXPECT_EQ(screen_fade_tick(t.fade), 0);
    EXPECT_FALSE(t.fade->active);
    OverlaySlot foreign = {};
    EXPECT_EQ(screen_fade_start(t.fade, 1, a, &foreign, 1, 1, 1, nullptr), ZARN_EINVAL);
    EXPECT_FALSE(t.fade->active);
  }
}

TEST(ScreenFadeProcess, DrawShowsProgressAndResetsTheRegionsWhenNearlyCovered) {
  // Progress rises over the first second, holds for the next and falls over the third, and the
  // alpha is that progress times 0x80. At 0.92 this gives 117.8, or 0x75, and at 0.93 it gives
  // 119, or 0x77. The regions are reset from somewhere between those two values.
  struct Case {
    float elapsed;
    int resets;
    uint32_t alpha;
  } cases[] = {{0.5f, 0, 0x40}, {0.92f, 0, 0x75}, {0.93f, 1, 0x77}, {1.5f, 1, 0x80}, {2.5f, 0, 0x40}};
  for (const Case& c : cases) {
    FadeRig t;
    ASSERT_EQ(t.request(1, 60, 60, 60), 0);
    // The elapsed time is set by hand, so the draw is checked without any ticks.
    t.fade->elapsed = c.elapsed;
    EXPECT_EQ(screen_fade_draw(t.fade, nullptr), 0) << c.elapsed;
    EXPECT_EQ(t.scene.resets, c.resets) << c.elapsed;
    ASSERT_EQ(t.entries().size(), 1u) << c.elapsed;
    EXPECT_EQ(t.entries()[0]->state.control >> 26, 8u);
    const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
    // The vertex alpha is twice the fade's alpha and stops at 0xFE: 0x40 becomes 0x80, while 0x80
    // would give 0x100 and is capped. The tolerance of 2 allows for rounding.
    EXPECT_NEAR((double)(v[0].colour >> 24), (double)(c.alpha * 2 > 0xFE ? 0xFE : c.alpha * 2), 2.0) << c.elapsed;
  }
  FadeRig t;
  ASSERT_EQ(t.request(1, 60, 60, 60), 0);
  t.scene.viewing = 1;  // another row's view
  EXPECT_EQ(screen_fade_draw(t.fade, nullptr), 0);
  EXPECT_EQ(t.entries().size(), 0u);
}

TEST(ScreenFadeProcess, WipesMoveByTheirPairsAndXIsRemappedAround320) {
  // A wipe is off by its pair times the part still missing, scaled to the 640 x 480 screen. With
  // the pair -1, 0 and v at 0.5 that is -1 x 0.5 x 640 = -320; at v = 1 the quad covers the screen
  // exactly.
  struct Case {
    float a, b;
    float x0, y0;  // the first corner at v = 0.5
  } cases[] = {{-1, 0, -320, 0}, {1, 0, 320, 0}, {0, -1, 0, -240}, {0, 1, 0, 240}};
  for (const Case& c : cases) {
    OverlaySlot s = {OVERLAY_WIPE, {1, 1, 1, 1}, {c.a, c.b}};
    Prims2dVertex v[SCREEN_FADE_QUAD_VERTICES];
    ASSERT_EQ(screen_fade_overlay_vertices(&s, 0.5f, 0, 480, 1.0f, v), 6u);
    EXPECT_EQ(v[0].x, c.x0);
    EXPECT_EQ(v[0].y, c.y0);
    EXPECT_EQ(v[2].x, c.x0 + 640);
    EXPECT_EQ(v[2].y, c.y0 + 480);
    // A wipe keeps full alpha at the halfway point because it moves instead of fading. The plain
    // overlay further down has 64 at the same value.
    EXPECT_EQ(v[0].alpha, 128);
    ASSERT_EQ(screen_fade_overlay_vertices(&s, 1.0f, 0, 480, 1.0f, v), 6u);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[0].y, 0.0f);
  }
  // A 16:9 output squeezes x around the centre; y follows the band.
  OverlaySlot plain = {OVERLAY_PLAIN, {1, 0.5f, 0, 1}, {}};
  Prims2dVertex v[SCREEN_FADE_QUAD_VERTICES];
  // For 1280 x 720 this is 2880 / 3840 = 0.75. Dividing 320 by it gives 426.67, so the quad runs
  // from -106.67 to 746.67 and reaches past both edges of the 640 range.
  const float f = (4.0f * 720) / (3.0f * 1280);
  ASSERT_EQ(screen_fade_overlay_vertices(&plain, 0.5f, 60, 240, f, v), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 320 - 320 / f);
  EXPECT_FLOAT_EQ(v[1].x, 320 + 320 / f);
  EXPECT_FLOAT_EQ(v[0].y, 60);
  // The band starts at 60 and is 240 high, so its lower edge is at 300.
  EXPECT_FLOAT_EQ(v[2].y, 300);
  EXPECT_EQ(v[0].red, 255);
  EXPECT_EQ(v[0].green, 127);
  EXPECT_EQ(v[0].alpha, 64);
  OverlaySlot none = {};
  // A slot that was never filled in yields no vertices.
  EXPECT_EQ(screen_fade_overlay_vertices(&none, 1, 0, 480, 1, v), 0u);
}

TEST(ScreenFadeProcess, DrawOnAWideMainTargetSqueezesX) {
  FadeRig t;
  t.rig.bind_main_output(1280, 720);
  // The draw call is given no size, so the wide shape has to come from the rig's output and
  // batcher, both set to 1280 x 720 here.
  t.rig.batcher->target_width = 1280;
  t.rig.batcher->target_height = 720;
  ASSERT_EQ(t.request(1, 60, 60, 60), 0);
  // This is the middle of the hold, where the fade is fully covering.
  t.fade->elapsed = 1.5f;
  const uint32_t w = 1280, h = 720;
  EXPECT_EQ(screen_fade_draw(t.fade, nullptr), 0);
  ASSERT_EQ(t.entries().size(), 1u);
  const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
  const float f = (4.0f * h) / (3.0f * w);
  EXPECT_FLOAT_EQ(v[0].x, 320 - 320 / f);
}

}  // namespace
