// The rider's own score: points by kind (kind 3 the collectibles) and the items collected
// at each course difficulty, kept in the rider's record for its career. Engine thread only.
#pragma once

#include <stdint.h>

struct Rider;

enum : uint32_t { RIDER_SCORE_KIND_COLLECTIBLE = 3 };

// Adds points of a kind: 22 for a foreign record or a kind past the table, 120 while the
// rider is not in a race session, 105 while it is not active, 132 when the sum would not
// fit (nothing is added then).
int rider_score_add(Rider* rider, uint32_t kind, uint32_t points);
// One more collected item at a difficulty 0..2: 22 above 2, else the checks above.
int rider_collectible_award(Rider* rider, uint32_t difficulty);
