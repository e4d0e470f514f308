#include "game/rider/model/rider_sequence.h"

#include <string.h>

#include "host/float/x87.h"

namespace {

constexpr int kInvalid = 22, kRange = 34;
constexpr uint8_t kTap = 0x10, kSeparator = 0x20, kThird = 0x40;

float F(double v) { return x87_store_f32(v); }

}  // namespace

void rider_sequence_event(RiderButtonSequence* record, uint32_t kind) {
  if (!record || kind > 2) return;
  record->flags = (uint8_t)(record->flags | (1u << (4 + kind)));
}

int rider_sequence_update(RiderButtonSequence* record, RiderSequenceTable* table) {
  if (!record || !table) return kInvalid;
  const uint8_t events = record->flags & RIDER_SEQUENCE_EVENTS;
  const uint8_t handled = record->flags & RIDER_SEQUENCE_HANDLED;
  record->flags &= (uint8_t)~RIDER_SEQUENCE_EVENTS;
  if (!events) {
    record->flags &= (uint8_t)~RIDER_SEQUENCE_HANDLED;
    return 0;
  }
  if (handled) return 0;  // one event per press
  record->flags |= RIDER_SEQUENCE_HANDLED;
  switch (record->state) {
    case RIDER_SEQUENCE_MATCHING:
      if (events & kTap) record->taps++;
      if (events & kSeparator) {
        if (record->separator >= RIDER_SEQUENCE_SEPARATORS) return kRange;
        if ((int32_t)record->taps != table->taps[record->separator]) {
          record->state = RIDER_SEQUENCE_FAILED;
        } else {
          record->taps = 0;
          if (++record->separator == RIDER_SEQUENCE_SEPARATORS) {
            record->state = RIDER_SEQUENCE_COMPLETE;
            record->separator = 0;
          }
        }
      }
      break;
    case RIDER_SEQUENCE_COMPLETE:
      if ((events & kSeparator) && (events & kThird))
        table->countdown = 8;
      else if (events & kThird)
        record->flags ^= RIDER_SEQUENCE_TOGGLE;
      break;
    case RIDER_SEQUENCE_FAILED:
      if (events & kThird) memset(record, 0, sizeof *record);
      break;
    default:
      break;
  }
  return 0;
}

void rider_emitters_enable(RiderEmitterEnables* set, int32_t mode, int32_t flag) {
  if (!set) return;
  const uint8_t l = set->local_variant ? 1 : 0;
  uint8_t* e = set->enabled;
  if (mode == 1 || mode == 0) {
    e[0] = e[5] = e[6] = 1;
    e[1] = e[2] = e[3] = e[7] = e[8] = l;
    e[4] = mode == 0 ? (uint8_t)((flag || l) ? 1 : 0) : 0;
    e[9] = mode == 0 ? l : 0;
    return;
  }
  memset(e, 0, RIDER_EMITTERS);
  e[5] = 1;
  e[6] = l;
}

int rider_effect_impact_note(RiderEmitterEnables* set, const float position[4], const float normal[4], float strength,
                             int32_t kind, int32_t flag, int scope_kept, int* kept) {
  if (!set || !position || !normal || !kept) return kInvalid;
  *kept = 0;
  float s = strength < 0.0f ? -strength : strength;
  if (!(s > set->impact_strength)) return 0;
  double sum = 0.0;
  for (int i = 0; i < 4; i++) {
    const float d = F(x87_sub_f32_f32(set->impact_position[i], position[i]));
    sum = x87_add(sum, x87_mul_f32_f32(d, d));
  }
  const float distance = x87_sqrt_f32(F(sum));
  const float near_limit = set->local_variant ? 100.0f : 180.0f;
  if (!(distance > near_limit) && !scope_kept) return 0;
  if (flag == 0) s = F(x87_add_f32(x87_load_f32(s), s));
  set->impact_strength = s;
  memcpy(set->impact_position, position, sizeof set->impact_position);
  memcpy(set->impact_normal, normal, sizeof set->impact_normal);
  set->impact_kind = kind;
  set->impact_flag = flag;
  *kept = 1;
  return 0;
}
