// The pair operations' session entries over a double that holds its riders (riders[6])
// and their count: the rider of a slot (120 for an empty one) and the count.
#pragma once

#include "game/rider/control/pair_contacts.h"
#include "host/common/status.h"

template <typename Double>
RiderPairOps pair_ops_session(Double* d) {
  RiderPairOps o = *rider_pair_ops_unbuilt();
  o.context = d;
  o.session_rider = [](void* c, RaceSession*, uint32_t slot, RiderControl** out) {
    *out = static_cast<Double*>(c)->riders[slot];
    return *out ? 0 : (int)ZARN_ENODATA;
  };
  o.session_rider_count = [](void* c, RaceSession*, int32_t* out) {
    *out = static_cast<Double*>(c)->count;
    return 0;
  };
  return o;
}
