// The ring of timestamped pad samples between the host's sampling and the engine's readers.
//
// 128 entries, sample s in entry s mod 128, and up to 8 readers, each with its own cursor.
// A push never overwrites a sample that an attached reader has not committed: the writer
// is refused instead (the low water is the slowest cursor). A reader takes the sample at
// its cursor once it ended by the caller's deadline and commits exactly that sequence
// before taking again. Every call locks the ring's mutex, so any thread may use it.
//
// A reader's unread samples can be exported as a backlog and imported into a ring of its
// own, which hands out the same samples again (replays and rewinds carry input that way).
#pragma once

#include <stdint.h>

#include "enginehost/input/pad_state.h"
#include "host/platform/sync.h"

enum : uint32_t {
  INPUT_SAMPLE_RING_SIZE = 128,
  INPUT_SAMPLE_READERS = 8,
};

enum : uint32_t {
  INPUT_ATTACH_AT_END = 0,     // at the write count
  INPUT_ATTACH_AT = 1,         // at exactly the given sequence, which must be the write count
  INPUT_ATTACH_AFTER = 2,      // just after a retained sample the caller names by its times
};

struct InputSample {
  uint64_t ring_id;
  uint64_t sequence;
  uint64_t start_ns;
  uint64_t end_ns;
  PadRecord records[PAD_PORTS];
  PadStatus status[PAD_PORTS];
};

struct InputSampleReaderSlot {
  uint64_t cursor;
  uint64_t key;
  uint32_t attached;
  uint32_t taken;
};

struct InputSampleRing {
  PlatformMutex mutex;
  uint64_t id;
  uint64_t low_water;    // the write count or the slowest attached cursor
  uint64_t write_count;  // the sequence of the next sample
  uint64_t key_counter;
  uint64_t last_end_ns;
  InputSampleReaderSlot readers[INPUT_SAMPLE_READERS];
  InputSample entries[INPUT_SAMPLE_RING_SIZE];
};

struct InputSampleReader {
  uint64_t ring_id;
  uint64_t key;
  uint32_t slot;
};

struct InputSampleBacklog {
  uint64_t first_sequence;
  uint64_t last_end_ns;
  uint32_t count;      // at most 128
  uint32_t taken;      // the first sample was taken and not committed
  uint32_t non_empty;  // the ring had seen a sample
  InputSample samples[INPUT_SAMPLE_RING_SIZE];  // ring id 0
};

// Operations return 0 or a status code; a reader that is not attached to this ring under
// its key is 22.
int input_sample_ring_create(InputSampleRing** holder);
// The ring fills in its id and the sequence. 22 end before start; 34 end before the last
// end; 132 write count exhausted; 119 when the slowest reader would lose a sample.
int input_sample_ring_push(InputSampleRing* ring, const InputSample* sample);
// The same, with the sequence the sample was given (cleared on a refusal).
int input_sample_ring_push_sequence(InputSampleRing* ring, const InputSample* sample,
                                    uint64_t* sequence);
// 16385 when the position does not match; 28 all readers attached; 132 keys exhausted.
int input_sample_ring_attach(InputSampleRing* ring, uint64_t sequence, uint32_t mode,
                             uint64_t start_ns, uint64_t end_ns, InputSampleReader* reader);
int input_sample_ring_attach_after(InputSampleRing* ring, uint64_t sequence, uint64_t start_ns,
                                   uint64_t end_ns, InputSampleReader* reader);
// 11 when the sample at the cursor does not exist yet or ends after the deadline; 16 while
// a taken sample is not committed.
int input_sample_ring_take(InputSampleRing* ring, const InputSampleReader* reader,
                           uint64_t deadline_ns, InputSample* sample);
// 22 unless the sequence is the taken one.
int input_sample_ring_commit(InputSampleRing* ring, const InputSampleReader* reader,
                             uint64_t sequence);
// Moves the cursor forward to just after a retained sample that start and end identify.
// 103 below the cursor; 34 past the write count; 16 while taken; 16385 no such sample.
int input_sample_ring_seek(InputSampleRing* ring, const InputSampleReader* reader,
                           uint64_t sequence, uint64_t start_ns, uint64_t end_ns);
int input_sample_ring_detach(InputSampleRing* ring, const InputSampleReader* reader);
// 16 while a reader is attached.
int input_sample_ring_destroy(InputSampleRing** holder);

// 42 when the reader's position cannot be carried over.
int input_sample_ring_export(InputSampleRing* ring, const InputSampleReader* reader,
                             InputSampleBacklog* backlog);
// 0 or 42.
int input_sample_backlog_check(const InputSampleBacklog* backlog);
// A new ring holding the backlog, with its one reader (slot 0, key 1) at the first sample.
// 22 unless the holder and the reader are empty.
int input_sample_ring_import(InputSampleRing** holder, InputSampleReader* reader,
                             const InputSampleBacklog* backlog);
