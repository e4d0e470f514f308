// Pad samples on their way to the engine side.
//
// Once per source-worker tick the sample job has the host thread sample the four pads and
// publishes the result twice: into the sample ring, from which the engine's frame
// channels take samples by deadline, and into a 30-entry history of per-port pad values
// (24 floats 0..1 each), from which the engine feeds the live port frames every step.
//
// The channel and the job live inside the engine bridge, which owns their memory and the
// input mutex under which both the job and the bridge use the channel.
#pragma once

#include <stdint.h>

#include <atomic>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_sample_ring.h"
#include "enginehost/input/pad_state.h"
#include "host/platform/sync.h"
#include "host/services/source_worker.h"

struct InputRequestQueue;

enum : uint32_t {
  PAD_VALUE_COUNT = INPUT_PORT_VALUES,
  INPUT_SAMPLE_HISTORY = 30,
};

// ---- pad values ------------------------------------------------------------------------------

// Index: 0..7 digital, 8..15 analog, then the positive and negative halves of left x,
// left y (up positive), right x and right y.
struct PadDeadZone {
  float threshold;  // 0: none
  float floor;      // what a non-zero value at or below the threshold reads
};
struct PadDeadZoneTable {
  PadDeadZone entries[PAD_VALUE_COUNT];
};

void pad_dead_zone_table_init(PadDeadZoneTable* table);
// The 24 values of a pad record, each 0..1, with the dead zones applied.
void pad_values_from_record(const PadRecord* record, const PadDeadZoneTable* table,
                            float values[PAD_VALUE_COUNT]);

// ---- the channel -------------------------------------------------------------------------------

struct InputPortValues {
  uint32_t count;  // 24, or 0 when the pad gave no record
  float values[PAD_VALUE_COUNT];
};
// One history entry's values; the buffer of 30 belongs to the bridge.
struct InputSampleHistoryEntry {
  InputPortValues ports[PAD_PORTS];
};
struct InputSampleHistoryMark {
  uint64_t sequence;
  uint64_t start_ns, end_ns;
  uint64_t tag;
  uint32_t complete;  // a complete sample set: all pads sampled (a failed one as disconnected)
  // The sample went to the ring as ring_sequence. History and ring sequences part once
  // the ring refuses a sample the history keeps, so a reader of both goes by this one.
  uint32_t in_ring;
  uint64_t ring_sequence;
};

struct InputSampleChannel {
  InputSampleHistoryEntry* history;
  PadSet pads;
  InputRequestQueue* queue;
  uint32_t pad_count;
  uint32_t read_index;   // the entry last advanced to; starts at 29
  uint32_t write_index;  // the entry the next publish fills; starts at 0
  const PadDeadZoneTable* dead_zones;
  InputSampleRing* ring;
  InputSampleHistoryMark marks[INPUT_SAMPLE_HISTORY];
  uint64_t sequence;       // entries committed
  uint64_t read_sequence;  // of the entry at the read index
  uint64_t ring_refusals;  // samples the ring had no room for (a reader lagging)
  // Pads whose last sample failed (bit per port): such a port reads as disconnected while
  // the others go on. A line is written when a pad starts failing, capped per channel.
  uint32_t failed_ports;
  uint32_t failure_lines;
  uint64_t pad_failures;  // samples in which a pad failed
};

// What the history feeder works on: the bridge's channel field and its live port frames.
struct InputSamplePortView {
  InputSampleChannel* const* channel;
  InputPortFrame* ports[PAD_PORTS];
};

// 22 bad arguments (count 4, every pad present, all on one request queue); 16 when the
// channel already has a ring; ring creation errors.
int input_sample_channel_open(InputSampleChannel* channel, InputSampleHistoryEntry* history,
                              PadState* const pads[PAD_PORTS], uint32_t count,
                              const PadDeadZoneTable* table);
// 22 without a ring; 16 while ring readers are attached.
int input_sample_channel_close(InputSampleChannel* channel);
// 1 when the entry was committed, 0 with the failure in result (the status of the pad
// whose close stopped the sampling, or the system error). A pad whose own status failed
// does not stop the others: its port reads as disconnected, in the ring and the history,
// and result carries the first such status.
int input_sample_channel_publish(InputSampleChannel* channel, const PadSampleSet* set,
                                 PadStatus* result);
// The end time of the next unread entry: 11 nothing new; 132 the reader fell 30 entries
// behind or the entry was overwritten; 134 the entry is not complete or the sequences went
// backwards.
int input_sample_channel_peek_end(const InputSampleChannel* channel, uint64_t* end_ns);
// 1 when the read index moved to a newer entry, 0 when none is newer.
int input_sample_channel_advance(InputSampleChannel* channel);
// Moves to the newest entry; the entries passed, modulo 30.
uint32_t input_sample_channel_skip_to_latest(InputSampleChannel* channel);
// The values of the entry at the read index; null for a bad port or a channel never opened.
const InputPortValues* input_sample_channel_port_values(const InputSampleChannel* channel,
                                                        uint32_t port);
// Advances by at most one entry and updates the four frames from it (fed = 1). 120 without
// a channel; 22 for a null frame or one whose count is above 24.
int input_sample_channel_feed_frames(const InputSamplePortView* view, uint32_t* fed);

// ---- the job -----------------------------------------------------------------------------------

struct InputSampleJob {
  StepAccumulator accumulator;  // first: the source worker advances it
  InputSampleChannel* const* channel;
  PlatformMutex* input_mutex;
  std::atomic<uint32_t> enabled;
  PadStatus status;  // of the last publish, or what stopped the job
};

void input_sample_job_init(InputSampleJob* job, InputSampleChannel* const* channel,
                           PlatformMutex* input_mutex);
void input_sample_job_disable(InputSampleJob* job);
// One tick: sample the pads through the host thread and publish. A failure sets the
// accumulator's stop error and writes one line.
void input_sample_job_step(StepAccumulator* accumulator);
