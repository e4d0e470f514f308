/*
 * Checks the render handle against the core double: opening limits, references, target
 * reservations, read-backs, and what still works after a device loss. Each fixture test starts
 * with one open handle, and TearDown needs to close it and find no handle left open. A test
 * therefore has to give back its references, targets and read-backs before it ends. Calls share
 * the result r, so a code must be checked before the next call overwrites it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/executor/render_handle.h"
#include "host/runtime/host_thread.h"
#include "tests/support/render_core_double.h"
#include "tests/support/thread_runner.h"

namespace {

RenderCoreOpenConfig open_config(uint32_t max_targets = 2) {
  RenderCoreOpenConfig c;
  // Zeroing matters for the fields not set below: the refusal cases rely on mode and width being 0
  // until they are edited.
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.core_version = 1;
  c.max_targets = max_targets;
  c.colour_budget = 0x80000000u;
  c.depth_budget = 0x40000000u;
  return c;
}

// The parameters put samples before colour, while the struct holds colour, 130, then samples. So
// target(640, 480, 1, 38) changes the colour format and not the sample count.
TargetDescription target(uint32_t w = 640, uint32_t h = 480, uint32_t samples = 1, uint32_t colour = 37) {
  return TargetDescription{w, h, colour, 130, samples};
}

struct HandleFixture : ::testing::Test {
  RenderDoubleScope scope;
  RenderCoreHandle* handle = nullptr;
  HandleResult r;

  void SetUp() override {
    ASSERT_EQ(host_thread_claim(), 1);
    render_handle_open(&r, &handle, 7, &config);
    ASSERT_EQ(r.code, HANDLE_OK);
  }
  void TearDown() override {
    // A successful close sets handle to null. A busy close leaves it set, so a forgotten reference
    // or target fails the next check.
    if (handle) render_handle_close(&r, &handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(render_handle_open_count(), 0u);
  }
  // Although declared last, this is initialised when the fixture is constructed, which happens
  // before SetUp reads it.
  RenderCoreOpenConfig config = open_config();
};

}  // namespace

TEST_F(HandleFixture, ANinthHandleIsRefusedWithLimit) {
  RenderCoreHandle* more[8] = {};
  // The fixture's own handle is the first of eight, so seven more fill the table and the call
  // after the loop is the ninth.
  for (int i = 0; i < 7; i++) {
    render_handle_open(&r, &more[i], 7, &config);
    ASSERT_EQ(r.code, HANDLE_OK);
  }
  render_handle_open(&r, &more[7], 7, &config);
  EXPECT_EQ(r.code, HANDLE_LIMIT);
  EXPECT_EQ(more[7], nullptr);
  for (int i = 0; i < 7; i++) render_handle_close(&r, &more[i]);
}

TEST_F(HandleFixture, OpenConfigurationChecks) {
  struct Case {
    void (*edit)(RenderCoreOpenConfig*);
    uint32_t code;
  } cases[] = {
      {[](RenderCoreOpenConfig* c) { c->version = 2; }, HANDLE_UNSUPPORTED},
      {[](RenderCoreOpenConfig* c) { c->mode = 3; }, HANDLE_UNSUPPORTED},
      {[](RenderCoreOpenConfig* c) { c->width = 640; }, HANDLE_BAD_ARGUMENT},
      {[](RenderCoreOpenConfig* c) { c->max_targets = 5; }, HANDLE_LIMIT},
      {[](RenderCoreOpenConfig* c) { c->colour_budget = 0; }, HANDLE_LIMIT},
      {[](RenderCoreOpenConfig* c) { c->depth_budget = 0x40000001u; }, HANDLE_LIMIT},
  };
  for (const Case& k : cases) {
    // Each case edits one field of a fresh valid configuration, so the code can be traced to that
    // field. The depth case, for example, is one above the 0x40000000 that open_config sets.
    RenderCoreOpenConfig c = open_config();
    k.edit(&c);
    RenderCoreHandle* h = nullptr;
    render_handle_open(&r, &h, 7, &c);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(h, nullptr);
  }
  RenderCoreHandle* h = nullptr;
  // The configuration is valid here; the zero third argument alone causes the refusal.
  render_handle_open(&r, &h, 0, &config);
  EXPECT_EQ(r.code, HANDLE_BAD_ARGUMENT);
}

TEST_F(HandleFixture, CloseWithAReferenceIsBusyAndReleasesStillWork) {
  CoreReference ref = {};
  render_handle_ref_add(&r, handle, &ref);
  ASSERT_EQ(r.code, HANDLE_OK);
  // A busy close must change nothing: the handle stays set and usable, so the reference can still
  // be removed afterwards.
  render_handle_close(&r, &handle);
  EXPECT_EQ(r.code, HANDLE_BUSY);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(render_handle_usable(handle), 1);
  // The copy has the same contents at another address and is refused, so a reference must be
  // removed through the very record it was added to.
  CoreReference forged = ref;
  render_handle_ref_remove(&r, handle, &forged);
  EXPECT_EQ(r.code, HANDLE_NOT_FOUND);
  render_handle_ref_remove(&r, handle, &ref);
  EXPECT_EQ(r.code, HANDLE_OK);
  EXPECT_EQ(r.released, 1u);
}

TEST_F(HandleFixture, SixteenReferencesThenLimit) {
  CoreReference refs[17] = {};
  for (int i = 0; i < 16; i++) {
    render_handle_ref_add(&r, handle, &refs[i]);
    ASSERT_EQ(r.code, HANDLE_OK);
  }
  render_handle_ref_add(&r, handle, &refs[16]);
  EXPECT_EQ(r.code, HANDLE_LIMIT);
  // All sixteen references are still held, yet the answer is a bad argument and not the limit: the
  // record is checked before the count.
  render_handle_ref_add(&r, handle, &refs[0]);
  EXPECT_EQ(r.code, HANDLE_BAD_ARGUMENT);  // not all zero
  for (int i = 0; i < 16; i++) render_handle_ref_remove(&r, handle, &refs[i]);
}

TEST_F(HandleFixture, TargetDescriptionsAndReservations) {
  struct Case {
    TargetDescription d;
    uint32_t code;
  } cases[] = {
      {target(640, 480, 3), HANDLE_UNSUPPORTED},
      {target(640, 480, 1, 38), HANDLE_UNSUPPORTED},
      {target(0, 480), HANDLE_BAD_ARGUMENT},
      {target(0x40000000u, 1), HANDLE_LIMIT},
      // f fits but 2g does not: the products are checked, not wrapped into the budget.
      {target(0x3FFFFFFFu, 0x3FFFFFFFu, 4), HANDLE_LIMIT},
      {target(32768, 32768), HANDLE_LIMIT},  // over the colour budget
  };
  // Expected sizes follow from the reservation below: 640 x 480 at one sample reserves 4915200
  // colour bytes, or 16 per pixel. At that rate 32768 x 32768 is 2^30 pixels and 2^34 bytes, far
  // over the budget of 2^31.
  for (const Case& k : cases) {
    RenderTarget* t = nullptr;
    render_handle_target_create(&r, handle, &t, &k.d);
    EXPECT_EQ(r.code, k.code) << k.d.width << "x" << k.d.height;
    EXPECT_EQ(t, nullptr);
  }
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  ASSERT_EQ(r.code, HANDLE_OK);
  // 640 x 480 x 4 is 1228800 bytes, and both reservations come to four times that.
  EXPECT_EQ(handle->colour_reserved, 4915200u);
  EXPECT_EQ(handle->depth_reserved, 4915200u);
  RenderTarget* second = nullptr;
  render_handle_target_create(&r, handle, &second, &d);
  RenderTarget* third = nullptr;
  // Two targets reserve under 10 MB of colour, so the third is stopped by max_targets and not by
  // the budget.
  render_handle_target_create(&r, handle, &third, &d);
  EXPECT_EQ(r.code, HANDLE_LIMIT);  // maximum 2 targets
  render_handle_target_destroy(&r, handle, &second);
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.released, 1u);
  // Both counters must return to exactly 0, or later targets would be measured against space that
  // nobody uses.
  EXPECT_EQ(handle->colour_reserved, 0u);
  EXPECT_EQ(handle->depth_reserved, 0u);
}

TEST(RenderTargetSizes, OverflowIsRefused) {
  TargetSizes s;
  TargetDescription d = target(0x3FFFFFFFu, 0x3FFFFFFFu, 4);
  EXPECT_EQ(render_target_sizes(&d, &s), HANDLE_LIMIT);
  d = target(640, 480, 4);
  ASSERT_EQ(render_target_sizes(&d, &s), HANDLE_OK);
  // 1228800 is 640 x 480 x 4. With four samples the colour size is ten times that, 12288000, and
  // the reservation doubles it to 24576000.
  EXPECT_EQ(s.colour_bytes, 5u * 2 * 1228800);
  EXPECT_EQ(s.reserved_colour, 2 * s.colour_bytes);
  EXPECT_EQ(s.depth_bytes, 4u * 1228800);
}

TEST_F(HandleFixture, DeviceLossStopsNewWorkButEverythingCanBeReleased) {
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  ASSERT_EQ(r.code, HANDLE_OK);
  render_handle_buffer_capture(&r, handle, t, 0);
  ReadbackRecord rb = {};
  render_handle_readback_begin(&r, handle, t, 1, &rb);
  ASSERT_EQ(r.code, HANDLE_OK);
  CoreReference ref = {};
  render_handle_ref_add(&r, handle, &ref);
  // The loss comes after a target, a read-back and a reference exist, so one handle shows both
  // that new work is refused and that old objects can go.
  render_double_fail(RD_BUFFER_BEGIN, 9, VK_RESULT_DEVICE_LOST, 1);
  render_handle_buffer_begin(&r, handle, t, 0);
  EXPECT_EQ(r.code, HANDLE_CORE_FAILED);
  EXPECT_EQ(r.report.vk_result, VK_RESULT_DEVICE_LOST);
  EXPECT_EQ(render_handle_usable(handle), 0);
  RenderTarget* next = nullptr;
  // From here a new target, a new reference and a draw are each refused with the same code, which
  // is the handle's own answer and no longer the core's failure.
  render_handle_target_create(&r, handle, &next, &d);
  EXPECT_EQ(r.code, HANDLE_NOT_USABLE);
  CoreReference more = {};
  render_handle_ref_add(&r, handle, &more);
  EXPECT_EQ(r.code, HANDLE_NOT_USABLE);
  render_handle_draw(&r, handle, t, 0, 0, nullptr, HANDLE_DRAW_BATCH);
  EXPECT_EQ(r.code, HANDLE_NOT_USABLE);
  // Order matters: a registered read-back keeps its target busy, and a held reference keeps the
  // handle busy.
  render_handle_readback_end(&r, handle, &rb);
  EXPECT_EQ(r.code, HANDLE_OK);
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.code, HANDLE_OK);
  render_handle_ref_remove(&r, handle, &ref);
  EXPECT_EQ(r.code, HANDLE_OK);
  // This leaves handle null, so TearDown skips its own close.
  render_handle_close(&r, &handle);
  EXPECT_EQ(r.code, HANDLE_OK);
  EXPECT_EQ(render_double_live().cores, 0u);
}

TEST_F(HandleFixture, CodeTwentySevenIsADeviceLossToo) {
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  // No Vulkan result is given this time: core code 27 alone makes the handle unusable.
  render_double_fail(RD_TARGET_CLEAR, 27);
  uint8_t colour[4] = {1, 2, 3, 4};
  render_handle_target_clear(&r, handle, t, 0, colour, 1.0, 0);
  EXPECT_EQ(r.code, HANDLE_CORE_FAILED);
  EXPECT_EQ(r.core_code, 27u);
  EXPECT_EQ(render_handle_usable(handle), 0);
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.code, HANDLE_OK);
}

TEST_F(HandleFixture, ADeviceLostMarkInATargetReportStopsNewWork) {
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  render_double_lose_device();
  // The handle does not notice the loss by itself. It stays usable until a call brings the news
  // back, here the target report.
  EXPECT_EQ(render_handle_usable(handle), 1);
  TargetReport report;
  render_handle_target_report(&r, handle, t, &report);
  EXPECT_EQ(report.info.device_lost, 1u);
  EXPECT_EQ(render_handle_usable(handle), 0);
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.code, HANDLE_OK);
}

TEST_F(HandleFixture, CoreCodesFold) {
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  struct Case {
    int core;
    uint32_t handle;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {15, 6}, {16, 7}, {17, 11}, {18, 5}, {20, 10}, {26, 9}, {42, 9}};
  // Each pair is the core's code and the handle code it folds to: 15 becomes 6, while 26 and 42
  // both become 9. Since folding loses detail, core_code must keep the original number. One handle
  // serves the whole loop, so a code that made it unusable would spoil the case after it.
  for (const Case& k : cases) {
    render_double_fail(RD_BUFFER_BEGIN, k.core);
    render_handle_buffer_begin(&r, handle, t, 0);
    EXPECT_EQ(r.code, k.handle) << k.core;
    EXPECT_EQ(r.core_code, (uint32_t)k.core);
    EXPECT_NE(r.report.status, 0u);
  }
  render_handle_target_destroy(&r, handle, &t);
}

TEST_F(HandleFixture, ExecuteGatesByKind) {
  RenderCommand release = {9, 0, nullptr, nullptr};
  RenderCommand open_view = {4, 0, nullptr, nullptr};
  // Kind 4 passes while the handle is usable, a null command returns 1, and kind 6 is refused with
  // 12 even now.
  EXPECT_EQ(render_handle_execute(handle, nullptr, &open_view), 0);
  EXPECT_EQ(render_handle_execute(handle, nullptr, nullptr), 1);
  RenderCommand target_texture = {6, 0, nullptr, nullptr};
  EXPECT_EQ(render_handle_execute(handle, nullptr, &target_texture), 12);
  render_double_fail(RD_BUFFER_BEGIN, 27);
  RenderTarget* t = nullptr;
  TargetDescription d = target();
  render_handle_target_create(&r, handle, &t, &d);
  render_handle_buffer_begin(&r, handle, t, 0);
  ASSERT_EQ(render_handle_usable(handle), 0);
  // After the loss kinds 9 and 2 still pass, while kind 4, accepted before, now returns 12. The
  // last command seen by the double shows that kind 9 really reached the core.
  EXPECT_EQ(render_handle_execute(handle, nullptr, &release), 0);
  EXPECT_EQ(render_double_last_command(), 9);
  EXPECT_EQ(render_handle_execute(handle, nullptr, &open_view), 12);
  // The address of r only serves as a non-null pointer for the kind 2 command.
  void* texture = &r;
  RenderCommand retain = {2, 0, &texture, nullptr};
  EXPECT_EQ(render_handle_execute(handle, nullptr, &retain), 0);
  EXPECT_EQ(render_handle_execute(nullptr, nullptr, &release), 12);
  render_handle_target_destroy(&r, handle, &t);
}

TEST_F(HandleFixture, OtherThreadsAndUnknownHandlesAreRefused) {
  ThreadRunner other;
  HandleResult theirs;
  // The record passed is null, yet the code is still the wrong thread.
  ASSERT_TRUE(other.run([&] { render_handle_ref_add(&theirs, handle, nullptr); }));
  EXPECT_EQ(theirs.code, HANDLE_WRONG_THREAD);
  // A copy with identical contents is not found: handles are known by address and not by what they
  // hold.
  RenderCoreHandle fake = *handle;
  CoreReference ref = {};
  render_handle_ref_add(&r, &fake, &ref);
  EXPECT_EQ(r.code, HANDLE_NOT_FOUND);
}

TEST_F(HandleFixture, ReadbackRecordsMustMatchTheirRegistration) {
  RenderTarget* t = nullptr;
  TargetDescription d = target(4, 2);
  render_handle_target_create(&r, handle, &t, &d);
  ReadbackRecord rb = {};
  render_handle_readback_begin(&r, handle, t, 4, &rb);
  EXPECT_EQ(r.code, HANDLE_UNSUPPORTED);
  render_handle_readback_begin(&r, handle, t, 1, &rb);
  ASSERT_EQ(r.code, HANDLE_OK);
  // 4 x 2 pixels at 4 bytes each make 32.
  EXPECT_EQ(rb.byte_count, 32u);
  uint8_t out[32];
  uint64_t n = 0;
  render_handle_readback_read(&r, handle, &rb, 2, nullptr, out, sizeof out, &n);
  EXPECT_EQ(r.code, HANDLE_UNSUPPORTED);  // kind 2 only for read index 3
  render_handle_readback_read(&r, handle, &rb, 1, nullptr, out, sizeof out, &n);
  EXPECT_EQ(r.code, HANDLE_OK);
  EXPECT_EQ(n, 32u);
  ReadbackRecord copy = rb;
  // A changed serial no longer matches the registration. The failed end must leave the real
  // read-back registered, which the busy destroy below confirms.
  copy.serial++;
  render_handle_readback_end(&r, handle, &copy);
  EXPECT_EQ(r.code, HANDLE_NOT_FOUND);
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.code, HANDLE_BUSY);  // a read-back is still registered
  render_handle_readback_end(&r, handle, &rb);
  EXPECT_EQ(r.code, HANDLE_OK);
  // The busy destroy left t set, so the same call succeeds once the read-back has ended.
  render_handle_target_destroy(&r, handle, &t);
  EXPECT_EQ(r.code, HANDLE_OK);
}
