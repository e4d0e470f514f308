/*
 * Tests the lens batch and the four passes it runs, with doubles in place of the renderer. A frame
 * goes through collect (begin, four passes, end) for each view, then one publish, after which the
 * frame callback turns query results into visibilities or a replay draws the view again. The batch
 * keeps two buffers of two views and holds a reference to each source it has stored. The first
 * half drives this life cycle with simple pass stubs. The second half records the draw calls of
 * the real passes, then joins both.
 */
#include "gfx/world/lens_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "host/common/status.h"

namespace {

// Settings a test changes to steer the batch, next to counters of what the batch did. The batch
// works through the ops inside this object, so it has to outlive the batch.
struct RendererDouble {
  int32_t parity = 0;
  uint32_t frame = 1;
  int pass_rc = 0;
  uint32_t passes = 0;
  int occlusion = 1;
  std::map<int32_t, float> results;
  int query_rc = 0;
  std::vector<int> sticky;
  // The passes mark every source tested with a query id of its index + base.
  int32_t query_base = 0;
  LensBatchOps ops{};
};
RendererDouble* rd(void* c) { return static_cast<RendererDouble*>(c); }

void renderer_double_init(RendererDouble* d) {
  d->ops.context = d;
  // Parity selects the buffer and the frame number tells frames apart, so tests that move to
  // another frame on the same batch normally change both.
  d->ops.frame_parity = [](void* c, int32_t* parity, uint32_t* frame) {
    *parity = rd(c)->parity;
    *frame = rd(c)->frame;
    return 0;
  };
  d->ops.pass = [](void* c, LensBatch* b, uint32_t view, uint32_t pass) {
    rd(c)->passes++;
    // Stands in for the source queries, without looking at positions. The bank index is view + 2 x
    // buffer: view 1 in buffer 1 is bank 3.
    if (pass == 2) {
      const uint32_t bank = view + 2 * b->write_buffer;
      for (uint32_t i = 0; i < b->bank_count[bank]; i++) {
        b->banks[bank][i].tested = 1;
        b->banks[bank][i].query = rd(c)->query_base + (int32_t)i;
      }
      b->sun[bank].query = 500;
    }
    return rd(c)->pass_rc;
  };
  d->ops.occlusion_enabled = [](void* c) { return rd(c)->occlusion; };
  // An id without a set result reads 0.25, so a test can tell "asked, nothing special set" from
  // both 0 and 1. The return code is independent of the value.
  d->ops.query_result = [](void* c, int32_t q, float* f) {
    auto it = rd(c)->results.find(q);
    *f = it == rd(c)->results.end() ? 0.25f : it->second;
    return rd(c)->query_rc;
  };
  d->ops.sticky_error = [](void* c, int code) { rd(c)->sticky.push_back(code); };
}

// A batch with its settings, renderer double and n sources. The list points into the source
// vector, so that vector must not grow after construction.
struct LensRig {
  RendererDouble r;
  LensSettingsBlock settings{};
  LensBatch* batch = nullptr;
  std::vector<LensSource> sources;
  std::vector<LensSource*> list;
  // Static because the release callback receives just the source. The count carries over between
  // tests, so compare it with an earlier reading rather than with 0.
  static uint32_t released;
  explicit LensRig(uint32_t n = 4) {
    renderer_double_init(&r);
    for (uint32_t k = 0; k < LENS_FLARE_ELEMENTS; k++) {
      // Values differ per element, so a swapped or skipped element shows up in the copy.
      settings.factors[k] = 0.1f * (float)k;
      settings.sizes[k] = 10.0f + (float)k;
      settings.colours[k][0] = (float)k;
    }
    EXPECT_EQ(lens_batch_create(&batch, &settings, &r.ops), 0);
    sources.resize(n);
    for (LensSource& s : sources) {
      s = LensSource{};
      s.refs = 1;  // the world's own
      s.drawable = 1;
      s.release = [](LensSource*) { released++; };
    }
    for (LensSource& s : sources) list.push_back(&s);
  }
  // Runs before the members are destroyed, so the sources are still alive when the batch gives its
  // references back. A test that has already destroyed the batch gets here too.
  ~LensRig() { lens_batch_destroy(&batch); }
};
uint32_t LensRig::released = 0;

TEST(LensBatch, CreateCopiesTheFlareElementsWithTheirQuarters) {
  LensRig rig;
  const uint32_t quarters[9] = {1, 3, 0, 2, 0, 0, 1, 3, 1};
  for (const LensSunEntry& sun : rig.batch->sun) {
    EXPECT_EQ(sun.query, -1);
    EXPECT_EQ(sun.count, 9u);
    for (uint32_t k = 0; k < 9; k++) {
      EXPECT_EQ(sun.elements[k].quarter, quarters[k]);
      EXPECT_EQ(sun.elements[k].size, 10.0f + (float)k);
      EXPECT_EQ(sun.elements[k].colour[0], (float)k);
    }
  }
  // The last entry of the last bank, to show that the query ids start as -1 right to the end of
  // the array.
  EXPECT_EQ(rig.batch->banks[3][255].query, -1);
  LensBatch* again = rig.batch;
  // Create refuses a pointer that already holds a batch rather than overwrite it and lose the old
  // one.
  EXPECT_EQ(lens_batch_create(&again, &rig.settings, &rig.r.ops), ZARN_EBUSY);
}

// References belong to a buffer, not to a frame: they stay until that buffer is written again or
// the batch is destroyed.
TEST(LensBatch, CollectTakesReferencesAndDestroyGivesThemBack) {
  LensRig rig;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 4), 0);
  for (const LensSource& s : rig.sources) EXPECT_EQ(s.refs, 2u);
  EXPECT_EQ(rig.r.passes, 4u);
  EXPECT_EQ(rig.batch->ready, 1u);
  // The next frame writes the other buffer; the first keeps its four.
  rig.r.frame++;
  rig.r.parity ^= 1;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 2), 0);
  uint32_t held = 0;
  for (const LensSource& s : rig.sources) held += s.refs - 1;
  // Four from the first buffer and two from the second.
  EXPECT_EQ(held, 6u);
  // Back on the first buffer a shorter list drops the references it no longer holds.
  rig.r.frame++;
  rig.r.parity ^= 1;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), 0);
  held = 0;
  for (const LensSource& s : rig.sources) held += s.refs - 1;
  // The first buffer swaps its four for one while the second still has two: 1 + 2 = 3.
  EXPECT_EQ(held, 3u);
  EXPECT_EQ(rig.sources[3].refs, 1u);
  const uint32_t before = LensRig::released;
  ASSERT_EQ(lens_batch_destroy(&rig.batch), 0);
  for (const LensSource& s : rig.sources) EXPECT_EQ(s.refs, 1u);
  EXPECT_EQ(LensRig::released, before);  // the world's own references remain
}

// A bank holds 256 sources. Unlike a refused argument, a bad list sets the batch's error, and
// later calls return it even when their own input is fine.
TEST(LensBatch, TooManyOrUndrawableSourcesLatch22) {
  {
    LensRig rig(257);
    EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 257), ZARN_EINVAL);
    EXPECT_EQ(rig.batch->error, ZARN_EINVAL);
    EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 3), ZARN_EINVAL);  // latched
    EXPECT_EQ(lens_batch_publish(rig.batch, 1), ZARN_EINVAL);
  }
  {
    LensRig rig(256);
    EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 256), 0);  // 256 fit
  }
  {
    LensRig rig(3);
    rig.sources[1].drawable = 0;
    // Begin itself still returns 0 here; the error is kept in the batch and comes out of end. A
    // caller that looks only at begin would miss it.
    EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 3), 0);
    EXPECT_EQ(rig.batch->bank_count[0], 1u);  // stops at the first undrawable one
    EXPECT_EQ(rig.sources[2].refs, 1u);
    EXPECT_EQ(rig.batch->error, ZARN_EINVAL);
    EXPECT_EQ(lens_batch_end(rig.batch), ZARN_EINVAL);
  }
  {
    LensRig rig(1);
    // Taking one more reference would wrap the count to 0, so the source is not stored.
    rig.sources[0].refs = UINT32_MAX;  // a reference that would overflow stops too
    EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 1), 0);
    EXPECT_EQ(rig.batch->bank_count[0], 0u);
    EXPECT_EQ(rig.batch->error, ZARN_EINVAL);
    rig.sources[0].refs = 1;
  }
}

// A view must be below the view count, and the count can be at most 2. Refused calls leave the
// batch closed and usable, as the successful begin further down shows.
TEST(LensBatch, BeginRefusals) {
  LensRig rig;
  struct Case {
    uint32_t view, views;
    int rc;
  } cases[] = {{1, 1, ZARN_EINVAL}, {0, 3, ZARN_EINVAL}, {2, 2, ZARN_EINVAL}};
  for (const Case& c : cases) EXPECT_EQ(lens_batch_begin(rig.batch, c.view, c.views, rig.list.data(), 1), c.rc);
  rig.r.parity = -1;
  EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 1), ZARN_ERANGE);
  rig.r.parity = 0;
  ASSERT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 1), 0);
  EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 1), ZARN_EINVAL);  // already open
  // Publishing has to wait for end, since the bank is still being written.
  EXPECT_EQ(lens_batch_publish(rig.batch, 1), ZARN_EBUSY);
  EXPECT_EQ(lens_batch_end(rig.batch), 0);
  EXPECT_EQ(lens_batch_end(rig.batch), ZARN_EINVAL);
  EXPECT_EQ(rig.batch->error, 0);  // refusals of the arguments do not latch
}

// Ready is a mask with one bit per view, and publish needs the bits of all views the batch was
// collected for. Collecting view 0 starts the mask again, so view 0 must come before view 1 in
// each frame.
TEST(LensBatch, PublishWaitsForEveryViewAndOnlyOncePerFrame) {
  LensRig rig;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 2, rig.list.data(), 2), 0);
  EXPECT_EQ(lens_batch_publish(rig.batch, 2), ZARN_EAGAIN);  // view 1 not ready
  EXPECT_EQ(lens_batch_publish(rig.batch, 1), ZARN_EAGAIN);  // not the batch's view count
  EXPECT_EQ(lens_batch_publish(rig.batch, 3), ZARN_EINVAL);
  ASSERT_EQ(lens_batch_collect(rig.batch, 1, 2, rig.list.data(), 2), 0);
  EXPECT_EQ(rig.batch->view_bank[0], 0u);
  EXPECT_EQ(rig.batch->view_bank[1], 1u);
  EXPECT_EQ(lens_batch_publish(rig.batch, 2), 0);
  EXPECT_EQ(lens_batch_publish(rig.batch, 2), ZARN_EBUSY);  // twice in a frame
  // Once published, the frame's banks may be read, so a further collect has to wait for the next
  // frame.
  EXPECT_EQ(lens_batch_collect(rig.batch, 0, 2, rig.list.data(), 2), ZARN_EBUSY);
  // The next frame writes the other buffer.
  rig.r.frame++;
  rig.r.parity = 1;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 2, rig.list.data(), 2), 0);
  EXPECT_EQ(rig.batch->ready, 1u);  // view 0 cleared the mask
  EXPECT_EQ(lens_batch_publish(rig.batch, 2), ZARN_EAGAIN);
  ASSERT_EQ(lens_batch_collect(rig.batch, 1, 2, rig.list.data(), 2), 0);
  EXPECT_EQ(lens_batch_publish(rig.batch, 2), 0);
}

// The first failing pass ends the collect: the other three do not run, the batch is closed again,
// and the view never becomes ready. Clearing the cause does not clear the error.
TEST(LensBatch, APassFailureIsLatched) {
  LensRig rig;
  rig.r.pass_rc = ZARN_EIO;
  EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), ZARN_EIO);
  EXPECT_EQ(rig.r.passes, 1u);
  EXPECT_EQ(rig.batch->open, 0u);
  rig.r.pass_rc = 0;
  EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), ZARN_EIO);
  EXPECT_EQ(rig.batch->ready, 0u);
}

// The stub gives source i the query id i, so result 1 belongs to the second source and 500 to the
// sun.
TEST(LensBatch, TheFrameCallbackFillsTheVisibilitiesOfThePublishedFrame) {
  LensRig rig(3);
  rig.r.results[1] = 0.5f;
  rig.r.results[500] = 0.75f;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 3), 0);
  // Changed by hand after the collect so that one call of the callback meets all three cases: a
  // query with a result, an untested source and a tested source without a query.
  rig.batch->banks[0][2].tested = 0;  // not tested: left alone
  rig.sources[2].visibility[0] = 0.125f;
  rig.batch->banks[0][0].query = -1;  // no query: invisible
  // Not published yet: nothing is read.
  lens_batch_frame_callback(rig.batch);
  EXPECT_EQ(rig.sources[1].visibility[0], 0.0f);
  ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
  // A value no query would give, to prove that the callback writes 0 and does not merely leave it.
  rig.sources[0].visibility[0] = 9.0f;
  lens_batch_frame_callback(rig.batch);
  EXPECT_EQ(rig.sources[0].visibility[0], 0.0f);
  EXPECT_EQ(rig.sources[1].visibility[0], 0.5f);
  EXPECT_EQ(rig.sources[2].visibility[0], 0.125f);
  EXPECT_EQ(rig.batch->sun[0].visibility, 0.75f);
  EXPECT_TRUE(rig.r.sticky.empty());
  // Once read, the frame's slot is clear.
  rig.sources[1].visibility[0] = 0.0f;
  lens_batch_frame_callback(rig.batch);
  EXPECT_EQ(rig.sources[1].visibility[0], 0.0f);
}

TEST(LensBatch, TheCallbackSkipsWhileCollectingAndTrustsNoBadQuery) {
  {
    LensRig rig(2);
    rig.r.occlusion = 0;  // occlusion off: everything fully visible
    ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 2), 0);
    ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
    // Stands for a callback that arrives in the middle of a collect. It must leave the published
    // slot alone, because the next callback still has to find it.
    rig.batch->collecting = 1;
    lens_batch_frame_callback(rig.batch);
    EXPECT_EQ(rig.sources[0].visibility[0], 0.0f);
    rig.batch->collecting = 0;
    lens_batch_frame_callback(rig.batch);
    EXPECT_EQ(rig.sources[0].visibility[0], 1.0f);
    EXPECT_EQ(rig.batch->sun[0].visibility, 1.0f);
  }
  {
    LensRig rig(2);
    // Valid query ids end at 511. Id 511 is looked up and reads 0.25; 512 makes its source
    // invisible and reports an error instead of being passed on.
    rig.r.query_base = 511;  // the second source's query is 512
    ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 2), 0);
    ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
    lens_batch_frame_callback(rig.batch);
    EXPECT_EQ(rig.sources[0].visibility[0], 0.25f);
    EXPECT_EQ(rig.sources[1].visibility[0], 0.0f);
    ASSERT_EQ(rig.r.sticky.size(), 1u);
    EXPECT_EQ(rig.r.sticky[0], ZARN_ERANGE);
  }
  {
    LensRig rig(1);
    // A failing lookup is reported through the sticky error, since the callback returns nothing.
    // The sun's failure does not stop the sources from being read.
    rig.r.query_rc = ZARN_ENODATA;  // the batcher cannot answer
    ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), 0);
    ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
    lens_batch_frame_callback(rig.batch);
    EXPECT_EQ(rig.r.sticky.size(), 2u);  // the sun's query and the source's
  }
}

}  // namespace

// ---- The draw passes -------------------------------------------------------------------

#include <cmath>
#include <string>

#include "gfx/world/course_draw.h"

namespace {

// One recorded call. Field a holds the box, rectangle or point and b the texture coordinates;
// fields a call does not use stay 0.
struct DrawCall {
  std::string what;  // "query", "ortho", "tex:<name>:<index>", "sprite", "glow"
  float a[4];
  float b[4];
  float colour[4];
  float size, angle;
  int32_t depth;
};

// Everything a pass reads, plus ops that record each call in order. The environment and the ops
// point into the object itself, so it must not be copied or moved once built.
struct PassRig {
  std::vector<DrawCall> calls;
  int32_t next_query = 7;
  int fail_on = -1;  // index of the call that fails with 5
  LensView view{};
  LensLightRecord sun{};
  LensLightRecord own{};
  LensDrawOps ops{};
  LensPassEnv env{};
  LensSunEntry sun_entry{};
  std::vector<LensSource> sources;
  std::vector<LensSourceEntry> entries;

  static PassRig* of(void* c) { return static_cast<PassRig*>(c); }
  // Records before deciding on failure, so a refused call is counted as well: fail_on 5 leaves six
  // calls in the list.
  int record(DrawCall c) {
    calls.push_back(c);
    return (int)calls.size() - 1 == fail_on ? ZARN_EIO : 0;
  }

  PassRig() {
    // The eye at the origin looking along +z; depth z/w runs 0..1 from near to far.
    const float n = 1.0f, f = 30000.0f;
    for (int k = 0; k < 4; k++) view.view[k][k] = 1.0f;
    view.projection[0][0] = 1.0f;
    view.projection[1][1] = 1.0f;
    // With w = z this gives z/w = 0 at the near plane and 1 at the far plane.
    view.projection[2][2] = f / (f - n);
    view.projection[2][3] = 1.0f;
    view.projection[3][2] = -n * f / (f - n);
    view.width = 640.0f;
    view.height = 480.0f;
    view.near_plane = n;
    view.far_plane = f;
    view.aspect = 1.0f;
    // The sun's record supplies colour, strength, size and texture, while the view's own record
    // below supplies the angles.
    sun = {LENS_LIGHT_KIND_SUN, 1, {0, 0}, {1.0f, 0.5f, 0.25f}, 0.8f, 40.0f, 2};
    own = {LENS_LIGHT_KIND_SUN, 1, {80.0f, 10.0f}, {0, 0, 0}, 0, 0, 0};
    ops.context = this;
    ops.occlusion_quad = [](void* c, const float box[4], int32_t depth, int32_t* query) {
      DrawCall d{"query", {box[0], box[1], box[2], box[3]}, {}, {}, 0, 0, depth};
      *query = of(c)->next_query++;
      return of(c)->record(d);
    };
    ops.ortho = [](void* c, const LensView*) { return of(c)->record({"ortho", {}, {}, {}, 0, 0, 0}); };
    ops.texture = [](void* c, const char* name, uint32_t index) {
      return of(c)->record({"tex:" + std::string(name) + ":" + std::to_string(index), {}, {}, {}, 0, 0, 0});
    };
    ops.sprite = [](void* c, const float r[4], const float uv[4], const float col[4]) {
      return of(c)->record({"sprite",
                            {r[0], r[1], r[2], r[3]},
                            {uv[0], uv[1], uv[2], uv[3]},
                            {col[0], col[1], col[2], col[3]},
                            0,
                            0,
                            0});
    };
    ops.glow = [](void* c, const float p[4], float size, float angle, const float col[4]) {
      return of(c)->record({"glow", {p[0], p[1], p[2], p[3]}, {}, {col[0], col[1], col[2], col[3]}, size, angle, 0});
    };
    env.parity = 0;
    env.sun = &sun;
    env.view_light[0] = &own;
    env.views[0] = &view;
    env.default_angles[0] = 10.0f;
    env.default_angles[1] = 90.0f;
    env.default_sun_size = 64.0f;
    env.flare_scale = 2.0f;
    env.lens_flag = 1;
    env.draw = &ops;
    sun_entry.query = -1;
    sun_entry.count = LENS_FLARE_ELEMENTS;
    for (uint32_t k = 0; k < LENS_FLARE_ELEMENTS; k++) {
      // The factor grows by 0.25 per element, so element 0 sits on the centre of the screen,
      // element 4 on the sun and element 8 as far again beyond it.
      sun_entry.elements[k] = {0.25f * (float)k, 10.0f, {1, 1, 1, 0.5f}, lens_flare_quarter(k)};
    }
  }
  // A source straight ahead at distance z, offset sideways by x.
  void add_source(float x, float z, uint32_t cls, float r, float g, float b) {
    LensSource s{};
    s.refs = 1;
    s.drawable = 1;
    s.flags = cls;
    s.position[0] = x;
    s.position[2] = z;
    s.position[3] = 1.0f;
    s.rgb[0] = r;
    s.rgb[1] = g;
    s.rgb[2] = b;
    sources.push_back(s);
  }
  // Starts every entry afresh with query -1 but keeps the sun entry as the test has set it. With
  // replay set, the passes must not issue queries.
  LensPassBank bank(uint32_t replay = 0) {
    entries.assign(sources.size(), LensSourceEntry{});
    for (size_t i = 0; i < sources.size(); i++) {
      entries[i].query = -1;
      entries[i].source = &sources[i];
    }
    return LensPassBank{entries.data(), (uint32_t)entries.size(), &sun_entry, 0, replay};
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const DrawCall& c : calls) k.push_back(c.what);
    return k;
  }
};

// The expected positions fit a direction of (cos a cos b, cos a sin b, sin a). For 80 and 10
// degrees x/z is 0.174 and y/z 0.031, which puts the sun near 375.6, 232.7.
TEST(LensPasses, SunQueryAnglesDefaultsAndRefusals) {
  {
    PassRig r;
    LensPassBank b = r.bank();
    ASSERT_EQ(lens_pass_run(&r.env, &b, 1), 0);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.sun_entry.visible, 1u);
    EXPECT_EQ(r.sun_entry.query, 7);
    // 80 degrees up, heading 10: right of centre and a little above it.
    EXPECT_GT(r.sun_entry.projected[0], 370.0f);
    EXPECT_LT(r.sun_entry.projected[1], 240.0f);
    EXPECT_GT(r.sun_entry.projected[1], 225.0f);
    // The query box is 16 by 16 and centred on the sun, hence the 8.
    EXPECT_FLOAT_EQ(r.calls[0].a[0], r.sun_entry.projected[0] - 8.0f);
    EXPECT_EQ(r.calls[0].a[2], 16.0f);
    EXPECT_EQ(r.calls[0].a[3], 16.0f);
    EXPECT_EQ(r.calls[0].depth, r.sun_entry.depth);
  }
  // A zero or NaN angle of the view takes both defaults, which here point off screen.
  for (float bad : {0.0f, NAN}) {
    PassRig r;
    r.own.angles[1] = bad;
    // A leftover visibility from an earlier frame. Off screen it has to be cleared, or the flare
    // would be drawn for a sun that was not tested.
    r.sun_entry.visibility = 0.7f;
    LensPassBank b = r.bank();
    ASSERT_EQ(lens_pass_run(&r.env, &b, 1), 0);
    EXPECT_EQ(r.sun_entry.visible, 0u) << bad;
    EXPECT_EQ(r.sun_entry.visibility, 0.0f);
    EXPECT_TRUE(r.calls.empty());
  }
  {
    PassRig r;  // the defaults near the view's axis are on screen
    r.own.angles[0] = 0.0f;
    r.env.default_angles[0] = 85.0f;
    r.env.default_angles[1] = 90.0f;
    LensPassBank b = r.bank();
    ASSERT_EQ(lens_pass_run(&r.env, &b, 1), 0);
    EXPECT_EQ(r.sun_entry.visible, 1u);
    EXPECT_FLOAT_EQ(r.sun_entry.projected[0], 320.0f);
    EXPECT_LT(r.sun_entry.projected[1], 240.0f);  // up is towards the top
  }
  {
    PassRig r;  // near the right edge the box stays whole inside the view
    // The sun lands near x = 636.6, so a centred box would start at 628.6 and end past 640. It is
    // moved back to 640 - 16 = 624, while its y needs no change.
    r.own.angles[0] = 45.3f;
    r.own.angles[1] = 1.0f;
    LensPassBank b = r.bank();
    ASSERT_EQ(lens_pass_run(&r.env, &b, 1), 0);
    ASSERT_EQ(r.sun_entry.visible, 1u);
    EXPECT_GT(r.sun_entry.projected[0] - 8.0f, 624.0f);
    EXPECT_EQ(r.sun_entry.box[0], 624.0f);
    EXPECT_FLOAT_EQ(r.sun_entry.box[1], r.sun_entry.projected[1] - 8.0f);
  }
  // Each row breaks one thing in a working rig, so its code can be traced to that one change.
  struct Case {
    const char* name;
    void (*spoil)(PassRig*);
    int rc;
  } cases[] = {
      {"undefined parity", [](PassRig* r) { r->env.parity = -1; }, ZARN_ERANGE},
      {"no sun record", [](PassRig* r) { r->env.sun = nullptr; }, ZARN_ENODATA},
      {"view record of another kind", [](PassRig* r) { r->own.kind = 8; }, ZARN_ENODATA},
      {"angle out of range", [](PassRig* r) { r->own.angles[0] = 1e30f; }, ZARN_EDOM},
      {"query refused", [](PassRig* r) { r->fail_on = 0; }, ZARN_EIO},
  };
  for (const Case& c : cases) {
    PassRig r;
    c.spoil(&r);
    LensPassBank b = r.bank();
    EXPECT_EQ(lens_pass_run(&r.env, &b, 1), c.rc) << c.name;
  }
  {
    PassRig r;
    r.sun.enabled = 0;
    // Left set from before: a disabled sun is not an error, but the pass still has to clear the
    // flag, which the flare pass reads.
    r.sun_entry.visible = 1;
    LensPassBank b = r.bank();
    EXPECT_EQ(lens_pass_run(&r.env, &b, 1), 0);
    EXPECT_EQ(r.sun_entry.visible, 0u);
    EXPECT_TRUE(r.calls.empty());
  }
}

// Visible and tested are separate: the source at the near plane has a depth ratio of about 0.0001,
// below the 0.005 that a test needs, so it is visible without a query.
TEST(LensPasses, SourceQueriesBoxAndNearerDepth) {
  PassRig r;
  r.add_source(0.0f, 1000.0f, LENS_CLASS_LARGE, 1, 1, 1);   // ahead: tested
  r.add_source(0.0f, -50.0f, LENS_CLASS_SMALL, 1, 1, 1);    // behind: off screen
  r.add_source(100.0f, 1.0f, LENS_CLASS_SMALL, 1, 1, 1);    // beside the eye: off screen
  r.add_source(0.0f, 1.0001f, LENS_CLASS_SMALL, 1, 1, 1);   // at the near plane: too near to test
  LensPassBank b = r.bank();
  ASSERT_EQ(lens_pass_run(&r.env, &b, 2), 0);
  ASSERT_EQ(r.calls.size(), 1u);
  const LensSourceEntry& e = r.entries[0];
  EXPECT_EQ(e.visible, 1);
  EXPECT_EQ(e.tested, 1);
  EXPECT_EQ(e.query, 7);
  float box[4];
  ASSERT_EQ(lens_source_box(&r.view, e.projected, box), 1);
  EXPECT_EQ(e.area, (int32_t)(box[2] * box[3]));
  EXPECT_EQ(r.calls[0].a[0], box[0]);
  EXPECT_EQ(r.calls[0].a[2], box[2]);
  // The query sits 200 nearer (the large class's offset) than the light itself.
  float near_point[4];
  // The source lies on the view axis, so moving it 200 towards the eye just lowers z from 1000 to
  // 800. The nearer depth keeps the light from being hidden by its own surroundings.
  const float moved[4] = {0.0f, 0.0f, 800.0f, 1.0f};
  lens_project_point(&r.view, moved, near_point, 1);
  EXPECT_EQ(r.calls[0].depth, (int32_t)near_point[2]);
  EXPECT_LT(e.depth, (int32_t)e.projected[2]);
  EXPECT_FLOAT_EQ(e.glow_angle, lens_glow_angle(e.projected[0], 320.0f, 640.0f));
  EXPECT_EQ(r.entries[1].visible, 0);
  EXPECT_EQ(r.entries[2].visible, 0);
  EXPECT_EQ(r.entries[3].visible, 1);
  EXPECT_EQ(r.entries[3].tested, 0);
  EXPECT_EQ(r.entries[3].query, -1);
  // Replayed, the same positions come without any query.
  PassRig again;
  again.sources = r.sources;
  LensPassBank rb = again.bank(1);
  ASSERT_EQ(lens_pass_run(&again.env, &rb, 2), 0);
  EXPECT_TRUE(again.calls.empty());
  // Tested still comes out as 1 because it follows from the position; the missing query is visible
  // in the id alone.
  EXPECT_EQ(again.entries[0].tested, 1);
  EXPECT_EQ(again.entries[0].query, -1);
  EXPECT_EQ(again.entries[0].depth, e.depth);
}

// Elements lie on the line from the screen centre through the sun. The sun is 200 right of and 200
// above the centre, so factor 0.25 gives a centre of 370, 190 and factor 2 gives 720, -160.
TEST(LensPasses, FlareSpriteElementsAndRefusals) {
  PassRig r;
  r.sun_entry.visible = 1;
  r.sun_entry.visibility = 0.5f;
  r.sun_entry.projected[0] = 520.0f;
  r.sun_entry.projected[1] = 40.0f;
  LensPassBank b = r.bank();
  ASSERT_EQ(lens_pass_run(&r.env, &b, 3), 0);
  std::vector<std::string> want = {"ortho", "tex:sun1:2", "sprite", "tex:lens:0"};
  for (uint32_t k = 0; k < 9; k++) want.push_back("sprite");
  ASSERT_EQ(r.kinds(), want);
  const DrawCall& sun = r.calls[2];
  EXPECT_EQ(sun.a[0], 500.0f);  // 40 wide, centred
  EXPECT_EQ(sun.a[2], 40.0f);
  EXPECT_FLOAT_EQ(sun.colour[3], 0.4f);  // intensity x visibility
  EXPECT_EQ(sun.colour[1], 0.5f);
  const float quarters_uv[9][2] = {{0.5f, 0}, {0.5f, 0.5f}, {0, 0}, {0, 0.5f}, {0, 0},
                                   {0, 0},    {0.5f, 0},    {0.5f, 0.5f}, {0.5f, 0}};
  for (uint32_t k = 0; k < 9; k++) {
    const DrawCall& el = r.calls[4 + k];
    const float f = 0.25f * (float)k;
    // The rectangle holds a corner and a size, so the centre is recovered before comparing.
    EXPECT_FLOAT_EQ(el.a[0] + el.a[2] * 0.5f, 320.0f + 200.0f * f) << k;
    EXPECT_FLOAT_EQ(el.a[1] + el.a[3] * 0.5f, 240.0f - 200.0f * f) << k;
    EXPECT_EQ(el.a[2], 20.0f);                       // size x flare scale
    EXPECT_FLOAT_EQ(el.colour[3], 0.5f * 0.8f * 0.5f);  // alpha x brightness x visibility
    EXPECT_EQ(el.b[0], quarters_uv[k][0]) << k;
    EXPECT_EQ(el.b[1], quarters_uv[k][1]) << k;
  }
  {
    PassRig s;  // a sprite size of 1.0 is the settings' default; on a wide target the
                // left half-view's centre is aspect-corrected like its projections
    s.sun.size = 1.0f;
    // The centre of this view is 160, which becomes 320 - 160 / 0.75 = 106.7. Without the
    // correction the elements would not line up with the projected sun.
    s.view.width = 320.0f;
    s.view.aspect = 0.75f;
    s.sun_entry.visible = 1;
    s.sun_entry.visibility = 1.0f;
    LensPassBank sb = s.bank();
    ASSERT_EQ(lens_pass_run(&s.env, &sb, 3), 0);
    EXPECT_EQ(s.calls[2].a[2], 64.0f);
    EXPECT_FLOAT_EQ(s.calls[4].a[0] + s.calls[4].a[2] * 0.5f, lens_aspect_x(0.75f, 160.0f));  // factor 0
  }
  // The texture index must be below 30 and is checked before the first call, so the bad one leaves
  // nothing half drawn. The refused draw has index 5, the second flare element, and nothing
  // follows it.
  struct Case {
    const char* name;
    void (*set)(PassRig*);
    int rc;
    size_t calls;
  } cases[] = {
      {"sun hidden", [](PassRig* p) { p->sun_entry.visible = 0; }, 0, 0},
      {"lens flag off", [](PassRig* p) { p->env.lens_flag = 0; }, 0, 0},
      {"not measured visible", [](PassRig* p) { p->sun_entry.visibility = 0.0f; }, 0, 0},
      {"texture 29", [](PassRig* p) { p->sun.texture = 29; }, 0, 13},
      {"texture 30", [](PassRig* p) { p->sun.texture = 30; }, ZARN_ERANGE, 0},
      {"a draw refused", [](PassRig* p) { p->fail_on = 5; }, ZARN_EIO, 6},
  };
  for (const Case& c : cases) {
    PassRig p;
    p.sun_entry.visible = 1;
    p.sun_entry.visibility = 1.0f;
    c.set(&p);
    LensPassBank pb = p.bank();
    EXPECT_EQ(lens_pass_run(&p.env, &pb, 3), c.rc) << c.name;
    EXPECT_EQ(p.calls.size(), c.calls) << c.name;
  }
}

// The colour is scaled to unit length: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). Black has
// length 0 and must pass through unchanged rather than be divided. A tested source takes its
// visibility as alpha.
TEST(LensPasses, GlowsByClassWithMeasuredVisibility) {
  PassRig r;
  r.add_source(0, 100, LENS_CLASS_SMALL, 3, 0, 4);   // tested, seen at 0.25
  r.add_source(0, 100, LENS_CLASS_MEDIUM, 0, 0, 0);  // untested: alpha 1, black kept
  r.add_source(0, 100, LENS_CLASS_LARGE, 1, 1, 1);   // tested, unseen: nothing
  r.add_source(0, 100, 0, 1, 1, 1);                  // no class: nothing
  r.add_source(0, 100, LENS_CLASS_LARGE, NAN, 1, 1); // not visible: nothing
  r.sources[0].visibility[0] = 0.25f;
  r.sources[2].visibility[0] = 0.0f;
  LensPassBank b = r.bank();
  for (LensSourceEntry& e : r.entries) {
    e.visible = 1;
    e.glow_angle = 0.5f;
  }
  // Only a tested source depends on its visibility; the second source has none set and is still
  // drawn in full.
  r.entries[0].tested = 1;
  r.entries[2].tested = 1;
  r.entries[4].visible = 0;
  ASSERT_EQ(lens_pass_run(&r.env, &b, 4), 0);
  ASSERT_EQ(r.kinds(), (std::vector<std::string>{"tex:shal:0", "glow", "tex:mhal:0", "glow"}));
  EXPECT_EQ(r.calls[1].size, 180.0f);
  EXPECT_FLOAT_EQ(r.calls[1].colour[0], 0.6f);
  EXPECT_FLOAT_EQ(r.calls[1].colour[2], 0.8f);
  EXPECT_EQ(r.calls[1].colour[3], 0.25f);
  EXPECT_EQ(r.calls[1].angle, 0.5f);
  EXPECT_EQ(r.calls[3].size, 100.0f);
  EXPECT_EQ(r.calls[3].colour[3], 1.0f);
  EXPECT_EQ(r.calls[3].colour[0], 0.0f);
  // Passes are numbered 1 to 4.
  EXPECT_EQ(lens_pass_run(&r.env, &b, 5), ZARN_EINVAL);
}

// A replay needs a view that is ready and published in the current frame. It takes its own source
// list and works on a copy of the sun entry, so the published bank stays as it was.
TEST(LensBatch, ReplayDrawsThePublishedViewWithoutQueriesOrReferences) {
  LensRig rig(2);
  PassRig p;
  p.add_source(0, 1000, LENS_CLASS_SMALL, 1, 1, 1);
  p.add_source(0, 2000, LENS_CLASS_MEDIUM, 1, 1, 1);
  LensSource* list[2] = {&p.sources[0], &p.sources[1]};
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 2), ZARN_EBUSY);  // nothing published
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 2), 0);
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 2), ZARN_EBUSY);  // ready, not published
  ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 1, list, 2), ZARN_EBUSY);  // view 1 not ready
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 2, list, 2), ZARN_EINVAL);
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 257), ZARN_EINVAL);
  // The measured sun of the published bank is drawn again.
  LensSunEntry& sun = rig.batch->sun[rig.batch->view_bank[0]];
  // Set by hand because no frame callback runs in this test; with 0 the flare and both glows would
  // be skipped.
  sun.visibility = 1.0f;
  p.sources[0].visibility[0] = 0.5f;
  p.sources[1].visibility[0] = 0.5f;
  ASSERT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 2), 0);
  std::vector<std::string> k = p.kinds();
  EXPECT_EQ(std::count(k.begin(), k.end(), "query"), 0);
  EXPECT_EQ(std::count(k.begin(), k.end(), "glow"), 2);
  EXPECT_EQ(std::count(k.begin(), k.end(), "tex:sun1:2"), 1);
  EXPECT_EQ(sun.query, 500);  // the batch's own entry is untouched
  // The replayed sun was found visible and drawn, yet the flag here is still 0: the pass wrote to
  // the copy.
  EXPECT_EQ(sun.visible, 0u);
  EXPECT_EQ(p.sources[0].refs, 1u);
  p.sources[1].drawable = 0;
  // A source that cannot be drawn has its own return value, distinct from the error codes, and
  // does not latch in the batch.
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 2), (int)LENS_REPLAY_NO_SOURCE);
  // A new frame has published nothing yet.
  rig.r.frame++;
  EXPECT_EQ(lens_batch_replay(rig.batch, &p.env, 0, list, 1), ZARN_EBUSY);
}

// Joins the two halves: the batch calls the real passes, which record into a PassRig.
TEST(LensBatch, CollectRunsTheFourPassesOverTheWriteBank) {
  PassRig p;  // outlives the batch that holds a reference to its source
  p.add_source(0, 1000, LENS_CLASS_SMALL, 1, 1, 1);
  LensRig rig(0);
  LensSource* list[1] = {&p.sources[0]};
  struct Hook {
    LensBatch* batch;
    PassRig* p;
  } hook{rig.batch, &p};
  LensBatchOps ops = rig.r.ops;
  // The lambda must not capture, as it is stored in a plain function pointer. It reaches the rig
  // through this static and ignores the context, which is still the renderer double.
  static Hook* current = nullptr;
  current = &hook;
  ops.pass = [](void*, LensBatch* b, uint32_t view, uint32_t pass) {
    return lens_batch_pass(b, &current->p->env, view, pass);
  };
  rig.batch->ops = &ops;
  // Writes the other buffer, so the bank is read from view_bank below rather than taken as 0.
  rig.r.parity = 1;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, list, 1), 0);
  const uint32_t bank = rig.batch->view_bank[0];
  // Ids are handed out from 7 in call order, so the sun's pass ran before the sources' pass.
  EXPECT_EQ(rig.batch->sun[bank].query, 7);
  EXPECT_EQ(rig.batch->banks[bank][0].query, 8);
  EXPECT_EQ(rig.batch->banks[bank][0].tested, 1);
  // A refused query latches.
  p.fail_on = (int)p.calls.size();
  rig.r.frame++;
  rig.r.parity = 0;
  EXPECT_EQ(lens_batch_collect(rig.batch, 0, 1, list, 1), ZARN_EIO);
  EXPECT_EQ(rig.batch->error, ZARN_EIO);
  // The local ops go out of scope before the rig, whose destructor still uses the batch, so the
  // batch gets the rig's own ops back.
  rig.batch->ops = &rig.r.ops;
}

}  // namespace
