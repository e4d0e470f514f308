/*
 * Tests the capture and redraw of a 256 by 256 square of the frame against a fake renderer. The
 * fake logs the calls it gets and returns whatever codes a test sets, so each step can be made to
 * fail alone. The blit creates its texture slot, captures by draining, reading back and uploading,
 * draws the quad, and is released or destroyed. A refused destroy keeps the blit so that the call
 * can be repeated.
 */
#include "gfx/world/stream_blit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/world/course_draw.h"
#include "host/common/status.h"

namespace {

// A renderer whose frame pixels code their own coordinates: (y << 16) | x.
struct Renderer {
  uint32_t width = 640, height = 480, matches = 1;
  int create_rc = 0, name_rc = 0, release_rc = 0, drain_rc = 0, readback_rc = 0, pending_release_rc = 0;
  int pending = 0, draw_rc = 0;
  std::vector<std::string> log;
  std::vector<uint32_t> uploaded;
  // Starts at 7, neither of the values 0 and 1 that the blit reports, so a report that does not
  // come is noticed.
  uint32_t drained_word = 7;
  StreamBlitOps ops{};
  static Renderer* of(void* c) { return static_cast<Renderer*>(c); }
  Renderer() {
    // The callbacks are captureless and find the renderer through this pointer, so a Renderer must
    // stay at its address and not be copied once built.
    ops.context = this;
    ops.slot_create = [](void* c, uint32_t size, int32_t* slot) {
      of(c)->log.push_back("create " + std::to_string(size));
      *slot = of(c)->create_rc ? -1 : 3;
      return of(c)->create_rc;
    };
    ops.slot_name = [](void* c, int32_t, const char* name) {
      of(c)->log.push_back(std::string("name ") + name);
      return of(c)->name_rc;
    };
    ops.slot_release = [](void* c, int32_t slot) {
      of(c)->log.push_back("release " + std::to_string(slot));
      return of(c)->release_rc;
    };
    ops.slot_upload = [](void* c, int32_t, const uint32_t* px, uint32_t bytes, uint32_t pitch) {
      // 256 rows of 256 four-byte pixels are 0x40000 bytes, with 256 * 4 = 1024 bytes to a row.
      EXPECT_EQ(bytes, 0x40000u);
      EXPECT_EQ(pitch, 1024u);
      of(c)->uploaded.assign(px, px + bytes / 4);
      return 0;
    };
    ops.target_size = [](void* c, uint32_t* w, uint32_t* h, uint32_t* m) {
      *w = of(c)->width;
      *h = of(c)->height;
      *m = of(c)->matches;
      return 0;
    };
    ops.drain = [](void* c) {
      of(c)->log.push_back("drain");
      return of(c)->drain_rc;
    };
    ops.readback = [](void* c, uint32_t* px, uint32_t w, uint32_t h) {
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) px[(size_t)y * w + x] = y << 16 | x;
      return of(c)->readback_rc;
    };
    ops.readback_pending = [](void* c) { return of(c)->pending; };
    ops.readback_release = [](void* c) {
      of(c)->log.push_back("readback release");
      // A refused release leaves the readback pending, as a real one would be, so a test can retry
      // after clearing the code.
      if (!of(c)->pending_release_rc) of(c)->pending = 0;
      return of(c)->pending_release_rc;
    };
    ops.draw = [](void* c, int32_t slot, const float r[4]) {
      of(c)->log.push_back("draw " + std::to_string(slot) + " " + std::to_string((int)r[0]) + "," +
                           std::to_string((int)r[1]) + " " + std::to_string((int)r[2]) + "x" +
                           std::to_string((int)r[3]));
      return of(c)->draw_rc;
    };
    ops.label = [](void* c) {
      of(c)->log.push_back("label");
      return 0;
    };
    ops.frame = [](void* c) {
      of(c)->log.push_back("frame");
      return 0;
    };
    ops.blit_drained = [](void* c, uint32_t d) { of(c)->drained_word = d; };
  }
};

TEST(StreamBlit, CreateNamesItsSlotAndAFailureLeavesNothing) {
  {
    Renderer r;
    StreamBlit* b = nullptr;
    ASSERT_EQ(stream_blit_create(&b, &r.ops), 0);
    EXPECT_EQ(r.log, (std::vector<std::string>{"create 256", "name StreamBlitTex"}));
    // The pointer already holds a blit, and the refusal keeps it from being overwritten and its
    // slot lost.
    EXPECT_EQ(stream_blit_create(&b, &r.ops), ZARN_EBUSY);
    ASSERT_EQ(stream_blit_destroy(&b), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(r.log.back(), "release 3");
    EXPECT_EQ(stream_blit_destroy(&b), 0);  // none
  }
  {
    Renderer r;
    r.name_rc = ZARN_EIO;
    StreamBlit* b = nullptr;
    EXPECT_EQ(stream_blit_create(&b, &r.ops), ZARN_EIO);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(r.log.back(), "release 3");  // the named slot is not kept
  }
  {
    Renderer r;
    r.create_rc = ZARN_ENOMEM;
    StreamBlit* b = nullptr;
    EXPECT_EQ(stream_blit_create(&b, &r.ops), ZARN_ENOMEM);
    // No release follows, because a failed create handed out no slot.
    EXPECT_EQ(r.log, (std::vector<std::string>{"create 256"}));
  }
}

TEST(StreamBlit, CaptureKeepsTheMappedSquareOfTheFrame) {
  struct Case {
    uint32_t width, height;
  } cases[] = {{640, 480}, {1920, 1080}, {1280, 960}};
  for (const Case& c : cases) {
    Renderer r;
    r.width = c.width;
    r.height = c.height;
    StreamBlit* b = nullptr;
    ASSERT_EQ(stream_blit_create(&b, &r.ops), 0);
    ASSERT_EQ(stream_blit_capture(b), 0) << c.width;
    EXPECT_EQ(b->captured, 1u);
    // Capture reports 0 for the drained word and release reports 1 once the captured image is let
    // go.
    EXPECT_EQ(r.drained_word, 0u);
    ASSERT_EQ(r.uploaded.size(), 256u * 256u);
    for (uint32_t i : {0u, 17u, 255u})
      for (uint32_t j : {0u, 100u, 255u}) {
        uint32_t x = 0, y = 0;
        ASSERT_EQ(stream_blit_source(c.width, c.height, i, j, &x, &y), 0);
        // The upload is stored by rows, so row i and column j sit at i * 256 + j. The pixel value
        // names the frame position it was read from, which must be the one stream_blit_source
        // gives.
        EXPECT_EQ(r.uploaded[i * 256 + j], y << 16 | x) << c.width << " " << i << "," << j;
      }
    EXPECT_EQ(stream_blit_capture(b), ZARN_EBUSY);  // captured
    ASSERT_EQ(stream_blit_release(b), 0);
    EXPECT_EQ(b->captured, 0u);
    EXPECT_EQ(r.drained_word, 1u);
    stream_blit_destroy(&b);
  }
}

TEST(StreamBlit, CaptureRefusals) {
  struct Case {
    const char* name;
    void (*set)(Renderer*);
    int rc;
  } cases[] = {
      {"no size", [](Renderer* r) { r->width = 0; }, ZARN_ERANGE},
      {"not the described target", [](Renderer* r) { r->matches = 0; }, ZARN_ERANGE},
      {"too narrow for the square", [](Renderer* r) { r->width = 100; }, ZARN_ERANGE},
      {"drain refused", [](Renderer* r) { r->drain_rc = ZARN_EIO; }, ZARN_EIO},
      {"readback pending", [](Renderer* r) { r->pending = 1; }, ZARN_EBUSY},
      {"readback refused", [](Renderer* r) { r->readback_rc = ZARN_ENOMEM; }, ZARN_ENOMEM},
  };
  for (const Case& c : cases) {
    Renderer r;
    StreamBlit* b = nullptr;
    ASSERT_EQ(stream_blit_create(&b, &r.ops), 0);
    // The fault is set after creation, so the refusal comes from the capture.
    c.set(&r);
    EXPECT_EQ(stream_blit_capture(b), c.rc) << c.name;
    EXPECT_EQ(b->captured, 0u) << c.name;
    // Whichever step refuses, nothing has reached the slot and the blit is not marked captured.
    EXPECT_TRUE(r.uploaded.empty()) << c.name;
    r.pending = 0;
    r.drain_rc = 0;
    EXPECT_EQ(stream_blit_destroy(&b), 0) << c.name;
  }
}

TEST(StreamBlit, DrawQuiesceAndDestroyGiveEverythingBackOnce) {
  Renderer r;
  StreamBlit* b = nullptr;
  ASSERT_EQ(stream_blit_create(&b, &r.ops), 0);
  ASSERT_EQ(stream_blit_capture(b), 0);
  r.log.clear();
  ASSERT_EQ(stream_blit_draw(b), 0);
  // The quad is drawn first, then the label and the frame go over it.
  EXPECT_EQ(r.log, (std::vector<std::string>{"draw 3 330,223 256x256", "label", "frame"}));
  r.log.clear();
  r.draw_rc = ZARN_EIO;
  EXPECT_EQ(stream_blit_draw(b), ZARN_EIO);
  EXPECT_EQ(r.log.size(), 1u);  // no label nor frame over a failed quad
  r.draw_rc = 0;
  // Starts at 9 so that both answers, 0 and 1, show that quiesce wrote the value.
  uint32_t ready = 9;
  EXPECT_EQ(stream_blit_quiesce(b, 0, &ready), 0);
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(b->captured, 1u);  // not shown: nothing to let go
  r.drain_rc = ZARN_EIO;
  // With the flag set the captured image has to be drained first, so a failing drain is passed on
  // and ready becomes 0.
  EXPECT_EQ(stream_blit_quiesce(b, 1, &ready), ZARN_EIO);
  EXPECT_EQ(ready, 0u);
  // Destroy: a refused readback release keeps the blit for the next call.
  r.pending = 1;
  r.pending_release_rc = ZARN_EBUSY;
  // The drain is still set to fail, yet the answer is EBUSY and not EIO: the readback is released
  // before the captured frame is drained.
  EXPECT_EQ(stream_blit_destroy(&b), ZARN_EBUSY);
  ASSERT_NE(b, nullptr);
  r.pending_release_rc = 0;
  EXPECT_EQ(stream_blit_destroy(&b), ZARN_EIO);  // drain of the captured frame refused
  r.drain_rc = 0;
  r.release_rc = ZARN_EBUSY;
  // The drain succeeds in this call and the slot release is refused. The finished steps are
  // remembered, so the last call below has the slot alone to release.
  EXPECT_EQ(stream_blit_destroy(&b), ZARN_EBUSY);
  r.release_rc = 0;
  r.log.clear();
  EXPECT_EQ(stream_blit_destroy(&b), 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"release 3"}));  // drained and released once
  EXPECT_EQ(b, nullptr);
}

}  // namespace
