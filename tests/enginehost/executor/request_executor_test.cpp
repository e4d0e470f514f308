/*
 * Sends requests through the real channel and checks the answers, the objects left alive and when
 * slots are freed. Kind 1 opens the core and 2 a target; 8 begins a buffer, 9 ends it and yields a
 * frame, 3 clears, 4 reads back, 5 releases the targets and 6 closes the core. A slot passes from
 * post to step, to the producer's release, to a retiring step, and frames or images lent from it
 * must come back before it can be freed. Some tests reach into ex->slots to see or force a slot's
 * state.
 */
#include <atomic>
#include <chrono>

#include "tests/enginehost/executor/executor_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The engine side of one request over the real channel, with every wait bounded.
bool produce(RequestProducer* endpoint, RequestExecutor* ex, const RequestDescriptor& d, ExecutorResolution* out,
             RequestTicket* ticket) {
  // This has to run on the producer thread while another thread steps the executor; with nobody
  // stepping, the waits would run to their limit and the function would return false.
  if (request_channel_post(endpoint, &d, ticket).code != REQUEST_OK) return false;
  if (request_channel_wait(endpoint, ticket, REQUEST_WAIT_RESULT, 10000).code != REQUEST_OK) return false;
  RequestItem item = {};
  if (request_channel_take_item(endpoint, ticket, &item).code != REQUEST_OK) return false;
  // The resolution is copied out before the item goes back, because the item belongs to the
  // executor again after that.
  executor_completion_read(&item.completion, out);
  ExecutorResult r;
  executor_release_producer_item(&r, ex, &item);
  if (r.code != EXECUTOR_OK) return false;
  if (request_channel_wait(endpoint, ticket, REQUEST_WAIT_ITEMS_BACK, 10000).code != REQUEST_OK) return false;
  return request_channel_release(endpoint, ticket).code == REQUEST_OK;
}

}  // namespace

TEST_F(ExecutorFixture, AProducerThreadDrivesAWholeLife) {
  std::atomic<int> done{0};
  std::atomic<int> failures{0};
  uint64_t ids[3] = {};  // core, target, executor
  uint32_t frames = 0;
  // start, unlike run, leaves the test thread free, and the loop below needs that to step the
  // requests being waited for.
  ASSERT_TRUE(producer.start([&] {
    ExecutorResolution res;
    RequestTicket t;
    bool ok = produce(endpoint, ex, request(1), &res, &t) && res.result == 0;
    ids[0] = res.core_id;
    ids[2] = res.executor_id;
    ok = ok && produce(endpoint, ex, request(2, ids[0], 0, {640, 480, 37, 130, 1}), &res, &t) && res.result == 0;
    ids[1] = res.target_id;
    for (uint32_t i = 0; ok && i < 6; i++) {
      uint32_t parity = i & 1;
      // Only even rounds begin a buffer, so rounds 1, 3 and 5 end buffer 1 without a begin. Each
      // of the six rounds still yields one frame, hence the count of 6 below.
      if (i % 2 == 0) ok = produce(endpoint, ex, request(8, ids[0], ids[1], {parity}), &res, &t) && res.result == 0;
      ok = ok && produce(endpoint, ex, request(9, ids[0], ids[1], {parity}), &res, &t) && res.result == 0 &&
           res.results[0] == 640 && res.results[1] == 480 && res.results[3] == parity;
    }
    ok = ok && produce(endpoint, ex, request(5, ids[0], ids[1]), &res, &t) && res.result == 0 && res.results[0] == 2;
    ok = ok && produce(endpoint, ex, request(6, ids[0]), &res, &t) && res.result == 0 && res.core_id == 0;
    if (!ok) failures++;
    // Set on failure too, so the stepping loop ends at once and does not wait for its deadline.
    done = 1;
  }));
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (!done && Clock::now() < deadline) {
    executor_step(&r, ex, &report);
    ASSERT_EQ(r.code, EXECUTOR_OK);
    if (report.frame_ready) {  // the presenter's part: borrow the frame and give it back
      const RenderedFrame* frame = nullptr;
      // The frame has to be back before a later step retires its slot. A lent frame would make
      // that step fail, and with it the check at the top of this loop.
      executor_lend_frame(&r, ex, &report.key, &frame);
      ASSERT_EQ(r.code, EXECUTOR_OK);
      executor_return_frame(&r, ex, &report.key);
      ASSERT_EQ(r.code, EXECUTOR_OK);
      frames++;
    }
  }
  ASSERT_TRUE(producer.wait_done());
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(frames, 6u);
  EXPECT_NE(ids[1], 0u);
  EXPECT_EQ(ids[2], ex->id);
  // The last released slots still await retirement; without this the freed total could lag behind
  // the posted total.
  drain();
  ExecutorStats st;
  executor_stats(&r, ex, &st);
  EXPECT_EQ(st.channel.freed_total, st.channel.posted_total);
  EXPECT_EQ(st.pending_references, 0u);
}

TEST_F(ExecutorFixture, RequestEdgeCases) {
  EXPECT_EQ(run(request(7)).result, RESOLVED_REFUSED);
  drain();
  EXPECT_EQ(run(request(2, 0, 0, {640, 480, 37, 130, 1})).result, RESOLVED_REFUSED);  // no core yet
  drain();
  // At 4 bytes per pixel 1024 x 768 needs 3145728 bytes, more than the payload this configuration
  // gives a slot.
  open_core_and_target(1024, 768);
  // A read-back larger than the payload still ends its read-back.
  ExecutorResolution res = run(request(4, core, target, {0}));
  EXPECT_EQ(res.result, RESOLVED_PAYLOAD_TOO_SMALL);
  EXPECT_EQ(render_double_live().readbacks, 0u);
  drain();
  // A begun buffer holds its reference until it is retired: release targets is busy.
  RequestTicket begun = post(request(8, core, target, {0}));
  executor_step(&r, ex, &report);
  // The item goes back but the slot does not, so the begun buffer cannot be retired yet and the
  // target release that follows finds it busy.
  finish(begun, false);
  EXPECT_EQ(run(request(5, core, target)).result, RESOLVED_BUSY);
  EXPECT_TRUE(producer.run([&] { request_channel_release(endpoint, &begun); }));
  // Retires the begun slot, which drops its reference; the same release request then succeeds.
  drain();
  EXPECT_EQ(run(request(5, core, target)).result, RESOLVED_DONE);
  drain();
  EXPECT_EQ(run(request(6, core)).result, RESOLVED_DONE);
}

TEST_F(ExecutorFixture, ASecondFreshClaimOfASlotInUseIsWrongState) {
  RequestTicket t = post(request(1));
  ex->slots[t.slot_index].in_use = 1;  // as if the slot had never been retired
  executor_step(&r, ex, &report);
  EXPECT_EQ(r.code, EXECUTOR_STATE);
  // The forced mark is cleared before finish so that the slot can be retired normally later.
  ex->slots[t.slot_index].in_use = 0;
  EXPECT_EQ(finish(t).result, RESOLVED_STATE);  // answered, so the producer is not left waiting
}

TEST_F(ExecutorFixture, RetiringALentFrameIsKeptUntilItComesBack) {
  open_core_and_target();
  run(request(8, core, target, {0}));
  drain();
  RequestTicket t = post(request(9, core, target, {0}));
  executor_step(&r, ex, &report);
  ASSERT_EQ(report.frame_ready, 1u);
  // A cursor already pointing at the right frame is still refused; lending needs a null one.
  const RenderedFrame* frame = &ex->slots[t.slot_index].frame;
  executor_lend_frame(&r, ex, &t, &frame);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);  // the cursor must be empty
  frame = nullptr;
  executor_lend_frame(&r, ex, &t, &frame);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  executor_lend_frame(&r, ex, &t, &frame);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);  // lent already, and into a filled cursor
  // The producer lets go of the slot while the frame is still lent, so the next step claims the
  // slot for retirement and cannot release its frame.
  finish(t);
  executor_step(&r, ex, &report);
  EXPECT_EQ(report.form, REQUEST_CLAIM_RETIRE);
  EXPECT_EQ(r.code, EXECUTOR_CHANNEL);
  EXPECT_EQ(r.channel_code, REQUEST_RESOLVED_FAILURE);
  ExecutorStats st;
  executor_stats(&r, ex, &st);
  // The channel keeps the cause as a sum: the base for render failures plus the handle's busy
  // code. The slot counts as released but is not freed.
  EXPECT_EQ(st.channel.failure.code, RESOLVED_RENDER + HANDLE_BUSY);
  EXPECT_EQ(st.channel.released, 1u);
  // Once the frame is back, a plain step retries the retirement and frees the slot.
  executor_return_frame(&r, ex, &t);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  executor_step(&r, ex, &report);
  EXPECT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(ex->slots[t.slot_index].in_use, 0u);
  executor_stats(&r, ex, &st);
  EXPECT_EQ(st.channel.freed_total, st.channel.posted_total);
}

TEST_F(ExecutorFixture, AFailedReleaseAtRetirementIsReportedAndTriedAgain) {
  open_core_and_target();
  RequestTicket t = post(request(9, core, target, {0}));
  executor_step(&r, ex, &report);
  ASSERT_EQ(report.frame_ready, 1u);
  finish(t);
  render_double_fail(RD_FRAME_RELEASE, RENDER_CORE_BUSY);
  std::string line;
  {
    StderrCapture capture;
    // The cause is written to stderr during this call, so the text must be taken before the
    // capture leaves its scope.
    executor_retire_step(&r, ex, &report);
    line = capture.text();
  }
  EXPECT_EQ(r.code, EXECUTOR_BUSY);  // retire-only: a busy release is not a failure
  EXPECT_NE(line.find("ZARN_VULKAN_RETIRE_CAUSE current_backend=15 first_status=15"), std::string::npos) << line;
  EXPECT_NE(line.find("wait_result=0 wait_valid=0"), std::string::npos) << line;
  // The slot must stay in use after the failed release, or nothing would remain to retry and the
  // frame would stay alive.
  EXPECT_EQ(ex->slots[t.slot_index].in_use, 1u);
  // The armed failure was used up by the first attempt, so this one reaches the release and frees
  // the frame.
  executor_retire_step(&r, ex, &report);
  EXPECT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(ex->slots[t.slot_index].in_use, 0u);
  EXPECT_EQ(render_double_live().frames, 0u);
}

TEST_F(ExecutorFixture, AnEndTheCoreCannotFinishYetIsHeldAndServedFirst) {
  open_core_and_target();
  // Makes the first attempt to end the buffer report that the work is not complete. The executor
  // then keeps the request and sends no answer, and the step itself still counts as a success.
  render_double_fail(RD_BUFFER_END, RENDER_CORE_NOT_COMPLETE);
  RequestTicket end = post(request(9, core, target, {1}));
  executor_step(&r, ex, &report);
  EXPECT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(report.type, 9u);
  RequestTicket later = post(request(3, core, target, {0, 0x04030201u, 0}));
  // A retire-only step does not serve the held end; it answers busy and leaves both requests
  // waiting.
  executor_retire_step(&r, ex, &report);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);
  executor_step(&r, ex, &report);
  EXPECT_EQ(report.type, 9u);  // the held end again, before the clear
  EXPECT_EQ(report.frame_ready, 1u);
  executor_return_frame(&r, ex, &end);
  EXPECT_EQ(finish(end).result, RESOLVED_DONE);
  // Besides retiring the end, this executes the clear. The finish below waits with a zero timeout
  // and would fail without it.
  drain();
  EXPECT_EQ(finish(later).result, RESOLVED_DONE);
  drain();
}

TEST_F(ExecutorFixture, RequestsOutsideTheAdmissionTableAreRefused) {
  open_core_and_target();
  RequestDescriptor bad[] = {
      request(1, 0, 0, {1}),                    // an argument that must be 0
      request(8, core, target, {2}),            // buffer index 2
      request(3, core, target, {0, 0, 256}),    // stencil 256
      request(8, core + 1, target, {0}),        // another core
      request(9, core, target + 1, {0}),        // another target
      request(6, core, target),                 // close names no target
  };
  // A refused request is answered like any other and occupies a slot until it is retired, so each
  // case finishes and drains its own.
  for (const RequestDescriptor& d : bad) {
    EXPECT_EQ(run(d).result, RESOLVED_REFUSED) << d.kind;
    drain();
  }
  RequestDescriptor v2 = request(1);
  // A wrong descriptor version is refused in the answer too; the post itself still succeeds.
  v2.version = 2;
  EXPECT_EQ(run(v2).result, RESOLVED_REFUSED);
  drain();
  // Still usable.
  RequestTicket t = post(request(8, core, target, {1}));
  executor_step(&r, ex, &report);
  EXPECT_EQ(finish(t).result, RESOLVED_DONE);
  RequestTicket other = t;
  // Points the ticket at a neighbouring slot, wrapping at the fixture's eight: slot 7 becomes 0.
  // The rest of the ticket is unchanged, so the slot it names does not match it.
  other.slot_index = (t.slot_index + 1) % 8;
  const RenderedFrame* frame = nullptr;
  executor_lend_frame(&r, ex, &other, &frame);
  EXPECT_EQ(r.code, EXECUTOR_NOT_FOUND);
  drain();
}

TEST_F(ExecutorFixture, ReadBackIsLentReadAndReturned) {
  open_core_and_target(8, 4);
  ExecutorResolution clear = run(request(3, core, target, {0, 0x44332211u, 0}));
  EXPECT_EQ(clear.result, RESOLVED_DONE);
  drain();
  RequestTicket t = post(request(4, core, target, {0}));
  executor_step(&r, ex, &report);
  EXPECT_EQ(report.payload_attached, 1u);
  ReadbackDescription image = {};
  executor_lend_image(&r, ex, &t, &image);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(image.width, 8u);
  // 8 x 4 pixels at 4 bytes each give 128.
  EXPECT_EQ(image.byte_count, 128u);
  ReadbackDescription again = image;
  // The image is still lent, so a second loan is refused, here with an already filled description.
  executor_lend_image(&r, ex, &t, &again);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);
  uint8_t pixels[128];
  executor_read_image(&r, ex, &image, nullptr, pixels, sizeof pixels);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  // The clear colour 0x44332211 is stored lowest byte first: each pixel reads 11 22 33 44, so the
  // first byte is 0x11 and byte 127 is 0x44.
  EXPECT_EQ(pixels[0], 0x11);
  EXPECT_EQ(pixels[127], 0x44);
  executor_release_payload(&r, ex, &t);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);  // lent
  executor_return_image(&r, ex, &image);
  EXPECT_EQ(r.code, EXECUTOR_OK);
  // Returning the image also clears the caller's description, so it no longer describes pixels
  // that have gone back.
  EXPECT_EQ(image.byte_count, 0u);
  ExecutorResolution res = finish(t);
  EXPECT_EQ(res.result, RESOLVED_DONE);
  EXPECT_EQ(res.results[2], 32u);
  drain();
}

TEST(ExecutorConfigTest, BadConfigurationsAreRefused) {
  ASSERT_EQ(host_thread_claim(), 1);
  struct Case {
    void (*edit)(ExecutorConfig*);
  } cases[] = {
      {[](ExecutorConfig* c) { *c = executor_config(17); }},
      {[](ExecutorConfig* c) { c->channel.items_per_slot = 1; }},
      {[](ExecutorConfig* c) { c->channel.payload_bytes = EXECUTOR_MIN_PAYLOAD - 1; }},
      {[](ExecutorConfig* c) { c->core.max_targets = 3; }},
      {[](ExecutorConfig* c) { c->version = 2; }},
  };
  for (const Case& k : cases) {
    // Every case starts from a valid configuration. The 17-slot case goes through executor_config,
    // which scales the total payload with the slots, so the slot count alone is out of range.
    ExecutorConfig c = executor_config();
    k.edit(&c);
    RequestExecutor* ex = nullptr;
    ExecutorResult r;
    executor_create(&r, &ex, &c);
    EXPECT_EQ(r.code, EXECUTOR_BAD_CONFIG);
    EXPECT_EQ(ex, nullptr);
  }
}

TEST_F(ExecutorFixture, AfterADeviceLossEverythingIsStillReleased) {
  open_core_and_target(8, 4);
  RequestTicket begun = post(request(8, core, target, {0}));
  executor_step(&r, ex, &report);
  // The begun buffer is finished and retired before the loss, so it no longer holds the target
  // when the release comes.
  finish(begun);
  drain();
  render_double_fail(RD_BUFFER_END, 9, VK_RESULT_DEVICE_LOST, 1);
  ExecutorResolution res = run(request(9, core, target, {0}));
  // Render failures are reported as a base plus the handle's code: first the core failure that
  // carried the loss, then not usable for the begin that follows.
  EXPECT_EQ(res.result, RESOLVED_RENDER + HANDLE_CORE_FAILED);
  EXPECT_EQ(res.failure_kind, EXECUTOR_FAILURE_VULKAN);
  EXPECT_EQ(res.vk_result, VK_RESULT_DEVICE_LOST);
  EXPECT_EQ(res.vk_valid, 1u);
  drain();
  EXPECT_EQ(run(request(8, core, target, {0})).result, RESOLVED_RENDER + HANDLE_NOT_USABLE);
  drain();
  // Releasing targets and closing the core must still work on a lost device, in this order, or the
  // core would stay alive.
  EXPECT_EQ(run(request(5, core, target)).result, RESOLVED_DONE);
  drain();
  EXPECT_EQ(run(request(6, core)).result, RESOLVED_DONE);
  drain();
  EXPECT_EQ(render_double_live().cores, 0u);
}

TEST_F(ExecutorFixture, TheTwoTargetSwap) {
  open_core_and_target();
  ExecutorSwapReport swap;
  // Three samples are not supported, so the request is refused before any second target exists.
  TargetDescription three = {800, 600, 37, 130, 3};
  executor_swap_target(&r, ex, &three, 0, &swap);
  EXPECT_EQ(r.code, EXECUTOR_BAD_ARGUMENT);
  TargetDescription wide = {800, 600, 37, 130, 2};
  // The swap runs in stages: 0 with a description builds the second target, 1 makes it current,
  // and 3 finishes by dropping the old one.
  executor_swap_target(&r, ex, &wide, 0, &swap);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(swap.second_ready, 1u);
  TargetDescription other = {1024, 768, 37, 130, 2};
  // A different description is refused while the first swap is pending; only two targets fit.
  executor_swap_target(&r, ex, &other, 0, &swap);
  EXPECT_EQ(r.code, EXECUTOR_BUSY);
  uint64_t old_target = target;
  executor_swap_target(&r, ex, nullptr, 1, &swap);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(swap.swapped_away, 1u);
  // The current id has changed, so the fixture's target is now stale and the release below has to
  // name ex->target_id.
  EXPECT_NE(ex->target_id, old_target);
  executor_swap_target(&r, ex, nullptr, 3, &swap);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(swap.requested, 0u);
  EXPECT_EQ(render_double_live().targets, 1u);
  EXPECT_EQ(run(request(5, core, ex->target_id)).result, RESOLVED_DONE);
  drain();
  EXPECT_EQ(run(request(6, core)).result, RESOLVED_DONE);
  drain();
}

TEST_F(ExecutorFixture, DestroyBeforeCloseTouchesNothing) {
  open_core_and_target();
  // An early destroy is refused and leaves ex set. The requests that follow prove that the core,
  // the target and the channel still work.
  executor_destroy(&r, &ex);
  EXPECT_EQ(r.code, EXECUTOR_STATE);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(render_double_live().targets, 1u);
  EXPECT_EQ(run(request(5, core, target)).result, RESOLVED_DONE);
  drain();
  EXPECT_EQ(run(request(6, core)).result, RESOLVED_DONE);
  drain();
  EXPECT_TRUE(producer.run([&] { request_channel_detach(&endpoint); }));
  // Close comes after the producer has detached and its requests are drained, so the stop seal has
  // nothing left to abort.
  executor_close(&r, ex, REQUEST_SEAL_STOP);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  executor_step(&r, ex, &report);  // sealed and drained: nothing to claim, no failure
  EXPECT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(report.version, 0u);
}

TEST_F(ExecutorFixture, ReleasingTargetsDuringAPendingSwapFreesBoth) {
  open_core_and_target();
  ExecutorSwapReport swap;
  TargetDescription d = {800, 600, 37, 130, 1};
  executor_swap_target(&r, ex, &d, 0, &swap);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(run(request(5, core, target)).result, RESOLVED_BUSY);  // the swap is not released yet
  drain();
  // The second target becomes current here, and the switch is then released without the stage 3
  // call of the previous test, so both targets are still alive.
  executor_swap_target(&r, ex, nullptr, 1, &swap);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  executor_release_target_switch(&r, ex);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  // The fixture's target still holds the id from before the swap, and the release accepts it. Both
  // targets go, which the live count of 0 confirms.
  ExecutorResolution res = run(request(5, core, target));  // the id recorded at the request
  EXPECT_EQ(res.result, RESOLVED_DONE);
  EXPECT_EQ(res.results[0], 3u);
  EXPECT_EQ(render_double_live().targets, 0u);
  drain();
  EXPECT_EQ(run(request(6, core)).result, RESOLVED_DONE);
  drain();
}

TEST(ExecutorSwapTest, OneTargetConfigurationsCannotSwap) {
  ASSERT_EQ(host_thread_claim(), 1);
  RenderDoubleScope scope;
  ExecutorConfig c = executor_config(8, 1);
  RequestExecutor* ex = nullptr;
  ExecutorResult r;
  executor_create(&r, &ex, &c);
  ASSERT_EQ(r.code, EXECUTOR_OK);
  ExecutorSwapReport swap;
  TargetDescription d = {800, 600, 37, 130, 1};
  executor_swap_target(&r, ex, &d, 0, &swap);
  EXPECT_EQ(r.code, EXECUTOR_STATE);  // no core or target yet
  executor_destroy(&r, &ex);
  EXPECT_EQ(r.code, EXECUTOR_STATE);  // close first
  // No producer was opened and nothing was posted, so destroy can follow the close without a
  // detach or a drain.
  executor_close(&r, ex, REQUEST_SEAL_STOP);
  executor_destroy(&r, &ex);
  EXPECT_EQ(r.code, EXECUTOR_OK);
  EXPECT_EQ(ex, nullptr);
}

TEST(ExecutorCompletionTest, TheTableRoundTrips) {
  ExecutorResolution v = {};
  v.result = 265;
  v.report_word1 = 1;
  v.core_code = 42;
  v.report_word2 = 2;
  v.failure_kind = 19;
  v.vk_result = -4;
  v.report_word3 = 3;
  v.vk_valid = 1;
  v.executor_id = 0x1111;
  v.target_id = 0x2222;
  v.request_type = 9;
  for (int i = 0; i < 4; i++) v.results[i] = 10 + i;
  v.result5 = 5;
  v.core_id = 0x3333;
  v.result6 = 6;
  v.result7 = 7;
  v.release_code = 11;
  RequestCompletion c;
  executor_completion_write(&v, &c);
  // The names differ between the two structs: result travels as status, vk_result as error,
  // vk_valid as flag and release_code as late_error. The negative vk_result must keep its sign.
  EXPECT_EQ(c.status, 265u);
  EXPECT_EQ(c.error, -4);
  EXPECT_EQ(c.flag, 1u);
  EXPECT_EQ(c.detail_a, 42u);
  EXPECT_EQ(c.detail_b, 19u);
  EXPECT_EQ(c.late_error, 11);
  ExecutorResolution back;
  executor_completion_read(&c, &back);
  // Comparing the whole struct also covers the fields with no check of their own above, such as
  // the report words and ids. A new field in ExecutorResolution must be both written and read to
  // keep this passing.
  EXPECT_EQ(memcmp(&back, &v, sizeof v), 0);
}
