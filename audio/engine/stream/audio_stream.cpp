/*
 * Queued sound items become float samples here, channel by channel. Queueing gives the reader a
 * file or a memory buffer and puts an item on the active list; the service call then pops the
 * reader's packets, takes format and rates from header packets and pushes data packets into the
 * packet queue. Once a format is known, start sets up the queue, and decode pulls segments for one
 * channel, which the channel readers resample to the output rate. The item lists are shared with
 * the packet queue. Flush, stop and destroy may need several calls: a busy result means the same
 * call must be repeated until it reports done.
 */
#include "audio/engine/stream/audio_stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/stream_interpolate.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

const int32_t TAG_HEADER = 0x6C484353;  // "SCHl"
const int32_t TAG_DATA = 0x6C444353;    // "SCDl"
const int32_t TAG_END = 0x6C454353;     // "SCEl"

// Only the first non-zero error is kept in each field. A stop or a reset clears second_error but
// not first_error, so first_error tells what went wrong first over the stream's whole life.
void latch(AudioStream* s, int error) {
  if (error == 0) return;
  if (s->first_error == 0) s->first_error = error;
  if (s->second_error == 0) s->second_error = error;
}

// A stop or destroy that returned early leaves its phase non-zero, so the stream stays busy
// between those calls too, not only while one is running.
bool busy(const AudioStream* s) {
  return s->stop_busy || s->stop_phase != 0 || s->destroy_busy || s->destroy_phase != 0 || s->queue.flush_phase == 1;
}

StreamQueueResult queue_result(int32_t code, int32_t id, int32_t done) { return StreamQueueResult{code, id, id, done}; }

// The reader's buffered bytes and status, under its lock.
struct ReaderView {
  uint64_t buffered;
  int32_t state;
  bool file_finished;
  bool idle;
};

ReaderView reader_view(StreamReader* r) {
  ReaderView v = {};
  recursive_lock_take(&r->lock);
  // The ring may have wrapped: with a ring of 100 bytes, release at 80 and write at 10, the
  // buffered bytes are 100 - 80 + 10 = 30. Equal positions count as 0 bytes.
  v.buffered = r->write >= r->release ? r->write - r->release : r->ring_size - r->release + r->write;
  v.state = r->state;
  // The reader can add nothing more for the item: its entry is read through (or nothing is
  // being read), or the ring is full until blocks are consumed.
  v.file_finished = (r->current && r->current->ended) || r->state == STREAM_WAITING_FOR_SPACE || (!r->current && !r->job);
  v.idle = r->state == STREAM_IDLE && !r->current && !r->job;
  recursive_lock_drop(&r->lock);
  return v;
}

// Gives the stream's current packet back to the reader.
int hand_back_current(AudioStream* s) {
  if (!s->packet) return ZARN_OK;
  StreamResult result;
  int rc = stream_packet_consume(s->packet, &result);
  // On failure the packet stays with the stream, so the caller can try to hand it back again; it
  // is forgotten only once the reader has taken it.
  if (rc != 0) return rc;
  s->packet = nullptr;
  return ZARN_OK;
}

// The serial moves in fixed steps and returns to 0 after the last value, and the base is ORed in.
// The base's bits must therefore lie outside those the serial uses, or two items could get the
// same id.
uint32_t item_id_next(AudioStream* s) {
  s->serial = s->serial == (int32_t)AUDIO_STREAM_SERIAL_LAST ? 0 : s->serial + (int32_t)AUDIO_STREAM_SERIAL_STEP;
  return (uint32_t)(s->serial | s->id_base);
}

// Unlinks the head of the free list. The item is then on neither list, so the caller has to
// activate it at once or it is lost to the stream.
StreamItem* take_free(AudioStream* s) {
  StreamItem* it = s->items.free_head;
  if (!it) return nullptr;
  s->items.free_head = it->next;
  if (it->next) {
    it->next->previous = nullptr;
  } else {
    // The list is now empty, and a stale tail would make the next push link to an item that is in
    // use.
    s->items.free_tail = nullptr;
  }
  s->items.free_count--;
  return it;
}

// The item is wiped before it is linked, which removes the links, counts and header mark of its
// previous use; take_header relies on headed being 0 in a new item.
void activate(AudioStream* s, StreamItem* it, int32_t hold) {
  StreamItemList* list = &s->items;
  *it = StreamItem{};
  it->hold = hold;
  it->id = (int32_t)item_id_next(s);
  stream_item_list_push_active(list, it);
}

// Writes one line for each channel that was pulled since the last write, then zeroes its counters.
// The format must still be in place when this runs, since the line names its codec.
void write_stats(AudioStream* s) {
  uint32_t channels = s->format_known ? (uint32_t)s->format.channel_count : (uint32_t)STREAM_AUDIO_CHANNELS;
  for (uint32_t c = 0; c < STREAM_AUDIO_CHANNELS; ++c) {
    StreamPullStats* st = &s->stats[c];
    if (st->requested == 0) continue;
    char line[TRACE_LINE_BYTES];
    int n = snprintf(line, sizeof line,
                     "NATIVE_MUSIC_PULL stream=%p channel=%u codec=%u requested=%llu decoded=%llu partial=%llu "
                     "padded=%llu empty=%llu first_partial_ns=%llu last_partial_ns=%llu first_track=%u "
                     "first_remaining=%u\n",
                     (void*)s, c, c < channels ? (unsigned)s->format.codec : 0u, (unsigned long long)st->requested,
                     (unsigned long long)st->decoded, (unsigned long long)st->partial, (unsigned long long)st->padded,
                     (unsigned long long)st->empty, (unsigned long long)st->first_partial_ns,
                     (unsigned long long)st->last_partial_ns, st->first_track, st->first_remaining);
    // snprintf returns the length it wanted, so a value of sizeof line or more means a cut line.
    // Such a line, and one the writer does not accept, goes to stderr.
    if (n > 0 && (size_t)n < sizeof line && n <= 1023 && trace_writer_enqueue(line, (size_t)n)) {
      // taken by the writer
    } else if (n > 0) {
      fputs(line, stderr);
    }
    *st = StreamPullStats{};
  }
}

// Also drops samples that were decoded but not yet reported to the queue, so a caller that needs
// them counted has to report them first, as audio_stream_flush does.
void clear_decoding(AudioStream* s) {
  memset(s->decoders, 0, sizeof s->decoders);
  memset(s->pending_consumed, 0, sizeof s->pending_consumed);
}

void free_all_items(AudioStream* s) {
  while (StreamItem* it = s->items.active_first) {
    stream_item_list_remove(&s->items, it);
    stream_item_list_push_free(&s->items, it);
  }
  // The item it pointed to is on the free list now and may be handed out again as a different one.
  s->current = nullptr;
}

StreamQueueResult queue_item(AudioStream* s, const char* path, SharedBuffer* buffer, uint64_t start, int32_t hold) {
  if (!s) return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  if (busy(s)) return StreamQueueResult{ZARN_EBUSY, AUDIO_STREAM_ID_NONE, 0, 0};
  // A borrowed reader gets its entries from its owner, so a stream on such a reader takes items
  // through audio_stream_queue_source only.
  if (s->closing || s->closed || s->borrowed || (!path && !buffer)) return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  if (path && strlen(path) > AUDIO_STREAM_PATH_MAX) return queue_result(ZARN_ENOTSUP, AUDIO_STREAM_ID_NONE, 0);
  // Checked before the reader is touched, so that no entry is added without an item to go with it.
  // A full item list is no error: the code is ZARN_OK, the id says there was no item and done is
  // 0.
  if (!s->items.free_head) return queue_result(ZARN_OK, AUDIO_STREAM_ID_NO_ITEM, 0);
  int32_t added = 0;
  int rc = path ? stream_reader_queue_file(s->reader, path, start, TAG_END, &added)
                : stream_reader_add_memory(s->reader, buffer, start, TAG_END, &added);
  // A reader without space is reported like a full item list, as ZARN_OK with nothing queued, so
  // the caller can try again later.
  if (rc == ZARN_ENOSPC && !added) return queue_result(ZARN_OK, AUDIO_STREAM_ID_NONE, 0);
  if (rc != 0 && !added) return queue_result(rc, AUDIO_STREAM_ID_NONE, 0);
  if (rc == 0) {
    ReaderView v = reader_view(s->reader);
    if (v.idle) stream_reader_start_next(s->reader);
  }
  // An entry the reader did add gets its item even when rc holds an error. Headers are matched to
  // items in queue order, so a missing item would shift every later header to the wrong one.
  StreamItem* it = take_free(s);
  activate(s, it, hold);
  latch(s, rc);
  return queue_result(rc, it->id, 1);
}

// Looks the entry up by address and reads its fields only when it was found on the reader's list,
// so a stale pointer is compared but not followed. The answer holds for the moment the lock was
// held.
bool reader_has_entry(StreamReader* r, StreamEntry* e) {
  recursive_lock_take(&r->lock);
  bool found = false;
  for (StreamEntry* x = r->head; x && !found; x = x->next) found = x == e;
  bool usable = found && (e->path || e->memory) && !r->stop_state && !r->stopping;
  recursive_lock_drop(&r->lock);
  return usable;
}

}  // namespace

// ---- creation -------------------------------------------------------------------------------

namespace {

// Builds the part both kinds of stream share: the items in one block, all on the free list, and
// the packet queue. The reader is left for the caller to set, and on failure everything allocated
// here is released and out stays as it was.
int stream_alloc(AudioStream** out, StreamFeedSet* set, uint32_t item_count, uint32_t queue_capacity) {
  if (item_count < 1 || item_count > AUDIO_STREAM_ITEMS_MAX) return ZARN_EINVAL;
  AudioStream* s = (AudioStream*)calloc(1, sizeof *s);
  if (!s) return ZARN_ENOMEM;
  s->storage = (StreamItem*)calloc(item_count, sizeof(StreamItem));
  if (!s->storage) {
    free(s);
    return ZARN_ENOMEM;
  }
  s->item_count = item_count;
  for (uint32_t i = 0; i < item_count; ++i) stream_item_list_push_free(&s->items, &s->storage[i]);
  // The queue keeps a pointer to the item lists inside the stream, so the stream must not be moved
  // or copied after this.
  int rc = stream_packet_queue_init(&s->queue, set, queue_capacity, 0, -1, &s->items);
  if (rc != 0) {
    free(s->storage);
    free(s);
    return rc;
  }
  *out = s;
  return ZARN_OK;
}

// Undoes stream_alloc for a creation that failed before the stream was handed out; a stream in use
// goes through audio_stream_destroy, which also gives back its packet and its reader.
void stream_free(AudioStream* s) {
  if (s->queue.ring) stream_packet_queue_destroy(&s->queue);
  free(s->storage);
  free(s);
}

}  // namespace

int audio_stream_create(AudioStream** slot, FileService* service, StreamFeedSet* set, uint64_t ring_size,
                        uint32_t item_count, uint32_t queue_capacity) {
  // The slot must hold null and is written only on success, so a failed creation leaves it null.
  if (!slot || !service || *slot) return ZARN_EINVAL;
  AudioStream* s = nullptr;
  int rc = stream_alloc(&s, set, item_count, queue_capacity);
  if (rc != 0) return rc;
  const StreamChannelSpec every[1] = {{0, 0, 1, {}}};
  // The reader is made with a single channel spec, which matches reader_channel staying 0 from the
  // calloc.
  rc = stream_reader_create(&s->reader, service, ring_size, item_count + 2, every, 1, 1);
  if (rc != 0) {
    stream_free(s);
    return rc;
  }
  *slot = s;
  return ZARN_OK;
}

// The reader belongs to the caller and has to outlive the stream. The borrowed mark makes stop,
// reset and destroy leave it running, since other streams may read its other channels.
int audio_stream_create_on_reader(AudioStream** slot, StreamFeedSet* set, StreamReader* reader, uint32_t reader_channel,
                                  uint32_t item_count, uint32_t queue_capacity) {
  if (!slot || *slot || !reader || reader_channel >= reader->channel_count) return ZARN_EINVAL;
  AudioStream* s = nullptr;
  int rc = stream_alloc(&s, set, item_count, queue_capacity);
  if (rc != 0) return rc;
  s->reader = reader;
  s->reader_channel = reader_channel;
  s->borrowed = 1;
  *slot = s;
  return ZARN_OK;
}

// Affects items queued from now on; active items keep the ids they have.
void audio_stream_set_id_base(AudioStream* s, int32_t base) {
  if (s) s->id_base = base;
}

// ---- queueing -------------------------------------------------------------------------------

StreamQueueResult audio_stream_queue_file(AudioStream* s, const char* path, uint64_t start, int32_t hold) {
  if (!path) return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  return queue_item(s, path, nullptr, start, hold);
}

StreamQueueResult audio_stream_queue_memory(AudioStream* s, SharedBuffer* buffer, uint64_t start, int32_t hold) {
  if (!buffer) return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  return queue_item(s, nullptr, buffer, start, hold);
}

// The entry is already in the shared reader's list, so only an item is added here. To pair headers
// with the right items, sources have to be queued in the order in which the reader delivers them.
StreamQueueResult audio_stream_queue_source(AudioStream* s, StreamEntry* entry, int32_t hold) {
  if (!s) return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  if (busy(s)) return StreamQueueResult{ZARN_EBUSY, AUDIO_STREAM_ID_NONE, 0, 0};
  if (s->closing || s->closed || !s->borrowed || !entry || !reader_has_entry(s->reader, entry)) {
    return queue_result(ZARN_EINVAL, AUDIO_STREAM_ID_NONE, 0);
  }
  StreamItem* it = take_free(s);
  if (!it) return queue_result(ZARN_OK, AUDIO_STREAM_ID_NO_ITEM, 0);
  activate(s, it, hold);
  return queue_result(ZARN_OK, it->id, 1);
}

// Returns 1 when an active item had the id, and 0 for an unknown id, a null stream or a busy one.
// A negative hold keeps the item waiting until this call changes it, 0 lets it go, and a positive
// one is in milliseconds.
int audio_stream_set_item_hold(AudioStream* s, int32_t id, int32_t hold) {
  if (!s || busy(s)) return 0;
  for (StreamItem* it = s->items.active_first; it; it = it->next) {
    if (it->id == id) {
      // The hold is stored in 16 bits, so values outside -32768 to 32767 are not kept as given.
      it->hold = (int16_t)hold;
      return 1;
    }
  }
  return 0;
}

// ---- queries -------------------------------------------------------------------------------

int audio_stream_query_item(AudioStream* s, int32_t id, StreamItemQuery* out) {
  if (out) *out = StreamItemQuery{};
  if (!s || !out) return ZARN_EINVAL;
  StreamItem* it = s->items.active_first;
  while (it && it->id != id) it = it->next;
  if (!it) {
    // No active item has this id: it has finished or was never queued. That is an answer, not an
    // error.
    out->state = 3;
    return ZARN_OK;
  }
  // Nothing of the item was pushed to the queue yet, so the state stays 0 and the times stay 0.
  if (!it->has_data) return ZARN_OK;
  uint64_t rate = it->sample_rate;
  if (rate == 0) return ZARN_EINVAL;
  uint64_t played = (uint64_t)it->played * 1000;
  // A header may announce fewer samples than were played; the remainder then counts as 0 instead
  // of wrapping to a huge value.
  uint64_t left = (uint64_t)(it->total >= it->played ? it->total - it->played : 0) * 1000;
  // The quotient fits in 32 bits only if the upper half of the dividend is below the rate. At
  // 48000 Hz, 96000 played samples give 96000000 / 48000 = 2000 ms and pass.
  if ((played >> 32) >= rate || (left >> 32) >= rate) return ZARN_ENOTSUP;
  out->state = it == s->items.active_first ? 2 : 1;
  out->position_ms = (uint32_t)(played / rate);
  out->remaining_ms = (uint32_t)(left / rate);
  out->buffered_ms = (uint32_t)((uint64_t)it->buffered * 1000 / rate);
  return ZARN_OK;
}

int audio_stream_query(AudioStream* s, StreamQuery* out) {
  if (out) *out = StreamQuery{0, AUDIO_STREAM_ID_NONE, 0};
  if (!s || !out) return ZARN_EINVAL;
  out->active = s->items.active_count;
  if (s->items.active_first) out->first_id = s->items.active_first->id;
  if (s->format_known && s->format.sample_rate != 0) {
    uint64_t rate = s->format.sample_rate;
    // Samples times 1000, so held < rate below means less than one millisecond. At 48000 Hz, 47
    // samples give 47000 and count as less, 48 give 48000 and do not.
    uint64_t held = ((uint64_t)s->queue.queued_samples + s->queue.decoder_samples) * 1000;
    out->buffered_ms = (uint32_t)(held / rate);
    // Less than 1 ms queued: estimate from the reader's bytes. A byte rate of 0 (no header
    // yet, or a header the estimate rounds to 0) leaves the samples' time alone.
    StreamItem* first = s->items.active_first;
    if (held < rate && first && first->byte_rate != 0) {
      uint64_t bytes = reader_view(s->reader).buffered;
      if (bytes > AUDIO_STREAM_HOLD_BYTES) bytes = AUDIO_STREAM_HOLD_BYTES;
      // At a byte rate of 51000, 5100 bytes in the reader count as 100 ms.
      out->buffered_ms = (uint32_t)(bytes * 1000 / first->byte_rate);
    }
  }
  return ZARN_OK;
}

const StreamHeaderInfo* audio_stream_format(const AudioStream* s) { return s && s->format_known ? &s->format : nullptr; }

int audio_stream_has_items(const AudioStream* s) { return s && s->items.active_count > 0 ? 1 : 0; }

// ZARN_OK means nothing is left to play: no channel has segments waiting and no decoder has
// samples remaining. ZARN_EAGAIN means there is still some, and ZARN_EINVAL stands for a null or
// closing stream.
int audio_stream_buffered(const AudioStream* s) {
  if (!s || s->closing || s->closed) return ZARN_EINVAL;
  for (uint32_t c = 0; c < STREAM_QUEUE_CHANNELS; ++c) {
    if (s->queue.backlog[c]) return ZARN_EAGAIN;
  }
  if (s->format_known) {
    for (uint32_t c = 0; c < s->format.channel_count; ++c) {
      uint64_t left = s->format.codec == STREAM_CODEC_LPC ? s->decoders[c].lpc.remaining : s->decoders[c].adpcm.remaining;
      if (left) return ZARN_EAGAIN;
    }
  }
  return ZARN_OK;
}

int audio_stream_has_pending_format(const AudioStream* s) { return s && s->pending_format ? 1 : 0; }

// Works only while decoding is off. A flush turns it off and keeps the pending format, so the
// order at a format change is flush, apply, start; a stop drops the pending format instead.
int audio_stream_apply_pending_format(AudioStream* s) {
  if (!s) return ZARN_EINVAL;
  if (s->stop_busy || s->stop_phase != 0 || s->queue.flush_phase == 1) return ZARN_EBUSY;
  if (s->started || s->closing || s->closed || !s->pending_format) return ZARN_EINVAL;
  s->format = s->pending;
  s->format_known = 1;
  s->pending_format = 0;
  // The next data block is the first in the new format and must not be parsed as following on from
  // an old one.
  s->continuation = 0;
  return ZARN_OK;
}

// ---- decoding setup ----------------------------------------------------------------------------

int audio_stream_start(AudioStream* s, int32_t report_channel) {
  if (!s) return ZARN_EINVAL;
  if (busy(s)) return ZARN_EBUSY;
  if (s->closing || s->closed || !s->format_known || s->started) return ZARN_EINVAL;
  int rc = stream_packet_queue_configure(&s->queue, s->format.channel_count, report_channel);
  if (rc != 0) return rc;
  clear_decoding(s);
  s->started = 1;
  return ZARN_OK;
}

// Ends decoding but keeps the items, the format and a pending format; audio_stream_start is needed
// before the next decode.
int audio_stream_flush(AudioStream* s, StreamStepResult* out) {
  if (out) *out = StreamStepResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (s->stop_busy || s->stop_phase != 0) return ZARN_EBUSY;
  if (s->closing || s->closed) return ZARN_EINVAL;
  // Samples already played move their items before the queue lets go of its blocks, or
  // the item that was playing would never finish.
  if (s->started && s->queue.flush_phase == 0) {
    for (uint32_t c = 0; c < s->format.channel_count; ++c) {
      if (s->pending_consumed[c] <= 0) continue;
      int rc = stream_packet_queue_report(&s->queue, c, (uint32_t)s->pending_consumed[c]);
      if (rc != 0) return rc;
      s->pending_consumed[c] = 0;
    }
  }
  StreamStepResult step;
  int rc = stream_packet_queue_flush(&s->queue, &step);
  // The queue could not let go of everything yet. Calling again continues the flush, and the
  // report above is skipped then because the flush phase is no longer 0.
  if (!step.done) return rc ? rc : ZARN_EBUSY;
  latch(s, step.second_error);
  write_stats(s);
  s->started = 0;
  s->continuation = 0;
  clear_decoding(s);
  *out = StreamStepResult{1, s->first_error, s->second_error};
  // The return value can be an error although the flush finished; out's done field tells whether
  // it did.
  return s->second_error;
}

// ---- service -------------------------------------------------------------------------------------

namespace {

// One data block: parsed and pushed to the packet queue, which then owns the packet.
int take_data(AudioStream* s, bool* taken) {
  *taken = false;
  if (!s->current) return ZARN_EINVAL;
  if (!s->started) return ZARN_EINVAL;  // kept until the voice starts decoding
  StreamDataBlock block;
  int rc = stream_data_block_parse(&block, s->packet->data, s->packet->length, s->continuation, s->format.channel_count,
                                   s->current->big_endian);
  if (rc == STREAM_PARSE_UNSUPPORTED) return ZARN_OK;  // no samples: handed back like any other block
  // The sign marks a block that could not be parsed; audio_stream_service turns it positive again
  // before it records and returns it.
  if (rc != STREAM_PARSE_OK || block.sample_count > (uint32_t)INT32_MAX) return -ZARN_EINVAL;
  // Ownership passes to the queue only on success. After an error the packet is still the
  // stream's, to be tried again or handed back.
  rc = stream_packet_queue_push(&s->queue, s->packet, block.channel_data, (int32_t)block.sample_count, s->continuation);
  if (rc != 0) return rc;
  s->current->buffered += block.sample_count;
  s->current->has_data = 1;
  s->continuation = 1;
  // Cleared so that hand_back_current does not consume a packet the queue now owns.
  s->packet = nullptr;
  *taken = true;
  return ZARN_OK;
}

// Copies what it needs out of the packet, which the caller hands back afterwards whatever the
// result.
int take_header(AudioStream* s) {
  StreamHeaderInfo h;
  int rc = stream_header_parse(&h, s->packet->data, s->packet->length);
  if (rc == STREAM_PARSE_UNSUPPORTED) return ZARN_ENOTSUP;
  if (rc != STREAM_PARSE_OK) return ZARN_EINVAL;
  if ((h.codec != STREAM_CODEC_BLOCK_ADPCM && h.codec != STREAM_CODEC_LPC) || h.channel_count < 1 ||
      h.channel_count > STREAM_AUDIO_CHANNELS) {
    return ZARN_ENOTSUP;
  }
  // Headers come in queue order: this one is the first active item's without a header. The
  // current item may already have played out and gone back to the free list (or come out
  // of it again as a new item), so its link is no guide.
  StreamItem* item = s->items.active_first;
  while (item && item->headed) item = item->next;
  if (!item) return ZARN_EINVAL;
  // A different format cannot replace the one the decoders are working with, so it waits in
  // pending and service takes nothing more until it is applied. An equal format, or any format
  // before the start, goes in directly.
  if (s->started && s->format_known && !stream_header_equal(&h, &s->format)) {
    s->pending = h;
    s->pending_format = 1;
  } else {
    s->format = h;
    s->format_known = 1;
    s->continuation = 0;
  }
  s->current = item;
  item->headed = 1;
  item->total = h.total_samples;
  item->sample_rate = h.sample_rate;
  item->big_endian = h.big_endian;
  // An estimate of 51/256 or 136/256 bytes per sample. Two channels at 48000 Hz give 136 * 96000 /
  // 256 = 51000 bytes per second, or 19125 for LPC. Very low rates can round to 0, which switches
  // the hold and the buffered-time estimate off.
  item->byte_rate = (h.codec == STREAM_CODEC_LPC ? 51u : 136u) * ((uint32_t)h.channel_count * h.sample_rate) / 256u;
  return ZARN_OK;
}

}  // namespace

// Moves packets from the reader to the queue and has to be called repeatedly. A call ends when the
// queue has no room, the reader has no packet, a header was taken or an error occurred.
int audio_stream_service(AudioStream* s) {
  if (!s) return ZARN_EINVAL;
  if (s->stop_busy || s->stop_phase != 0 || s->queue.flush_phase == 1) return ZARN_EBUSY;
  if (s->closing || s->closed) return ZARN_EINVAL;
  StreamItem* cur = s->current;
  if (cur && cur->byte_rate != 0 && cur->hold != 0) {
    if (cur->hold < 0) return ZARN_OK;
    ReaderView v = reader_view(s->reader);
    uint64_t bytes = v.buffered < AUDIO_STREAM_HOLD_BYTES ? v.buffered : (uint64_t)AUDIO_STREAM_HOLD_BYTES;
    // When the reader can add nothing more, waiting for the hold would never end, so a short file
    // starts with what there is.
    bool stuck = v.file_finished || (v.idle && !s->items.free_head);
    // With a byte rate of 51000 and a hold of 200, the item waits until 10200 bytes are buffered:
    // 10200 * 1000 / 51000 = 200.
    if (!stuck && bytes * 1000 / cur->byte_rate < (uint64_t)cur->hold) return ZARN_OK;
    // The hold applies once; an item that got past it is not held again if the reader runs low
    // later.
    cur->hold = 0;
  }
  if (s->pending_format) return ZARN_OK;
  uint32_t limit = s->started ? stream_packet_queue_room(&s->queue) : AUDIO_STREAM_INTAKE_IDLE;
  for (uint32_t n = 0; n < limit; ++n) {
    // A packet left from an earlier call, for example one the queue had no room for, goes first,
    // which keeps the packets in order.
    if (!s->packet) {
      StreamPacket* p = nullptr;
      int rc = stream_reader_pop_packet(s->reader, s->reader_channel, &p);
      if (rc != 0) {
        latch(s, rc);
        return rc;
      }
      if (!p) return ZARN_OK;
      s->packet = p;
    }
    int32_t tag = s->packet->tag;
    if (tag == TAG_DATA) {
      if (s->current && !s->started) return ZARN_EINVAL;  // the packet waits for the start
      bool taken = false;
      int rc = take_data(s, &taken);
      // The packet is kept and nothing is recorded, because the next call tries the same packet
      // again.
      if (rc == ZARN_EAGAIN) return rc;
      if (rc != 0) {
        // Whether parsing or the queue failed, the block is dropped and the error recorded, so one
        // bad block does not stop the ones after it.
        rc = rc < 0 ? -rc : rc;
        latch(s, rc);
        int hrc = hand_back_current(s);
        latch(s, hrc);
        return rc;
      }
      if (taken) continue;
    } else if (tag == TAG_HEADER) {
      int rc = take_header(s);
      latch(s, rc);
      int hrc = hand_back_current(s);
      latch(s, hrc);
      // Returning after each header lets the next call check the new item's hold and a pending
      // format before any of its data is taken.
      return rc ? rc : hrc;
    }
    // Reached by data blocks without usable samples and by every other tag, the end tag included:
    // nothing is kept of them.
    int rc = hand_back_current(s);
    if (rc != 0) {
      latch(s, rc);
      return rc;
    }
  }
  return ZARN_OK;
}

// ---- decoding --------------------------------------------------------------------------------------

int audio_stream_decode(AudioStream* s, uint32_t channel, float* out, uint64_t count, uint64_t* produced) {
  if (produced) *produced = 0;
  if (!s) return ZARN_EINVAL;
  if (busy(s)) return ZARN_EBUSY;
  if (!out || !produced || count > INT32_MAX || !s->format_known || channel >= s->format.channel_count || !s->started ||
      s->closing || s->closed) {
    return ZARN_EINVAL;
  }
  // Samples are reported as played one call late: asking for more shows that the previous ones
  // were used. This is what moves the items' positions on.
  if (s->pending_consumed[channel] > 0) {
    int rc = stream_packet_queue_report(&s->queue, channel, (uint32_t)s->pending_consumed[channel]);
    if (rc != 0) return rc;
    s->pending_consumed[channel] = 0;
  }
  StreamDecoderState* d = &s->decoders[channel];
  bool lpc = s->format.codec == STREAM_CODEC_LPC;
  uint64_t got = 0;
  int rc = ZARN_OK;
  // Each round first empties the decoder and then starts it on the next segment, so one read can
  // span several segments.
  for (;;) {
    uint64_t n = 0;
    if (lpc) {
      rc = lpc_decoder_read(&d->lpc, out + got, count - got, &n);
    } else {
      rc = block_adpcm_read(&d->adpcm, out + got, count - got, count - got, &n) != 0 ? ZARN_EIO : ZARN_OK;
    }
    got += n;
    s->pending_consumed[channel] += (int32_t)n;
    if (rc != 0 || got == count) break;
    StreamSegment seg;
    int32_t has = 0;
    rc = stream_packet_queue_pop(&s->queue, channel, &seg, &has);
    if (rc != 0) break;
    if (!has) {
      // A partly filled buffer ends in silence. With nothing decoded, out is left untouched, so
      // the caller must look at produced.
      if (got > 0) memset(out + got, 0, (size_t)(count - got) * sizeof *out);
      break;
    }
    if (lpc) {
      // The LPC decoder is given everything up to the end of the packet, while the ADPCM one gets
      // just the segment's own length.
      uint64_t size = (uint64_t)(seg.packet->data + seg.packet->length - seg.data);
      rc = lpc_decoder_start(&d->lpc, seg.data, size, seg.samples, seg.continuation, s->format.codec_revision);
    } else {
      rc = block_adpcm_start(&d->adpcm, seg.data, seg.length, seg.samples, s->format.codec_revision < 3 ? 1 : 0) != 0
               ? ZARN_EIO
               : ZARN_OK;
    }
    if (rc != 0) break;
  }
  *produced = got;
  if (trace_switch_enabled()) {
    StreamPullStats* st = &s->stats[channel];
    st->requested += count;
    st->decoded += got;
    if (got == 0 && count > 0) {
      st->empty++;
    } else if (got < count) {
      uint64_t now = 0;
      monotonic_now_ns(&now);
      if (st->partial == 0) {
        st->first_partial_ns = now;
        // Remembers which item was playing at the first short pull and how much it had buffered;
        // later ones only update the time and the totals.
        st->first_track = s->items.active_first ? (uint32_t)s->items.active_first->id : 0;
        st->first_remaining = s->items.active_first ? s->items.active_first->buffered : 0;
      }
      st->last_partial_ns = now;
      st->partial++;
      st->padded += count - got;
    }
  }
  return rc;
}

// ---- channel readers ---------------------------------------------------------------------------------

namespace {

// The step is in 1/65536 of an input sample per output sample, and a pitch of 4096 means
// unchanged. 24000 Hz to 48000 Hz gives 32768, half a sample. The arithmetic is 32-bit, so
// source_rate must be below 65536 and the rate ratio times pitch must fit as well.
uint32_t reader_step(uint32_t source_rate, uint32_t output_rate, uint32_t pitch) {
  uint32_t step = ((source_rate * 65536u) / output_rate * pitch) / 4096u;
  return step < STREAM_READER_STEP_MAX ? step : STREAM_READER_STEP_MAX;
}

}  // namespace

int stream_channel_reader_init(StreamChannelReader* r, AudioStream* stream, int32_t channel, uint32_t source_rate,
                               uint32_t output_rate, uint32_t pitch) {
  if (!r || !stream || output_rate == 0) return ZARN_EINVAL;
  *r = StreamChannelReader{};
  r->stream = stream;
  r->channel = channel;
  r->step = reader_step(source_rate, output_rate, pitch);
  return ZARN_OK;
}

int stream_channel_reader_set_pitch(StreamChannelReader* r, uint32_t source_rate, uint32_t output_rate, uint32_t pitch) {
  if (!r || !r->stream || output_rate == 0) return ZARN_EINVAL;
  // An unfinished read has worked out its input length from the old step, so the step may not
  // change until that read completes.
  if (r->scratch) return ZARN_EBUSY;
  r->step = reader_step(source_rate, output_rate, pitch);
  return ZARN_OK;
}

// Produces either all the frames asked for or none. When decoding fails, the read stays open and
// must be repeated with the same scratch and frames, whose contents the caller has to leave alone
// meanwhile.
int stream_channel_reader_read(StreamChannelReader* r, uint32_t frames, float* out, float* scratch,
                               uint64_t scratch_capacity, uint32_t* produced) {
  if (produced) *produced = 0;
  if (!r || !r->stream || !out || !scratch || !produced || frames > INT32_MAX || r->channel < 0) return ZARN_EINVAL;
  uint64_t span = (uint64_t)frames * r->step + r->fraction;
  if (span > 0xFFFFFFFFull) return ZARN_EOVERFLOW;
  // Whole input samples to step over plus four of look-ahead. 256 frames at step 32768 and
  // fraction 0 need 128 + 4 = 132 samples; at step 65536 they need 260.
  uint64_t need = r->step == 0x10000 ? (uint64_t)frames + 4 : (span >> 16) + 4;
  if (scratch_capacity < need) return ZARN_ENOSPC;
  if (r->scratch) {
    if (r->scratch != scratch || r->frames != frames || r->input != need) return ZARN_EBUSY;
  } else {
    r->scratch = scratch;
    r->frames = frames;
    r->input = (uint32_t)need;
    r->fill = 0;
    r->decoded = 0;
    if (r->primed) {
      // The last read's four look-ahead samples open this one, so the signal runs on without a gap
      // between reads.
      memcpy(scratch, r->tail, sizeof r->tail);
      r->fill = 4;
    }
  }
  if (r->fill < need) {
    uint64_t n = 0;
    int rc = audio_stream_decode(r->stream, (uint32_t)r->channel, scratch + r->fill, need - r->fill, &n);
    if (rc != 0) return rc;
    // Decode leaves the buffer alone when it finds nothing, so the rest is zeroed here before it
    // is interpolated.
    if (r->fill + n < need) memset(scratch + r->fill + n, 0, (size_t)(need - r->fill - n) * sizeof(float));
    r->decoded += (uint32_t)n;
    r->fill = (uint32_t)need;
  }
  // The decoded samples end here in the scratch; the tail's look-ahead is played even when
  // the stream has run dry, so an item's last samples are never dropped.
  uint64_t live = r->decoded > 0 ? (r->primed ? 4 : 0) + (uint64_t)r->decoded : r->held;
  uint64_t index = 0;
  uint32_t made = 0;
  if (r->step == 0x10000) {
    if (live > 0) {
      // Input and output rates match, so the samples are copied without interpolation.
      memcpy(out, scratch, (size_t)frames * sizeof(float));
      memcpy(r->tail, scratch + frames, sizeof r->tail);
      index = frames;
      made = frames;
    } else {
      memset(r->tail, 0, sizeof r->tail);
    }
  } else if (live > 0 || (r->primed && need <= 4)) {
    StreamInterpolation end;
    stream_interpolate(out, scratch, need, frames, r->fraction, r->step, &end);
    index = end.index;
    // Carries the position between two input samples into the next read, which keeps the
    // resampling even across calls.
    r->fraction = end.position >> 16;
    memcpy(r->tail, scratch + index, sizeof r->tail);
    made = frames;
  } else {
    memset(r->tail, 0, sizeof r->tail);
  }
  // Counts how many of the tail's four samples are real rather than padding. With index 128, live
  // 132 gives 4 and live 130 gives 2; at 0 the next read without data produces nothing.
  r->held = (uint8_t)(made > 0 && live > index ? (live - index < 4 ? live - index : 4) : 0);
  // A read that found nothing leaves the reader unprimed: no zero tail delays the first data.
  r->primed = made > 0 || r->primed;
  r->scratch = nullptr;
  *produced = made;
  return ZARN_OK;
}

// ---- stop, reset, destroy ---------------------------------------------------------------------------

int audio_stream_stop(AudioStream* s, StreamStepResult* out, int immediate) {
  if (out) *out = StreamStepResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (s->closing || s->closed) return ZARN_EINVAL;
  if (s->stop_busy) return ZARN_EBUSY;
  s->stop_busy = 1;
  int rc = ZARN_OK;
  if (s->stop_phase == 0) {
    // Cleared only when a new stop begins, so errors from earlier calls of the same stop are kept.
    s->second_error = 0;
    s->stop_phase = 1;
  }
  if (s->stop_phase == 1) {
    StreamStepResult step;
    rc = stream_packet_queue_flush(&s->queue, &step);
    if (!step.done) {
      s->stop_busy = 0;
      return rc ? rc : ZARN_EBUSY;
    }
    latch(s, step.second_error);
    s->stop_phase = 2;
  }
  if (s->stop_phase == 2) {
    rc = hand_back_current(s);
    if (rc != 0) {
      latch(s, rc);
      s->stop_busy = 0;
      return rc;
    }
    s->stop_phase = 3;
  }
  // A borrowed reader keeps running for its owner. For an owned one, immediate selects the call
  // that waits.
  if (s->stop_phase == 3 && !s->borrowed) {
    StreamResult result;
    rc = immediate ? stream_reader_stop_wait(s->reader, &result) : stream_reader_stop(s->reader, &result);
    if (rc != 0 || !result.done) {
      s->stop_busy = 0;
      return rc ? rc : ZARN_EBUSY;
    }
  }
  // Items are freed last, since the queue and the reader may refer to them or their data until the
  // phases above are done.
  free_all_items(s);
  // Has to come before the format is cleared, because the lines show the codec.
  write_stats(s);
  s->format = StreamHeaderInfo{};
  s->pending = StreamHeaderInfo{};
  s->format_known = s->pending_format = s->started = s->continuation = 0;
  clear_decoding(s);
  s->stop_phase = 0;
  s->stop_busy = 0;
  *out = StreamStepResult{1, s->first_error, s->second_error};
  return ZARN_OK;
}

// Clears the errors of the queue and of an owned reader, and second_error, without touching items
// or format. It is refused during a stop or destroy.
int audio_stream_reset(AudioStream* s, StreamStepResult* out) {
  if (out) *out = StreamStepResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (s->stop_busy || s->stop_phase != 0 || s->destroy_busy || s->destroy_phase != 0 || s->closing) return ZARN_EBUSY;
  StreamStepResult step;
  int rc = stream_packet_queue_clear_errors(&s->queue, &step);
  if (rc == ZARN_EBUSY) return rc;
  if (!s->borrowed) {
    StreamResult result;
    rc = stream_reader_reset(s->reader, &result);
    if (rc != 0) return rc;
  }
  s->second_error = 0;
  *out = StreamStepResult{1, s->first_error, 0};
  return ZARN_OK;
}

int audio_stream_destroy(AudioStream** slot, FileStatus* status, StreamStepResult* out, int wait) {
  if (status) *status = FileStatus{};
  if (out) *out = StreamStepResult{};
  if (!slot || !*slot || !out) return ZARN_EINVAL;
  AudioStream* s = *slot;
  if (s->destroy_busy || s->stop_busy) return ZARN_EBUSY;
  s->destroy_busy = 1;
  // Set by the first call and not taken back, so even when this returns busy the stream accepts
  // only further destroy calls.
  s->closing = 1;
  int rc = ZARN_OK;
  if (s->destroy_phase == 0) {
    StreamStepResult step;
    rc = stream_packet_queue_flush(&s->queue, &step);
    if (!step.done) {
      s->destroy_busy = 0;
      return rc ? rc : ZARN_EBUSY;
    }
    latch(s, step.second_error);
    s->destroy_phase = 1;
  }
  if (s->destroy_phase == 1) {
    rc = hand_back_current(s);
    if (rc != 0) {
      latch(s, rc);
      s->destroy_busy = 0;
      return rc;
    }
    s->destroy_phase = 2;
  }
  if (s->destroy_phase == 2) {
    // The queue goes after the current packet is back with the reader, and the phase is advanced
    // only on success so the queue is not destroyed twice.
    rc = stream_packet_queue_destroy(&s->queue);
    if (rc != 0) {
      s->destroy_busy = 0;
      return rc;
    }
    s->closed = 1;
    s->destroy_phase = 3;
  }
  if (s->destroy_phase == 3 && !s->borrowed) {
    StreamResult result;
    rc = stream_reader_destroy(&s->reader, status, &result);
    // With wait set, the reader is waited for and tried once more. If it is still not ready, the
    // caller gets ZARN_EAGAIN and the next call starts at this phase.
    if ((rc == ZARN_EBUSY || rc == ZARN_EAGAIN) && wait) {
      int32_t waited = 0;
      stream_reader_wait(s->reader, &waited);
      rc = stream_reader_destroy(&s->reader, status, &result);
    }
    if (rc != 0) {
      s->destroy_busy = 0;
      return rc == ZARN_EBUSY || rc == ZARN_EAGAIN ? ZARN_EAGAIN : rc;
    }
  }
  write_stats(s);
  *out = StreamStepResult{1, s->first_error, s->second_error};
  free(s->storage);
  free(s);
  *slot = nullptr;
  return ZARN_OK;
}

// Does not wait, so it may have to be called again. It also returns second_error after a completed
// destroy; a null slot, not the return value, shows that the stream is gone.
int audio_stream_destroy_now(AudioStream** slot, FileStatus* status, StreamStepResult* out) {
  int rc = audio_stream_destroy(slot, status, out, 0);
  if (rc != 0) return rc;
  return out->second_error;
}
