// Trick identifiers and their names: the two words of 17 fields built from the trick state,
// the 24 combination tricks that replace a whole identifier, and the name text shown on the
// HUD for three seconds and posted to the rider's script instance.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/run_stats.h"

struct ScriptInstance;
struct TrickFeedback;

enum : uint32_t {
  TRICK_FIELDS = 17,
  TRICK_COLUMN_WORDS = 128,
  TRICK_NAMED_ROWS = 29,
  TRICK_NAMED_COLUMNS = 11,
  TRICK_COMBOS = 24,
  TRICK_NAME_BUFFER = 256,
};

struct TrickComboRow {
  int32_t index;   // written to field 16
  int32_t points;  // 10,000 .. 30,000
  uint8_t match[7];  // fields 3, 4, 5, 6, 8, 9 and 11
};

struct TrickNameTable {
  const char* words[TRICK_FIELDS][TRICK_COLUMN_WORDS];  // column k by the value of field k
  uint8_t named[2][TRICK_NAMED_ROWS][TRICK_NAMED_COLUMNS];  // field 7 by spin row and flip column
  TrickComboRow combos[TRICK_COMBOS];
};

const TrickNameTable* trick_name_table(void);

uint32_t trick_id_field(const TrickId* id, uint32_t field);
// The value is cut to the field's width.
void trick_id_field_set(TrickId* id, uint32_t field, uint32_t value);

// Whole degrees of an angle rounded to a multiple of 180 as the identifier counts half
// turns, without sign.
int32_t angle_half_turn_degrees(float radians);

// May negate tf->spin (riding switch) and tf->flip (rail kind 4).
int trick_id_build(TrickFeedback* tf, const TrickNameTable* table, TrickId* out_id, int32_t to_fakie, int32_t alt,
                   int32_t to_rail, int32_t to_press, int32_t* out_has_trick);
// 22 for a missing word, 132 when the name and its NUL do not fit; nothing written then.
int trick_id_decode(const TrickNameTable* table, TrickId id, char* text, size_t capacity);
// The points of the first matching combination (the id replaced by it), else 0.
int32_t trick_combo_match(const TrickNameTable* table, TrickId* id);
// Shows the name as message 0 (when the rider has slots) and posts the trick event.
int trick_name_publish(TrickFeedback* tf, const TrickNameTable* table, ScriptInstance* script, TrickId id,
                       int32_t repeated);
