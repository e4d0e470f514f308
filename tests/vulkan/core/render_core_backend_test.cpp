// The host's request executor over the real render core on lavapipe, through the installed
// backend table: what the engine's requests do on the device and how refusals come back.
#include "vulkan/core/render_core_backend.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "enginehost/executor/request_executor.h"
#include "host/runtime/host_thread.h"
#include "tests/support/draw_quad.h"
#include "tests/support/executor_requests.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/thread_runner.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "tests/vulkan/core/core_access.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/render_texture.h"
#include "vulkan/images/target_clear.h"

namespace {

const uint32_t kW = 32;
const uint32_t kH = 16;

// Two threads share each test: the test thread steps the executor, while the calls that take
// endpoint_ run through producer_. A request is therefore posted on one thread, executed by
// executor_step on the other, and its result collected back on the first.
class BackendTest : public VkDeviceTest {
 protected:
  void SetUp() override {
    VkDeviceTest::SetUp();
    {
      StderrCapture quiet;
      // The device the base fixture opened is closed and opened again with the wrapper in place,
      // because tests later inject results into its Vulkan calls through wrapper_.
      close_device();
    }
    wrapper_ = new VkWrapperScope();
    ASSERT_EQ(open_device(), 0);
    dev_.spin_us = 0;
    // The backend table is process-wide state, so the one it replaces is kept for TearDown to put
    // back.
    previous_ = render_core_backend_install(render_core_backend_vulkan());
    ExecutorConfig c;
    // Zeroing the whole record first gives the fields not set below a known value.
    memset(&c, 0, sizeof c);
    c.version = 1;
    c.channel = RequestChannelConfig{1, 8, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD * 8};
    c.core = RenderCoreOpenConfig{1, 2, 1, 2, 0x80000000u, 0x40000000u, 0, 0};
    executor_create(&r_, &ex_, &c);
    ASSERT_EQ(r_.code, EXECUTOR_OK);
    ASSERT_EQ(executor_bind_device(ex_, (uint64_t)(uintptr_t)&dev_), 1);
    // The producer is opened on the thread that later posts, waits, releases and detaches with it.
    ASSERT_TRUE(producer_.run([&] {
      ExecutorResult pr;
      executor_open_producer(&pr, ex_, &endpoint_);
      EXPECT_EQ(pr.code, EXECUTOR_OK);
    }));
  }

  void TearDown() override {
    // SetUp can stop at a failed ASSERT, so either pointer may still be null here and each is
    // checked before use.
    if (ex_) {
      if (endpoint_) {
        // The producer detaches first, on its own thread, so that nothing new can be posted while
        // the executor drains and closes.
        EXPECT_TRUE(producer_.run([&] { request_channel_detach(&endpoint_); }));
      }
      StderrCapture quiet;
      drain();
      executor_close(&r_, ex_, REQUEST_SEAL_ABORT);
      // A destroy may leave ex_ set while work is still being retired. Each such attempt is
      // followed by a drain, and four attempts bound the loop; ex_ going null is the sign of
      // success.
      for (int i = 0; i < 4 && ex_; i++) {
        executor_destroy(&r_, &ex_);
        if (ex_) drain();
      }
      EXPECT_EQ(ex_, nullptr) << r_.code << " " << r_.handle.code << " " << r_.handle.core_code;
    }
    render_core_backend_install(previous_);
    // Checked before the base TearDown closes the device, while the count of objects still alive
    // on it can be read.
    EXPECT_EQ(dev_.child_count, 0u);  // the core and its targets are gone
    VkDeviceTest::TearDown();
    // The wrapper outlives the device that was opened through it.
    delete wrapper_;
  }

  // Steps until a report comes back with version 0, which is taken as nothing left to do. The
  // limit of 64 keeps an executor that always reports work from hanging the test.
  void drain() {
    for (int i = 0; i < 64; i++) {
      executor_step(&r_, ex_, &report_);
      if (report_.version == 0) break;
    }
  }

  // Only queues the request: nothing reaches the core until the test thread calls executor_step.
  // The ticket is what finish() and the lend calls use to find the request again.
  RequestTicket post(const RequestDescriptor& d) {
    RequestTicket t = {};
    EXPECT_TRUE(producer_.run([&] { EXPECT_EQ(request_channel_post(endpoint_, &d, &t).code, REQUEST_OK); }));
    return t;
  }

  // Collects the result of a request that has already been stepped. The order matters: wait for
  // the result, take the item, copy the resolution out of it, give the item back, and only then
  // release the ticket. The copy in res stays valid after both releases.
  ExecutorResolution finish(const RequestTicket& t) {
    ExecutorResolution res = {};
    EXPECT_TRUE(producer_.run([&] {
      EXPECT_EQ(request_channel_wait(endpoint_, &t, REQUEST_WAIT_RESULT, 0).code, REQUEST_OK);
      RequestItem item = {};
      EXPECT_EQ(request_channel_take_item(endpoint_, &t, &item).code, REQUEST_OK);
      executor_completion_read(&item.completion, &res);
      ExecutorResult pr;
      executor_release_producer_item(&pr, ex_, &item);
      EXPECT_EQ(pr.code, EXECUTOR_OK);
      EXPECT_EQ(request_channel_release(endpoint_, &t).code, REQUEST_OK);
    }));
    return res;
  }

  // Post, one step, the result, and the slot retired.
  ExecutorResolution run(const RequestDescriptor& d) {
    // The single step must meet this very request, which holds because the queue is drained at the
    // end of each run. Tests that need something lent between the step and the result call post,
    // executor_step and finish themselves.
    RequestTicket t = post(d);
    executor_step(&r_, ex_, &report_);
    EXPECT_EQ(report_.form, REQUEST_CLAIM_EXECUTE);
    ExecutorResolution res = finish(t);
    drain();
    return res;
  }

  void open_core_and_target() {
    ExecutorResolution res = run(request(EXECUTOR_REQUEST_OPEN_CORE));
    // A failed ASSERT returns from this helper only. The caller carries on, with core_ or target_
    // still zero.
    ASSERT_EQ(res.result, RESOLVED_DONE) << res.core_code;
    core_ = res.core_id;
    res = run(request(EXECUTOR_REQUEST_CREATE_TARGET, core_, 0, {kW, kH, 37, 130, 1}));
    ASSERT_EQ(res.result, RESOLVED_DONE) << res.core_code;
    target_ = res.target_id;
    ASSERT_NE(target_, 0u);
  }

  // Clears buffer index to the colour (RGBA from the low byte up), then reads it back.
  std::vector<uint8_t> clear_and_read(uint32_t index, uint32_t colour) {
    clear(index, colour);
    return read(index);
  }

  void clear(uint32_t index, uint32_t colour) {
    ExecutorResolution res = run(request(EXECUTOR_REQUEST_CLEAR, core_, target_, {index, colour, 0}));
    EXPECT_EQ(res.result, RESOLVED_DONE) << res.core_code;
  }

  // Does by hand what run() does, because the image can only be borrowed between the step and the
  // result. A refused readback attaches no payload, so the returned vector is empty and the reason
  // is left in read_result_.
  std::vector<uint8_t> read(uint32_t index) {
    RequestTicket t = post(request(EXECUTOR_REQUEST_READBACK, core_, target_, {index}));
    executor_step(&r_, ex_, &report_);
    std::vector<uint8_t> pixels;
    if (report_.payload_attached) {
      ReadbackDescription image = {};
      executor_lend_image(&r_, ex_, &t, &image);
      EXPECT_EQ(r_.code, EXECUTOR_OK);
      EXPECT_EQ(image.width, kW);
      // Rows are packed: 32 pixels of 4 bytes make 128, with no padding. The 16 rows give 2048
      // bytes, which can be compared directly with filled().
      EXPECT_EQ(image.row_pitch, kW * 4);
      pixels.assign(image.byte_count, 0);
      executor_read_image(&r_, ex_, &image, nullptr, pixels.data(), pixels.size());
      EXPECT_EQ(r_.code, EXECUTOR_OK);
      // The image goes back before finish() releases the ticket it was lent under; pixels holds
      // its own copy by then.
      executor_return_image(&r_, ex_, &image);
    }
    read_result_ = finish(t);
    drain();
    return pixels;
  }

  VkWrapperScope* wrapper_ = nullptr;
  const RenderCoreBackend* previous_ = nullptr;
  RequestExecutor* ex_ = nullptr;
  RequestProducer* endpoint_ = nullptr;
  ThreadRunner producer_;
  ExecutorResult r_;
  ExecutorStepReport report_;
  ExecutorResolution read_result_ = {};
  uint64_t core_ = 0;
  uint64_t target_ = 0;
};

// Builds the expected image of a one-colour buffer, low byte first: 0x80402010 gives the bytes
// 0x10, 0x20, 0x40, 0x80 for each pixel.
std::vector<uint8_t> filled(uint32_t colour) {
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(colour >> (8 * (i % 4)));
  return px;
}

TEST_F(BackendTest, AClearReadsBackAsTheColourOnBothBuffers) {
  open_core_and_target();
  clear(1, 0xFF00FF00u);
  // Until both buffers hold colour the target's contents are not trusted.
  EXPECT_TRUE(read(1).empty());
  // The refusal comes as a result, not as an executor error, and its value is the handle's code
  // added to RESOLVED_RENDER.
  EXPECT_EQ(read_result_.result, RESOLVED_RENDER + HANDLE_NOT_USABLE);
  EXPECT_EQ(clear_and_read(0, 0x80402010u), filled(0x80402010u));
  EXPECT_EQ(read_result_.result, RESOLVED_DONE);
  EXPECT_EQ(read(1), filled(0xFF00FF00u));
  // A buffer that already holds colour may be cleared again, unlike an upload, which is refused in
  // that state. The other buffer is read afterwards to show that the clear touched index 1 only.
  EXPECT_EQ(clear_and_read(1, 0x00000000u), filled(0));
  EXPECT_EQ(read(0), filled(0x80402010u));  // the other buffer is untouched
}

TEST_F(BackendTest, AFrameEndsBoundAndItsReleaseFreesTheBuffer) {
  open_core_and_target();
  clear(1, 0xFF0000FFu);
  clear(0, 0xFF0000FFu);
  EXPECT_EQ(run(request(EXECUTOR_REQUEST_BEGIN, core_, target_, {0})).result, RESOLVED_DONE);
  // Posted and stepped by hand, since the frame has to be borrowed and returned before finish()
  // collects the result.
  RequestTicket end = post(request(EXECUTOR_REQUEST_END, core_, target_, {0}));
  executor_step(&r_, ex_, &report_);
  ASSERT_EQ(report_.frame_ready, 1u);
  const RenderedFrame* frame = nullptr;
  executor_lend_frame(&r_, ex_, &end, &frame);
  ASSERT_EQ(r_.code, EXECUTOR_OK);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, kW);
  EXPECT_EQ(frame->height, kH);
  EXPECT_EQ(frame->buffer, 0u);
  EXPECT_EQ(frame->complete, 1u);
  // The device travels as an integer, the same one that was bound in SetUp.
  EXPECT_EQ(frame->device, (uint64_t)(uintptr_t)&dev_);
  EXPECT_NE(frame->image, 0u);
  // While it is bound the buffer takes no new work.
  ExecutorResolution busy = run(request(EXECUTOR_REQUEST_CLEAR, core_, target_, {0, 0, 0}));
  // The request itself is executed and resolved, so run() works as usual while the earlier end is
  // still outstanding; only its resolution says busy, with the core's own code beside it.
  EXPECT_EQ(busy.result, RESOLVED_RENDER + HANDLE_BUSY);
  EXPECT_EQ(busy.core_code, RENDER_CORE_BUSY);
  // A second end of the same buffer is busy too, and leaves the first frame alone.
  ExecutorResolution again = run(request(EXECUTOR_REQUEST_END, core_, target_, {0}));
  EXPECT_EQ(again.result, RESOLVED_RENDER + HANDLE_BUSY);
  // The frame is returned before the producer takes the result. Until then the ticket still has
  // something lent out.
  executor_return_frame(&r_, ex_, &end);
  ASSERT_EQ(r_.code, EXECUTOR_OK);
  ExecutorResolution res = finish(end);
  EXPECT_EQ(res.result, RESOLVED_DONE);
  EXPECT_EQ(res.results[0], kW);
  drain();  // retirement releases the frame
  // The same clear was refused while the frame was bound, so its success now shows that the buffer
  // is free again.
  EXPECT_EQ(clear_and_read(0, 0x01020304u), filled(0x01020304u));
}

// Under a frame capture the end names the target to the capture and seals it. A bind that
// failed after naming the frame keeps it, and the same frame is ended again to finish.
TEST_F(BackendTest, AFrameUnderACaptureIsFinishedWithTheSameFrameAndReleasedWithIt) {
  open_core_and_target();
  clear(1, 0xFF00FF00u);
  clear(0, 0xFF00FF00u);
  // The core writes the capture's address through this variable and sets it back to null when the
  // capture goes, so it must stay alive until the frame is released.
  FrameCapture* capture = nullptr;
  RenderCommand attach = {};
  attach.kind = 19;
  attach.args.capture_slot = (void**)&capture;
  ASSERT_EQ(executor_execute(ex_, &attach), 0);
  ASSERT_NE(capture, nullptr);
  // From here the table is called directly, below the executor, because the test has to hand the
  // same frame record back to buffer_end several times and see what each call leaves in it.
  const RenderCoreBackend* b = render_core_backend();
  RenderCore* core = ex_->handle->core;
  RenderCoreTarget* target = ex_->targets[ex_->current]->core_target;
  CaptureStep* building = capture->building;
  // Any non-null pointer makes the capture look as if a step were open. This one is only the
  // address of a local, so the real value is put back before the next call into the core.
  capture->building = (CaptureStep*)&building;  // a step still being recorded
  RenderedFrame frame = {};
  {
    StderrCapture quiet;
    // The call fails, yet it has already filled in the frame: image is set while state stays 0.
    // Such a record must be kept and passed in again, not thrown away.
    EXPECT_NE(b->buffer_end(core, target, 0, &frame), 0);
  }
  ASSERT_NE(frame.image, 0u);  // the binding stands and the frame names it
  EXPECT_EQ(frame.state, 0u);
  capture->building = building;
  core_capture_step_state_set(core, 1);
  // Passing the same frame resumes it. With the step state at 1 the answer is that it is not
  // complete yet, and the frame remains unfinished.
  EXPECT_EQ(b->buffer_end(core, target, 0, &frame), (int)RENDER_CORE_NOT_COMPLETE);
  RenderedFrame fresh = {};
  // An empty record asks for a new frame on the buffer. It is refused with 1 and left without an
  // image, so the caller has nothing to release.
  EXPECT_EQ(b->buffer_end(core, target, 0, &fresh), 1);  // the frame in progress holds the buffer
  EXPECT_EQ(fresh.image, 0u);
  core_capture_step_state_set(core, 0);
  ASSERT_EQ(b->buffer_end(core, target, 0, &frame), 0);
  // State moves from 0 to 1 only when the end succeeds; after that a further end of the same frame
  // is refused with 1.
  EXPECT_EQ(frame.state, 1u);
  EXPECT_EQ(frame.complete, 1u);
  EXPECT_EQ(b->buffer_end(core, target, 0, &frame), 1);  // finished already
  ASSERT_EQ(b->frame_release(core, &frame), 0);
  EXPECT_EQ(capture, nullptr);  // the sealed capture went with the frame
}

TEST_F(BackendTest, UploadedColourReadsBackAndASecondUploadIsABadArgument) {
  open_core_and_target();
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  // The pattern runs 3, 10, 17 and so on, wrapping at 256: byte 36 is 255 and byte 37 is 6. It
  // repeats only every 256 bytes, or two rows, so swapped channels or a shift by one row would
  // show.
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + 3);
  executor_upload(&r_, ex_, core_, target_, 1, px.data(), px.size());
  ASSERT_EQ(r_.code, EXECUTOR_OK) << r_.handle.core_code;
  std::vector<uint8_t> other = filled(0x11223344u);
  // Buffer 0 is filled as well because a readback is refused until both buffers hold colour.
  executor_upload(&r_, ex_, core_, target_, 0, other.data(), other.size());
  ASSERT_EQ(r_.code, EXECUTOR_OK) << r_.handle.core_code;
  EXPECT_EQ(read(1), px);
  EXPECT_EQ(read(0), other);
  executor_upload(&r_, ex_, core_, target_, 1, px.data(), px.size());
  EXPECT_EQ(r_.code, EXECUTOR_RENDER);
  EXPECT_EQ(r_.handle.code, HANDLE_BAD_ARGUMENT);  // the buffer holds colour already
  // Three layers report here: the executor says the render side refused, the handle names a bad
  // argument, and the core's own code is 1.
  EXPECT_EQ(r_.handle.core_code, 1u);
}

TEST_F(BackendTest, AnImageSlotIsStagedPublishedAndDropped) {
  open_core_and_target();
  std::vector<uint8_t> px(16 * 8 * 4, 0x5A);
  // The first field selects the operation, as the four records here show: 1 stages, 2 publishes, 3
  // drops and 4 releases. The second names the slot, the same in all of them. Only the stage
  // carries a size and pixels, 16 * 8 * 4 = 512 bytes.
  HandleConfigure stage = {1, 2, 16, 8, (uint64_t)(uintptr_t)px.data(), px.size()};
  executor_configure_core(&r_, ex_, core_, &stage);
  ASSERT_EQ(r_.code, EXECUTOR_OK) << r_.handle.core_code;
  HandleConfigure publish = {2, 2, 0, 0, 0, 0};
  executor_configure_core(&r_, ex_, core_, &publish);
  ASSERT_EQ(r_.code, EXECUTOR_OK) << r_.handle.core_code;
  executor_configure_core(&r_, ex_, core_, &publish);  // nothing staged any more
  EXPECT_EQ(r_.code, EXECUTOR_RENDER);
  // The first publish used up the staged image, so a repeat has nothing to work on and is answered
  // with busy.
  EXPECT_EQ(r_.handle.code, HANDLE_BUSY);
  // Staged again so that the drop below has an image to discard without it being published.
  executor_configure_core(&r_, ex_, core_, &stage);
  ASSERT_EQ(r_.code, EXECUTOR_OK);
  HandleConfigure drop = {3, 2, 0, 0, 0, 0};
  executor_configure_core(&r_, ex_, core_, &drop);
  EXPECT_EQ(r_.code, EXECUTOR_OK);
  HandleConfigure release = {4, 2, 0, 0, 0, 0};
  executor_configure_core(&r_, ex_, core_, &release);
  EXPECT_EQ(r_.code, EXECUTOR_OK);
}

TEST_F(BackendTest, CommandsRunOnTheCoreWithTheirResults) {
  open_core_and_target();
  RenderCommand abort = {};
  abort.kind = 27;  // the antialiasing abort, with nothing running
  // The result is preset to 77 so that a zero afterwards must have been written by the core.
  abort.result = 77;
  EXPECT_EQ(executor_execute(ex_, &abort), 0);
  EXPECT_EQ(abort.result, 0);
  RenderCommand unknown = {};
  unknown.kind = 29;
  unknown.result = 77;
  EXPECT_EQ(executor_execute(ex_, &unknown), 1);
  // An unknown kind is reported twice, as the return value and in the command's result. A null
  // command has no record to write to, so it has the return value alone.
  EXPECT_EQ(unknown.result, 1);
  EXPECT_EQ(executor_execute(ex_, nullptr), 1);
  // The target clear of the command path needs its record: a null one is refused.
  RenderCommand clear = {};
  clear.kind = 8;
  EXPECT_EQ(executor_execute(ex_, &clear), 1);
}

TEST_F(BackendTest, TheHostsThirdModeIsDescribedAsAsked) {
  open_core_and_target();
  HandleDescription d;
  HandleResult h;
  render_handle_describe(&h, ex_->handle, &d);
  ASSERT_EQ(h.code, HANDLE_OK);
  EXPECT_EQ(d.core.mode, 2u);
  EXPECT_EQ(d.core.version, 2u);
  // This is the core's size, which is separate from the target's: that was opened at 32 by 16.
  EXPECT_EQ(d.core.width, 640u);
  EXPECT_EQ(d.core.height, 480u);
  EXPECT_EQ(d.core.device, (uint64_t)(uintptr_t)&dev_);
  EXPECT_EQ(d.core.device_lost, 0u);
}

TEST_F(BackendTest, ALostDeviceEndsTheHandlesWorkButNotItsReleases) {
  open_core_and_target();
  // The lost device is simulated by making the wrapped fence wait return VK_ERROR_DEVICE_LOST;
  // lavapipe itself keeps working.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_ERROR_DEVICE_LOST, 0, 1000, true);
  ExecutorResolution res;
  {
    StderrCapture quiet;
    res = run(request(EXECUTOR_REQUEST_CLEAR, core_, target_, {0, 0xFFFFFFFFu, 0}));
  }
  // The injection is taken away before the second clear, so the refusal of that clear comes from
  // the handle's remembered state and not from another failing wait.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(res.result, RESOLVED_RENDER + HANDLE_CORE_FAILED);
  EXPECT_EQ(res.core_code, RENDER_CORE_DEVICE_LOST);
  EXPECT_EQ(render_handle_usable(ex_->handle), 0);
  ExecutorResolution after = run(request(EXECUTOR_REQUEST_CLEAR, core_, target_, {0, 0, 0}));
  // The first failure carries the core's code; later work is turned away because the handle is no
  // longer usable. TearDown then still has to destroy everything and find no children left on the
  // device.
  EXPECT_EQ(after.result, RESOLVED_RENDER + HANDLE_NOT_USABLE);
}

// The table's own checks, called as the handles call it.
TEST_F(BackendTest, ReadBacksAndFramesAreKnownByWhatTheyNameOnly) {
  open_core_and_target();
  clear(1, 0x0000FF00u);
  clear(0, 0x000000FFu);
  const RenderCoreBackend* b = render_core_backend();
  RenderCore* core = ex_->handle->core;
  RenderCoreTarget* target = ex_->targets[ex_->current]->core_target;
  // The table splits a readback in two: buffer_capture takes the image of one buffer, and
  // readback_begin must then name that same buffer.
  ASSERT_EQ(b->buffer_capture(core, target, 1), 0);
  CoreReadback rb = {};
  EXPECT_EQ(b->readback_begin(core, target, 0, &rb), (int)RENDER_CORE_NOT_USABLE);  // buffer 1 was captured
  ASSERT_EQ(b->readback_begin(core, target, 1, &rb), 0);
  std::vector<uint8_t> px(kW * kH * 4);
  uint64_t got = 0;
  // One byte more in byte_count is enough for the record to match no open readback. Both the read
  // and the end refuse it, and the real readback stays open.
  CoreReadback forged = rb;
  forged.byte_count++;
  EXPECT_EQ(b->readback_read(core, &forged, 1, nullptr, px.data(), px.size(), &got), (int)RENDER_CORE_NO_OBJECT);
  EXPECT_EQ(b->readback_end(core, &forged), (int)RENDER_CORE_NO_OBJECT);
  CoreReadback copy = rb;  // the host keeps a copy of the record
  // Records are matched by their contents, not by their address, so a copy can read and even end
  // the readback. After that the original is stale too.
  ASSERT_EQ(b->readback_read(core, &copy, 1, nullptr, px.data(), px.size(), &got), 0);
  EXPECT_EQ(got, px.size());
  EXPECT_EQ(px, filled(0x0000FF00u));
  EXPECT_EQ(b->readback_end(core, &copy), 0);
  EXPECT_EQ(b->readback_end(core, &rb), (int)RENDER_CORE_NO_OBJECT);  // ended already
  RenderedFrame frame = {};
  ASSERT_EQ(b->buffer_end(core, target, 1, &frame), 0);
  // The buffer index is part of what identifies a frame: it was ended on buffer 1, so a record
  // naming buffer 0 finds nothing, and the true frame is still there to release.
  RenderedFrame other = frame;
  other.buffer = 0;
  EXPECT_EQ(b->frame_release(core, &other), (int)RENDER_CORE_NO_OBJECT);
  RenderedFrame same = frame;
  EXPECT_EQ(b->frame_release(core, &same), 0);
  EXPECT_EQ(b->frame_release(core, &frame), (int)RENDER_CORE_NO_OBJECT);  // released already
}

// The game renderer's commands as the host record carries them: every word the core reads
// goes across and every result comes back, checked on what the device drew.
class CommandRecordTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure is looked
    // up here before the core is used.
    if (HasFatalFailure()) return;
    open_core_and_target();
  }
  // Commands are undone from the outside in: antialiasing is aborted, then views, textures and the
  // transfer scratch go, and only then the core itself in the base TearDown. The views and
  // textures need a live executor, since they are released by commands.
  void TearDown() override {
    if (ex_) {
      StderrCapture quiet;
      RenderCommand c = cmd(27);
      EXPECT_EQ(executor_execute(ex_, &c), 0);
      for (TextureLevelView*& v : views_) {
        if (!v) continue;
        c = cmd(5);
        c.view_slot = (void**)&v;
        EXPECT_EQ(executor_execute(ex_, &c), 0);
      }
      for (RenderTexture*& t : tex_) {
        // A texture can hold more than one reference, and each kind 3 gives back one. The slot
        // turns null with the last, which ends the loop; an ASSERT is used because a refused
        // release would leave the slot set.
        while (t) {
          c = cmd(3);
          c.texture_slot = (void**)&t;
          ASSERT_EQ(executor_execute(ex_, &c), 0);
        }
      }
      EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
      // Read after all releases, so validation messages caused by the cleanup count as well.
      EXPECT_EQ(vk_validation_log(), "");
    }
    BackendTest::TearDown();
  }
  static RenderCommand cmd(uint32_t kind) {
    RenderCommand c = {};
    c.kind = kind;
    c.result = 12;  // as the producer presets it
    return c;
  }
  int exec(RenderCommand& c) { return executor_execute(ex_, &c); }
  // Kind 0 into tex_[index], optionally filled with one colour on every level.
  int open_texture(uint32_t index, uint32_t width, uint32_t height, uint32_t levels, const uint32_t* colour) {
    RenderCommand c = cmd(0);
    c.texture_slot = (void**)&tex_[index];
    c.args.width = width;
    c.args.height = height;
    c.args.levels = levels;
    c.args.extra_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    std::vector<uint32_t> pixels;
    RgbaLevel level = {};
    if (colour) {
      pixels.assign((size_t)width * height, *colour);
      level = {pixels.data(), width, height, pixels.size() * 4, width * 4};
      c.args.pixel_levels = &level;
    }
    return exec(c);
  }
  int open_view(uint32_t texture, uint32_t view, uint32_t level = 0) {
    RenderCommand c = cmd(4);
    c.texture_slot = (void**)&tex_[texture];
    c.view_slot = (void**)&views_[view];
    c.args.level = level;
    return exec(c);
  }
  // Kind 6 of the current target's attachment into tex_[index], with a view in views_[index].
  void wrap(uint32_t index, uint32_t attachment) {
    RenderCommand c = cmd(6);
    c.texture_slot = (void**)&tex_[index];
    c.args.attachment = attachment;
    ASSERT_EQ(exec(c), 0);
    ASSERT_EQ(c.result, 0);
    ASSERT_EQ(open_view(index, index), 0);
  }
  // The output starts as 0xEE, so bytes the transfer does not write show up as a mismatch. It is
  // sized for 32 by 16, so the view has to be that large.
  std::vector<uint8_t> read_view(TextureLevelView* view) {
    std::vector<uint8_t> out((size_t)kW * kH * 4, 0xEE);
    RenderCommand c = cmd(21);
    c.args.colour_view = view;
    c.args.transfer_scratch = &scratch_;
    c.args.output = out.data();
    c.args.output_bytes = out.size();
    EXPECT_EQ(exec(c), 0);
    EXPECT_EQ(c.result, 0);
    // The same command record is reused for the close, so it still names the scratch that the
    // transfer left open.
    if (scratch_.active) {  // a transfer that stays open is closed before anything else
      c.kind = 23;
      EXPECT_EQ(exec(c), 0);
    }
    return out;
  }
  RenderTexture* tex_[6] = {};
  TextureLevelView* views_[6] = {};
  // Shared by the reads of a test and closed once in TearDown.
  TransferScratch scratch_{};
};

const uint32_t kRed = 0xFF3C1EC8u;    // RGBA 200, 30, 60, 255 from the low byte up
const uint32_t kGreen = 0xFF5ADC14u;  // 20, 220, 90, 255
const uint32_t kGrey = 0xFF785028u;   // 40, 80, 120, 255
const uint32_t kBlue = 0xFFFF0000u;
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The pixels of a quad from [x0, x1) x [y0, y1) (pixel centres) painted over a buffer.
void paint(std::vector<uint8_t>& px, float x0, float y0, float x1, float y1, uint32_t colour) {
  for (uint32_t y = 0; y < kH; y++) {
    for (uint32_t x = 0; x < kW; x++) {
      const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
      if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
      for (uint32_t b = 0; b < 4; b++) px[(y * kW + x) * 4 + b] = (uint8_t)(colour >> (8 * b));
    }
  }
}

void colour_bytes(uint32_t colour, uint8_t out[4]) {
  for (uint32_t b = 0; b < 4; b++) out[b] = (uint8_t)(colour >> (8 * b));
}

// A deferred batch of two packets, each with its own texture, finished by the frame end.
TEST_F(CommandRecordTest, ABatchAndItsFrameEndDrawWhatTheCpuPaints) {
  ASSERT_EQ(open_texture(0, kW, kH, 1, nullptr), 0);
  ASSERT_EQ(open_texture(1, 4, 4, 1, &kRed), 0);
  // Each texture is a single colour, so whatever texel the quad samples, the drawn pixels are
  // exactly that colour.
  ASSERT_EQ(open_texture(2, 4, 4, 1, &kGreen), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  TargetClear record = {};
  RenderCommand c = cmd(8);
  c.args.colour_view = views_[0];
  c.args.clear_record = &record;
  c.args.clear_flags = 1;
  colour_bytes(kBlue, c.args.clear_colour);
  ASSERT_EQ(exec(c), 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.args.clear_complete, 1u);
  EXPECT_EQ(c.args.clear_open, 1u) << "open until it is closed";
  RenderCommand other = cmd(0);
  other.texture_slot = (void**)&tex_[3];
  // While the clear is open the core refuses unrelated commands with 10, so the clear must be
  // closed by kind 10 before anything else, even a readback.
  EXPECT_EQ(exec(other), 10) << "only the clear's own kinds";
  c.kind = 10;
  ASSERT_EQ(exec(c), 0);
  EXPECT_EQ(c.args.clear_open, 0u);
  EXPECT_EQ(read_view(views_[0]), filled(kBlue));
  c.kind = 8;
  colour_bytes(kGrey, c.args.clear_colour);
  c.args.close_at_once = 1;
  ASSERT_EQ(exec(c), 0);
  EXPECT_EQ(c.args.clear_open, 0u) << "closed at once";
  EXPECT_EQ(read_view(views_[0]), filled(kGrey));

  DrawQuad first(kW, kH, 2.25f, 3.25f, 14.25f, 11.25f, kWhite);
  // The quads overlap in columns 10 to 13 and rows 6 to 10. The second is drawn later and must win
  // there, which checks the order within the batch.
  DrawQuad second(kW, kH, 10.25f, 6.25f, 28.25f, 14.25f, kWhite);
  const DrawPacket* items[2] = {&first.packet, &second.packet};
  for (const DrawPacket* p : items) {
    DrawPacket* q = const_cast<DrawPacket*>(p);
    q->deferred = 1;
    q->visibility = 1;
  }
  // Three texture entries belong to each item, so the first packet samples entry 0 and the second
  // entry 3.
  void* textures[6] = {tex_[1], nullptr, nullptr, tex_[2], nullptr, nullptr};
  // Preset to 7 so that the zero after the batch and the one after the frame end are both seen to
  // be written.
  CommandVisibility visibility[2] = {{7, 7, 7}, {7, 7, 7}};
  RenderCommand batch = cmd(17);
  batch.args.colour_view = views_[0];
  batch.args.items = (const void* const*)items;
  batch.args.item_textures = textures;
  batch.args.batch_items = 2;
  batch.args.visibility = visibility;
  batch.args.deferral_allowed = 1;
  ASSERT_EQ(exec(batch), 0) << batch.args.failure_detail[0];
  EXPECT_EQ(batch.result, 0);
  EXPECT_EQ(batch.args.batch_deferred, 1u);
  EXPECT_EQ(batch.args.batch_open, 1u);
  EXPECT_EQ(visibility[0].flag, 0u) << "cleared, the results come with the frame end";
  EXPECT_EQ(exec(other), 10) << "only the frame end";
  EXPECT_EQ(other.result, 10);
  EXPECT_EQ(other.args.batch_open, 1u);

  // The frame end has to describe the batch that was deferred. The copy keeps the same items, view
  // and visibility array, and changing just the count to 1 is enough to be refused, with the batch
  // still waiting.
  RenderCommand end = batch;
  end.kind = 18;
  end.args.batch_items = 1;
  EXPECT_EQ(exec(end), 1) << "not the deferred batch";
  EXPECT_EQ(end.args.batch_deferred, 1u);
  end.args.batch_items = 2;
  ASSERT_EQ(exec(end), 0);
  EXPECT_EQ(end.result, 0);
  EXPECT_EQ(end.args.batch_deferred, 0u);
  EXPECT_EQ(end.args.batch_open, 0u);
  EXPECT_EQ(visibility[0].flag, 1u);
  // 12 columns by 8 rows, 96 pixels. The second quad covers 18 by 8, or 144; the 20 pixels they
  // share count for both.
  EXPECT_EQ(visibility[0].value, 12u * 8u);
  EXPECT_EQ(visibility[1].flag, 1u);
  EXPECT_EQ(visibility[1].value, 18u * 8u);

  std::vector<uint8_t> want = filled(kGrey);
  paint(want, 2.25f, 3.25f, 14.25f, 11.25f, kRed);
  paint(want, 10.25f, 6.25f, 28.25f, 14.25f, kGreen);
  EXPECT_EQ(read_view(views_[0]), want);

  // A batch that fails at its first item shows its clear colour instead.
  first.packet.kind = 77;
  // The copy still carries batch_open as 1 from the deferred run, so the 0 expected below must
  // come from the core. The changed packet is seen through the same items array.
  RenderCommand failing = batch;
  failing.args.deferral_allowed = 0;
  failing.args.clear_flags = 1;
  colour_bytes(kBlue, failing.args.clear_colour);
  {
    StderrCapture quiet;
    EXPECT_NE(exec(failing), 0);
  }
  EXPECT_NE(failing.result, 0);
  EXPECT_EQ(failing.args.failure_detail[0], failing.result);
  EXPECT_EQ(failing.args.batch_open, 0u);
  EXPECT_EQ(read_view(views_[0]), filled(kBlue));
  EXPECT_EQ(vk_validation_log(), "");
}

// A single draw with its sampled texture and visibility output, level queries, target
// attachments and the antialiasing rectangle.
TEST_F(CommandRecordTest, SingleDrawsQueriesAndAttachmentsCarryTheirWords) {
  // The two buffers get different colours so that the two attachments wrapped below can be told
  // apart.
  clear(1, kGreen);
  clear(0, kGrey);
  wrap(0, 0);
  wrap(1, 1);
  EXPECT_EQ(read_view(views_[0]), filled(kGrey));
  EXPECT_EQ(read_view(views_[1]), filled(kGreen)) << "the other colour image";

  ASSERT_EQ(open_texture(2, 4, 4, 1, &kRed), 0);
  DrawQuad quad(kW, kH, 4.25f, 2.25f, 20.25f, 10.25f, kWhite);
  quad.packet.visibility = 1;
  uint64_t covered = 0;
  RenderCommand draw = cmd(11);
  draw.args.colour_view = views_[0];
  draw.args.draw = &quad.packet;
  draw.args.sampled[0] = tex_[2];
  draw.args.visibility_output = &covered;
  // The visibility count is written during this call, unlike in the deferred batch: columns 4 to
  // 19 by rows 2 to 9 make 16 * 8 = 128. The pass stays open, and kinds 12 and 13 have to follow
  // in that order before the view is read.
  ASSERT_EQ(exec(draw), 0) << draw.args.failure_detail[0];
  EXPECT_EQ(draw.args.runtime_pass_open, 1u);
  EXPECT_EQ(draw.args.visibility_flag, 1u);
  EXPECT_EQ(covered, 16u * 8u);
  draw.kind = 12;
  ASSERT_EQ(exec(draw), 0);
  draw.kind = 13;
  ASSERT_EQ(exec(draw), 0);
  EXPECT_EQ(draw.args.runtime_pass_open, 0u);
  std::vector<uint8_t> want = filled(kGrey);
  paint(want, 4.25f, 2.25f, 20.25f, 10.25f, kRed);
  EXPECT_EQ(read_view(views_[0]), want);

  ASSERT_EQ(open_texture(3, 40, 24, 3, nullptr), 0);
  // Level 2 of a 40 by 24 texture is halved twice, to 10 by 6. The width is preset to 77 so that
  // the query must overwrite it.
  ASSERT_EQ(open_view(3, 3, 2), 0);
  RenderCommand query = cmd(14);
  query.view_slot = (void**)&views_[3];
  query.args.width = 77;
  ASSERT_EQ(exec(query), 0);
  EXPECT_EQ(query.args.width, 10u);
  EXPECT_EQ(query.args.height, 6u);
  EXPECT_EQ(query.args.samples, 1u);
  query.args.level = 0;
  ASSERT_EQ(open_view(3, 4, 3), 1) << "a level past the texture's three";

  RenderCommand aa = cmd(25);
  aa.args.colour_view = views_[0];
  aa.args.aa_mode = 1;
  aa.args.aa_slot = 1;
  // The offset 1 plus the width 32 ends at 33, outside the image. The refusal leaves nothing
  // running, so the full rectangle can be tried next.
  const uint32_t past[4] = {1, 0, kW, kH};
  memcpy(aa.args.rect, past, sizeof past);
  EXPECT_EQ(exec(aa), 1) << "one pixel past the width";
  EXPECT_EQ(aa.args.aa_busy, 0u);
  const uint32_t whole[4] = {0, 0, kW, kH};
  memcpy(aa.args.rect, whole, sizeof whole);
  // One fence wait is made to time out, which leaves the antialiasing unfinished: the command
  // answers 13 and reports busy.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  ASSERT_EQ(exec(aa), 13);
  EXPECT_EQ(aa.result, 13);
  EXPECT_EQ(aa.args.aa_busy, 1u);
  EXPECT_EQ(aa.args.aa_slots_present, 2u);
  // A fresh record is enough to finish the work, since what is in progress is kept in the core and
  // not in the command that started it.
  RenderCommand next = cmd(26);
  ASSERT_EQ(exec(next), 0);
  EXPECT_EQ(next.args.aa_busy, 0u);
  EXPECT_EQ(next.args.aa_slots_present, 2u);
  EXPECT_EQ(vk_validation_log(), "");
}

// The depth and stencil values of a clear decide whether a depth- and stencil-tested draw
// shows.
TEST_F(CommandRecordTest, DepthAndStencilClearValuesGateADraw) {
  clear(1, kGrey);
  clear(0, kGrey);
  wrap(0, 0);
  wrap(4, 2);
  ASSERT_EQ(open_texture(2, 4, 4, 1, &kRed), 0);
  DrawQuad quad(kW, kH, 4.25f, 2.25f, 20.25f, 10.25f, kWhite);
  DrawPacket& p = quad.packet;
  p.depth_test = 1;
  p.depth_compare = VK_COMPARE_OP_LESS;
  p.stencil_test = 1;
  p.stencil_compare = VK_COMPARE_OP_EQUAL;
  // KEEP on every outcome leaves the stencil values as the clear set them, so the draw is decided
  // by the clear alone.
  p.stencil_fail = p.stencil_pass = p.stencil_depth_fail = VK_STENCIL_OP_KEEP;
  p.stencil_compare_mask = 0xFF;
  p.stencil_reference = 7;
  std::vector<uint8_t> drawn = filled(kGrey);
  paint(drawn, 4.25f, 2.25f, 20.25f, 10.25f, kRed);
  const struct {
    float depth;
    uint32_t stencil;
    // A depth of 0 leaves nothing less than it, and stencil 3 does not equal the reference 7, so
    // the first two cases hide the quad. The case that shows comes last because the colour is not
    // reset between cases.
    bool shows;
  } cases[] = {{0.0f, 7, false}, {1.0f, 3, false}, {1.0f, 7, true}};
  for (const auto& k : cases) {
    TargetClear record = {};
    RenderCommand c = cmd(8);
    c.args.colour_view = views_[0];
    c.args.depth_view = views_[4];
    c.args.clear_record = &record;
    // With these flags the colour is left alone: the grey from the start is still expected
    // afterwards, although clear_colour is zero.
    c.args.clear_flags = 6;
    c.args.clear_depth = k.depth;
    c.args.clear_stencil = k.stencil;
    c.args.close_at_once = 1;
    ASSERT_EQ(exec(c), 0) << c.args.failure_detail[0];
    RenderCommand draw = cmd(11);
    draw.args.colour_view = views_[0];
    draw.args.depth_view = views_[4];
    draw.args.draw = &p;
    draw.args.sampled[0] = tex_[2];
    ASSERT_EQ(exec(draw), 0) << draw.args.failure_detail[0];
    // The draw may or may not leave its pass open; the closing kinds are sent only when it does.
    if (draw.args.runtime_pass_open) {
      draw.kind = 12;
      ASSERT_EQ(exec(draw), 0);
      draw.kind = 13;
      ASSERT_EQ(exec(draw), 0);
    }
    EXPECT_EQ(read_view(views_[0]), k.shows ? drawn : filled(kGrey)) << k.depth << " " << k.stencil;
  }
  EXPECT_EQ(vk_validation_log(), "");
}

// A target selection: the pair the core took references on comes back as the new pair,
// with its size and whether it takes a deferred clear; an explicit image is drawn into
// through its level 0; a refused one hands back nothing to release.
TEST_F(CommandRecordTest, ATargetSelectionReturnsThePairItHoldsWithItsSize) {
  clear(1, kGrey);
  clear(0, kGrey);
  wrap(0, 0);
  wrap(4, 2);
  RenderBinding pair = {};
  RenderCommand c = cmd(28);
  c.args.binding = &pair;
  c.args.colour_view = views_[0];
  c.args.depth_view = views_[4];
  ASSERT_EQ(exec(c), 0) << c.args.failure_detail[0];
  EXPECT_EQ(pair.done, 1u);
  // One reference each for the colour and the depth view. They are held for the caller, who gives
  // them back through drop_views in a later selection.
  EXPECT_EQ(pair.acquired, 2u);
  EXPECT_EQ(c.args.colour_view, (void*)views_[0]);
  EXPECT_EQ(c.args.depth_view, (void*)views_[4]);
  EXPECT_EQ(c.args.width, kW);
  EXPECT_EQ(c.args.height, kH);
  EXPECT_EQ(c.args.deferral_allowed, 0u) << "a target's own image";

  // Smaller than the 32 by 16 target, so the size that comes back can only be the image's own.
  const uint32_t w = 24, h = 12;
  ASSERT_EQ(open_texture(2, w, h, 1, &kRed), 0);
  RenderBinding image = {};
  // The references taken by the selection above are handed back in the same command that selects
  // the new image.
  image.drop_views[0] = views_[0];
  image.drop_views[1] = views_[4];
  RenderCommand sel = cmd(28);
  sel.args.binding = &image;
  sel.texture_slot = (void**)&tex_[2];
  ASSERT_EQ(exec(sel), 0) << sel.args.failure_detail[0];
  EXPECT_EQ(image.done, 1u);
  EXPECT_EQ(image.acquired, 1u);
  EXPECT_EQ(image.dropped, 2u) << "the pair before it";
  // The core opened this level view itself and returned it in colour_view. It is not in views_, so
  // TearDown will not close it; the last selection of the test has to.
  TextureLevelView* level = (TextureLevelView*)sel.args.colour_view;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(texture_level_texture(level), tex_[2]);
  EXPECT_EQ(texture_level_index(level), 0u);
  EXPECT_EQ(sel.args.depth_view, nullptr);
  EXPECT_EQ(sel.args.width, w);
  EXPECT_EQ(sel.args.height, h);
  EXPECT_EQ(sel.args.deferral_allowed, 1u) << "a texture of its own that can be cleared";

  // An image beside a requested view is refused, and nothing is held for the caller.
  RenderBinding both = {};
  RenderCommand refused = cmd(28);
  refused.args.binding = &both;
  refused.args.colour_view = views_[0];
  refused.texture_slot = (void**)&tex_[2];
  EXPECT_EQ(exec(refused), 1);
  EXPECT_EQ(both.done, 0u);
  // The field is cleared on refusal, so a caller that releases whatever comes back does not
  // release a view it was not given. The fixture still holds views_[0].
  EXPECT_EQ(refused.args.colour_view, nullptr);
  EXPECT_EQ(refused.args.width, 0u);

  // The image's level is given back by the next selection.
  RenderBinding back = {};
  back.drop_views[0] = level;
  RenderCommand drop = cmd(28);
  drop.args.binding = &back;
  ASSERT_EQ(exec(drop), 0);
  EXPECT_EQ(back.dropped, 1u);
  // Back to the one reference held by tex_[2], which shows that the selected level took one of its
  // own and has given it up.
  EXPECT_EQ(render_texture_refs(tex_[2]), 1u);
  EXPECT_EQ(vk_validation_log(), "");
}

// What the core does not write goes back as the host had it.
TEST_F(CommandRecordTest, ARefusedCommandLeavesTheHostsWordsAlone) {
  RenderCommand c = cmd(29);
  c.args.width = 5;
  c.args.samples = 9;
  c.args.failure_detail[3] = 44;
  EXPECT_EQ(exec(c), 1);
  EXPECT_EQ(c.result, 1);
  // Only the first detail word and the result are written on this refusal; the words preset above
  // come back unchanged.
  EXPECT_EQ(c.args.failure_detail[0], 1);
  EXPECT_EQ(c.args.width, 5u);
  EXPECT_EQ(c.args.samples, 9u);
  EXPECT_EQ(c.args.failure_detail[3], 44);

  // A held core answers before it writes anything.
  RenderCommand held = cmd(27);
  held.args.aa_slots_present = 3;
  held.args.batch_open = 1;
  held.args.failure_detail[0] = 5;
  // While the core is held the command is turned away with 10 before its record is touched, so
  // result keeps the 12 that cmd() put there.
  core_held_set(ex_->handle->core, 1);
  EXPECT_EQ(exec(held), 10);
  core_held_set(ex_->handle->core, 0);
  EXPECT_EQ(held.result, 12);
  EXPECT_EQ(held.args.aa_slots_present, 3u);
  EXPECT_EQ(held.args.batch_open, 1u);
  EXPECT_EQ(held.args.failure_detail[0], 5);
  // The same record is sent again after the hold ends. Now the core writes its own state over the
  // presets, so 3 and 1 both become 0.
  EXPECT_EQ(exec(held), 0);
  EXPECT_EQ(held.result, 0);
  EXPECT_EQ(held.args.aa_slots_present, 0u);
  EXPECT_EQ(held.args.batch_open, 0u);
}

// Most codes pass through unchanged. The exceptions are 2, which becomes 1, 19, which becomes 20,
// 28, which becomes 2, and 29, which becomes 15; several core codes therefore share one host code
// and cannot be translated back.
TEST(BackendCodes, CoreCodesTranslateToTheHostsMeanings) {
  const struct {
    int core;
    uint32_t host;
  } cases[] = {{0, 0},   {1, 1},   {2, 1},   {3, 3},   {4, 4},   {15, 15}, {16, 16}, {17, 17},
               {18, 18}, {19, 20}, {20, 20}, {25, 25}, {26, 26}, {27, 27}, {28, 2},  {29, 15}};
  for (const auto& c : cases) EXPECT_EQ(render_backend_code(c.core), c.host) << c.core;
}

}  // namespace
