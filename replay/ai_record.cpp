/*
 * Moves the computer riders' record between its in-memory form and packed little-endian bytes. One
 * field walk serves reading, writing and measuring, chosen by the cursor's mode and by whether it
 * has a buffer, so the order of calls in that walk is the byte format. Encoding measures,
 * allocates exactly that size, writes, and passes its own output through the validation before
 * handing it over. Decoding fills a local record, checks lengths and rules, and copies to the
 * caller only on success.
 */
#include "replay/ai_record.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// One field of width 1, 2, 4 or 8 bytes; nothing moves once an error is latched.
void field(AiRecordCursor* c, void* value, uint32_t width) {
  // The latch lets the walk run on without a test after each field: later fields neither move data
  // nor advance the position.
  if (c->error) return;
  // The first test keeps the sum in the second from wrapping. With position 300, width 8 and
  // capacity 304, 308 passes the capacity, so the error is latched and the position stays 300.
  if (c->position > UINT64_MAX - width || c->position + width > c->capacity) {
    c->error = ZARN_EBADMSG;
    return;
  }
  // Without a buffer only the position advances, which is how the encoder learns the size.
  if (c->bytes) {
    uint8_t* p = c->bytes + c->position;
    if (c->mode == AI_CURSOR_READ) {
      switch (width) {
        case 1: *(uint8_t*)value = *p; break;
        case 2: *(uint16_t*)value = load_le16(p); break;
        case 4: *(uint32_t*)value = load_le32(p); break;
        default: *(uint64_t*)value = load_le64(p); break;
      }
    } else {
      switch (width) {
        case 1: *p = *(const uint8_t*)value; break;
        case 2: store_le16(p, *(const uint16_t*)value); break;
        case 4: store_le32(p, *(const uint32_t*)value); break;
        default: store_le64(p, *(const uint64_t*)value); break;
      }
    }
  }
  c->position += width;
}

void u8(AiRecordCursor* c, uint8_t* v) { field(c, v, 1); }
void u16(AiRecordCursor* c, uint16_t* v) { field(c, v, 2); }
void u32(AiRecordCursor* c, uint32_t* v) { field(c, v, 4); }
void i32(AiRecordCursor* c, int32_t* v) { field(c, v, 4); }
void u64(AiRecordCursor* c, uint64_t* v) { field(c, v, 8); }
// Floats travel as their bits.
void f32(AiRecordCursor* c, float* v) {
  // Going through an integer keeps the exact bit pattern, NaNs and negative zero included: 1.0 is
  // 0x3F800000 and is stored as 00 00 80 3F.
  uint32_t bits = 0;
  memcpy(&bits, v, 4);
  field(c, &bits, 4);
  if (!c->error && c->mode == AI_CURSOR_READ) memcpy(v, &bits, 4);
}

// Fields are moved one by one because the struct may hold padding and the bytes do not: 16 bytes
// of entry words and 286 of block make the 302 of AI_RECORD_ENTRY_SIZE.
void entry(AiRecordCursor* c, AiRecordEntry* e) {
  u32(c, &e->group);
  u32(c, &e->index);
  u32(c, &e->selection);
  u32(c, &e->profile_slot);
  AiRecordBlock* b = &e->block;
  f32(c, &b->unit);
  for (float& v : b->speed) f32(c, &v);
  u16(c, &b->behaviour);
  u8(c, &b->flag1);
  u8(c, &b->flag2);
  i32(c, &b->path_node);
  for (uint8_t& v : b->opaque) u8(c, &v);
  for (uint32_t& v : b->words) u32(c, &v);
  for (float& v : b->vector1) f32(c, &v);
  for (float& v : b->vector2) f32(c, &v);
  for (int32_t& v : b->ints) i32(c, &v);
  for (uint32_t& v : b->run) u32(c, &v);
  u16(c, &b->slot_copy);
  u32(c, &b->word);
  u8(c, &b->flag3);
}

bool same_identity(const CaptureIdentity* a, const CaptureIdentity* b) {
  return a->epoch == b->epoch && a->ticks == b->ticks && a->step == b->step &&
         a->epoch_start_ns == b->epoch_start_ns && a->tick == b->tick && a->layout == b->layout;
}

// The record's own rules beyond its layout.
int rules(const AiRecord* r, const CaptureIdentity* id) {
  if (r->magic != AI_RECORD_MAGIC || r->version != AI_RECORD_VERSION) return ZARN_EBADMSG;
  const uint32_t riders = r->rider_count;
  // The short circuit bounds both addends before they are added. Riders 4, count 2 and replay
  // count 1 pass and leave one rider that is neither.
  if (r->count > riders || r->replay_count > 1 || riders < r->count + r->replay_count || r->group2_flag > 1 ||
      r->replay_flag > 1)
    return ZARN_EBADMSG;
  const CaptureIdentity* s = &r->identity;
  if (!same_identity(s, id) || !s->epoch || !s->ticks || !s->step || s->layout > AI_RECORD_LAYOUT_MAX)
    return ZARN_EBADMSG;
  uint32_t seen = 0;
  bool ended = false;
  for (uint32_t k = 0; k < AI_RECORD_RIDERS_MAX; ++k) {
    // The layout packs six 3-bit codes, each a selection plus one, with 0 ending the list. 0x11
    // reads as codes 1 and 2, thus selections 0 and 1; a code after a gap or a repeated code is
    // refused.
    const uint32_t code = s->layout >> (3 * k) & 7;
    if (!code) {
      ended = true;
      continue;
    }
    if (ended || code > riders || (seen >> code & 1)) return ZARN_EBADMSG;
    seen |= 1u << code;
  }
  if (!seen) return ZARN_EBADMSG;
  uint32_t per_group[2] = {0, 0};
  uint32_t selections = 0;
  for (uint32_t j = 0; j < r->count; ++j) {
    const AiRecordEntry* e = &r->entries[j];
    // Within a group the indices must run 0, 1, 2 without gaps, and the next test keeps group 0
    // ahead of group 1.
    if (e->group > 1 || e->index != per_group[e->group] || e->index > 4) return ZARN_EBADMSG;
    if (j && e->group < r->entries[j - 1].group) return ZARN_EBADMSG;
    // The range test comes first so that the shift stays below the six possible riders.
    if (e->selection >= riders || (selections >> e->selection & 1)) return ZARN_EBADMSG;
    if (e->profile_slot > 3 || e->block.slot_copy != e->profile_slot) return ZARN_EBADMSG;
    const int32_t rival = e->block.ints[4];
    if (rival < -1 || rival >= (int32_t)riders) return ZARN_EBADMSG;
    if (e->block.flag1 > 1 || e->block.flag2 > 1 || e->block.flag3 > 1) return ZARN_EBADMSG;
    selections |= 1u << e->selection;
    ++per_group[e->group];
  }
  return ZARN_OK;
}

}  // namespace

void ai_record_transfer(AiRecordCursor* c, AiRecord* r) {
  if (!c || !r) return;
  u32(c, &r->magic);
  u32(c, &r->version);
  u32(c, &r->length);
  u32(c, &r->count);
  u64(c, &r->identity.epoch);
  u64(c, &r->identity.ticks);
  u64(c, &r->identity.step);
  u64(c, &r->identity.epoch_start_ns);
  u32(c, &r->identity.tick);
  u32(c, &r->identity.layout);
  for (uint32_t& w : r->random) u32(c, &w);
  u32(c, &r->rider_count);
  u32(c, &r->replay_count);
  u32(c, &r->group2_flag);
  u32(c, &r->replay_flag);
  if (c->error) return;
  // The counts size what follows: refused before anything is indexed by them.
  if (r->rider_count > AI_RECORD_RIDERS_MAX || r->count > r->rider_count) {
    c->error = ZARN_EBADMSG;
    return;
  }
  for (uint32_t i = 0; i < r->rider_count; ++i) {
    u32(c, &r->path_id[i]);
    u32(c, &r->path_flags[i]);
  }
  for (uint32_t j = 0; j < r->count; ++j) entry(c, &r->entries[j]);
}

int ai_record_decode(const uint8_t* bytes, uint64_t length, const CaptureIdentity* id, AiRecord* r) {
  if (!bytes || !id || !r) return ZARN_EINVAL;
  // Zeroed because the walk fills only the counted pairs and entries; the apply later looks at all
  // six path pairs.
  AiRecord out;
  memset(&out, 0, sizeof out);
  AiRecordCursor c = {const_cast<uint8_t*>(bytes), length, 0, AI_CURSOR_READ, 0};
  ai_record_transfer(&c, &out);
  // Three lengths must agree, so trailing bytes are refused. Two riders with one entry take 96 +
  // 16 + 302 = 414 bytes.
  if (c.error || c.position != length || out.length != length) return ZARN_EBADMSG;
  int rc = rules(&out, id);
  if (rc != ZARN_OK) return rc;
  *r = out;
  return ZARN_OK;
}

int ai_record_validate(const uint8_t* bytes, uint64_t length, const CaptureIdentity* id) {
  if (!bytes || !id) return ZARN_EINVAL;
  AiRecord r;
  return ai_record_decode(bytes, length, id, &r);
}

int ai_record_encode(AiRecord* r, const CaptureIdentity* id, uint8_t** out, uint32_t* length) {
  if (!r || !id || !out || *out || !length) return ZARN_EINVAL;
  *length = 0;
  r->magic = AI_RECORD_MAGIC;
  r->version = AI_RECORD_VERSION;
  r->identity = *id;
  // This walk also refuses counts that are out of bounds, before memory is allocated for them.
  AiRecordCursor measure = {nullptr, UINT64_MAX, 0, AI_CURSOR_WRITE, 0};
  ai_record_transfer(&measure, r);
  if (measure.error) return (int)measure.error;
  if (measure.position > UINT32_MAX) return ZARN_EOVERFLOW;
  // The length is itself a header field, so it must be set between the measuring walk and the
  // writing one; its value does not change the size.
  r->length = (uint32_t)measure.position;
  uint8_t* b = static_cast<uint8_t*>(malloc(measure.position));
  if (!b) return ZARN_ENOMEM;
  AiRecordCursor w = {b, measure.position, 0, AI_CURSOR_WRITE, 0};
  ai_record_transfer(&w, r);
  int rc = w.error ? (int)w.error : ai_record_validate(b, measure.position, id);
  if (rc != ZARN_OK) {
    free(b);
    return rc;
  }
  *out = b;
  *length = r->length;
  return ZARN_OK;
}
