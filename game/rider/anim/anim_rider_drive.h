// The rider values an animation update of the rider's player takes, read from the rider
// record where rider motion writes them. Engine thread only.
#pragma once

#include "game/rider/anim/anim_player.h"

struct Rider;

// The approach channel that holds each drive value A to L; -1 for the two the rider keeps
// in fields of its own (C and H).
extern const int8_t kAnimDriveChannel[12];

// The twelve drive values, the travel stance, the grab kind as the variant value; no scope
// sound (the sound flags and state stay clear). 22 for a null argument.
int anim_rider_drive_of(const Rider* rider, AnimRiderDrive* out);
