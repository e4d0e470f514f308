/*
 * Keeps pad samples in a fixed circular buffer with one writer position and a cursor per reader
 * slot. A push stores at the write count; a reader attaches, then alternates take and commit, and
 * the commit is what moves its cursor and frees room for the writer. The low water, recomputed
 * after cursor and write count changes, ties the two sides together. Reader calls go through one
 * helper that locks, checks the reader's ring id and key, and runs the operation. Export, check
 * and import carry a reader's uncommitted samples into a new ring with their sequences unchanged.
 */
#include "enginehost/input/input_sample_ring.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/status.h"

namespace {

// Ring ids are never reused within the process, so a reader or a sample of a ring that is
// gone can never pass for one of a later ring.
std::atomic<uint64_t> g_next_ring_id{1};

// Ids start at 1, so a zeroed reader or sample matches no ring. The last value is refused rather
// than wrapped, which would bring old ids back.
int take_ring_id(uint64_t* out) {
  uint64_t v = g_next_ring_id.load();
  do {
    if (v == 0 || v == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!g_next_ring_id.compare_exchange_weak(v, v + 1));
  *out = v;
  return ZARN_OK;
}

void update_low_water(InputSampleRing* ring) {
  // Starting from the write count means that a ring without readers has nothing outstanding, and
  // pushes then overwrite old samples freely.
  uint64_t low = ring->write_count;
  for (const InputSampleReaderSlot& s : ring->readers) {
    if (s.attached && s.cursor < low) low = s.cursor;
  }
  ring->low_water = low;
}

InputSampleReaderSlot* match(InputSampleRing* ring, const InputSampleReader* reader) {
  if (reader == nullptr || reader->ring_id != ring->id || reader->slot >= INPUT_SAMPLE_READERS) {
    return nullptr;
  }
  InputSampleReaderSlot* s = &ring->readers[reader->slot];
  // A slot can be reused after a detach, but the new reader gets a new key, so a stale copy of the
  // old reader is refused here.
  if (!s->attached || s->key == 0 || s->key != reader->key) return nullptr;
  return s;
}

// Whether entry s still holds sample s of this ring with these times.
bool holds(const InputSampleRing* ring, uint64_t sequence, uint64_t start_ns, uint64_t end_ns) {
  // Sequences 5 and 133 share entry 5, so the stored sequence has to be compared as well as the
  // position. The times let a caller prove that it means the same sample.
  const InputSample& e = ring->entries[sequence % INPUT_SAMPLE_RING_SIZE];
  return e.ring_id == ring->id && e.sequence == sequence && e.start_ns == start_ns &&
         e.end_ns == end_ns;
}

int ring_alloc(InputSampleRing** out) {
  *out = nullptr;
  InputSampleRing* ring = static_cast<InputSampleRing*>(calloc(1, sizeof(InputSampleRing)));
  if (ring == nullptr) return ZARN_ENOMEM;
  // The id is taken before the mutex exists; if the mutex fails, the id is simply skipped and the
  // ring needs no more than a free.
  int rc = take_ring_id(&ring->id);
  if (rc == 0) rc = platform_mutex_init(&ring->mutex);
  if (rc != 0) {
    free(ring);
    return rc;
  }
  *out = ring;
  return ZARN_OK;
}

// Runs op under the ring's lock with the reader checked; 22 for a reader that does not
// belong to the ring.
template <typename Op>
int with_reader(InputSampleRing* ring, const InputSampleReader* reader, Op op) {
  if (ring == nullptr || reader == nullptr) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&ring->mutex);
  if (rc != 0) return rc;
  InputSampleReaderSlot* slot = match(ring, reader);
  rc = slot == nullptr ? ZARN_EINVAL : op(slot);
  int unlock_rc = platform_mutex_unlock(&ring->mutex);
  // The operation's own error wins over an unlock error. An unlock error alone can therefore be
  // returned after the operation has already taken effect.
  return rc != 0 ? rc : unlock_rc;
}

}  // namespace

int input_sample_ring_create(InputSampleRing** holder) {
  if (holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  return ring_alloc(holder);
}

int input_sample_ring_push(InputSampleRing* ring, const InputSample* sample) {
  uint64_t sequence = 0;
  return input_sample_ring_push_sequence(ring, sample, &sequence);
}

int input_sample_ring_push_sequence(InputSampleRing* ring, const InputSample* sample,
                                    uint64_t* sequence) {
  if (sequence != nullptr) *sequence = 0;
  if (ring == nullptr || sample == nullptr || sequence == nullptr) return ZARN_EINVAL;
  if (sample->end_ns < sample->start_ns) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&ring->mutex);
  if (rc != 0) return rc;
  update_low_water(ring);
  // Ends may repeat but not go back, which keeps the deadline test in take valid: if the sample at
  // the cursor ends too late, so do those behind it.
  if (ring->write_count != 0 && sample->end_ns < ring->last_end_ns) {
    rc = ZARN_ERANGE;
  } else if (ring->write_count == UINT64_MAX) {
    rc = ZARN_EOVERFLOW;
  } else if (ring->write_count - ring->low_water > INPUT_SAMPLE_RING_SIZE - 1) {
    rc = ZARN_ENOBUFS;
  } else {
    InputSample& e = ring->entries[ring->write_count % INPUT_SAMPLE_RING_SIZE];
    e = *sample;
    // Id and sequence are overwritten after the copy, so whatever the caller put in those fields
    // has no effect.
    e.ring_id = ring->id;
    e.sequence = ring->write_count;
    *sequence = e.sequence;
    ring->write_count++;
    ring->last_end_ns = sample->end_ns;
    update_low_water(ring);
  }
  int unlock_rc = platform_mutex_unlock(&ring->mutex);
  return rc != 0 ? rc : unlock_rc;
}

int input_sample_ring_attach(InputSampleRing* ring, uint64_t sequence, uint32_t mode,
                             uint64_t start_ns, uint64_t end_ns, InputSampleReader* reader) {
  if (reader != nullptr) memset(reader, 0, sizeof(*reader));
  if (ring == nullptr || reader == nullptr || mode > INPUT_ATTACH_AFTER) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&ring->mutex);
  if (rc != 0) return rc;
  // The cursor is the sequence the reader will take first. At the end and at an exact sequence it
  // is the write count; the sequence argument is ignored when attaching at the end.
  uint64_t cursor = ring->write_count;
  if (mode == INPUT_ATTACH_AT && sequence != ring->write_count) {
    rc = ZARN_NOT_NOW;
  } else if (mode == INPUT_ATTACH_AFTER) {
    // The named sample must still be in its entry, and the reader must not start more
    // samples behind than a push leaves room for.
    bool retained = sequence != 0 && sequence - 1 < ring->write_count &&
                    ring->write_count - sequence <= INPUT_SAMPLE_RING_SIZE - 1 &&
                    holds(ring, sequence - 1, start_ns, end_ns);
    // The named sample is sequence - 1. With a write count of 200 the lowest accepted sequence is
    // 73: sequence 72 would name sample 71, whose entry 199 has replaced, and would leave 128
    // samples outstanding.
    if (!retained) rc = ZARN_NOT_NOW;
    cursor = sequence;
  }
  uint32_t free_slot = INPUT_SAMPLE_READERS;
  if (rc == 0) {
    for (uint32_t i = 0; i < INPUT_SAMPLE_READERS && free_slot == INPUT_SAMPLE_READERS; ++i) {
      if (!ring->readers[i].attached) free_slot = i;
    }
    if (free_slot == INPUT_SAMPLE_READERS) rc = ZARN_ENOSPC;
  }
  if (rc == 0 && ring->key_counter >= UINT64_MAX - 1) rc = ZARN_EOVERFLOW;
  if (rc == 0) {
    InputSampleReaderSlot& s = ring->readers[free_slot];
    // Incrementing first makes the first key 1, so key 0 stays the mark of an empty slot.
    s.key = ++ring->key_counter;
    s.cursor = cursor;
    s.attached = 1;
    s.taken = 0;
    // Attaching after an older sample can move the low water back, which at once protects the
    // samples from there on.
    update_low_water(ring);
    reader->ring_id = ring->id;
    reader->key = s.key;
    reader->slot = free_slot;
  }
  int unlock_rc = platform_mutex_unlock(&ring->mutex);
  return rc != 0 ? rc : unlock_rc;
}

int input_sample_ring_attach_after(InputSampleRing* ring, uint64_t sequence, uint64_t start_ns,
                                   uint64_t end_ns, InputSampleReader* reader) {
  return input_sample_ring_attach(ring, sequence, INPUT_ATTACH_AFTER, start_ns, end_ns, reader);
}

int input_sample_ring_take(InputSampleRing* ring, const InputSampleReader* reader,
                           uint64_t deadline_ns, InputSample* sample) {
  if (sample != nullptr) memset(sample, 0, sizeof(*sample));
  if (sample == nullptr) return ZARN_EINVAL;
  return with_reader(ring, reader, [&](InputSampleReaderSlot* s) {
    if (s->taken) return static_cast<int>(ZARN_EBUSY);
    // Both cases mean "not yet": no sample at the cursor, or one that ends after the deadline. An
    // end equal to the deadline is handed out.
    if (s->cursor >= ring->write_count) return static_cast<int>(ZARN_EAGAIN);
    const InputSample& e = ring->entries[s->cursor % INPUT_SAMPLE_RING_SIZE];
    if (e.end_ns > deadline_ns) return static_cast<int>(ZARN_EAGAIN);
    *sample = e;
    // The cursor stays put until the commit, so the entry remains protected from the writer while
    // the caller works on its copy.
    s->taken = 1;
    return static_cast<int>(ZARN_OK);
  });
}

int input_sample_ring_commit(InputSampleRing* ring, const InputSampleReader* reader,
                             uint64_t sequence) {
  return with_reader(ring, reader, [&](InputSampleReaderSlot* s) {
    // Demanding the taken sequence keeps a repeated or late commit from skipping a sample that was
    // not handed out.
    if (!s->taken || sequence != s->cursor) return static_cast<int>(ZARN_EINVAL);
    s->cursor++;
    s->taken = 0;
    update_low_water(ring);
    return static_cast<int>(ZARN_OK);
  });
}

int input_sample_ring_seek(InputSampleRing* ring, const InputSampleReader* reader,
                           uint64_t sequence, uint64_t start_ns, uint64_t end_ns) {
  if (sequence == 0 || end_ns < start_ns) return ZARN_EINVAL;
  return with_reader(ring, reader, [&](InputSampleReaderSlot* s) {
    if (s->taken) return static_cast<int>(ZARN_EBUSY);
    if (sequence < s->cursor) return static_cast<int>(ZARN_EALREADY);
    if (sequence > ring->write_count) return static_cast<int>(ZARN_ERANGE);
    // Samples between the old and new cursor are given up by this reader. A seek to the cursor
    // itself moves nothing but still has to find sample sequence - 1; with the cursor at 5 and a
    // write count of 133, sample 4 has been replaced by 132 and the seek is refused.
    bool reachable = sequence == s->cursor || sequence - 1 >= ring->low_water;
    if (!reachable || !holds(ring, sequence - 1, start_ns, end_ns)) {
      return static_cast<int>(ZARN_NOT_NOW);
    }
    s->cursor = sequence;
    update_low_water(ring);
    return static_cast<int>(ZARN_OK);
  });
}

int input_sample_ring_detach(InputSampleRing* ring, const InputSampleReader* reader) {
  return with_reader(ring, reader, [&](InputSampleReaderSlot* s) {
    // Clearing the slot removes its cursor from the low water, so a writer held up by this reader
    // can go on. The ring's key counter is not reset.
    memset(s, 0, sizeof(*s));
    update_low_water(ring);
    return static_cast<int>(ZARN_OK);
  });
}

int input_sample_ring_destroy(InputSampleRing** holder) {
  if (holder == nullptr) return ZARN_EINVAL;
  InputSampleRing* ring = *holder;
  if (ring == nullptr) return ZARN_OK;
  int rc = platform_mutex_lock(&ring->mutex);
  if (rc != 0) return rc;
  bool attached = false;
  for (const InputSampleReaderSlot& s : ring->readers) attached = attached || s.attached;
  // The mutex has to be unlocked before it can be destroyed. On every refusal the holder keeps the
  // ring.
  rc = platform_mutex_unlock(&ring->mutex);
  if (rc != 0) return rc;
  if (attached) return ZARN_EBUSY;
  rc = platform_mutex_destroy(&ring->mutex);
  if (rc != 0) return rc;
  free(ring);
  *holder = nullptr;
  return ZARN_OK;
}

int input_sample_ring_export(InputSampleRing* ring, const InputSampleReader* reader,
                             InputSampleBacklog* backlog) {
  if (backlog != nullptr) memset(backlog, 0, sizeof(*backlog));
  if (backlog == nullptr) return ZARN_EINVAL;
  return with_reader(ring, reader, [&](InputSampleReaderSlot* s) {
    uint64_t cursor = s->cursor, write = ring->write_count;
    // A taken mark needs a sample at the cursor, so taken with nothing left to read is a
    // contradiction and is not exported.
    if (cursor < ring->low_water || cursor > write || write - cursor > INPUT_SAMPLE_RING_SIZE ||
        (cursor == write && s->taken)) {
      return static_cast<int>(ZARN_EILSEQ);
    }
    backlog->first_sequence = cursor;
    backlog->last_end_ns = ring->last_end_ns;
    backlog->count = static_cast<uint32_t>(write - cursor);
    backlog->taken = s->taken;
    backlog->non_empty = write != 0;
    for (uint32_t i = 0; i < backlog->count; ++i) {
      backlog->samples[i] = ring->entries[(cursor + i) % INPUT_SAMPLE_RING_SIZE];
      // The id belongs to this ring; import stamps the new one. The reader itself is left attached
      // and unmoved.
      backlog->samples[i].ring_id = 0;
    }
    return static_cast<int>(ZARN_OK);
  });
}

int input_sample_backlog_check(const InputSampleBacklog* b) {
  if (b == nullptr) return ZARN_EINVAL;
  // The count is bounded first because the loop below indexes the samples with it.
  if (b->count > INPUT_SAMPLE_RING_SIZE || b->taken > 1 || b->non_empty > 1) return ZARN_EILSEQ;
  if (b->taken && b->count == 0) return ZARN_EILSEQ;
  if (b->first_sequence > UINT64_MAX - b->count) return ZARN_EILSEQ;
  uint64_t end_sequence = b->first_sequence + b->count;
  // The sum is the write count the new ring will have. A backlog starting at 40 with no samples
  // gives 40, so it must say that the ring had seen one.
  if (b->non_empty != (end_sequence != 0 ? 1u : 0u)) return ZARN_EILSEQ;
  if (!b->non_empty && b->last_end_ns != 0) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < b->count; ++i) {
    const InputSample& s = b->samples[i];
    if (s.ring_id != 0 || s.sequence != b->first_sequence + i || s.end_ns < s.start_ns) {
      return ZARN_EILSEQ;
    }
    if (i > 0 && s.end_ns < b->samples[i - 1].end_ns) return ZARN_EILSEQ;
    for (const PadStatus& st : s.status) {
      if (st.record_size != 0 && st.record_size != PAD_RECORD_SIZE) return ZARN_EILSEQ;
    }
  }
  // The last end becomes the new ring's lower limit for pushes, so it must agree with the newest
  // sample carried.
  if (b->count != 0 && b->samples[b->count - 1].end_ns != b->last_end_ns) return ZARN_EILSEQ;
  return ZARN_OK;
}

int input_sample_ring_import(InputSampleRing** holder, InputSampleReader* reader,
                             const InputSampleBacklog* backlog) {
  if (holder == nullptr || *holder != nullptr || reader == nullptr || backlog == nullptr) {
    return ZARN_EINVAL;
  }
  if (reader->ring_id != 0 || reader->key != 0 || reader->slot != 0) return ZARN_EINVAL;
  int rc = input_sample_backlog_check(backlog);
  if (rc != 0) return rc;
  InputSampleRing* ring = nullptr;
  rc = ring_alloc(&ring);
  if (rc != 0) return rc;
  // Keeping the sequences puts each sample in the same entry as before and lets later pushes
  // continue the numbering. No lock is needed, as no one else has the ring yet.
  ring->write_count = backlog->first_sequence + backlog->count;
  for (uint32_t i = 0; i < backlog->count; ++i) {
    InputSample& e = ring->entries[(backlog->first_sequence + i) % INPUT_SAMPLE_RING_SIZE];
    e = backlog->samples[i];
    e.ring_id = ring->id;
  }
  if (backlog->non_empty) ring->last_end_ns = backlog->last_end_ns;
  // Key 1 is given out below, so the counter starts there and the next attach gets 2.
  ring->key_counter = 1;
  InputSampleReaderSlot& s = ring->readers[0];
  s.cursor = backlog->first_sequence;
  s.key = 1;
  s.attached = 1;
  // If the first sample was taken before the export, the new reader must commit it before it can
  // take again.
  s.taken = backlog->taken;
  update_low_water(ring);
  reader->ring_id = ring->id;
  reader->key = 1;
  reader->slot = 0;
  *holder = ring;
  return ZARN_OK;
}
