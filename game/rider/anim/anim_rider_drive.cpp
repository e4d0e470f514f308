/*
 * Fills a drive block from a rider record: ten values come from approach channels chosen by the
 * table, C and H from mode fields.
 */
#include "game/rider/anim/anim_rider_drive.h"

#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

//                                     A  B   C   D   E   F   G   H   I   J   K   L
const int8_t kAnimDriveChannel[12] = {1, 6, -1, 11, 7, 15, 16, -1, 12, 10, 14, 13};

int anim_rider_drive_of(const Rider* r, AnimRiderDrive* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  if (!r) return ZARN_EINVAL;
  // The -1 entries give 0 until the lines below overwrite indices 2 and 7; index 3 (D) reads
  // channel 11.
  for (uint32_t i = 0; i < 12; ++i) {
    const int8_t ch = kAnimDriveChannel[i];
    out->drive[i] = ch >= 0 ? r->ground.approach[ch].value : 0.0f;
  }
  out->drive[2] = r->mode.drive_c;
  out->drive[7] = r->mode.drive_h;
  out->stance = r->ground.travel_stance;
  out->variant = r->select.grab_kind;
  return ZARN_OK;
}
