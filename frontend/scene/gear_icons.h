// The paths of the equipment shop's item pictures: each rider's icon shape file and, for
// a large picture, its own shape file beside it.
#pragma once

#include <stdint.h>

// The rider's icon shape file ("data/char/<archive>.big|<rider>_icons.xsh"), null above 9.
const char* gear_icon_shape_path(uint32_t rider);
// The large picture's path: the base path up to its last ".", "_", the icon name from its
// first digit, then the base path's extension ("x_icons.xsh" and "hat07" give
// "x_icons_07.xsh"). 0, 22 when the base has no "." after its first character or an
// argument is missing, 38 when the result does not fit (out left empty).
int gear_icon_variant_path(char* out, uint32_t capacity, const char* base, const char* icon);
