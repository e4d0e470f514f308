// The rider's own variant of an air trick: which row of the trick's variant list the
// rider's profile has chosen, by the trick's level in the rider's career and the boost.
#pragma once

#include <stdint.h>

struct ProfileState;

// mode 0 the variant's first animation id, 1 its second, 2 its code. A trick without
// variants gives 438 (0 for mode 2) and 0. 34 for a trick above 14, a character outside
// 0..9 or a chosen variant beyond the list; 22 for a null argument, a mode above 2 or a
// selection outside 0..5. The choice is variant 2 x level + boosted, the level being the
// trick slot's chosen level in the rider's first career.
int rider_trick_clip_get(const ProfileState* profile, int32_t selection, int32_t trick, int boosted, int32_t mode,
                         int32_t* out);
