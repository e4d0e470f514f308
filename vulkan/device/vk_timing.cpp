/*
 * Measures a command's GPU time with two timestamp queries and its CPU time spent recording,
 * submitting and waiting, then writes the figures to the trace. A sample runs through
 * vk_timing_begin, vk_timing_end, vk_timing_submit_mark, vk_timing_submit_done, vk_timing_add_wait
 * and vk_timing_collect, in that order. The pending flag guards the query pool from submission
 * until collection, so a stream holds one sample at a time. While a stream has no query pool, the
 * steps between begin and collect do nothing, so callers need not check whether timing is on.
 */
#include "vulkan/device/vk_timing.h"

#include <string.h>

#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"
#include "vulkan/device/vk_dispatch.h"

namespace {

// Checked when a sample is collected, so an idle stream writes no totals lines.
const uint64_t kTotalsIntervalNs = 1000000000ull;
// A record, submit or wait phase of at least 5 ms gets its sample logged individually.
const uint64_t kSlowPhaseNs = 5000000ull;

// Compares before adding, so the sum cannot wrap: UINT64_MAX - 1 plus 5 gives UINT64_MAX.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Lets the trace carry the exact float as hex, without decimal rounding; 1.0f becomes 3f800000.
uint32_t float_bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A stream not yet bound to a device is not foreign. The cookie is compared as well as the
// address, so a device struct reused with a new cookie does not match.
bool stream_foreign(const VulkanDevice* device, const GpuTimingStream* stream) {
  return stream->device && (stream->device != device || stream->cookie != device->cookie);
}

// Ticks are written raw; multiplying them by the timestamp period gives nanoseconds.
void totals_line(const VulkanDevice* device, const GpuTimingStream* s, uint64_t now) {
  trace_write_line(
      "NATIVE_GPU_TIMING_TOTALS context=%llu stream=%u generation=%llu monotonic_ns=%llu "
      "samples=%llu total_ticks=%llu max_ticks=%llu period_f32_bits=%08x cpu_samples=%llu "
      "cpu_record_ns=%llu cpu_submit_ns=%llu cpu_wait_ns=%llu\n",
      (unsigned long long)device->cookie, s->stream_number, (unsigned long long)s->generation,
      (unsigned long long)now, (unsigned long long)s->samples, (unsigned long long)s->total_ticks,
      (unsigned long long)s->max_ticks, s->period_bits, (unsigned long long)s->cpu_samples,
      (unsigned long long)s->cpu_record_total_ns, (unsigned long long)s->cpu_submit_total_ns,
      (unsigned long long)s->cpu_wait_total_ns);
}

// Unlike vk_timing_now this leaves clock_invalid alone and works without a query pool.
uint64_t now_or_zero(void) {
  uint64_t now = 0;
  return monotonic_now_ns(&now) == 0 ? now : 0;
}

}  // namespace

// Binds the stream on first use, creates its query pool when needed and records the opening
// timestamp. Timing that is switched off or unsupported returns OK, so it does not stop the
// command from being recorded.
int vk_timing_begin(VulkanDevice* device, GpuTimingStream* stream, VkCommandBuffer command,
                    uint32_t stream_number) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!stream || !command || stream_number > 1) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "timing-begin",
                             "Required stream, command buffer and stream number 0..1");
  }
  if (!device->device) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "timing-begin",
                             "Required logical device is absent");
  }
  if (!device->gpu_timing_enabled) return ZARN_VK_OK;
  if (stream->device) {
    if (stream_foreign(device, stream) || stream->stream_number != stream_number) {
      return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "timing-begin",
                               "Timing stream belongs to another context or stream");
    }
    // The earlier sample's queries have not been collected, and resetting them now would destroy
    // it.
    if (stream->pending) {
      return vk_failure_record(device, ZARN_VK_WRONG_STATE, "timing-begin",
                               "Timing sample still pending");
    }
    // Timestamps are unsupported here; this was traced once when the stream was bound, so later
    // calls return quietly.
    if (stream->valid_bits < 1 || stream->valid_bits > 64) return ZARN_VK_OK;
  } else {
    if (stream->pending) {
      return vk_failure_record(device, ZARN_VK_WRONG_STATE, "timing-begin",
                               "Timing sample still pending");
    }
    if (device->timing_generation_counter == UINT64_MAX) {
      return vk_failure_record(device, ZARN_VK_BOUND, "timing-begin",
                               "Timing stream generations exhausted");
    }
    stream->device = device;
    stream->cookie = device->cookie;
    stream->stream_number = stream_number;
    // A stream bound again after vk_timing_close gets a new number, so trace lines from the two
    // uses can be told apart.
    stream->generation = ++device->timing_generation_counter;
    stream->valid_bits = device->timestamp_valid_bits;
    stream->period_bits = float_bits(device->properties.limits.timestampPeriod);
    if (stream->valid_bits < 1 || stream->valid_bits > 64) {
      trace_write_line("NATIVE_GPU_TIMING_UNAVAILABLE stream=%u reason=timestamp_bits bits=%u\n",
                       stream_number, stream->valid_bits);
      // Returns before a query pool exists, which turns the later timing calls into no-ops.
      return ZARN_VK_OK;
    }
  }
  const VulkanDispatch* vk = vk_dispatch();
  // Created once and reused for later samples: query 0 holds the start and query 1 the end.
  if (!stream->query_pool) {
    VkQueryPoolCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    VkQueryPool pool = VK_NULL_HANDLE;
    VkResult r = vk->vkCreateQueryPool(device->device, &info, nullptr, &pool);
    if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkCreateQueryPool/timing", nullptr);
    stream->query_pool = pool;
  }
  // Cleared before the clock is read, since vk_timing_now sets it on failure. The pool must exist
  // by now too, or that call would return 0.
  stream->clock_invalid = 0;
  stream->cpu_begin_ns = vk_timing_now(stream);
  stream->cpu_record_end_ns = 0;
  stream->cpu_submit_ns = 0;
  stream->cpu_wait_ns = 0;
  stream->recording = 1;
  // Vulkan requires queries to be reset before they are written, and this reset must be recorded
  // outside a render pass.
  vk->vkCmdResetQueryPool(command, stream->query_pool, 0, 2);
  vk->vkCmdWriteTimestamp(command, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, stream->query_pool, 0);
  return ZARN_VK_OK;
}

void vk_timing_end(GpuTimingStream* stream, VkCommandBuffer command) {
  if (!stream || !stream->query_pool || !stream->recording) return;
  // Bottom of pipe makes the timestamp wait until the commands recorded before it have finished.
  vk_dispatch()->vkCmdWriteTimestamp(command, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                     stream->query_pool, 1);
  stream->cpu_record_end_ns = vk_timing_now(stream);
}

// Returns 0 for no reading. A failed clock also marks the sample, which keeps its CPU times out of
// the totals.
uint64_t vk_timing_now(GpuTimingStream* stream) {
  if (!stream || !stream->query_pool) return 0;
  uint64_t now = 0;
  if (monotonic_now_ns(&now) != 0) {
    stream->clock_invalid = 1;
    return 0;
  }
  return now;
}

// Adds to the earlier waits of the same sample: one that times out after 3 ms and a second that
// takes 2 ms count as 5 ms. A start of 0 means there was no reading and is ignored.
void vk_timing_add_wait(GpuTimingStream* stream, uint64_t start_ns) {
  const uint64_t now = vk_timing_now(stream);
  if (!start_ns || !stream) return;
  if (now < start_ns) {
    stream->clock_invalid = 1;
    return;
  }
  stream->cpu_wait_ns = add_saturating(stream->cpu_wait_ns, now - start_ns);
}

// Called before vkQueueSubmit, so the sample counts as pending even if the submit has an unclear
// outcome.
void vk_timing_submit_mark(GpuTimingStream* stream, uint64_t serial) {
  if (!stream->query_pool) return;
  stream->pending = 1;
  stream->serial = serial;
}

void vk_timing_submit_done(GpuTimingStream* stream, uint64_t before_ns, uint64_t after_ns,
                           int queued) {
  if (!stream->query_pool) return;
  // A failed second reading arrives as 0 and lands here as well.
  if (after_ns < before_ns) {
    stream->clock_invalid = 1;
  } else {
    stream->cpu_submit_ns = after_ns - before_ns;
  }
  // Nothing reached the queue, so no fence will retire this sample; leaving it pending would block
  // the next vk_timing_begin.
  if (!queued) stream->pending = 0;
}

// Reads the two timestamps once the fence has retired and adds them to the running totals.
// Timestamps that are not available cost just this sample and return OK, while other query errors
// go back to the caller.
int vk_timing_collect(VulkanDevice* device, GpuTimingStream* stream, VkResult wait_result) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!stream || stream_foreign(device, stream)) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "timing-collect",
                             "Timing stream belongs to another context");
  }
  if (!stream->pending) return ZARN_VK_OK;
  if (wait_result != VK_SUCCESS && wait_result != VK_ERROR_DEVICE_LOST) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "timing-collect",
                             "Timing sample collected before its fence retired");
  }
  // Cleared before the results are read, so a failed read does not block the next sample.
  stream->recording = 0;
  stream->pending = 0;
  if (wait_result == VK_ERROR_DEVICE_LOST || device->lost) {
    trace_write_line("NATIVE_GPU_TIMING_UNAVAILABLE stream=%u serial=%llu reason=device_loss\n",
                     stream->stream_number, (unsigned long long)stream->serial);
    return ZARN_VK_OK;
  }
  // Each query fills two 8-byte words, hence the stride of 16: words 0 and 2 are the start and end
  // timestamps, and words 1 and 3 tell whether they are available.
  uint64_t words[4] = {0, 0, 0, 0};
  VkResult r = vk_dispatch()->vkGetQueryPoolResults(
      device->device, stream->query_pool, 0, 2, sizeof words, words, 16,
      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  if (r != VK_SUCCESS || words[1] == 0 || words[3] == 0) {
    trace_write_line("NATIVE_GPU_TIMING_UNAVAILABLE stream=%u serial=%llu result=%d availability=%llu/%llu\n",
                     stream->stream_number, (unsigned long long)stream->serial, (int)r,
                     (unsigned long long)words[1], (unsigned long long)words[3]);
    if (r != VK_SUCCESS && r != VK_NOT_READY) {
      return vk_failure_record_native(device, r, "vkGetQueryPoolResults/timing", nullptr);
    }
    return ZARN_VK_OK;
  }
  const uint64_t record_ns =
      stream->cpu_begin_ns && stream->cpu_record_end_ns >= stream->cpu_begin_ns
          ? stream->cpu_record_end_ns - stream->cpu_begin_ns
          : 0;
  // Shifting a 64-bit value by 64 is undefined in C++, so full width is handled separately.
  const uint64_t mask = stream->valid_bits >= 64 ? UINT64_MAX : (1ull << stream->valid_bits) - 1;
  const uint64_t begin = words[0] & mask, end = words[2] & mask;
  // Masking the difference corrects for one counter wrap. With 8 valid bits, begin 250 and end 5
  // give 11 ticks.
  const uint64_t ticks = (end - begin) & mask;
  if (stream->samples != UINT64_MAX) stream->samples++;
  stream->total_ticks = add_saturating(stream->total_ticks, ticks);
  if (ticks > stream->max_ticks) stream->max_ticks = ticks;
  const uint64_t now = now_or_zero();
  // CPU totals need good clock readings throughout, while the GPU totals above do not, so
  // cpu_samples can fall behind samples.
  if (!stream->clock_invalid && stream->cpu_begin_ns &&
      stream->cpu_record_end_ns >= stream->cpu_begin_ns && now) {
    if (stream->cpu_samples != UINT64_MAX) stream->cpu_samples++;
    stream->cpu_record_total_ns = add_saturating(stream->cpu_record_total_ns, record_ns);
    stream->cpu_submit_total_ns = add_saturating(stream->cpu_submit_total_ns, stream->cpu_submit_ns);
    stream->cpu_wait_total_ns = add_saturating(stream->cpu_wait_total_ns, stream->cpu_wait_ns);
  }
  // last_totals_ns starts at 0, so the first sample with a clock reading writes a totals line at
  // once.
  if (now && (!stream->last_totals_ns || now - stream->last_totals_ns >= kTotalsIntervalNs)) {
    totals_line(device, stream, now);
    stream->last_totals_ns = now;
  }
  // Logs the first eight serials, then every 120th and the slow ones: serial 9 is skipped unless a
  // phase took 5 ms, and serial 240 is logged.
  if (stream->serial <= 8 || stream->serial % 120 == 0 || record_ns >= kSlowPhaseNs ||
      stream->cpu_wait_ns >= kSlowPhaseNs || stream->cpu_submit_ns >= kSlowPhaseNs) {
    trace_write_line(
        "NATIVE_GPU_TIMING context=%llu stream=%u generation=%llu serial=%llu monotonic_ns=%llu "
        "gpu_begin=%llu gpu_end=%llu gpu_ticks=%llu valid_bits=%u period_f32_bits=%08x "
        "cpu_record_ns=%llu cpu_submit_ns=%llu cpu_wait_ns=%llu cpu_clock_valid=%u\n",
        (unsigned long long)device->cookie, stream->stream_number,
        (unsigned long long)stream->generation, (unsigned long long)stream->serial,
        (unsigned long long)now, (unsigned long long)begin, (unsigned long long)end,
        (unsigned long long)ticks, stream->valid_bits, stream->period_bits,
        (unsigned long long)record_ns, (unsigned long long)stream->cpu_submit_ns,
        (unsigned long long)stream->cpu_wait_ns, stream->clock_invalid ? 0u : 1u);
  }
  return ZARN_VK_OK;
}

// Writes the final totals, destroys the pool and unbinds the stream. A pending sample is refused,
// because the GPU may still write to its queries; retire the submission first.
int vk_timing_close(VulkanDevice* device, GpuTimingStream* stream) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!stream) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "timing-close", "Required stream");
  }
  if (stream->pending) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "timing-close", "Timing sample still pending");
  }
  if (stream_foreign(device, stream)) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "timing-close",
                             "Timing stream belongs to another context");
  }
  // A stream that never got a pool has nothing to report or destroy and is just cleared.
  if (stream->query_pool) {
    if (!device->device) {
      return vk_failure_record(device, ZARN_VK_NOT_READY, "timing-close",
                               "Required logical device is absent");
    }
    totals_line(device, stream, now_or_zero());
    trace_write_line(
        "NATIVE_GPU_TIMING_SUMMARY context=%llu stream=%u generation=%llu samples=%llu "
        "total_ticks=%llu max_ticks=%llu period_f32_bits=%08x\n",
        (unsigned long long)device->cookie, stream->stream_number,
        (unsigned long long)stream->generation, (unsigned long long)stream->samples,
        (unsigned long long)stream->total_ticks, (unsigned long long)stream->max_ticks,
        stream->period_bits);
    vk_dispatch()->vkDestroyQueryPool(device->device, stream->query_pool, nullptr);
  }
  // Clears the device binding, so the stream can be used again through vk_timing_begin with its
  // totals back at zero.
  memset(stream, 0, sizeof *stream);
  return ZARN_VK_OK;
}
