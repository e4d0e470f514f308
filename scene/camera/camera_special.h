// The special shots placed by the course: the 140-byte parameter record and its check.
#pragma once

#include <stdint.h>

enum : uint32_t {
  CAMERA_SPECIAL_KIND_TRACKING = 1,  // '[' shots
  CAMERA_SPECIAL_KIND_FLYBY = 2,     // '\' shots
  CAMERA_SPECIAL_FIELDS = 35,
  // Word indices of the record.
  CAMERA_SPECIAL_KIND = 0,
  CAMERA_SPECIAL_ABSOLUTE = 9,
  CAMERA_SPECIAL_DURATION = 6,  // '\'
  CAMERA_SPECIAL_SELECTOR = 13,  // '[': 0 ellipsoid, 1 box, 2 rail, 3 fixed point
  CAMERA_SPECIAL_POSITION = 14,
  CAMERA_SPECIAL_SCALES = 20,
  CAMERA_SPECIAL_POINTS = 23,
};

// 0 for a '[' record of kind 1 with selector 0..3 or a '\' record of kind 2; 22 for a null
// record, another code, kind or selector. Also 22 for records that would give the camera no
// finite eye: a field that is not finite, a fly-through duration not above 0, a zero scale
// where the scaled placement is used, and rail points that coincide.
int camera_special_check_record(const void* record, int32_t code);
