#include "gfx/world/lens_batch.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/common/status.h"

namespace {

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
  d->ops.frame_parity = [](void* c, int32_t* parity, uint32_t* frame) {
    *parity = rd(c)->parity;
    *frame = rd(c)->frame;
    return 0;
  };
  d->ops.pass = [](void* c, LensBatch* b, uint32_t view, uint32_t pass) {
    rd(c)->passes++;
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
  d->ops.query_result = [](void* c, int32_t q, float* f) {
    auto it = rd(c)->results.find(q);
    *f = it == rd(c)->results.end() ? 0.25f : it->second;
    return rd(c)->query_rc;
  };
  d->ops.sticky_error = [](void* c, int code) { rd(c)->sticky.push_back(code); };
}

struct LensRig {
  RendererDouble r;
  LensSettingsBlock settings{};
  LensBatch* batch = nullptr;
  std::vector<LensSource> sources;
  std::vector<LensSource*> list;
  static uint32_t released;
  explicit LensRig(uint32_t n = 4) {
    renderer_double_init(&r);
    for (uint32_t k = 0; k < LENS_FLARE_ELEMENTS; k++) {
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
  EXPECT_EQ(rig.batch->banks[3][255].query, -1);
  LensBatch* again = rig.batch;
  EXPECT_EQ(lens_batch_create(&again, &rig.settings, &rig.r.ops), ZARN_EBUSY);
}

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
  EXPECT_EQ(held, 6u);
  // Back on the first buffer a shorter list drops the references it no longer holds.
  rig.r.frame++;
  rig.r.parity ^= 1;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), 0);
  held = 0;
  for (const LensSource& s : rig.sources) held += s.refs - 1;
  EXPECT_EQ(held, 3u);
  EXPECT_EQ(rig.sources[3].refs, 1u);
  const uint32_t before = LensRig::released;
  ASSERT_EQ(lens_batch_destroy(&rig.batch), 0);
  for (const LensSource& s : rig.sources) EXPECT_EQ(s.refs, 1u);
  EXPECT_EQ(LensRig::released, before);  // the world's own references remain
}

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
    EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 3), 0);
    EXPECT_EQ(rig.batch->bank_count[0], 1u);  // stops at the first undrawable one
    EXPECT_EQ(rig.sources[2].refs, 1u);
    EXPECT_EQ(rig.batch->error, ZARN_EINVAL);
    EXPECT_EQ(lens_batch_end(rig.batch), ZARN_EINVAL);
  }
  {
    LensRig rig(1);
    rig.sources[0].refs = UINT32_MAX;  // a reference that would overflow stops too
    EXPECT_EQ(lens_batch_begin(rig.batch, 0, 1, rig.list.data(), 1), 0);
    EXPECT_EQ(rig.batch->bank_count[0], 0u);
    EXPECT_EQ(rig.batch->error, ZARN_EINVAL);
    rig.sources[0].refs = 1;
  }
}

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
  EXPECT_EQ(lens_batch_publish(rig.batch, 1), ZARN_EBUSY);
  EXPECT_EQ(lens_batch_end(rig.batch), 0);
  EXPECT_EQ(lens_batch_end(rig.batch), ZARN_EINVAL);
  EXPECT_EQ(rig.batch->error, 0);  // refusals of the arguments do not latch
}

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

TEST(LensBatch, TheFrameCallbackFillsTheVisibilitiesOfThePublishedFrame) {
  LensRig rig(3);
  rig.r.results[1] = 0.5f;
  rig.r.results[500] = 0.75f;
  ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 3), 0);
  rig.batch->banks[0][2].tested = 0;  // not tested: left alone
  rig.sources[2].visibility[0] = 0.125f;
  rig.batch->banks[0][0].query = -1;  // no query: invisible
  // Not published yet: nothing is read.
  lens_batch_frame_callback(rig.batch);
  EXPECT_EQ(rig.sources[1].visibility[0], 0.0f);
  ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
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
    rig.r.query_rc = ZARN_ENODATA;  // the batcher cannot answer
    ASSERT_EQ(lens_batch_collect(rig.batch, 0, 1, rig.list.data(), 1), 0);
    ASSERT_EQ(lens_batch_publish(rig.batch, 1), 0);
    lens_batch_frame_callback(rig.batch);
    EXPECT_EQ(rig.r.sticky.size(), 2u);  // the sun's query and the source's
  }
}

}  // namespace
