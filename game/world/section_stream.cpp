/*
 * Streams a course section from its file into the world: packets are popped from the reader,
 * decompressed into decode_buffer and cut into records that claim slots and register objects.
 * course_world_section_open starts the file, course_world_section_step is repeated while it
 * answers ZARN_EAGAIN, and course_world_section_finish takes everything down after an error or an
 * early stop. A record may cross chunks, so its progress is kept in w->record between calls. The
 * first failure sticks in stream_error and blocks further steps until finish has removed the file.
 */
#include "game/world/section_stream.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "files/stream_reader.h"
#include "game/world/world_registration.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

bool world_open(const CourseWorld* w) { return w && w->owner && !w->closed; }

void keep_first(int32_t* slot, int32_t code) {
  if (*slot == 0) *slot = code;
}

// Hands the code back unchanged for use in a return statement, while stream_error keeps the first
// one.
int latch(CourseWorld* w, int code) {
  keep_first(&w->stream_error, code);
  return code;
}

// A stream result's errors: the reader's into the first stream error, the async one into
// the release errors.
void latch_result(CourseWorld* w, const StreamResult& r) {
  if (r.reader_error) keep_first(&w->first_stream_error, r.reader_error);
  if (r.async_error) {
    keep_first(&w->first_release_error, r.async_error);
    keep_first(&w->fatal_release_error, r.async_error);
  }
}

// Alignment of a record's pool block: 4 << shift bytes.
uint32_t block_shift(uint32_t kind) {
  if (kind == 1 || kind == 2 || kind == 3 || kind == 11 || kind == 12) return 2;
  if (kind == 9 || kind == 10) return 5;
  return 0;
}

// Kinds whose records may come without payload and register through the registration.
bool registers_empty(uint32_t kind) {
  return kind == 13 || kind == 14 || kind == 15 || kind == 16 || kind == 18 || kind == 20;
}

// Frees the payload only while owned_payload is set; a block from a row's pool is merely
// forgotten. remaining, section and the decode positions are untouched, so the parser can go
// straight on to the next record.
void record_clear(CourseWorld* w) {
  WorldStreamRecord* r = &w->record;
  if (w->owned_payload) free(w->payload_buffer);
  w->payload_buffer = nullptr;
  w->owned_payload = 0;
  r->header_count = 0;
  r->kind_word = 0;
  r->size = 0;
  r->slot = 0;
  r->copied = 0;
  r->begun = 0;
  r->shared = 0;
}

// The reason of a failed registration.
int registration_error(CourseWorld* w, uint32_t kind) {
  // Falls back to ZARN_EIO, so a failed registration cannot be returned as 0.
  if (w->first_error) return w->first_error;
  const int32_t own = world_staging_error((WorldPropertyStaging*)w->staging, kind);
  return own ? own : ZARN_EIO;
}

// Claims the record's entry and takes its payload memory: 0, or the code.
int record_begin(CourseWorld* w, WorldPropertyStaging* st) {
  // begun is set only at the end, and the failures after the claim cancel it first, so a record
  // that could not begin holds no claim. The low byte of slot is the row and the rest the index:
  // 0x0302 is entry 3 of row 2.
  WorldStreamRecord* r = &w->record;
  const uint32_t kind = r->kind_word & 0xFFu;
  const uint32_t row = r->slot & 0xFFu;
  if (row != WORLD_ROW_SHARED && row >= w->row_count) return ZARN_EINVAL;
  WorldSlotTable* table = course_world_row(w, row);
  if (!table) return ZARN_EINVAL;
  // Refused before kind is used as an index into st->kinds.
  if (kind == 19 || kind == 25 || kind > 26) return WORLD_EMALFORMED;
  // A record without payload may only open an entry nobody holds yet.
  if (r->size == 0) {
    const WorldSlotEntry* e = world_slot_entry(table, kind, r->slot >> 8);
    if (!e) return ZARN_EINVAL;
    if (e->claims != 0) return WORLD_EMALFORMED;
  }
  WorldSlotClaim* claim = &st->kinds[kind].claim;
  const int rc = world_slot_claim(table, &w->sections[r->section], claim, kind, r->slot);
  if (rc == 0) return ZARN_EINVAL;
  // 1 means the entry was already there. The record then takes no memory, and the parser skips its
  // payload bytes without registering anything.
  r->shared = rc == 1;
  if (kind == 15) {
    st->light_row = row;
    st->light_empty = r->size == 0;
  }
  if (!r->shared && r->size) {
    // The shared row and kind 14 use the heap; other records take their memory from the block pool
    // of their row.
    if (row == WORLD_ROW_SHARED || kind == 14) {
      w->payload_buffer = (uint8_t*)malloc(r->size);
      if (!w->payload_buffer) {
        world_slot_claim_cancel(claim);
        return ZARN_ENOMEM;
      }
      w->owned_payload = 1;
    } else {
      SlotBlockPools* pools = w->block_pools;
      if (!pools || !pools->slots[row].pool) {
        world_slot_claim_cancel(claim);
        return ZARN_ENODEV;
      }
      // A record larger than a whole block could not fit even in an empty pool, so this differs
      // from the ZARN_ENOSPC below, where the pool has no room at the moment.
      if (pools->slots[row].pool->block_size < r->size) {
        world_slot_claim_cancel(claim);
        return ZARN_EOVERFLOW;
      }
      w->payload_buffer = (uint8_t*)slot_block_alloc(pools, row, r->size, block_shift(kind));
      if (!w->payload_buffer) {
        world_slot_claim_cancel(claim);
        return ZARN_ENOSPC;
      }
    }
  }
  r->begun = 1;
  return 0;
}

// Queues a kind-26 claim and completes it without an object.
bool complete_flag_only(WorldSlotClaim* claim) {
  return world_slot_claim_queue(claim) && world_slot_claim_complete(claim, nullptr, 1);
}

// The terminal record's entry: its lease queued and the claim finished with no object, so
// that the avalanche can take it later.
bool complete_placeholder(WorldSlotClaim* claim) {
  if (!(claim->flags & WORLD_CLAIM_BOUND) || !world_slot_claim_queue(claim)) return false;
  if (claim->stack->pending) --claim->stack->pending;
  *claim = WorldSlotClaim{};
  return true;
}

// Parses and latches (11 asks to be called again and is not latched).
int parse_latched(CourseWorld* w) {
  const int rc = course_world_records_parse(w);
  if (rc != 0 && rc != ZARN_EAGAIN) latch(w, rc);
  return rc;
}

}  // namespace

// Consumes the decoded bytes until they or the records run out. A return of 0 means the bytes are
// used up, not that the section is complete; remaining tells that. The same call carries on inside
// a half-read header or payload.
int course_world_records_parse(CourseWorld* w) {
  if (!w || !w->staging || !w->decode_buffer) return ZARN_EINVAL;
  WorldStreamRecord* r = &w->record;
  WorldPropertyStaging* st = (WorldPropertyStaging*)w->staging;
  const uint8_t* d = w->decode_buffer;
  for (;;) {
    if (r->remaining == 0) {
      // Bytes after the last record are discarded.
      r->read_position = r->decoded_end;
      return 0;
    }
    if (r->header_count < WORLD_RECORD_HEADER) {
      // A header can be split between two chunks, so it is gathered bytewise and header_count
      // survives the return.
      while (r->header_count < WORLD_RECORD_HEADER && r->read_position < r->decoded_end)
        r->header[r->header_count++] = d[r->read_position++];
      if (r->header_count < WORLD_RECORD_HEADER) return 0;
      r->kind_word = load_le32(r->header);
      // The low 8 bits are the kind and the upper 24 the size: 0x00012005 is kind 5 with 288
      // bytes.
      r->size = r->kind_word >> 8;
      r->slot = load_le32(r->header + 4);
      r->copied = 0;
    }
    const uint32_t kind = r->kind_word & 0xFFu;
    // A record that spans several calls must claim its entry once only.
    if (!r->begun) {
      const int rc = record_begin(w, st);
      if (rc != 0) return rc;
    }
    if (r->size == 0) {
      // The terminal record waits here for the end check.
      if (r->read_position == r->decoded_end) return 0;
      // An empty record gets here only when more decoded bytes follow it. At the end of a chunk it
      // stays open until the next one arrives.
      if (!r->shared) {
        if (registers_empty(kind)) {
          if (!course_world_register_property(w, st, r->section, (uint8_t)kind, r->slot, nullptr, 0, r->parameter))
            return registration_error(w, kind);
        } else if (kind == 26) {
          if (!complete_flag_only(&st->kinds[26].claim)) return ZARN_EIO;
        } else {
          return WORLD_EMALFORMED;
        }
      }
    } else {
      // With 100 bytes due and 40 left in this chunk, 40 are copied and the call returns; the next
      // chunk supplies the other 60.
      const uint64_t left = r->size - r->copied;
      const uint64_t there = r->decoded_end - r->read_position;
      const uint64_t n = left < there ? left : there;
      if (!r->shared && n) memcpy(w->payload_buffer + r->copied, d + r->read_position, n);
      r->copied += (uint32_t)n;
      r->read_position += n;
      if (r->copied < r->size) return 0;
      if (!r->shared && !course_world_register_property(w, st, r->section, (uint8_t)kind, r->slot,
                                                        w->payload_buffer, r->size, r->parameter))
        return registration_error(w, kind);
    }
    record_clear(w);
    --r->remaining;
  }
}

// Gives the packet back in the order retain, consume, release. Each success is remembered in
// w->packet or packet_retained, so a repeated call does not take a second reference. Without a
// packet there is nothing to do and the answer is 0.
int course_world_packet_drop(CourseWorld* w) {
  if (!w) return ZARN_EINVAL;
  StreamPacket* p = w->packet;
  if (!p) return 0;
  WorldStreamRecord* r = &w->record;
  int32_t done = 0;
  if (!r->packet_retained) {
    const int rc = stream_packet_retain(p, &done);
    if (rc != 0) return rc;
    r->packet_retained = 1;
  }
  StreamResult sr{};
  int rc = stream_packet_consume(p, &sr);
  latch_result(w, sr);
  if (!sr.done) return rc ? rc : ZARN_EBUSY;
  // Kept aside because the packet must still be released when the consume is done but reported an
  // error.
  const int consume_error = rc;
  rc = stream_packet_release(p, &done);
  if (rc != 0) {
    // A reference we cannot give back leaves the packet's ring space in doubt for good.
    keep_first(&w->first_release_error, rc);
    keep_first(&w->fatal_release_error, rc);
  } else if (done) {
    // Our reference was the last thing keeping it: it is the ring's (or gone) now.
    w->packet = nullptr;
    r->packet_retained = 0;
    r->packet_decoded = 0;
  }
  return consume_error ? consume_error : rc;
}

int course_world_chunk_decode(CourseWorld* w, const uint8_t* chunk, uint64_t length) {
  if (!w || !w->decode_buffer || (length && !chunk)) return ZARN_EINVAL;
  WorldStreamRecord* r = &w->record;
  // Emptied first, so that a failed decode leaves the parser no stale bytes.
  r->decoded_end = r->read_position = 0;
  if (length < WORLD_RECORD_HEADER) return ZARN_EINVAL;
  const uint8_t* lz = chunk + WORLD_RECORD_HEADER;
  const uint64_t lz_length = length - WORLD_RECORD_HEADER;
  uint64_t size = 0, produced = 0;
  // The stated size is compared with the buffer before anything is decoded, and the decoder gets
  // the buffer size as its limit as well.
  if (lz_get_decoded_size(lz, lz_length, &size) != LZ_OK || size > WORLD_SECTION_BUFFER_SIZE ||
      lz_decode(lz, lz_length, w->decode_buffer, WORLD_SECTION_BUFFER_SIZE, &produced) != LZ_OK)
    return WORLD_EMALFORMED;
  r->decoded_end = produced;
  return 0;
}

bool world_stream_pacer_ready(WorldStreamPacer* p) {
  if (!p || !p->ticks) return true;
  const uint32_t tick = *p->ticks;
  if (tick != p->last_tick) {
    // The unsigned difference survives a wrap of the counter: from 0xFFFFFFFE to 1 is 3 ticks.
    const uint32_t elapsed = tick - p->last_tick;
    p->last_tick = tick;
    p->budget = x87_store_f32(x87_sub_f32(x87_load_f32(p->budget), x87_u32_to_f32(elapsed)));
  }
  // Ready once the budget is used up: 2 ticks set at tick 10 are spent at tick 12. The negated
  // test also lets a NaN budget through, so it cannot stall the stream.
  return !(p->budget > 0.0f);
}

// Only one file can be open at a time, hence the refusal while file_entry is set. Errors left by
// an earlier stream or release also bar a new one.
int course_world_section_open(CourseWorld* w, uint64_t section, const char* path, uint64_t offset,
                              uint64_t record_count, uint16_t parameter) {
  if (!world_open(w) || !w->reader || !w->decode_buffer || !w->staging || w->file_entry || !w->sections ||
      section >= w->section_count || !path)
    return ZARN_EINVAL;
  if (w->first_stream_error) return w->first_stream_error;
  if (w->fatal_release_error) return w->fatal_release_error;
  StreamEntry* entry = nullptr;
  const int rc = stream_reader_add_file(w->reader, path, offset, (int32_t)WORLD_CHUNK_END_TAG, &entry);
  // The reader may hand out an entry along with an error. It is recorded all the same, so that
  // course_world_section_finish can cancel and release it.
  if (entry) {
    record_clear(w);
    WorldStreamRecord* r = &w->record;
    r->decoded_end = r->read_position = 0;
    r->section = section;
    r->remaining = record_count;
    r->parameter = parameter;
    if (w->pacer) {
      // A zero budget makes the first chunk ready at once.
      w->pacer->last_tick = 0;
      w->pacer->budget = 0.0f;
    }
    w->file_entry = entry;
    w->section_streaming = &w->sections[section];
    w->stream_error = rc;
  }
  if (rc != 0) return rc;
  const int started = stream_reader_start_next(w->reader);
  if (started != 0) return latch(w, started);
  return 0;
}

// Returns 0 when the section is complete and its file released. ZARN_EAGAIN asks for another call
// and is not latched when it comes from the parser.
int course_world_section_step(CourseWorld* w) {
  if (!w || !w->reader || !w->file_entry || w->closed) return ZARN_EINVAL;
  if (!w->pacer || !w->pacer->module) return ZARN_ENODATA;
  if (w->stream_error) return w->stream_error;
  WorldStreamRecord* r = &w->record;
  // Finishes what the previous call left in the decode buffer, which the loop below overwrites.
  int rc = parse_latched(w);
  if (rc != 0) return rc;
  if (r->read_position < r->decoded_end) return ZARN_EAGAIN;
  for (;;) {
    r->decoded_end = r->read_position = 0;
    if (!w->packet) {
      if (w->pacer->throttle && !world_stream_pacer_ready(w->pacer)) return ZARN_EAGAIN;
      StreamPacket* p = nullptr;
      rc = stream_reader_pop_packet(w->reader, 0, &p);
      if (rc != 0) return latch(w, rc);
      if (!p) break;
      w->packet = p;
      r->packet_retained = r->packet_decoded = 0;
      // Charged when a packet is taken, so the wait applies to the one after it.
      w->pacer->budget = w->pacer->ticks_per_chunk;
    }
    StreamPacket* p = w->packet;
    if (!r->packet_decoded) {
      if (!r->packet_retained) {
        int32_t done = 0;
        rc = stream_packet_retain(p, &done);
        if (rc != 0) return latch(w, rc);
        r->packet_retained = 1;
      }
      rc = course_world_chunk_decode(w, p->data, p->length);
      if (rc != 0) return latch(w, rc);
      r->packet_decoded = 1;
    }
    // The decoded bytes are in decode_buffer by now, so the packet can go back to the reader
    // before they are parsed.
    rc = course_world_packet_drop(w);
    if (rc != 0) return latch(w, rc);
    rc = parse_latched(w);
    if (rc != 0) return rc;
    // Under throttle a call handles one packet at most; otherwise it goes on until the reader has
    // none ready.
    if (w->pacer->throttle || r->read_position < r->decoded_end) break;
  }
  int32_t idle = 0;
  rc = stream_reader_channel_idle(w->reader, 0, &idle);
  if (rc != 0) return latch(w, rc);
  // Having no packet at hand does not mean the end; the file is judged only when the channel is
  // idle too.
  if (!idle) return ZARN_EAGAIN;
  WorldPropertyStaging* st = (WorldPropertyStaging*)w->staging;
  // The one record that may still be open at the end is the empty avalanche entry, which the
  // parser held back for lack of following bytes. It becomes a placeholder, while another leftover
  // means the file was cut short or miscounted.
  if (r->remaining == 1) {
    const bool terminal = r->header_count == WORLD_RECORD_HEADER && r->begun && !r->shared && !w->payload_buffer &&
                          (r->kind_word & 0xFFu) == WORLD_POOL_AVALANCHE && r->size == 0;
    if (!terminal || !complete_placeholder(&st->kinds[WORLD_POOL_AVALANCHE].claim)) return latch(w, ZARN_EINVAL);
    record_clear(w);
    r->remaining = 0;
  } else if (r->remaining != 0 || r->header_count != 0 || w->payload_buffer) {
    return latch(w, ZARN_EINVAL);
  }
  rc = stream_reader_release_file(w->reader, &w->file_entry);
  if (rc != 0) {
    latch(w, rc);
    // The file is gone despite the error, so finish would have nothing to cancel; the code is
    // stored where the next open sees it.
    if (!w->file_entry) keep_first(&w->first_stream_error, rc);
    return rc;
  }
  w->section_streaming = nullptr;
  return 0;
}

// Safe to repeat until it returns 0: each early return leaves file_entry set, so a new call passes
// through the same steps again.
int course_world_section_finish(CourseWorld* w) {
  if (!w || !w->reader) return ZARN_EINVAL;
  // Done before the file check, so an error is carried over even when the file is already
  // released.
  keep_first(&w->first_stream_error, w->stream_error);
  if (!w->file_entry) return 0;
  int rc = course_world_packet_drop(w);
  if (rc != 0) return rc;
  StreamResult sr{};
  rc = stream_reader_cancel_file(w->reader, w->file_entry, &sr);
  latch_result(w, sr);
  if (!sr.done) return rc ? rc : ZARN_EBUSY;
  // Staging has to be empty while the file is still held. Once file_entry is null a repeated call
  // returns at the top and would not come back here.
  if (w->staging && !world_staging_clear(w, (WorldPropertyStaging*)w->staging)) return ZARN_EBUSY;
  rc = stream_reader_release_file(w->reader, &w->file_entry);
  if (rc != 0) {
    if (w->file_entry) return rc;
    // The file is gone, so the cleanup goes on and the code is only recorded.
    keep_first(&w->first_release_error, rc);
  }
  record_clear(w);
  WorldStreamRecord* r = &w->record;
  r->remaining = 0;
  r->decoded_end = r->read_position = 0;
  w->stream_error = 0;
  w->section_streaming = nullptr;
  return 0;
}
