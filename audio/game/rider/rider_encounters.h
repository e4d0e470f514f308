// What two riders who meet say to each other depends on how they stand: 2 for rivals, 1
// and 0 for the lesser relations of the character profiles. The encounter sounds and
// lines are built over this.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderStepContext;

// 2 when the race session holds exactly two riders or both riders are local players; else 2
// when the profile relation either way (by selection slot) is above 1; else the pair's second
// relation, 0 for 0, 1 for 1, 2 for anything else. The game module's empty text is made sure
// of before the profile is read. 22 null arguments; 120 no session, game module, profile,
// session state or event mode; else the empty text's or the relation look-up's error.
int rider_pair_relation(const RiderStepContext* context, Rider* a, Rider* b, int32_t* out);
