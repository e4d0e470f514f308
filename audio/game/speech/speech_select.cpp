/*
 * Turns a queued speech request into a spoken line: a set of voice bank records, one per part of
 * the chosen event choice, handed to a player in order. Selection draws the event's choices in
 * weighted order, drops those whose chance, masks, pattern or gate fail, collects candidate
 * records for each part and settles on one per part. The prefetch does this for a request and its
 * chained follow-ups and writes the result into the system's single play plan; the play step
 * submits that plan and keeps its cursors there, so a busy player can be retried. Three kinds of
 * memory steer the outcome: the choice's variables, cleared for each build, the event table's
 * memory, which outlives a line, and the banks' histories and partitions. In this code a zero
 * status with a cleared result means "nothing suitable", while a non-zero status ends the whole
 * attempt.
 */
#include "audio/game/speech/speech_select.h"

#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Where a part's condition gets its value. 1 to MAX_SOURCE name a request parameter; SOURCE_SET
// stores the record's layer value, SOURCE_TEST compares against a stored one. For these two the
// operand picks the store: below 0x80 it indexes the event table's memory, 0x80 to 0xFE the
// choice's variables by the low seven bits, and 0xFF names no variable.
enum : uint8_t { SOURCE_NONE = 0, SOURCE_SET = 0xFE, SOURCE_TEST = 0xFF };
enum : uint32_t { MAX_SOURCE = 19 };

// The speech records repeat every frame on a failing path: each kind is capped.
enum : uint32_t { LOG_REFUSAL, LOG_GROUP, LOG_SELECT, LOG_PREFETCH, LOG_PLAY, LOG_KINDS };
LogCap g_caps[LOG_KINDS];
std::atomic<uint64_t> g_dropped[LOG_KINDS];
// Indexed by the LOG_ kinds, so the order here has to follow that enum or the dropped counts are
// reported under the wrong name.
const char* const g_kind_names[LOG_KINDS] = {"PLAYER_SPEECH_REFUSAL", "PLAYER_SPEECH_GROUP", "PLAYER_SPEECH_SELECT",
                                             "PLAYER_SPEECH_PREFETCH", "PLAYER_SPEECH_PLAY"};

// Asking uses up one of the kind's lines, so call it only when about to print. Once the cap is
// spent the line is counted instead, for speech_select_log_report.
bool log_take(uint32_t kind) {
  if (log_cap_take(&g_caps[kind], ZARN_LOG_CAP_MOST)) return true;
  g_dropped[kind].fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Every refusal returns the same ZARN_ENOTSUP, so the number in the log is what tells one cause
// from another. Past the cap the status is still returned, only the record is dropped.
int refuse(int line) {
  if (log_take(LOG_REFUSAL)) zarn_log("PLAYER_SPEECH_REFUSAL owner=selection line=%d\n", line);
  return ZARN_ENOTSUP;
}

bool valid_slot(int32_t k) { return k >= 0 && k < (int32_t)SPEECH_REQUEST_SLOTS; }

// The slot of a created system holding an active request with its event, or null.
SpeechRequestSlot* request_of(SpeechSystem* s, int32_t k) {
  if (!s || !s->created || !valid_slot(k)) return nullptr;
  SpeechRequestSlot* r = &s->slots[k];
  return r->active && r->event ? r : nullptr;
}

// Parameter p: the code for 0, else word p - 1. 34 beyond the request's words.
int parameter(const SpeechRequestSlot* r, uint32_t p, int32_t* value) {
  if (p == 0) {
    *value = (int32_t)r->code;
    return 0;
  }
  // With count 3, parameter 3 reads words[2] and parameter 4 fails. On failure *value is left as
  // it was.
  if (p > r->count || p > SPEECH_REQUEST_WORDS) return ZARN_ERANGE;
  *value = r->words[p - 1];
  return 0;
}

// The draw over a weight total. Totals up to 65,536 keep the speech random's 16-bit draw;
// larger ones scale a full word, so the later choices stay reachable.
int weight_draw(SpeechSystem* s, uint32_t total, uint32_t* r) {
  // A total of 65,536 is the largest whose draws, 0 to 65,535, still fit the 16-bit result. In the
  // scaled case a 32-bit x keeps the result below total: x = 0x80000000 with total 100,000 gives
  // 50,000.
  if (total <= 65536) {
    uint16_t v = 0;
    int rc = speech_random_pick(&s->random, (int32_t)total, -1, &v);
    *r = v;
    return rc;
  }
  uint64_t x = random_next(&s->random.random);
  *r = (uint32_t)((x * total) >> 32);
  return 0;
}

// Slot -1, which speech_part_resolve_bank leaves when it finds nothing, gives null here like an
// empty entry or one past the table, so callers need only the null test.
const SpeechBank* bank_at(const SpeechBankTable* banks, int32_t slot) {
  if (!banks || !banks->slots || slot < 0 || (uint32_t)slot >= banks->length) return nullptr;
  return banks->slots[slot];
}

// Bits count from the lowest of each byte: index 10 is bit 2 of byte 1. An index past the array,
// or no array at all, reads as a clear bit.
bool bit_of(const uint8_t* bits, uint32_t size, uint32_t i) {
  return bits && i / 8 < size && (bits[i / 8] >> (i % 8)) & 1;
}

// A shift by 32 or more is undefined in C++, so larger layer values map to no bit at all.
uint32_t condition_bit(uint8_t lv) { return lv <= 31 ? 1u << lv : 0u; }

// What the record walk of one part needs. speech_line_build fills the request, table and variable
// fields once per choice and the part and bank fields anew for each part. The variables point into
// the event itself, so writes through here are seen by the parts built later.
struct BuildContext {
  SpeechSystem* system;
  const SpeechRequestSlot* request;
  SpeechEventTable* table;
  const SpeechPart* part;
  uint32_t* variables;
  uint32_t variable_count;
  uint32_t choice;
  uint32_t part_index;
  int32_t bank_slot;
  int32_t variant;
  const SpeechBank* bank;
};

void group_line(const BuildContext& c, int error) {
  if (!log_take(LOG_GROUP)) return;
  zarn_log(
      "PLAYER_SPEECH_GROUP event=%08x choice=%zu group=%u bank=%d identity=%04x selector=%d layers=%d "
      "bank_layers=%u error=%d\n",
      c.request->code, (size_t)c.choice, c.part_index, c.bank_slot, (unsigned)c.part->bank_id, c.variant,
      (int)c.part->condition_count, c.bank ? (unsigned)c.bank->layer_count : 0u, error);
}

// The record-independent tests of a bank against the part: refusals, and whether any record
// can pass the bank-layer parameter tests.
int bank_tests(const BuildContext& c, bool* pass) {
  const SpeechPart* p = c.part;
  const SpeechBank* b = c.bank;
  *pass = true;
  uint32_t conditions = (uint8_t)p->condition_count;
  // record_tests reads layer j of a record for condition j, so the bank needs at least as many
  // layers as the part has conditions.
  if (b->layer_count > SPEECH_PART_MAX_CONDITIONS || b->layer_count < conditions) return refuse(40);
  for (uint32_t i = 0; i < b->layer_count; ++i) {
    uint8_t s = p->sources[i];
    if (s == SOURCE_NONE || s == SOURCE_SET || s == SOURCE_TEST) continue;
    if (s > MAX_SOURCE) return refuse(15);
    int32_t v = 0;
    int rc = parameter(c.request, s, &v);
    if (rc != 0) return rc;
    // The parameter is taken as a set of bits: 4 against a layer mask of 3 shares none, so no
    // record can pass. The loop still goes on, so that a bad source in a later layer is refused
    // rather than hidden.
    if (((uint32_t)v & b->layer_masks[i]) == 0) *pass = false;
  }
  return 0;
}

// Returning 0 with *pass false means the record just does not fit; a non-zero status means the
// data cannot be evaluated and ends the build. *pass turns true only after the conditions, the
// variant and the partition have all agreed.
int record_tests(const BuildContext& c, uint32_t r, bool* pass) {
  const SpeechPart* p = c.part;
  const SpeechBank* b = c.bank;
  const SpeechBankRecord* rec = &b->records[r];
  *pass = false;
  uint32_t conditions = (uint8_t)p->condition_count;
  for (uint32_t j = 0; j < conditions; ++j) {
    uint8_t lv = rec->layers[j];
    // The layer value is used as a bit number: a mask of 0x0A admits values 1 and 3. The range
    // test has to come first to keep the shift defined.
    if (lv > 31 || !(p->masks[j] & (1u << lv))) return 0;
    uint8_t s = p->sources[j];
    uint8_t o = p->operands[j];
    if (s == SOURCE_NONE || s == SOURCE_SET) continue;
    if (s == SOURCE_TEST) {
      // The two stores compare differently. Table memory holds one plain layer value, left by an
      // earlier line, and needs equality; a variable holds a set of bits gathered from parts of
      // this line, and one matching bit is enough.
      if (o < 0x80) {
        if (!c.table || !c.table->memory || o >= c.table->memory_size) return refuse(52);
        if (c.table->memory[o] != lv) return 0;
      } else {
        uint32_t k = o & 0x7Fu;
        if (o == 0xFF || k >= c.variable_count) return refuse(50);
        if (!(c.variables[k] & (1u << lv))) return 0;
      }
      continue;
    }
    if (s > MAX_SOURCE) return refuse(15);
    int32_t v = 0;
    int rc = parameter(c.request, s, &v);
    if (rc != 0) return rc;
    if (!((uint32_t)v & (1u << lv))) return 0;
  }
  if (c.variant >= 0) {
    if (c.variant >= 0x8000) return refuse(71);
    // The variant bits form one row of record_count bits per variant: variant 2 of a 10-record
    // bank with record 3 is bit 23, which is bit 7 of byte 2. An index beyond the array is refused
    // instead of being read as a clear bit.
    uint32_t index = (uint32_t)c.variant * b->record_count + r;
    if (!b->variants || index / 8 >= b->variant_size) return refuse(72);
    if (!bit_of(b->variants, b->variant_size, index)) return 0;
  }
  // A clear bit keeps the record out; speech_voice_play clears bits when its caller asks for
  // consumption. A bank without a partition has no such limit.
  if (b->partition && !bit_of(b->partition, b->partition_size, r)) return 0;
  *pass = true;
  return 0;
}

// Depth of r in the bank's history, newest first; -1 when absent.
int32_t history_depth(const SpeechBank* b, uint32_t r) {
  uint32_t h = b->history_length;
  if (!b->history || h == 0) return -1;
  uint32_t cursor = b->history_cursor % h;
  for (uint32_t t = 0; t < h; ++t) {
    // The cursor is the next place to be written, so the newest entry sits just before it. With
    // length 4 and cursor 1, depths 0, 1, 2 and 3 read entries 0, 3, 2 and 1. Adding h keeps the
    // unsigned sum from going below zero.
    if (b->history[(cursor + h - 1 - t) % h] == r) return (int32_t)t;
  }
  return -1;
}

// A taken record sets its setting conditions' variable bits.
int apply_settings(const BuildContext& c, uint32_t r) {
  const SpeechPart* p = c.part;
  uint32_t conditions = (uint8_t)p->condition_count;
  for (uint32_t j = 0; j < conditions; ++j) {
    // Operands below 0x80 are left out because table memory is written only for the chosen record,
    // in speech_line_remember; here a record is no more than a candidate.
    if (p->sources[j] != SOURCE_SET || p->operands[j] < 0x80) continue;
    uint32_t k = p->operands[j] & 0x7Fu;
    if (p->operands[j] == 0xFF || k >= c.variable_count) return refuse(60);
    // The bits add up over the part's candidates: layer values 1 and 2 leave 0x06. A part testing
    // this variable may therefore match a candidate that is not picked in the end, which is why
    // speech_line_choose checks each combination again through consistent.
    c.variables[k] |= condition_bit(c.bank->records[r].layers[j]);
  }
  return 0;
}

int take(const BuildContext& c, SpeechLineBuild* build, uint32_t r, uint32_t* appended) {
  if (build->candidate_count < SPEECH_LINE_CANDIDATES) {
    build->candidates[build->candidate_count++] = (uint8_t)r;
    // A record that finds the array full is not counted, so the part's count stays equal to the
    // entries stored from its first one on.
    ++*appended;
  }
  return apply_settings(c, r);
}

// Collects the records of the bank that pass and are not in its history. When the history holds
// all that pass, the one heard longest ago is taken alone, so a small bank repeats itself instead
// of falling silent. No bank pass or no record leaves *appended at 0 with status 0.
int walk_records(const BuildContext& c, SpeechLineBuild* build, uint32_t* appended) {
  const SpeechBank* b = c.bank;
  *appended = 0;
  if (b->record_count == 0) return 0;
  bool bank_pass = true;
  int rc = bank_tests(c, &bank_pass);
  if (rc != 0 || !bank_pass) return rc;
  int32_t fallback = -1;
  int32_t best = 0;
  for (uint32_t r = 0; r < b->record_count; ++r) {
    bool pass = false;
    rc = record_tests(c, r, &pass);
    if (rc != 0) return rc;
    if (!pass) continue;
    int32_t t = history_depth(b, r);
    if (t >= 0) {
      // best is one more than the greatest depth so far, so only an older record replaces the
      // fallback. Depths 0, 2, 1 in record order keep the record at depth 2.
      if (t >= best) {
        fallback = (int32_t)r;
        best = t + 1;
      }
      continue;
    }
    rc = take(c, build, r, appended);
    if (rc != 0) return rc;
  }
  if (*appended == 0 && fallback >= 0) rc = take(c, build, (uint32_t)fallback, appended);
  return rc;
}

bool choice_in_range(const SpeechEvent* e, uint32_t choice) { return choice < e->choice_count; }

// The common precondition of the per-choice functions. ZARN_EINVAL means no usable request in the
// slot, ZARN_ERANGE a choice the event does not have; *out is set only on success.
int check(SpeechSystem* s, int32_t slot, uint32_t choice, SpeechRequestSlot** out) {
  SpeechRequestSlot* r = request_of(s, slot);
  if (!r) return ZARN_EINVAL;
  if (!choice_in_range(r->event, choice)) return ZARN_ERANGE;
  *out = r;
  return 0;
}

const SpeechBankRecord* chosen_record(const SpeechBankTable* banks, const SpeechLineBuild* b, uint32_t part) {
  const SpeechLinePart& p = b->parts[part];
  const SpeechBank* bank = bank_at(banks, p.bank_slot);
  // chosen is a position in the build's shared candidate list, not a record number; the record
  // number is the value stored at that position.
  if (!bank || p.chosen >= b->candidate_count) return nullptr;
  return speech_bank_record(bank, b->candidates[p.chosen]);
}

// With variables: whether the chosen combination agrees (1), disagrees (0).
int consistent(const SpeechRequestSlot* r, uint32_t choice, const SpeechBankTable* banks, SpeechLineBuild* b,
               int32_t* agrees) {
  const SpeechEvent* e = r->event;
  uint32_t* vars = e->choice_variables[choice];
  uint32_t vcount = e->choice_variable_counts[choice];
  const SpeechPart* parts = e->choice_parts[choice];
  // The variables still hold the candidates' gathered bits from the build or the bits of the
  // combination tried before, so each check starts from nothing. The done flags are reused as this
  // function's own progress marks.
  memset(vars, 0, vcount * sizeof *vars);
  for (uint32_t p = 0; p < b->part_count; ++p) b->parts[p].done = 0;
  *agrees = 0;
  // A part may test a variable that a later part sets. If part 0 tests what part 1 sets, the first
  // pass leaves part 0 open, part 1 stores its bit, and the second pass settles part 0.
  for (uint32_t pass = 0; pass <= b->part_count; ++pass) {
    uint32_t open = 0;
    for (uint32_t p = 0; p < b->part_count; ++p) {
      SpeechLinePart& lp = b->parts[p];
      if (lp.done) continue;
      lp.done = 1;
      const SpeechBankRecord* rec = chosen_record(banks, b, p);
      if (!rec) return ZARN_EINVAL;
      uint32_t conditions = (uint8_t)parts[p].condition_count;
      if (conditions > SPEECH_PART_MAX_CONDITIONS) return ZARN_EINVAL;
      for (uint32_t j = 0; j < conditions; ++j) {
        uint8_t o = parts[p].operands[j];
        uint8_t s = parts[p].sources[j];
        if (o < 0x80 || o == 0xFF) continue;
        uint32_t k = o & 0x7Fu;
        if (k >= vcount) return refuse(139);
        if (s != SOURCE_SET && s != SOURCE_TEST) continue;
        uint32_t bit = condition_bit(rec->layers[j]);
        if (s == SOURCE_SET) {
          // Plain assignment, unlike the gathering in apply_settings: only the chosen record
          // counts now. If the build left 0x06 and the chosen record has layer value 2, the
          // variable becomes 0x04, and a part whose record has value 1 disagrees.
          vars[k] = bit;
        } else if (vars[k] == 0) {
          lp.done = 0;
        } else if ((vars[k] & bit) == 0) {
          return 0;
        }
      }
      if (!lp.done) ++open;
    }
    if (open == 0) {
      *agrees = 1;
      return 0;
    }
  }
  // A part still waits for a variable nothing sets: no pass can change that.
  return 0;
}

// The byte size of every candidate, looked up once per choose rather than per combination.
int candidate_sizes(const SpeechBankTable* banks, const SpeechLineBuild* b, int32_t* sizes) {
  for (uint32_t p = 0; p < b->part_count; ++p) {
    const SpeechLinePart& lp = b->parts[p];
    const SpeechBank* bank = bank_at(banks, lp.bank_slot);
    // sizes shares its positions with the candidate list, so size_over can index it with chosen
    // directly. Entries outside the parts' ranges stay unset, and chosen never leaves its part's
    // range.
    for (uint32_t i = lp.first; i < (uint32_t)lp.first + lp.count; ++i) {
      const SpeechBankRecord* rec = bank ? speech_bank_record(bank, b->candidates[i]) : nullptr;
      if (!rec) return ZARN_EINVAL;
      sizes[i] = rec->size;
    }
  }
  return 0;
}

void size_over(const SpeechLineBuild* b, const int32_t* sizes, int32_t limit, int32_t denominator, bool* over) {
  *over = false;
  // A limit of 0 means no limit. Otherwise it is in hundredths of the denominator: a total of 3000
  // over 1000 is 300, which a limit of 250 rejects.
  if (limit == 0) return;
  int64_t total = 0;
  for (uint32_t p = 0; p < b->part_count; ++p) total += sizes[b->parts[p].chosen];
  *over = speech_line_size_hundredths(total, denominator) > (int64_t)limit;
}

// The odometer's next combination, the last part fastest; false once the first part wraps.
bool advance(SpeechLineBuild* b) {
  for (uint32_t p = b->part_count; p-- > 0;) {
    SpeechLinePart& lp = b->parts[p];
    if ((uint32_t)(lp.chosen + 1) < (uint32_t)lp.first + lp.count) {
      ++lp.chosen;
      return true;
    }
    lp.chosen = lp.first;
  }
  return false;
}

void select_line(const char* stage, const SpeechRequestSlot* r, int32_t slot, uint32_t choice, int error) {
  if (log_take(LOG_SELECT))
    zarn_log("PLAYER_SPEECH_SELECT stage=%s event=%08x slot=%u choice=%zu error=%d\n", stage, r->code,
             (unsigned)slot, (size_t)choice, error);
}

bool valid_voice(int32_t v) { return v >= 0 && v < (int32_t)SPEECH_SYSTEM_VOICES; }

// Adds one group to the plan for the head request and one for each active follow-up linked behind
// it. A failure can leave groups or records half written; speech_voice_prefetch then clears the
// plan.
int plan_line(SpeechSystem* s, const SpeechBankTable* banks, int32_t voice, int32_t head, int32_t* selected) {
  SpeechPlayPlan* plan = &s->plan;
  SpeechLineBuild build;
  int32_t k = head;
  // A chain longer than the plan holds ends at the refusal; the bound only guards bad links.
  for (uint32_t links = 0; links <= SPEECH_REQUEST_SLOTS; ++links) {
    uint32_t choice = 0;
    int32_t ok = 0;
    int rc = speech_line_select(s, k, banks, (int32_t)s->size_denominator, &build, &choice, &ok);
    *selected = ok;
    if (rc != 0) {
      if (log_take(LOG_PREFETCH))
        zarn_log("PLAYER_SPEECH_PREFETCH event=%08x slot=%d group=%u error=%d\n", s->slots[k].code, k,
                 (unsigned)voice, rc);
      return rc;
    }
    // *selected tells about the latest link tried: a follow-up without a line sets it to 0 while
    // the groups before it stay planned. speech_voice_play goes by group_count instead.
    if (!ok) return 0;
    // Both limits are tested before anything is written, so a line goes in whole or not at all.
    // record_count never passes SPEECH_PLAY_RECORDS, which keeps the unsigned subtraction from
    // wrapping.
    if (plan->group_count >= SPEECH_PLAY_GROUPS || SPEECH_PLAY_RECORDS - plan->record_count < build.part_count)
      return refuse(244);
    plan->voice = voice;
    SpeechPlayGroup* g = &plan->groups[plan->group_count++];
    *g = SpeechPlayGroup{s->slots[k].code, plan->record_count, build.part_count};
    for (uint32_t p = 0; p < build.part_count; ++p) {
      rc = speech_play_record_fill(s, k, banks, &build, p, &plan->records[plan->record_count]);
      if (rc != 0) return rc;
      ++plan->record_count;
    }
    uint16_t next = s->slots[k].next;
    if (next == SPEECH_SLOT_NONE) return 0;
    // A link is followed only to a slot that is still active and marked as a follow-up; otherwise
    // the chain ends here with what has been planned.
    if (!valid_slot(next) || !s->slots[next].active || !s->slots[next].follow_up) return 0;
    k = next;
  }
  return 0;
}

void play_line(const SpeechPlayRecord& rec, uint32_t cursor, int error) {
  if (log_take(LOG_PLAY))
    zarn_log("PLAYER_SPEECH_PLAY event=%08x bank=%d record=%u request=%u error=%d\n", rec.code, rec.bank_slot,
             (unsigned)rec.record, (unsigned)cursor, error);
}

// Clearing the pointer makes a second call harmless and ends the busy state, since a non-null
// plan->bank makes the prefetch refuse to start.
void return_borrow(SpeechPlayPlan* plan) {
  if (plan->bank) speech_bank_return(plan->bank);
  plan->bank = nullptr;
}

}  // namespace

// Orders the choices by repeated weighted draws without putting any back, then appends those of
// weight 0. Weights 5, 0, 3 with a first draw of 6: 6 - 5 = 1, 1 - 0 = 1, 1 - 3 is negative, so
// choice 2 is taken; choice 0 follows and choice 1 comes last.
int speech_choice_order(SpeechSystem* system, int32_t slot, uint8_t* order, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !order || !count) return ZARN_EINVAL;
  const SpeechEvent* e = r->event;
  uint32_t n = e->choice_count;
  // The order is stored in bytes and weights has 256 entries, so larger events are turned away
  // before the loop.
  if (n > capacity || n >= 256) return ZARN_ERANGE;
  uint32_t weights[256];
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The parser keeps weights within 31 << 14; a negative one counts as none.
    weights[i] = e->choice_weights[i] > 0 ? (uint32_t)e->choice_weights[i] : 0;
    total += weights[i];
  }
  uint32_t out = 0;
  while (total != 0) {
    uint32_t draw = 0;
    int rc = weight_draw(system, total, &draw);
    if (rc != 0) return rc;
    int64_t left = draw;
    uint32_t taken = n;
    for (uint32_t i = 0; i < n; ++i) {
      left -= weights[i];
      if (left < 0) {
        taken = i;
        break;
      }
    }
    if (taken == n || out >= n) return ZARN_ERANGE;
    order[out++] = (uint8_t)taken;
    total -= weights[taken];
    weights[taken] = 0;
  }
  for (uint32_t i = 0; i < n && out < capacity; ++i) {
    // Tests the event's own weight, because weights[] is zeroed for the choices already drawn and
    // would list them twice.
    if (e->choice_weights[i] == 0) order[out++] = (uint8_t)i;
  }
  if (out != n) return ZARN_EINVAL;
  *count = out;
  return 0;
}

int speech_choice_chance(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t* pass) {
  if (pass) *pass = 0;
  SpeechRequestSlot* r = nullptr;
  int rc = pass ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  uint16_t v = 0;
  rc = speech_random_pick(&system->random, 100, -1, &v);
  if (rc != 0) return rc;
  *pass = v < r->event->choice_chances[choice] ? 1 : 0;
  return 0;
}

int speech_choice_masks_match(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t* pass) {
  if (pass) *pass = 0;
  SpeechRequestSlot* r = nullptr;
  int rc = pass ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  const SpeechEvent* e = r->event;
  for (uint32_t i = 0; i < e->value_count; ++i) {
    // One row of value_count masks per choice: with 3 values, choice 2 starts at entry 6. A mask
    // of 0 sets no condition; each other one must share a bit with its parameter, and a single
    // miss rejects the choice.
    uint32_t mask = e->value_masks[(size_t)choice * e->value_count + i];
    if (mask == 0) continue;
    int32_t v = 0;
    rc = parameter(r, e->value_parameters[i], &v);
    if (rc != 0) return rc;
    if (((uint32_t)v & mask) == 0) return 0;
  }
  *pass = 1;
  return 0;
}

int speech_event_pattern_bits(SpeechSystem* system, int32_t slot, uint16_t* bits) {
  if (bits) *bits = 0;
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !bits || !(r->event->flags & 0x08) || !r->event->pattern_codes) return ZARN_EINVAL;
  uint32_t codes = r->event->pattern_codes[0];
  uint16_t out = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    // Two bits per request word: 1 sets the word's bit when it is not 0, 2 when it is not -1,
    // other codes leave it clear. Codes 0x9 give word 0 code 1 and word 1 code 2, so the words 5
    // and -1 yield pattern 0x1.
    uint32_t code = (codes >> (2 * i)) & 3u;
    if (code != 1 && code != 2) continue;
    if (i >= r->count) return ZARN_ERANGE;
    int32_t w = r->words[i];
    if ((code == 1 && w != 0) || (code == 2 && w != -1)) out = (uint16_t)(out | (1u << i));
  }
  *bits = out;
  return 0;
}

int speech_choice_pattern_match(SpeechSystem* system, int32_t slot, uint32_t choice, uint16_t pattern,
                                int32_t* pass) {
  if (pass) *pass = 0;
  SpeechRequestSlot* r = nullptr;
  int rc = pass ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  // The match is exact, not a mask test: a choice whose pattern is 0 fits only a request that sets
  // no pattern bit.
  if (!r->event->choice_patterns) return ZARN_EINVAL;
  *pass = r->event->choice_patterns[choice] == pattern ? 1 : 0;
  return 0;
}

int speech_choice_flag_bits(SpeechSystem* system, int32_t slot, uint8_t* bits) {
  if (bits) *bits = 0;
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !bits) return ZARN_EINVAL;
  const SpeechEvent* e = r->event;
  uint8_t out = 0;
  for (uint32_t i = 0; i < e->flag_count && i < 8; ++i) {
    uint32_t p = e->flag_parameters[i];
    if (p >= 20) continue;
    int32_t v = 0;
    int rc = parameter(r, p, &v);
    if (rc != 0) return rc;
    // The first flag takes the highest bit: flag 0 is 0x80, flag 2 is 0x20. The choices' gate
    // masks and values are compared in this same order.
    if (v != 0) out = (uint8_t)(out | (1u << (7 - i)));
  }
  *bits = out;
  return 0;
}

int speech_choice_gate(SpeechSystem* system, int32_t slot, uint32_t choice, int32_t mode, uint8_t flag_bits,
                       uint8_t ignore, int32_t* pass) {
  if (pass) *pass = 0;
  SpeechRequestSlot* r = nullptr;
  int rc = pass ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  const SpeechEvent* e = r->event;
  // Passing this gate is what lets speech_line_build index build->parts by part number without a
  // further check.
  if (e->choice_part_counts[choice] > SPEECH_LINE_PARTS) return 0;
  // Gate 1 admits only mode 2, gate 2 any mode but 2, gate 3 nothing, and gate 0 leaves the mode
  // open.
  switch (e->choice_mode_gates[choice] & 3u) {
    case 1:
      if (mode != 2) return 0;
      break;
    case 2:
      if (mode == 2) return 0;
      break;
    case 3:
      return 0;
    default:
      break;
  }
  // Only flags in the choice's mask and outside ignore count. Mask 0xC0 and value 0x80 against
  // flags 0x40 differ in 0xC0, so the choice fails; with ignore 0xC0 it would pass.
  uint8_t differ = (uint8_t)(~ignore & e->choice_gate_masks[choice] & (flag_bits ^ e->choice_gate_values[choice]));
  *pass = differ == 0 ? 1 : 0;
  return 0;
}

// Finds the bank for a part by its selector: kind 0 by bank id alone, kind 1 by id and a request
// parameter's value, kind 2 by id with the parameter picking a variant inside the bank. Status 0
// with *bank_slot -1 means there is no bank, and the build then gives up this choice only.
int speech_part_resolve_bank(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                             uint32_t part, int32_t* bank_slot, int32_t* variant) {
  if (bank_slot) *bank_slot = -1;
  if (variant) *variant = -1;
  SpeechRequestSlot* r = nullptr;
  int rc = bank_slot && variant && banks ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  const SpeechEvent* e = r->event;
  if (part >= e->choice_part_counts[choice]) return ZARN_ERANGE;
  const SpeechPart* p = &e->choice_parts[choice][part];
  if (p->selector_kind == 0) {
    *bank_slot = speech_bank_find(banks, p->bank_id, 0, 0);
    return 0;
  }
  if (p->selector_kind != 1 && p->selector_kind != 2) return 0;
  if (p->selector_parameter >= 20) return p->selector_kind == 2 ? ZARN_ENOTSUP : 0;
  int32_t v = 0;
  rc = parameter(r, p->selector_parameter, &v);
  if (rc != 0) return rc;
  if (p->selector_kind == 1) {
    *bank_slot = speech_bank_find(banks, p->bank_id, (uint32_t)v, 1);
    return 0;
  }
  int32_t found = speech_bank_find(banks, p->bank_id, 0, 0);
  const SpeechBank* b = bank_at(banks, found);
  // Slot and variant are set together: a variant out of range leaves both at -1, so the caller
  // never falls back to the bank without its variant.
  if (b && b->variant_count != 0xFFFF && v >= 0 && (uint32_t)v < b->variant_count) {
    *bank_slot = found;
    *variant = v;
  }
  return 0;
}

// Fills build with every part's candidates for one choice. *ok turns 1 only when all parts have at
// least one; a part without a bank or a passing record ends the build with status 0, so the caller
// can try another choice, while a refusal ends the selection.
int speech_line_build(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                      int32_t mode, uint8_t flag_bits, uint8_t ignore, SpeechLineBuild* build, int32_t* ok) {
  if (ok) *ok = 0;
  if (!build || !ok || !banks) return ZARN_EINVAL;
  memset(build, 0, sizeof *build);
  int32_t pass = 0;
  int rc = speech_choice_gate(system, slot, choice, mode, flag_bits, ignore, &pass);
  if (rc != 0 || !pass) return rc;
  SpeechRequestSlot* r = &system->slots[slot];
  const SpeechEvent* e = r->event;
  uint32_t parts = e->choice_part_counts[choice];
  build->part_count = (uint8_t)parts;
  for (uint32_t p = 0; p < parts; ++p) build->parts[p] = SpeechLinePart{-1, -1, 0, 0, 0, 0};
  BuildContext c = {};
  c.system = system;
  c.request = r;
  c.table = speech_request_event_table(system, slot);
  c.variables = e->choice_variables[choice];
  c.variable_count = e->choice_variable_counts[choice];
  c.choice = choice;
  // The variables belong to the event and keep the bits of the last build or check; left in place
  // they would let waiting parts through too early.
  if (c.variable_count) memset(c.variables, 0, c.variable_count * sizeof *c.variables);
  uint32_t done = 0;
  // A part that tests a variable no finished part has set yet is put off to the next round, so
  // parts may be listed in any order. If part 0 waits for part 1, round one finishes part 1 and
  // round two part 0.
  for (uint32_t round = 0; round < SPEECH_BUILD_ROUNDS && done < parts; ++round) {
    uint32_t before = done;
    for (uint32_t p = 0; p < parts; ++p) {
      SpeechLinePart& lp = build->parts[p];
      if (lp.done) continue;
      const SpeechPart* part = &e->choice_parts[choice][p];
      uint32_t conditions = (uint8_t)part->condition_count;
      if (conditions > SPEECH_PART_MAX_CONDITIONS) return refuse(93);
      bool waits = false;
      for (uint32_t j = 0; j < conditions && !waits; ++j) {
        uint8_t o = part->operands[j];
        if (part->sources[j] != SOURCE_TEST || o < 0x80 || o == 0xFF) continue;
        uint32_t k = o & 0x7Fu;
        if (k >= c.variable_count) return refuse(96);
        waits = c.variables[k] == 0;
      }
      if (waits) continue;
      int32_t bank_slot = -1;
      int32_t variant = -1;
      rc = speech_part_resolve_bank(system, slot, banks, choice, p, &bank_slot, &variant);
      if (rc != 0) return rc;
      const SpeechBank* bank = bank_at(banks, bank_slot);
      if (!bank) return 0;
      lp.bank_slot = (int16_t)bank_slot;
      lp.variant = (int16_t)variant;
      // Parts append in the order they finish, not in the order they are listed, so each keeps its
      // own start. The entries of one part are always contiguous.
      lp.first = build->candidate_count;
      c.part = part;
      c.part_index = p;
      c.bank_slot = bank_slot;
      c.variant = variant;
      c.bank = bank;
      uint32_t appended = 0;
      rc = walk_records(c, build, &appended);
      if (rc != 0) {
        group_line(c, rc);
        return rc;
      }
      lp.count = (uint8_t)appended;
      if (appended == 0) return 0;
      lp.done = 1;
      ++done;
    }
    // Variables change only as parts complete: a round without progress repeats for ever.
    if (done == before) break;
  }
  if (done == parts) *ok = 1;
  return 0;
}

// Picks one candidate per part of a finished build. With variables, or in mode 1, combinations
// have to be tried because the parts depend on each other or on the total size; otherwise each
// part draws on its own and the size limit is not looked at.
int speech_line_choose(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, uint32_t choice,
                       int32_t mode, int32_t size_limit, int32_t denominator, SpeechLineBuild* build, int32_t* ok) {
  if (ok) *ok = 0;
  SpeechRequestSlot* r = nullptr;
  int rc = build && ok && banks ? check(system, slot, choice, &r) : ZARN_EINVAL;
  if (rc != 0) return rc;
  const SpeechEvent* e = r->event;
  uint32_t parts = build->part_count;
  if (parts != e->choice_part_counts[choice] || parts > SPEECH_LINE_PARTS) return ZARN_EINVAL;
  for (uint32_t p = 0; p < parts; ++p) {
    const SpeechLinePart& lp = build->parts[p];
    if ((uint32_t)lp.first + lp.count > build->candidate_count) return ZARN_EINVAL;
  }
  uint32_t vcount = e->choice_variable_counts[choice];
  if (mode == 1 || vcount != 0) {
    for (uint32_t p = 0; p < parts; ++p) {
      SpeechLinePart& lp = build->parts[p];
      if (lp.count == 0) return 0;
      // Shuffles the part's candidates from the end down, swapping position m - 1 with a random
      // one at or below it. advance then steps through them in plain order, yet the combinations
      // come in random order.
      for (uint32_t m = lp.count; m >= 2; --m) {
        uint16_t j = 0;
        rc = speech_random_pick(&system->random, (int32_t)m, -1, &j);
        if (rc != 0) return rc;
        uint8_t* a = &build->candidates[lp.first + j];
        uint8_t* b = &build->candidates[lp.first + m - 1];
        uint8_t t = *a;
        *a = *b;
        *b = t;
      }
      lp.chosen = lp.first;
    }
    int32_t limit = mode == 2 ? 0 : size_limit;
    int32_t sizes[SPEECH_LINE_CANDIDATES];
    if ((rc = candidate_sizes(banks, build, sizes)) != 0) return rc;
    // The number of combinations is a product over the parts, so the tries are capped; when they
    // run out, *ok stays 0 even if untried combinations remain.
    for (uint32_t tried = 0; tried < SPEECH_CHOOSE_COMBINATIONS; ++tried) {
      bool over = false;
      size_over(build, sizes, limit, denominator, &over);
      int32_t agrees = 1;
      if (!over && vcount != 0) {
        rc = consistent(r, choice, banks, build, &agrees);
        if (rc != 0) return rc;
      }
      if (!over && agrees) {
        *ok = 1;
        break;
      }
      if (!advance(build)) break;
    }
  } else {
    for (uint32_t p = 0; p < parts; ++p) {
      SpeechLinePart& lp = build->parts[p];
      if (lp.count == 0) return 0;
      uint16_t j = 0;
      rc = speech_random_pick(&system->random, lp.count, lp.bank_slot, &j);
      if (rc != 0) return rc;
      lp.chosen = (uint8_t)(lp.first + j);
    }
    *ok = 1;
  }
  return speech_line_remember(system, slot, e, choice, banks, build);
}

// Writes the chosen records' layer values into the event table's memory, where record_tests
// compares them while building later lines of the same table. Only setting conditions with an
// operand below 0x80 take part; the variables end with the line, so they need no such step.
int speech_line_remember(SpeechSystem* system, int32_t slot, const SpeechEvent* event, uint32_t choice,
                         const SpeechBankTable* banks, const SpeechLineBuild* build) {
  if (!event || !build || !banks || !request_of(system, slot)) return ZARN_EINVAL;
  if (choice >= event->choice_count) return ZARN_ERANGE;
  SpeechEventTable* table = speech_request_event_table(system, slot);
  if (!table) return 0;
  if (build->part_count > event->choice_part_counts[choice]) return ZARN_EINVAL;
  for (uint32_t p = 0; p < build->part_count; ++p) {
    const SpeechPart* part = &event->choice_parts[choice][p];
    uint32_t conditions = (uint8_t)part->condition_count;
    if (conditions > SPEECH_PART_MAX_CONDITIONS) return ZARN_EINVAL;
    const SpeechBankRecord* rec = nullptr;
    for (uint32_t j = 0; j < conditions; ++j) {
      if (part->sources[j] != SOURCE_SET || part->operands[j] >= 0x80) continue;
      uint8_t o = part->operands[j];
      if (!table->memory || o >= table->memory_size) return refuse(122);
      // Looked up on the first condition that needs it, so a part without memory settings does not
      // depend on its chosen record here.
      if (!rec) rec = chosen_record(banks, build, p);
      if (!rec) return ZARN_EINVAL;
      table->memory[o] = rec->layers[j];
    }
  }
  return 0;
}

// Runs the whole selection for one request and stops at the first choice that gets through every
// test. A choice that merely does not fit leads to the next one; an error status stops the search.
// *choice and build are meaningful only when *ok is 1.
int speech_line_select(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks, int32_t denominator,
                       SpeechLineBuild* build, uint32_t* choice, int32_t* ok) {
  if (ok) *ok = 0;
  if (choice) *choice = 0;
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !banks || !build || !choice || !ok) return ZARN_EINVAL;
  if (!speech_request_repeat_allowed(system, slot)) return 0;
  SpeechEventTable* table = speech_request_event_table(system, slot);
  if (!table) return 0;
  const SpeechEvent* e = r->event;
  int32_t mode = r->voice < SPEECH_SYSTEM_VOICES ? system->mode[r->voice] : 0;
  int32_t limit = 0;
  // Mode 1 applies only to events with the floor flag; others are treated as mode 0, with no size
  // limit. An event that keeps a non-zero mode takes its limit from its event table.
  if (!(e->flags & SPEECH_EVENT_MODE1_FLOOR) && mode == 1) {
    mode = 0;
  } else if (mode != 0) {
    limit = table->size_limit;
  }
  uint8_t flag_bits = 0;
  int rc = speech_choice_flag_bits(system, slot, &flag_bits);
  if (rc != 0) return rc;
  if (e->choice_count == 0) return 0;
  uint8_t order[256];
  uint32_t n = 0;
  rc = speech_choice_order(system, slot, order, sizeof order, &n);
  if (rc != 0) return rc;
  uint16_t pattern = 0;
  bool patterns = (e->flags & 0x08) != 0;
  // The pattern depends on the request alone, so it is worked out once before the loop. The flag
  // must be tested first, since speech_event_pattern_bits fails for an event without it.
  if (patterns) {
    rc = speech_event_pattern_bits(system, slot, &pattern);
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = order[i];
    int32_t pass = 0;
    if ((rc = speech_choice_chance(system, slot, c, &pass)) != 0) return rc;
    if (!pass) continue;
    if ((rc = speech_choice_masks_match(system, slot, c, &pass)) != 0) return rc;
    if (!pass) continue;
    if (patterns) {
      if ((rc = speech_choice_pattern_match(system, slot, c, pattern, &pass)) != 0) return rc;
      if (!pass) continue;
    }
    int32_t built = 0;
    // The build starts by clearing the structure, so nothing from a rejected choice carries over.
    // ignore is 0: every flag in the choice's gate mask counts.
    rc = speech_line_build(system, slot, banks, c, mode, flag_bits, 0, build, &built);
    if (rc != 0) {
      select_line("build", r, slot, c, rc);
      return rc;
    }
    if (!built) continue;
    int32_t chosen = 0;
    rc = speech_line_choose(system, slot, banks, c, mode, limit, denominator, build, &chosen);
    if (rc != 0) {
      select_line("choose", r, slot, c, rc);
      return rc;
    }
    if (chosen) {
      *choice = c;
      *ok = 1;
      return 0;
    }
  }
  return 0;
}

SpeechEventTable* speech_request_event_table(SpeechSystem* system, int32_t slot) {
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !system->tables) return nullptr;
  // The two high bytes of the code name the table: code 0x1234ABCD looks for id9 0x34 and id8
  // 0x12. Tables without data are passed over, and null means none matches.
  uint8_t b2 = (uint8_t)(r->code >> 16);
  uint8_t b3 = (uint8_t)(r->code >> 24);
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i) {
    SpeechEventTable* t = &system->tables[i];
    if (t->data && t->id9 == b2 && t->id8 == b3) return t;
  }
  return nullptr;
}

int speech_play_record_fill(SpeechSystem* system, int32_t slot, const SpeechBankTable* banks,
                            const SpeechLineBuild* build, uint32_t part, SpeechPlayRecord* out) {
  SpeechRequestSlot* r = request_of(system, slot);
  if (!r || !banks || !build || !out || part >= build->part_count || part >= SPEECH_LINE_PARTS) return ZARN_EINVAL;
  const SpeechLinePart& lp = build->parts[part];
  const SpeechBank* bank = bank_at(banks, lp.bank_slot);
  if (!bank || lp.chosen >= build->candidate_count) return ZARN_EINVAL;
  uint8_t index = build->candidates[lp.chosen];
  const SpeechBankRecord* rec = speech_bank_record(bank, index);
  if (!rec) return ZARN_EINVAL;
  SpeechEventTable* table = speech_request_event_table(system, slot);
  if (!table) return ZARN_ENOENT;
  // Worked out in 64 bits so the range test sees the true sum: offset 4096, variant 3 and a block
  // of 1000 give 7096. Variant -1 uses the record's offset unchanged.
  int64_t offset = rec->offset;
  if (lp.variant >= 0) offset += (int64_t)lp.variant * bank->variant_block;
  if (offset > INT32_MAX) return ZARN_EINVAL;
  *out = SpeechPlayRecord{lp.bank_slot,       (int32_t)offset, rec->size, r->code, (uint32_t)table->voice_tag,
                          (uint16_t)(bank->identity >> 16), table->id9, index};
  return 0;
}

// Plans the voice's next request. No waiting request is a success with *selected 0, and the plan
// is then left untouched.
int speech_voice_prefetch(SpeechSystem* system, const SpeechBankTable* banks, int32_t voice, int32_t* selected) {
  if (selected) *selected = 0;
  if (!system || !system->created || !banks || !selected || !valid_voice(voice)) return ZARN_EINVAL;
  SpeechPlayPlan* plan = &system->plan;
  // A borrowed bank means a line is half submitted; replanning now would lose both its place and
  // the borrow.
  if (plan->prefetch_busy || plan->bank) return ZARN_EBUSY;
  int32_t k = -1;
  int rc = speech_request_next(system, voice, &k);
  if (rc != 0 || k < 0) return rc;
  rc = speech_request_supersede(system, k);
  if (rc != 0) return rc;
  speech_play_plan_clear(plan);
  plan->prefetch_busy = 1;
  speech_system_sync_words(system);
  rc = plan_line(system, banks, voice, k, selected);
  // Finished even when its selection failed: left queued it would fail the same way again.
  int finished = speech_request_finish(system, k);
  // The planning error takes precedence; the status of finishing the request is reported only when
  // the planning went well.
  if (rc == 0) rc = finished;
  if (rc != 0) {
    // A half-planned line is not played.
    speech_play_plan_clear(plan);
    *selected = 0;
  }
  plan->prefetch_busy = 0;
  speech_system_sync_words(system);
  return rc;
}

// Submits the voice's plan record by record, planning one first when none is ready. On ZARN_EBUSY
// the plan, its cursors and the bank borrow stay, and the next call for this voice goes on at the
// same record. Other failures drop the plan.
int speech_voice_play(SpeechSystem* system, SpeechBankTable* banks, const SpeechVoicePlayer* player, int32_t voice,
                      const int32_t* consume, int32_t* count) {
  if (count) *count = 0;
  if (!system || !system->created || !banks || !player || !player->submit || !count || !valid_voice(voice))
    return ZARN_EINVAL;
  SpeechPlayPlan* plan = &system->plan;
  if (plan->prefetch_busy || (plan->bank && plan->voice != voice)) return ZARN_EBUSY;
  // A call that arrives while another is under way, for instance from inside submit, returns 0
  // with a count of 0 and leaves the plan alone.
  if (system->play_busy) return 0;
  system->play_busy = 1;
  int rc = 0;
  if (plan->voice != voice || plan->group_count == 0) {
    int32_t selected = 0;
    rc = speech_voice_prefetch(system, banks, voice, &selected);
    if (rc != 0 || plan->group_count == 0) {
      system->play_busy = 0;
      speech_system_sync_words(system);
      return rc;
    }
  }
  while (plan->group_cursor < plan->group_count) {
    const SpeechPlayGroup& g = plan->groups[plan->group_cursor];
    while (plan->record_cursor < g.record_count) {
      uint32_t index = g.first_record + plan->record_cursor;
      if (index >= plan->record_count) {
        rc = ZARN_EINVAL;
        break;
      }
      const SpeechPlayRecord& rec = plan->records[index];
      // After a busy retry the bank is still borrowed from the earlier call, so borrowing again
      // here would leave one borrow without its return.
      if (!plan->bank) {
        SpeechBank* bank = nullptr;
        rc = speech_bank_borrow(banks, rec.bank_slot, &bank);
        if (rc != 0) break;
        plan->bank = bank;
      }
      SpeechBank* bank = plan->bank;
      // Clearing the record's bit keeps it out of later lines through record_tests. It happens
      // before the submit, so partition_consumed remembers it across busy retries; the flag is
      // reset once the record is accepted.
      if (consume && *consume && bank->partition && !plan->partition_consumed) {
        if ((uint32_t)rec.record / 8 < bank->partition_size)
          bank->partition[rec.record / 8] = (uint8_t)(bank->partition[rec.record / 8] & ~(1u << (rec.record % 8)));
        plan->partition_consumed = 1;
      }
      int32_t out = -1;
      rc = player->submit(player->context, &rec, &out);
      if (rc != 0) {
        play_line(rec, plan->record_cursor, rc);
        break;
      }
      // Written only after the player took the record, so a rejected one does not count as heard.
      // With length 4 and cursor 3 the entry goes to place 3 and the cursor wraps to 0. The bank
      // can be returned only after this.
      if (bank->history_length > 0 && bank->history) {
        uint32_t h = bank->history_length;
        uint32_t cursor = bank->history_cursor % h;
        bank->history[cursor] = rec.record;
        bank->history_cursor = (uint8_t)((cursor + 1) % h);
      }
      return_borrow(plan);
      plan->partition_consumed = 0;
      ++plan->record_cursor;
    }
    if (rc != 0) break;
    // Only the first group, the head request's line, is counted as a play; follow-ups belong to
    // it.
    if (plan->group_cursor == 0) {
      rc = speech_voice_count_play(system, voice, g.code);
      if (rc != 0) break;
    }
    // The sum is kept in the plan, so the count covers earlier calls too: groups of 2 and 1
    // records with a busy stop before the second give 0 on the first call and 3 on the last.
    plan->submitted += (int32_t)g.record_count;
    ++plan->group_cursor;
    plan->record_cursor = 0;
  }
  if (rc == 0) {
    *count = plan->submitted;
    speech_play_plan_clear(plan);
  } else if (rc != ZARN_EBUSY) {
    // Only a busy player is worth retrying: any other failure would repeat on every call
    // and keep the bank borrowed, which silences every voice.
    return_borrow(plan);
    speech_play_plan_clear(plan);
  }
  system->play_busy = 0;
  speech_system_sync_words(system);
  return rc;
}

// The line size in hundredths of the denominator, rounded toward zero: 1500 over 1000 gives 150. A
// denominator of 0 gives size 0, which no positive limit rejects.
int64_t speech_line_size_hundredths(int64_t total, int32_t denominator) {
  // 64 bits: a 32-bit product overflows for totals above 21 MB.
  return denominator == 0 ? 0 : total * 100 / denominator;
}

// Prints one line for each kind that dropped something, past the cap on purpose. The counts are
// kept, so a second call repeats them until speech_select_log_reset.
void speech_select_log_report(void) {
  for (uint32_t k = 0; k < LOG_KINDS; ++k) {
    uint64_t n = g_dropped[k].load(std::memory_order_relaxed);
    if (n) zarn_log("%s: %llu more lines dropped\n", g_kind_names[k], (unsigned long long)n);
  }
}

// Clears both the used lines and the dropped counts, so each kind may print up to its cap again.
void speech_select_log_reset(void) {
  for (uint32_t k = 0; k < LOG_KINDS; ++k) {
    g_caps[k].used.store(0);
    g_dropped[k].store(0);
  }
}
