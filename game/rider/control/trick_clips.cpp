// The profile's choice among an air trick's variants.
#include "game/rider/control/trick_clips.h"

#include "files/gamedata/profile_state.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/record/rider_attributes.h"
#include "host/common/status.h"

int rider_trick_clip_get(const ProfileState* profile, int32_t selection, int32_t trick, int boosted, int32_t mode,
                         int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = mode == 2 ? 0 : 438;
  // The fallback is already in *out here, so a failure from this point on still leaves 438, or 0
  // for mode 2.
  if (trick < 0 || trick >= (int32_t)AIR_TRICK_ROWS) return ZARN_ERANGE;
  if (profile == nullptr || mode < 0 || mode > 2 || selection < 0 || selection > 5) return ZARN_EINVAL;
  const AirTrickRow& row = AIR_TRICK_TABLE[trick];
  // Leaves before the rider's slot record is looked up, so a trick without variants succeeds
  // whatever character the profile holds.
  if (row.variant_count == 0 || row.variants == nullptr) return ZARN_OK;
  uint32_t record = 0;
  int rc = rider_slot_record(profile, (uint32_t)selection, &record, nullptr);
  if (rc != ZARN_OK) return rc;
  const int32_t character = profile->players[record].character;
  if (character < 0 || character >= (int32_t)RIDER_COUNT) return ZARN_ERANGE;
  const uint32_t level = profile->careers[0][character].attribute_slots[trick].a;
  // Each level owns two neighbouring variants, unboosted then boosted: level 1 with boost gives 2
  // x 1 + 1 = 3, which needs a list of at least four.
  const uint32_t variant = 2u * level + (boosted ? 1u : 0u);
  if (variant >= row.variant_count) return ZARN_ERANGE;
  const AirTrickVariant& v = row.variants[variant];
  *out = mode == 2 ? (int32_t)v.code : (int32_t)v.anims[mode];
  return ZARN_OK;
}
