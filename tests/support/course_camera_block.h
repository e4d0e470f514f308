// Writes course camera blocks (version 7) as the world data carries them; the fuzz seeds
// come from here too.
#pragma once

#include <stdint.h>

#include <vector>

struct CourseCameraBlockShot {
  uint32_t type = 3;  // 0 course shot, 1 tracking, 2 fly-through, 3 no change
  float blend_time = 0.0f;
  uint32_t code = 0;
  // Types 1 and 2: the special record's words 3.. (type 1: 11 then the selector's tail;
  // type 2: 5 then 21), written as given.
  std::vector<uint32_t> words;
};

struct CourseCameraBlockCamera {
  int32_t id = 0;
  uint32_t flags = 2;
  uint32_t volume_type = 0;
  float centre[3] = {0, 0, 0};
  float extents[3] = {100, 100, 100};
  float angles[3] = {0, 0, 0};
  CourseCameraBlockShot enter, exit;
};

// version 7, header A 0x11, B 0x22 unless changed; count from the cameras unless forced.
std::vector<uint8_t> course_camera_block(const std::vector<CourseCameraBlockCamera>& cameras,
                                         uint32_t version = 7, int64_t forced_count = -1);

// A tracking shot with the given selector: 11 words (the selector at the last) and its tail.
CourseCameraBlockShot course_camera_tracking_shot(uint32_t selector, float blend_time);
// A fly-through over four points on a line along x, spaced by step, lasting duration.
CourseCameraBlockShot course_camera_flyby_shot(float duration, float step);
// A course shot of a camera code.
CourseCameraBlockShot course_camera_code_shot(uint32_t code, float blend_time);
