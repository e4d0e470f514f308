/*
 * Carries pad samples from the host thread to game code, by a ring for readers with deadlines and
 * by a short history of converted values. The job's step, under the input mutex, requests a sample
 * of four pads and publishes it: failed pads become disconnected, the raw records go to the ring,
 * and the scaled values go to the next history entry with its mark. The history's reader peeks,
 * advances or skips by comparing sequences in the marks, and feeding passes one new entry to the
 * port frames. A failure of the whole sample stops the job, while a single pad's failure is logged
 * and reported.
 */
#include "enginehost/input/input_samples.h"

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "enginehost/input/input_service.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

// Standard layout lets a pointer to the first member stand for the whole struct, which the cast in
// the step relies on. The member order itself is not checked here.
static_assert(std::is_standard_layout<InputSampleJob>::value,
              "the worker hands the job its accumulator, which must come first");

namespace {

// An analog reading of 255 becomes about 1.0 and an axis reading of 16384 becomes 0.5.
const float kAnalogScale = 1.0f / 255.0f;
const float kAxisScale = 0x1p-15f;

// A pad whose status failed: it is published as disconnected. An inactive window is no failure.
bool status_failed(const PadStatus& s) {
  // Rumble results and absent codes are left out: a pad that merely cannot rumble or is not
  // plugged in has not failed.
  return (s.host_error != 0 && s.host_error != INPUT_INACTIVE) || s.cleanup_error != 0 ||
         s.map_error != 0 || s.system_error != 0;
}

// One line when a pad starts failing; a pad that samples cleanly again is quiet until its
// next failure. A pad that flaps is capped like any repeated record, with one last line
// saying so.
void note_failed_pads(InputSampleChannel* channel, const PadSampleSet* set, uint32_t failed,
                      uint32_t sampled) {
  // Counts samples with at least one failed pad, not the pads that failed.
  if (failed != 0) channel->pad_failures++;
  for (uint32_t i = 0; i < sampled; ++i) {
    uint32_t bit = 1u << i;
    bool was_failing = (channel->failed_ports & bit) != 0;
    if ((failed & bit) == 0) {
      channel->failed_ports &= ~bit;
      continue;
    }
    channel->failed_ports |= bit;
    if (was_failing) continue;
    if (channel->failure_lines < ZARN_LOG_CAP_MOST) {
      const PadStatus& s = set->status[i];
      zarn_log("native input pad failed: port=%u host=%u map=%u rumble=%u absent=%u cleanup=%u "
               "error=%d (reads as disconnected)",
               i, static_cast<uint32_t>(s.host_error), s.map_error,
               static_cast<uint32_t>(s.rumble_result), static_cast<uint32_t>(s.absent_code),
               static_cast<uint32_t>(s.cleanup_error), s.system_error);
    } else if (channel->failure_lines == ZARN_LOG_CAP_MOST) {
      zarn_log("native input pad failed: %u lines written, later pad failures are not shown",
               ZARN_LOG_CAP_MOST);
    }
    // The count stops one above the cap: below the cap a line is written, at the cap the closing
    // line, and above it nothing. It is shared by all ports and does not go down when a pad
    // recovers.
    if (channel->failure_lines <= ZARN_LOG_CAP_MOST) channel->failure_lines++;
  }
}

}  // namespace

// ---- pad values --------------------------------------------------------------------------------

void pad_dead_zone_table_init(PadDeadZoneTable* table) {
  if (table == nullptr) return;
  // Entries left at zero have no threshold, and their values pass through unchanged.
  memset(table, 0, sizeof(*table));
  // The analog face buttons and shoulders read a light touch as barely pressed; the
  // triggers are used as they come; the sticks ignore the inner 40%.
  for (uint32_t i = 8; i <= 13; ++i) table->entries[i] = {0.3f, 0.001f};
  for (uint32_t i = 16; i < PAD_VALUE_COUNT; ++i) table->entries[i] = {0.4f, 0.0f};
}

void pad_values_from_record(const PadRecord* record, const PadDeadZoneTable* table,
                            float values[PAD_VALUE_COUNT]) {
  // Values 0 to 7 are the digital buttons, 8 to 15 the analog ones and 16 to 23 the halves of the
  // four axes.
  for (uint32_t i = 0; i < 8; ++i) {
    values[i] = record->digital[i] != 0 ? 1.0f : 0.0f;
    values[8 + i] = x87_expr_mul(static_cast<float>(record->analog[i]), kAnalogScale);
  }
  // Each axis fills two values, its positive and its negative half, neither below zero. Axis 1 at
  // -16384 gives 0 in value 18 and 0.5 in value 19.
  for (uint32_t a = 0; a < 4; ++a) {
    int32_t v = record->axes[a];
    values[16 + 2 * a] = x87_expr_mul(static_cast<float>(v > 0 ? v : 0), kAxisScale);
    values[17 + 2 * a] = x87_expr_mul(static_cast<float>(v < 0 ? v : 0), -kAxisScale);
  }
  for (uint32_t i = 0; i < PAD_VALUE_COUNT; ++i) {
    float v = values[i], t = table->entries[i].threshold, floor = table->entries[i].floor;
    // A value of zero must skip the floor, or an untouched analog button would come out as 0.001
    // and count as held.
    if (x87_equal_f32(v, 0.0f) || x87_equal_f32(t, 0.0f)) continue;
    float w = x87_expr_ratio_to_one(v, t);
    // The floor keeps a light touch above zero, and the port frames take anything above zero as
    // pressed. The sticks have a floor of 0, so inside their dead zone they read as released.
    values[i] = x87_compare_f32(w, floor) == X87_GREATER ? w : floor;
  }
}

// ---- the channel -------------------------------------------------------------------------------

int input_sample_channel_open(InputSampleChannel* channel, InputSampleHistoryEntry* history,
                              PadState* const pads[PAD_PORTS], uint32_t count,
                              const PadDeadZoneTable* table) {
  if (channel == nullptr || history == nullptr || pads == nullptr || table == nullptr ||
      count != PAD_PORTS) {
    return ZARN_EINVAL;
  }
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    if (pads[i] == nullptr) return ZARN_EINVAL;
  }
  InputRequestQueue* queue = pad_state_queue(pads[0]);
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    // One sample request walks all four pads on the host thread of one queue.
    if (queue == nullptr || pad_state_queue(pads[i]) != queue) return ZARN_EINVAL;
  }
  // The ring pointer marks an open channel and is read here, so a channel must be zeroed before
  // its first open.
  if (channel->ring != nullptr) return ZARN_EBUSY;
  // Creating the ring before anything is cleared leaves the channel and history untouched when it
  // fails.
  InputSampleRing* ring = nullptr;
  int rc = input_sample_ring_create(&ring);
  if (rc != 0) return rc;
  memset(channel, 0, sizeof(*channel));
  memset(history, 0, INPUT_SAMPLE_HISTORY * sizeof(InputSampleHistoryEntry));
  channel->history = history;
  for (uint32_t i = 0; i < PAD_PORTS; ++i) channel->pads.pads[i] = pads[i];
  channel->queue = queue;
  channel->pad_count = count;
  // The reader stands one entry before the first write, so the first advance moves to entry 0.
  channel->read_index = INPUT_SAMPLE_HISTORY - 1;
  channel->write_index = 0;
  // The table, like the history and the pads, is kept by pointer and must outlive the channel's
  // use of it.
  channel->dead_zones = table;
  channel->ring = ring;
  return ZARN_OK;
}

int input_sample_channel_close(InputSampleChannel* channel) {
  if (channel == nullptr || channel->ring == nullptr) return ZARN_EINVAL;
  // Refused as busy while a reader is attached to the ring. Success clears the ring pointer, which
  // stops publishing and allows a new open.
  return input_sample_ring_destroy(&channel->ring);
}

// Returns 1 when the sample reached the history and 0 when it did not. With 1 the result may still
// describe a failed pad or a rumble problem, which the job keeps in its status without stopping.
int input_sample_channel_publish(InputSampleChannel* channel, const PadSampleSet* set,
                                 PadStatus* result) {
  if (result != nullptr) memset(result, 0, sizeof(*result));
  if (result == nullptr) return 0;
  if (channel == nullptr || set == nullptr || channel->ring == nullptr) {
    result->system_error = ZARN_EINVAL;
    return 0;
  }
  if (channel->sequence == UINT64_MAX) {
    result->system_error = ZARN_EOVERFLOW;
    return 0;
  }
  if (set->clock_error != 0) {
    result->system_error = set->clock_error;
    return 0;
  }
  uint32_t sampled = set->sampled < channel->pad_count ? set->sampled : channel->pad_count;
  // Sampling stopped at its last pad (a close failed): nothing of this set is kept.
  if (!set->complete) {
    if (sampled == 0) {
      // With no pad sampled there is no status to pass on, so a general error stands in for it.
      result->system_error = ZARN_EIO;
    } else {
      *result = set->status[sampled - 1];
    }
    return 0;
  }
  // A pad whose status failed (a reading the registry refused, a failed open) keeps its
  // failure to itself: it goes out as a disconnected pad and the other pads' sample stands.
  // Stopping the job here would stop every pad for the rest of the session.
  PadRecord records[PAD_PORTS];
  // The set is left as it is because its original statuses are still needed for the result and the
  // log line. The copies, with failed pads blanked, are what ring and history get.
  PadStatus status[PAD_PORTS];
  memcpy(records, set->records, sizeof(records));
  memcpy(status, set->status, sizeof(status));
  uint32_t failed = 0;
  for (uint32_t i = 0; i < sampled; ++i) {
    if (!status_failed(set->status[i])) continue;
    // Bit i stands for port i: failures on ports 0 and 2 give 5.
    failed |= 1u << i;
    memset(&records[i], 0, sizeof(records[i]));
    memset(&status[i], 0, sizeof(status[i]));
    status[i].absent_code = INPUT_DISCONNECTED;
  }
  // Clean means that all pads were sampled, not that none failed. A shorter set skips the ring and
  // gets a history entry marked incomplete, with zero times.
  bool clean = sampled == channel->pad_count;
  bool in_ring = false;
  uint64_t ring_sequence = 0;
  if (clean) {
    if (set->end_ns < set->start_ns) {
      result->system_error = ZARN_ERANGE;
      return 0;
    }
    InputSample sample;
    memset(&sample, 0, sizeof(sample));
    sample.start_ns = set->start_ns;
    sample.end_ns = set->end_ns;
    memcpy(sample.records, records, sizeof(sample.records));
    memcpy(sample.status, status, sizeof(sample.status));
    int rc = input_sample_ring_push_sequence(channel->ring, &sample, &ring_sequence);
    // A reader 128 samples behind loses this sample, not the live pads: the history goes
    // on and the refusal is counted.
    if (rc == ZARN_ENOBUFS) {
      channel->ring_refusals++;
    } else if (rc != 0) {
      // Returning before the history is written means that such a failure publishes nothing there.
      result->system_error = rc;
      return 0;
    } else {
      in_ring = true;
    }
  }
  InputSampleHistoryEntry* entry = &channel->history[channel->write_index];
  bool failure_noted = false;
  bool rumble_noted = false;
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    InputPortValues& port = entry->ports[i];
    memset(&port, 0, sizeof(port));
    // Ports that were not sampled keep the count of 0 just set, so the entry holds nothing from
    // its previous use.
    if (i >= sampled) continue;
    const PadStatus& st = set->status[i];
    if (status[i].record_size == PAD_RECORD_SIZE) {
      pad_values_from_record(&records[i], channel->dead_zones, port.values);
      port.count = PAD_VALUE_COUNT;
    }
    if ((failed & (1u << i)) != 0) {
      // The first failed pad decides the result, and a rumble problem is reported if no pad
      // failed. With a rumble problem on port 0 and a failure on port 2, the result is first port
      // 0's status and then port 2's.
      if (!failure_noted) *result = st;
      failure_noted = true;
    } else if (!failure_noted && !rumble_noted && st.rumble_result != 0) {
      *result = st;
      rumble_noted = true;
    }
  }
  note_failed_pads(channel, set, failed, sampled);
  InputSampleHistoryMark& mark = channel->marks[channel->write_index];
  // History sequences start at 1, so a mark of 0 is an entry not yet written. The ring counts
  // separately from 0, and the two drift apart when a push is refused.
  mark.sequence = channel->sequence + 1;
  mark.start_ns = clean ? set->start_ns : 0;
  mark.end_ns = clean ? set->end_ns : 0;
  mark.tag = clean ? set->tag : 0;
  mark.complete = clean ? 1 : 0;
  mark.in_ring = in_ring ? 1 : 0;
  mark.ring_sequence = ring_sequence;
  channel->sequence++;
  channel->write_index = (channel->write_index + 1) % INPUT_SAMPLE_HISTORY;
  return 1;
}

int input_sample_channel_peek_end(const InputSampleChannel* channel, uint64_t* end_ns) {
  if (end_ns != nullptr) *end_ns = 0;
  if (channel == nullptr || end_ns == nullptr || channel->history == nullptr) return ZARN_EINVAL;
  if (channel->sequence == channel->read_sequence) return ZARN_EAGAIN;
  if (channel->sequence < channel->read_sequence) return ZARN_EPROTO;
  // 30 behind: the entry the reader stands on has been written over.
  if (channel->sequence - channel->read_sequence >= INPUT_SAMPLE_HISTORY) return ZARN_EOVERFLOW;
  // The next mark should carry exactly the following sequence. A higher one means that the writer
  // has lapped the reader; a lower one, or an incomplete sample, has no usable end time. Nothing
  // is moved here.
  const InputSampleHistoryMark& next =
      channel->marks[(channel->read_index + 1) % INPUT_SAMPLE_HISTORY];
  uint64_t expected = channel->read_sequence + 1;
  if (next.sequence > expected) return ZARN_EOVERFLOW;
  if (next.sequence < expected || !next.complete) return ZARN_EPROTO;
  *end_ns = next.end_ns;
  return ZARN_OK;
}

int input_sample_channel_advance(InputSampleChannel* channel) {
  if (channel == nullptr || channel->history == nullptr) return 0;
  uint32_t next = (channel->read_index + 1) % INPUT_SAMPLE_HISTORY;
  // An older or equal sequence is left from an earlier round, so nothing new is there. After a lap
  // the entry may be far newer, and the reader jumps to it: with 30 entries, a reader at sequence
  // 4 finds 35 next once that is published.
  if (channel->marks[next].sequence <= channel->read_sequence) return 0;
  channel->read_index = next;
  channel->read_sequence = channel->marks[next].sequence;
  return 1;
}

uint32_t input_sample_channel_skip_to_latest(InputSampleChannel* channel) {
  if (channel == nullptr || channel->history == nullptr) return 0;
  // The write index is the entry to be written next, so the newest is one before it. Adding the
  // size first keeps the unsigned subtraction from wrapping.
  uint32_t newest = (channel->write_index + INPUT_SAMPLE_HISTORY - 1) % INPUT_SAMPLE_HISTORY;
  // This is a distance in entries modulo the history size, so whole laps are not counted. Before
  // the first publish it is 0.
  uint32_t skipped = (newest + INPUT_SAMPLE_HISTORY - channel->read_index) % INPUT_SAMPLE_HISTORY;
  channel->read_index = newest;
  channel->read_sequence = channel->marks[newest].sequence;
  return skipped;
}

const InputPortValues* input_sample_channel_port_values(const InputSampleChannel* channel,
                                                        uint32_t port) {
  if (channel == nullptr || channel->history == nullptr || port >= PAD_PORTS) return nullptr;
  // Points into the history itself: the values change when the writer comes round to this entry
  // again.
  return &channel->history[channel->read_index].ports[port];
}

int input_sample_channel_feed_frames(const InputSamplePortView* view, uint32_t* fed) {
  if (fed != nullptr) *fed = 0;
  if (view == nullptr || fed == nullptr) return ZARN_EINVAL;
  InputSampleChannel* channel = view->channel != nullptr ? *view->channel : nullptr;
  if (channel == nullptr || channel->history == nullptr) return ZARN_ENODATA;
  // All frames are checked before the advance, so a bad one does not use up a history entry.
  for (InputPortFrame* frame : view->ports) {
    if (frame == nullptr || frame->count > INPUT_PORT_VALUES) return ZARN_EINVAL;
  }
  // Without a new entry the frames are not updated at all: edges and repeat flags keep their last
  // state, and fed stays 0 to tell the caller.
  if (!input_sample_channel_advance(channel)) return ZARN_OK;
  const InputSampleHistoryEntry& entry = channel->history[channel->read_index];
  for (uint32_t p = 0; p < PAD_PORTS; ++p) {
    // A disconnected port has a count of 0, which empties its frame; when the pad returns, its
    // values start again as not held.
    int rc = input_port_frame_update(view->ports[p], entry.ports[p].values, entry.ports[p].count);
    if (rc != 0) return rc;
  }
  *fed = 1;
  return ZARN_OK;
}

// ---- the job -----------------------------------------------------------------------------------

void input_sample_job_init(InputSampleJob* job, InputSampleChannel* const* channel,
                           PlatformMutex* input_mutex) {
  static const StepAccumulatorOps kOps = {input_sample_job_step};
  if (job == nullptr) return;
  memset(&job->accumulator, 0, sizeof(job->accumulator));
  memset(&job->status, 0, sizeof(job->status));
  job->accumulator.ops = &kOps;
  job->accumulator.steps_per_tick = 1.0f;
  job->channel = channel;
  job->input_mutex = input_mutex;
  // Set last, so that a step that sees the job enabled finds the fields above filled in.
  job->enabled.store(1);
}

void input_sample_job_disable(InputSampleJob* job) {
  // Does not wait: a step that is already past its second check still finishes its sample. One
  // waiting for the mutex sees the flag once it gets the lock.
  if (job != nullptr) job->enabled.store(0);
}

namespace {

void job_stop(InputSampleJob* job) {
  StepAccumulator* acc = &job->accumulator;
  // The stop error must not be 0, and a status can carry just a host or cleanup error, so a
  // general one is filled in.
  if (job->status.system_error == 0) job->status.system_error = ZARN_EIO;
  acc->stop_error = job->status.system_error;
  const PadStatus& s = job->status;
  fprintf(stderr,
          "native input sample stopped: tick=%u host=%u map=%u rumble=%u absent=%u cleanup=%u "
          "error=%d count=%u\n",
          acc->advance_count, static_cast<uint32_t>(s.host_error), s.map_error,
          static_cast<uint32_t>(s.rumble_result), static_cast<uint32_t>(s.absent_code),
          static_cast<uint32_t>(s.cleanup_error), acc->stop_error, s.record_size);
}

}  // namespace

void input_sample_job_step(StepAccumulator* accumulator) {
  InputSampleJob* job = reinterpret_cast<InputSampleJob*>(accumulator);
  if (!job->enabled.load() || job->input_mutex == nullptr) return;
  int rc = platform_mutex_lock(job->input_mutex);
  if (rc != 0) {
    memset(&job->status, 0, sizeof(job->status));
    job->status.system_error = rc;
    job_stop(job);
    return;
  }
  // The pointer is read under the mutex, and the flag is tested again, since either may have
  // changed while the step waited for the lock.
  InputSampleChannel* channel = job->channel != nullptr ? *job->channel : nullptr;
  if (job->enabled.load() && channel != nullptr) {
    memset(&job->status, 0, sizeof(job->status));
    PadSampleSet set;
    int32_t system_error = 0;
    if (input_request_sample(channel->queue, &channel->pads, &set, &system_error)) {
      set.tag = accumulator->deadline;
      // The set is published even when the request also gave a system error; that error then
      // replaces the published result and stops the job.
      int clean = input_sample_channel_publish(channel, &set, &job->status);
      if (system_error != 0) {
        job->status.system_error = system_error;
        job_stop(job);
      } else if (!clean) {
        job_stop(job);
      }
    } else {
      job->status.system_error = system_error;
      job_stop(job);
    }
  }
  rc = platform_mutex_unlock(job->input_mutex);
  // An unlock failure is recorded unless an earlier error already stopped the job, whose cause is
  // kept.
  if (rc != 0 && accumulator->stop_error == 0) accumulator->stop_error = rc;
}
