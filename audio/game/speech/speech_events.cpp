/*
 * Turns an event member of a loaded archive into heap arrays and answers lookups by the bytes of
 * an event code. Loading checks the header, picks a free slot and parses top down: event, then its
 * choices, then their parts, with bounds and memory budget carried along in one Member. The result
 * is built in a local table and copied into the slot only when complete, so a failed parse leaves
 * the slots as they were. A filled slot keeps a pointer into the archive's bytes and is counted in
 * the archive's event_tables until the tables are cleared.
 */
#include "audio/game/speech/speech_events.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before the shift, because a promoted byte of 128 or more shifted by 24
  // does not fit a signed int.
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int64_t round4(int64_t v) { return (v + 3) & ~(int64_t)3; }

// The member's bytes with every read checked against its end.
struct Member {
  const uint8_t* data;
  int64_t size;
  uint64_t* budget;  // bytes the parse may still allocate
  // Compares by subtraction, so at + length is never formed and cannot overflow. A negative
  // position, which a negative B can produce, is refused here.
  bool inside(int64_t at, int64_t length) const { return at >= 0 && length >= 0 && at <= size && size - at >= length; }
};

// Events may share choice and part records, so a small member could describe gigabytes of
// parsed arrays; a table may hold this many bytes per member byte, far above any real file.
enum : uint64_t { SPEECH_EVENT_BUDGET_FACTOR = 256, SPEECH_EVENT_BUDGET_BASE = 1u << 20 };

template <typename T>
bool alloc_array(T** out, size_t count) {
  *out = nullptr;
  // An empty array is a success with a null pointer, so callers must go by the count. Calling
  // calloc with 0 may return null and would look like a failure.
  if (count == 0) return true;
  *out = (T*)calloc(count, sizeof(T));
  return *out != nullptr;
}

// alloc_array within the parse's budget: 0, 12, or 22 when the budget is spent.
template <typename T>
int alloc_charged(const Member& m, T** out, size_t count) {
  *out = nullptr;
  uint64_t bytes = (uint64_t)count * sizeof(T);
  // Charged before allocating, and the budget is shared by the whole member: 1000 bytes of file
  // allow 1048576 + 256000 bytes of arrays.
  if (bytes > *m.budget) return ZARN_EINVAL;
  *m.budget -= bytes;
  return alloc_array(out, count) ? 0 : ZARN_ENOMEM;
}

// Also works on a half-parsed event. choice_count is raised only after the per-choice arrays
// exist, and inner pointers not yet filled are null from calloc. The final memset keeps a second
// call harmless.
void event_free(SpeechEvent* e) {
  for (uint32_t c = 0; c < e->choice_count; ++c) {
    if (e->choice_parts) free(e->choice_parts[c]);
    if (e->choice_variables) free(e->choice_variables[c]);
  }
  free(e->choice_parts);
  free(e->choice_variables);
  free(e->choice_variable_counts);
  free(e->choice_weights);
  free(e->choice_chances);
  free(e->choice_mode_gates);
  free(e->choice_part_counts);
  free(e->choice_gate_masks);
  free(e->choice_gate_values);
  free(e->value_parameters);
  free(e->value_masks);
  free(e->flag_parameters);
  free(e->pattern_codes);
  free(e->choice_patterns);
  free(e->follow_ids);
  memset(e, 0, sizeof *e);
}

// The condition arrays sit at fixed places: sources from byte 8, operands from 16, masks from 20,
// so two conditions need 28 bytes. A count outside 1..4 is stored as read and the arrays stay
// zero.
int parse_part(const Member& m, int64_t at, SpeechPart* part) {
  if (!m.inside(at, 12)) return ZARN_EINVAL;
  const uint8_t* p = m.data + at;
  int8_t k = (int8_t)p[4];
  part->bank_id = le16(p);
  part->selector_parameter = p[2];
  part->selector_kind = p[3];
  part->condition_count = k;
  if (k >= 1 && k <= (int8_t)SPEECH_PART_MAX_CONDITIONS) {
    if (!m.inside(at, 20 + 4 * (int64_t)k)) return ZARN_EINVAL;
    for (int i = 0; i < k; ++i) {
      part->sources[i] = p[8 + i];
      part->operands[i] = p[16 + i];
      part->masks[i] = le32(p + 20 + 4 * i);
    }
  }
  return 0;
}

// Fills column c of the event's arrays. After the 8-byte head come the part offsets padded to 4,
// the mask words, then the variables. With 5 parts and 3 slots the masks start at byte 16 and the
// variables at byte 28.
int parse_choice(const Member& m, int64_t event_at, uint16_t offset, SpeechEvent* e, uint32_t c, uint32_t b) {
  int64_t at = event_at + 4 * (int64_t)offset;
  if (!m.inside(at, 8)) return ZARN_EINVAL;
  const uint8_t* p = m.data + at;
  uint8_t weight = p[0];
  uint32_t parts = p[4] >> 2;
  uint32_t variables = p[5];
  uint32_t slots = p[6];
  // A small float: the low five bits are scaled by 4 to the power of the top three. 0x45 gives 5
  // << 4 = 80, and the largest value is 31 << 14 = 507904.
  e->choice_weights[c] = (int32_t)((weight & 31u) << (2 * (weight >> 5)));
  e->choice_chances[c] = p[1];
  e->choice_gate_masks[c] = p[2];
  e->choice_gate_values[c] = p[3];
  e->choice_mode_gates[c] = p[4] & 3;
  e->choice_part_counts[c] = (uint8_t)parts;
  e->choice_variable_counts[c] = (uint8_t)variables;
  // The choice may hold more mask words than the event has value parameters, and the extra ones
  // are skipped. Fewer would leave parameters without a mask.
  if (slots < b) return ZARN_ENOTSUP;
  if (!m.inside(at + 8, parts)) return ZARN_EINVAL;
  // Stored in the event at once, so the caller's cleanup frees it if a later step fails.
  int rc = alloc_charged(m, &e->choice_parts[c], parts);
  if (rc) return rc;
  for (uint32_t i = 0; i < parts; ++i) {
    rc = parse_part(m, at + 4 * (int64_t)p[8 + i], &e->choice_parts[c][i]);
    if (rc) return rc;
  }
  int64_t y = at + 8 + round4(parts);
  if (!m.inside(y, 4 * (int64_t)b)) return ZARN_EINVAL;
  for (uint32_t i = 0; i < b; ++i) e->value_masks[c * b + i] = le32(m.data + y + 4 * i);
  int64_t v = y + 4 * (int64_t)slots;
  if (!m.inside(v, 4 * (int64_t)variables)) return ZARN_EINVAL;
  rc = alloc_charged(m, &e->choice_variables[c], variables);
  if (rc) return rc;
  for (uint32_t i = 0; i < variables; ++i) e->choice_variables[c][i] = le32(m.data + v + 4 * i);
  return 0;
}

int parse_event(const Member& m, int64_t at, SpeechEvent* e) {
  if (!m.inside(at, 12)) return ZARN_EINVAL;
  const uint8_t* p = m.data + at;
  uint32_t n = p[6];
  if (n > SPEECH_EVENT_MAX_CHOICES) return ZARN_ENOTSUP;
  if (!m.inside(at + 12, 2 * (int64_t)n)) return ZARN_EINVAL;
  e->id = le16(p);
  e->lifetime = le16(p + 2);
  e->priority = le16(p + 4);
  e->repeat_limit = (int8_t)p[8];
  e->chance = (int8_t)p[9];
  e->flags = p[10];
  uint32_t a = p[7] & 15u;
  int32_t signed_b = (int32_t)(p[7] >> 4);
  // Sign-extends the high nibble: 15 becomes -1 and 14 becomes -2. Below 1 there are no value
  // parameters, but the signed number still moves x3.
  if (signed_b >= 8) signed_b -= 16;
  uint32_t b = signed_b >= 1 ? (uint32_t)signed_b : 0;

  int64_t x1 = at + 12 + round4(2 * (int64_t)n);
  int64_t x2 = x1 + round4(3 * (int64_t)a);
  // Two's complement with the signed B: a negative B places the pattern block before X2.
  int64_t x3 = x2 + ((3 * (int64_t)signed_b + 3) & ~(int64_t)3);
  if (!m.inside(x1, 3 * (int64_t)a)) return ZARN_EINVAL;
  int rc = alloc_charged(m, &e->flag_parameters, a);
  if (rc) return rc;
  e->flag_count = (uint8_t)a;
  // Records are three bytes long and only the middle byte is kept.
  for (uint32_t i = 0; i < a; ++i) e->flag_parameters[i] = m.data[x1 + 3 * i + 1];
  if (!m.inside(x2, 3 * (int64_t)b)) return ZARN_EINVAL;
  if ((rc = alloc_charged(m, &e->value_parameters, b))) return rc;
  e->value_count = (uint8_t)b;
  for (uint32_t i = 0; i < b; ++i) e->value_parameters[i] = m.data[x2 + 3 * i + 1];

  if ((rc = alloc_charged(m, &e->choice_parts, n)) || (rc = alloc_charged(m, &e->choice_variables, n)) ||
      (rc = alloc_charged(m, &e->choice_variable_counts, n)) || (rc = alloc_charged(m, &e->choice_weights, n)) ||
      (rc = alloc_charged(m, &e->choice_chances, n)) || (rc = alloc_charged(m, &e->choice_mode_gates, n)) ||
      (rc = alloc_charged(m, &e->choice_part_counts, n)) || (rc = alloc_charged(m, &e->choice_gate_masks, n)) ||
      (rc = alloc_charged(m, &e->choice_gate_values, n)) || (rc = alloc_charged(m, &e->value_masks, (size_t)n * b)))
    return rc;
  // Set only now, since event_free walks the inner arrays by this count.
  e->choice_count = (uint8_t)n;
  for (uint32_t c = 0; c < n; ++c) {
    rc = parse_choice(m, at, le16(p + 12 + 2 * c), e, c, b);
    if (rc) return rc;
  }

  // The follow list comes straight after the pattern block, or takes its place when bit 3 is
  // clear. With 3 choices the block is 10 bytes padded to 12.
  int64_t x4 = x3;
  if (e->flags & 0x08) {
    int64_t block = round4(4 + 2 * (int64_t)n);
    if (!m.inside(x3, block)) return ZARN_EINVAL;
    if ((rc = alloc_charged(m, &e->pattern_codes, 1)) || (rc = alloc_charged(m, &e->choice_patterns, n))) return rc;
    e->pattern_codes[0] = le32(m.data + x3);
    for (uint32_t c = 0; c < n; ++c) e->choice_patterns[c] = le16(m.data + x3 + 4 + 2 * c);
    x4 = x3 + block;
  }
  if (e->flags & 0x10) {
    if (!m.inside(x4, 2)) return ZARN_EINVAL;
    uint32_t f = m.data[x4];
    if (!m.inside(x4 + 2, 2 * (int64_t)f)) return ZARN_EINVAL;
    if ((rc = alloc_charged(m, &e->follow_ids, f))) return rc;
    e->follow_count = (uint8_t)f;
    for (uint32_t i = 0; i < f; ++i) e->follow_ids[i] = le16(m.data + x4 + 2 + 2 * i);
  }
  return 0;
}

// Fills with 0xFF the memories of the used tables that carry this tag. Other tags keep theirs.
void reset_memories(SpeechEventTable* tables, int32_t voice_tag) {
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i) {
    SpeechEventTable* t = &tables[i];
    if (t->data && t->voice_tag == voice_tag && t->memory_size > 0 && t->memory) memset(t->memory, 0xFF, t->memory_size);
  }
}

void table_free(SpeechEventTable* t) {
  for (uint32_t i = 0; t->events && i < t->event_count; ++i) event_free(&t->events[i]);
  free(t->events);
  free(t->memory);
  memset(t, 0, sizeof *t);
}

}  // namespace

int speech_event_table_load(SpeechEventTable* tables, SpeechArchive* archive, const char* member,
                            int32_t voice_tag, int32_t* loaded) {
  if (loaded) *loaded = 0;
  if (!tables || !loaded) return ZARN_EINVAL;
  int32_t error = 0;
  // A null entry with no error means the member is absent, which is not a failure.
  const BigDirectoryEntry* entry = speech_archive_find(archive, member, &error);
  if (error) return error;
  if (!entry) return 0;
  // The size is compared after the offset, so the unsigned subtraction cannot wrap.
  if (!archive->file.data || entry->offset > archive->file.size || archive->file.size - entry->offset < entry->size)
    return ZARN_EINVAL;
  uint64_t budget = SPEECH_EVENT_BUDGET_BASE + SPEECH_EVENT_BUDGET_FACTOR * (uint64_t)entry->size;
  Member m = {archive->file.data + entry->offset, (int64_t)entry->size, &budget};
  if (m.size <= 23) return ZARN_EINVAL;
  if (m.data[0] != 3 || m.data[1] != 12) return 0;
  // The id pair stays unique among used slots, so a lookup has at most one match. This return
  // comes before the reset, so reloading a present table keeps the memories.
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i)
    if (tables[i].data && tables[i].id8 == m.data[8] && tables[i].id9 == m.data[9]) return 0;
  SpeechEventTable* slot = nullptr;
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES && !slot; ++i)
    if (!tables[i].data) slot = &tables[i];

  if (slot) {
    uint32_t e = le16(m.data + 16);
    uint32_t memory = m.data[18];
    if (m.size < 24 + round4(2 * (int64_t)e) + memory) return ZARN_EINVAL;
    if (archive->event_tables == UINT64_MAX) return ZARN_EOVERFLOW;
    SpeechEventTable t = {};
    int rc = 0;
    if (!alloc_array(&t.memory, memory)) rc = ZARN_ENOMEM;
    if (!rc) rc = alloc_charged(m, &t.events, e);
    t.memory_size = memory;
    for (uint32_t i = 0; !rc && i < e; ++i) {
      // Raised before the parse so that table_free also reaches the event that failed halfway.
      t.event_count = i + 1;
      rc = parse_event(m, 4 * (int64_t)le16(m.data + 24 + 2 * i), &t.events[i]);
    }
    if (rc) {
      table_free(&t);
      return rc;
    }
    // Counted only once nothing can fail any more, because the error path does not take it back.
    ++archive->event_tables;
    t.event_count = e;
    t.archive = archive;
    t.data = m.data;
    t.size = entry->size;
    t.id8 = m.data[8];
    t.id9 = m.data[9];
    t.size_limit = le16(m.data + 20);
    t.floor = le16(m.data + 22);
    t.voice_tag = voice_tag;
    *slot = t;
    *loaded = 1;
  }
  // Runs after the copy into the slot, so the new table's zeroed memory becomes 0xFF too.
  reset_memories(tables, voice_tag);
  return 0;
}

void speech_event_tables_clear(SpeechEventTable* tables) {
  if (!tables) return;
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i) {
    SpeechEventTable* t = &tables[i];
    if (!t->data) continue;
    // Must come before table_free, which wipes the archive pointer. The archive record must
    // therefore still exist when the tables are cleared.
    if (t->archive && t->archive->event_tables) --t->archive->event_tables;
    table_free(t);
  }
}

namespace {

// The bytes are crossed: code 0x0A0B0005 needs id8 = 0x0A and id9 = 0x0B.
const SpeechEventTable* table_for(const SpeechEventTable* tables, uint8_t code_byte2, uint8_t code_byte3) {
  if (!tables) return nullptr;
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i) {
    const SpeechEventTable* t = &tables[i];
    if (t->data && t->id9 == code_byte2 && t->id8 == code_byte3) return t;
  }
  return nullptr;
}

}  // namespace

const SpeechEvent* speech_event_find(const SpeechEventTable* tables, uint8_t code_byte2, uint8_t code_byte3,
                                     uint32_t event_id, int32_t* voice_tag) {
  const SpeechEventTable* t = table_for(tables, code_byte2, code_byte3);
  if (!t) return nullptr;
  if (voice_tag) *voice_tag = t->voice_tag;
  // Drops the upper half, so a caller may pass the full code: 0x0A0B0005 looks for id 5.
  uint16_t id = (uint16_t)(event_id & 0xFFFF);
  for (uint32_t i = 0; i < t->event_count; ++i)
    if (t->events[i].id == id) return &t->events[i];
  return nullptr;
}

int speech_event_table_floor(const SpeechEventTable* tables, uint8_t code_byte2, uint8_t code_byte3,
                             uint16_t* floor) {
  const SpeechEventTable* t = table_for(tables, code_byte2, code_byte3);
  if (!t || !floor) return 0;
  *floor = t->floor;
  return 1;
}
