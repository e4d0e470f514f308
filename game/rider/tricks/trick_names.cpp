/*
 * Turns the state of a finished trick into a packed two-word id, and the id into words.
 * trick_id_build picks the fields from the spin, flip, grabs, rail, press and stall state;
 * trick_combo_match may then replace the id with that of a special trick worth extra points.
 * trick_id_decode joins one word per field into the name, and trick_name_publish shows that name
 * in HUD slot 0 and posts the raw id to the script. The word lists, named spins and special tricks
 * all come from one constant table.
 */
#include "game/rider/tricks/trick_names.h"

#include <string.h>

#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "script/vm/script_instance.h"

namespace {

// Where a field lies: word 0 or 1 of the id, its lowest bit and its width in bits.
struct FieldBits {
  uint8_t word, shift, width;
};
// Field 12 holds the lowest bits of w1.
const FieldBits kFields[TRICK_FIELDS] = {
    {0, 0, 3},  {0, 3, 4},  {0, 7, 3},  {0, 10, 2}, {0, 12, 4}, {0, 16, 3}, {0, 19, 3}, {0, 22, 6}, {0, 28, 4},
    {1, 3, 7},  {1, 10, 1}, {1, 11, 7}, {1, 0, 3},  {1, 18, 2}, {1, 20, 4}, {1, 24, 3}, {1, 27, 5},
};

// The digits in a row macro's name give the rows it serves, so R79 is rows 7 to 9. The 11 entries
// are the flip columns that trick_id_build computes as n; 0 means the spin has no name of its own.
#define R34 {0, 0, 0, 0, 7, 45, 0, 0, 0, 26, 50}
#define R56 {0, 0, 0, 19, 7, 45, 0, 0, 38, 26, 50}
#define R79 {0, 8, 10, 19, 17, 46, 27, 29, 38, 36, 49}
#define R10 {0, 8, 10, 20, 17, 46, 27, 29, 44, 36, 49}
#define R1114 {0, 9, 11, 20, 18, 47, 28, 30, 44, 37, 48}
#define R1718 {0, 0, 0, 0, 22, 52, 0, 0, 0, 42, 53}
#define R1920 {0, 0, 0, 21, 22, 52, 0, 0, 40, 42, 53}
#define R2123 {0, 13, 14, 21, 23, 51, 32, 33, 40, 43, 54}
#define R24 {0, 13, 14, 16, 23, 51, 32, 33, 41, 43, 54}
#define R2528 {0, 12, 15, 16, 24, 25, 31, 34, 41, 35, 39}
#define Z {0}
#define ALT0 {0, 3, 0, 0, 0, 0, 3}
#define ALT1 {0, 0, 0, 0, 0, 0, 2}
#define ALT5 {0, 6, 0, 19, 7, 45, 0, 0, 38, 26, 50}
#define ALT15 {0, 0, 0, 0, 0, 0, 2}
#define ALT17 {0, 4, 0, 0, 22, 52, 0, 0, 0, 42, 53}
// Lays out rows 0 to 28 in order; the parameters are the five rows in which the two tables differ.
#define NAMED_ROWS(r0, r1, r5, r15, r17)                                                                            \
  {r0, r1, Z, R34, R34, r5, R56, R79, R79, R79, R10, R1114, R1114, R1114, R1114, r15, Z, r17, R1718, R1920, R1920, \
   R2123, R2123, R2123, R24, R2528, R2528, R2528, R2528}

// In a special trick row come its index, its points and seven field values, in the order of
// kMatched in trick_combo_match.
const TrickNameTable kTable = {
    {
#include "game/rider/tricks/trick_words.inc"
    },
    {NAMED_ROWS(Z, Z, R56, Z, R1718),
     // The alternate table names six more spins.
     NAMED_ROWS(ALT0, ALT1, ALT5, ALT15, ALT17)},
    {
        {1, 10000, {1, 3, 0, 0, 0, 37, 0}},  {2, 10000, {0, 0, 3, 2, 0, 38, 0}},  {3, 10000, {1, 0, 1, 3, 4, 39, 0}},
        {4, 10000, {2, 4, 0, 0, 0, 40, 0}},  {5, 10000, {2, 5, 0, 0, 0, 43, 0}},  {6, 20000, {1, 0, 2, 2, 3, 44, 0}},
        {7, 10000, {0, 0, 1, 2, 0, 7, 45}},  {8, 20000, {1, 0, 1, 3, 4, 46, 0}},  {9, 10000, {2, 5, 0, 0, 0, 49, 0}},
        {10, 10000, {1, 5, 0, 0, 0, 50, 4}}, {11, 20000, {2, 0, 1, 4, 5, 51, 0}}, {12, 20000, {2, 0, 1, 2, 2, 52, 6}},
        {13, 20000, {0, 0, 2, 2, 0, 55, 5}}, {14, 30000, {1, 0, 3, 2, 1, 56, 0}}, {15, 20000, {1, 0, 2, 1, 2, 57, 3}},
        {16, 20000, {2, 4, 0, 0, 0, 3, 58}}, {17, 10000, {1, 6, 0, 0, 0, 61, 0}}, {18, 20000, {2, 0, 1, 2, 2, 62, 0}},
        {19, 30000, {1, 0, 1, 4, 4, 63, 7}}, {20, 30000, {0, 0, 3, 2, 0, 7, 64}}, {21, 20000, {2, 0, 2, 2, 1, 67, 0}},
        {22, 20000, {0, 0, 2, 2, 0, 68, 30}}, {23, 20000, {2, 2, 0, 0, 0, 30, 69}}, {24, 20000, {2, 3, 0, 0, 0, 3, 70}},
    },
};

#undef Z

// Radians to whole degrees, truncated, then to the nearest multiple of 180 (91 and over
// rounds up, below -90 down).
int64_t half_turn_degrees(float radians) {
  int64_t c = x87_trunc64_f32(x87_store_f32(x87_mul_f32(x87_load_f32(radians), 57.295776f)));
  const int64_t kLimit = (int64_t)1 << 40;  // far past any field; keeps the sums below in range
  c = c < -kLimit ? -kLimit : c > kLimit ? kLimit : c;
  // Division truncates toward zero, so the remainder keeps the sign of c and each direction needs
  // its own correction. 498 degrees gives q = 2 and r = 138, hence 540; -229 gives q = -1 and r =
  // -49, hence -180.
  int64_t q = c / 180, r = c - 180 * q;
  return 180 * q + (r >= 91 ? 180 : 0) - (r < -90 ? 180 : 0);
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

const TrickNameTable* trick_name_table(void) { return &kTable; }

int32_t angle_half_turn_degrees(float radians) { return (int32_t)abs64(half_turn_degrees(radians)); }

uint32_t trick_id_field(const TrickId* id, uint32_t field) {
  if (!id || field >= TRICK_FIELDS) return 0;
  const FieldBits& f = kFields[field];
  uint32_t word = f.word ? id->w1 : id->w0;
  return (word >> f.shift) & ((1u << f.width) - 1u);
}

void trick_id_field_set(TrickId* id, uint32_t field, uint32_t value) {
  if (!id || field >= TRICK_FIELDS) return;
  const FieldBits& f = kFields[field];
  // Bits of value beyond the field's width are dropped, so they cannot spill into a neighbouring
  // field.
  uint32_t mask = ((1u << f.width) - 1u) << f.shift;
  uint32_t* word = f.word ? &id->w1 : &id->w0;
  *word = (*word & ~mask) | ((value << f.shift) & mask);
}

// Works down a fixed precedence: stall, press, rail, then air, and the first that applies decides
// the whole id. Spin and flip may be negated in the record itself, so a second call on the same
// state would see the opposite direction.
int trick_id_build(TrickFeedback* tf, const TrickNameTable* table, TrickId* out_id, int32_t to_fakie, int32_t alt,
                   int32_t to_rail, int32_t to_press, int32_t* out_has_trick) {
  if (!tf || !tf->rider || !table || !out_id || !out_has_trick) return ZARN_EINVAL;
  TrickId id = {0, 0};
  *out_has_trick = 1;
  if (tf->stall_kind != 0) {
    trick_id_field_set(&id, 0, (uint32_t)tf->from_rail & 7u);
    trick_id_field_set(&id, 12, (uint32_t)tf->stall_kind & 7u);
    if (to_rail) trick_id_field_set(&id, 15, 3);
    *out_id = id;
    return ZARN_OK;
  }
  if (tf->switch_stance) tf->spin = -tf->spin;
  if (tf->rail_kind == 4) tf->flip = -tf->flip;
  int64_t C = half_turn_degrees(tf->spin), D = half_turn_degrees(tf->flip);
  // f counts half turns of spin and h whole flips, both without sign: 540 degrees is f = 3 as a
  // spin but h = 1 as a flip.
  int64_t f = abs64(C / 180), h = abs64(D / 360);

  if (tf->press_kind != 0) {
    if (f >= 2) {
      // Two to five half turns give 13, six to eleven 14, and more 15.
      trick_id_field_set(&id, 14, f > 11 ? 15 : f >= 6 ? 14 : 13);
    } else if (f == 1 && tf->press_time >= 3.0f) {
      // A long press with one half turn steps up at 3, 6, 9 and 12; a press_time of 7.0 with
      // press_kind 2 gives 7 + 1 = 8.
      uint32_t base = tf->press_time >= 12.0f ? 11 : tf->press_time >= 9.0f ? 9 : tf->press_time >= 6.0f ? 7 : 5;
      trick_id_field_set(&id, 14, base + (tf->press_kind == 1 ? 0 : 1));
    } else {
      // Gives 1 or 2 off a rail and 3 or 4 on one, the lower of each pair for press_kind 1.
      trick_id_field_set(&id, 14, 2u + (tf->rail_kind ? 2u : 0u) - (tf->press_kind == 1 ? 1u : 0u));
      trick_id_field_set(&id, 1, (uint32_t)f);
    }
    *out_id = id;
    return ZARN_OK;
  }
  if (tf->rail_kind != 0) {
    if (!(tf->rail_distance <= 50.0f)) {  // a NaN distance is a ridden rail
      uint32_t kind = (uint32_t)tf->rail_kind & 7u;
      // Kinds 1 and 2 mirror each other, so the rider's stance swaps them; other kinds stay.
      if (tf->rider->ground.stance) kind = kind == 2 ? 1 : kind == 1 ? 2 : kind;
      trick_id_field_set(&id, 0, kind);
      trick_id_field_set(&id, 1, (uint32_t)(f < 10 ? f : 10));
    } else {
      id.w0 = 5;  // a bonk
    }
    *out_id = id;
    return ZARN_OK;
  }

  int64_t l = 0;
  // l reaches h just when there are at least three half turns per flip. With h = 2, f = 6 gives m
  // = 1 and l = 2, while f = 5 gives m = 0 and l = 1.
  if (abs64(D) >= 360 && f >= 3) {
    int64_t m = ((f - 5 > 0 ? f - 5 : 0) + 2) / 3;
    l = (m < h - 1 ? m : h - 1) + 1;
  }
  // Row of the named table: 0 to 14 for no spin or a negative one, 15 to 28 for one to fourteen
  // positive half turns.
  int64_t o = (C <= 0 && f < 15) ? f : f + 14;
  // Column: up to five positive flips use 0 to 5, and one to five negative flips use 6 to 10.
  int64_t n = (h < 6 && D >= 0) ? h : h + 5;
  bool single = tf->grabs[0] && !tf->grabs[1];
  bool twin = tf->grabs[0] && tf->grabs[1] && !tf->grabs[2];
  // The take-off field holds one value, so a press outranks a rail, a rail a late trick, and that
  // a plain switch take-off.
  if (tf->from_press == 1 || tf->from_press == 2)
    trick_id_field_set(&id, 2, tf->from_press == 1 ? 5 : 6);
  else if (tf->from_rail)
    trick_id_field_set(&id, 2, tf->switch_stance ? 3 : 2);
  else if (tf->late)
    trick_id_field_set(&id, 2, 4);
  else if (tf->switch_stance)
    trick_id_field_set(&id, 2, 1);
  // Must come before the table lookup, which has 29 rows and 11 columns. Fifteen half turns or six
  // flips already fall outside.
  if (o > 28 || n > 10 || o < 0 || n < 0) {
    trick_id_field_set(&id, 7, 1);  // unnameable
    id.w1 = 0;
    *out_id = id;
    return ZARN_OK;
  }
  // The alternate names need both the record's flag and the caller's.
  uint32_t t = table->named[tf->alt_names && alt ? 1 : 0][o][n];
  trick_id_field_set(&id, 7, t);
  bool plain = false;
  bool extra_turns = false;
  if (t != 0) {
    plain = abs64(D) < 360;
  } else {
    if (C > 0) trick_id_field_set(&id, 3, 2);
    if (C < 0) trick_id_field_set(&id, 3, 1);
    if (abs64(D) < 360) {
      trick_id_field_set(&id, 4, (uint32_t)f);
      trick_id_field_set(&id, 5, (uint32_t)h);
      plain = true;
    } else {
      trick_id_field_set(&id, 5, (uint32_t)h & 7u);
      // When l equals h, spin and flip merge into one kind of rotation, 3 or 4 by flip direction;
      // otherwise the flip keeps its own 1 or 2.
      bool merged = l == h && l != 0;
      trick_id_field_set(&id, 6, merged ? (tf->flip > 0.0f ? 4 : 3) : (tf->flip > 0.0f ? 1 : 2));
    }
  }
  // Three half turns per flip is the expected spin and goes unsaid. With h = 2, f = 6 leaves field
  // 8 at zero but f = 7 stores 7.
  if (!plain && f <= 14 && f != 3 * h) {
    trick_id_field_set(&id, 8, (uint32_t)f);
    extra_turns = true;
  }
  // A landing into a press or onto a rail outranks the fakie and straight-grab endings, which are
  // also left out for named spins.
  if (to_press == 1 || to_press == 2) {
    trick_id_field_set(&id, 15, to_press == 1 ? 4 : 5);
  } else if (to_rail) {
    trick_id_field_set(&id, 15, 3);
  } else if (t == 0 && (l == 0 || extra_turns)) {
    if (to_fakie && !tf->switch_stance)
      trick_id_field_set(&id, 15, 2);
    else if (tf->grabs[0] && plain && C == 0)
      trick_id_field_set(&id, 15, 1);
  }
  if (tf->grabs[0]) {
    trick_id_field_set(&id, 9, (uint32_t)tf->grabs[0]);
    // Two different counts share field 11: with exactly two grabs it holds the second one's code,
    // with three it holds 1.
    if (!single) {
      trick_id_field_set(&id, 10, 1);
      trick_id_field_set(&id, 11, twin ? (uint32_t)tf->grabs[1] : 1u);
    }
  }
  if (tf->handplant_kind) trick_id_field_set(&id, 13, (uint32_t)tf->handplant_kind);
  // A straight air without a grab, handplant or whole flip is no trick. The id is still written,
  // so callers must test the flag.
  if (plain && !tf->grabs[0] && C == 0 && tf->handplant_kind == 0) *out_has_trick = 0;
  *out_id = id;
  return ZARN_OK;
}

int trick_id_decode(const TrickNameTable* table, TrickId id, char* text, size_t capacity) {
  if (!table || !text) return ZARN_EINVAL;
  const char* words[TRICK_FIELDS];
  size_t lengths[TRICK_FIELDS], used = 0;
  // Measures every word before copying any, so a missing word or a short buffer leaves text
  // untouched. The >= keeps a byte for the terminator.
  for (uint32_t k = 0; k < TRICK_FIELDS; ++k) {
    words[k] = table->words[k][trick_id_field(&id, k)];
    if (!words[k]) return ZARN_EINVAL;
    lengths[k] = strlen(words[k]);
    if (used > capacity || lengths[k] >= capacity - used) return ZARN_EOVERFLOW;
    used += lengths[k];
  }
  if (capacity == 0) return ZARN_EOVERFLOW;
  char* p = text;
  for (uint32_t k = 0; k < TRICK_FIELDS; ++k) {
    memcpy(p, words[k], lengths[k]);
    p += lengths[k];
  }
  *p = 0;
  return ZARN_OK;
}

int32_t trick_combo_match(const TrickNameTable* table, TrickId* id) {
  if (!table || !id) return 0;
  // Take-off, named spin and ending are not compared, so they do not prevent a match. A zero in a
  // row must match too: row 1 wants fields 3, 4 and 9 to be 1, 3 and 37 and the other four empty.
  static const uint32_t kMatched[7] = {3, 4, 5, 6, 8, 9, 11};
  for (const TrickComboRow& row : table->combos) {
    bool match = true;
    for (uint32_t i = 0; i < 7 && match; ++i) match = trick_id_field(id, kMatched[i]) == row.match[i];
    if (!match) continue;
    *id = TrickId{0, 0};
    // The id was emptied first, so the special trick's name stands alone; the first matching row
    // wins.
    trick_id_field_set(id, 16, (uint32_t)row.index);
    return row.points;
  }
  return 0;
}

int trick_name_publish(TrickFeedback* tf, const TrickNameTable* table, ScriptInstance* script, TrickId id,
                       int32_t repeated) {
  if (!tf) return ZARN_EINVAL;
  char name[TRICK_NAME_BUFFER];
  int rc = trick_id_decode(table, id, name, sizeof name);
  if (rc != 0) return rc;
  // A rider without a HUD skips the popup but the script still gets the id. A name that cannot be
  // decoded or does not fit the slot returns earlier, and then the script hears nothing.
  if (tf->slots && tf->slot_count > 0) {
    size_t length = strlen(name);
    if (length >= HUD_TEXT_CAPACITY) return ZARN_EOVERFLOW;
    HudMessageSlot* s = &tf->slots[0];
    memcpy(s->text, name, length + 1);
    s->id = 0;
    s->time = 3.0f;
    s->elapsed = 0.0f;
    s->fresh = 1;
    s->value = repeated ? 1 : 0;
    s->number = 0;
  }
  const uint32_t words[2] = {id.w0, id.w1};
  return script_instance_post_trick(script, words);
}
