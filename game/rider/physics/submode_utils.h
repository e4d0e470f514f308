// The small steps the submode control handlers share: the clamp with its unordered rule,
// the three-way stick sign, the snap of a stick to its sectors and the prewind axis set.
#pragma once

// v when lo <= v <= hi; lo below it or when v does not compare; hi above.
float float_clamp(float v, float lo, float hi);
// -1 below -0.2, 1 above 0.2, else 0.
float stick_sign3(float v);
// Dead zone per axis, then the stick turned to the nearest multiple of sector (rounded
// away from zero at the half) with its length kept, each axis clamped to -1..1 and set to
// 0 at a magnitude of at most 0.001. 22 for null pointers, 33 when the sine fails.
int stick_snap_sectors(float* x, float* y, float sector, float dead_zone);
// axis = {value, rate, input}: input = v, rate = |v - value| x rate x 1/60.
void prewind_axis_set(float axis[3], float input, float rate);
