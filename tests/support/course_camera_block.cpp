/*
 * Serialises cameras into a byte vector: four header words, then for each camera its id, flags,
 * volume and its enter and exit shots. The shot builders store floats as raw bit patterns that the
 * writer copies out unchanged, so the order of pushes in a builder is the layout in the block.
 */
#include "tests/support/course_camera_block.h"

#include <string.h>

#include "tests/support/byte_put.h"

namespace {

uint32_t bits(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

void put_shot(std::vector<uint8_t>& b, const CourseCameraBlockShot& s) {
  put32(b, s.type);
  // Only type 0 uses blend_time and code. The other types write just their words, so a default
  // type 3 shot is its type word alone.
  if (s.type == 0) {
    putf(b, s.blend_time);
    put32(b, s.code);
    return;
  }
  for (uint32_t w : s.words) put32(b, w);
}

}  // namespace

std::vector<uint8_t> course_camera_block(const std::vector<CourseCameraBlockCamera>& cameras, uint32_t version,
                                         int64_t forced_count) {
  std::vector<uint8_t> b;
  put32(b, version);
  put32(b, 0x11);
  // A forced count may disagree with the cameras that follow, since the loop below still writes
  // each one given; 0 counts as forced.
  put32(b, (uint32_t)(forced_count >= 0 ? forced_count : (int64_t)cameras.size()));
  put32(b, 0x22);
  for (const CourseCameraBlockCamera& c : cameras) {
    put32(b, (uint32_t)c.id);
    put32(b, c.flags);
    put32(b, c.volume_type);
    for (float v : c.centre) putf(b, v);
    for (float v : c.extents) putf(b, v);
    for (float v : c.angles) putf(b, v);
    put_shot(b, c.enter);
    put_shot(b, c.exit);
  }
  return b;
}

CourseCameraBlockShot course_camera_tracking_shot(uint32_t selector, float blend_time) {
  static const uint32_t tail[4] = {9, 9, 15, 3};
  CourseCameraBlockShot s;
  s.type = 1;
  // blend, distance, fov, height, tilt, forward, absolute, aim x, y, z, selector
  const float head[10] = {blend_time, 400.0f, 0.8f, 70.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (float v : head) s.words.push_back(bits(v));
  s.words[6] = 0;  // not absolute
  s.words.push_back(selector);
  // position, heading, roll, pitch, scales, then two rail points
  const float rest[15] = {500, 600, 700, 0, 0, 0, 50, 50, 50, -1, 0, 0, 1, 0, 0};
  // Selector 2 takes all 15 values and selector 3 the first three. A selector past the table takes
  // nine, which also keeps the index in bounds.
  for (uint32_t i = 0; i < (selector < 4 ? tail[selector] : 9u); i++) s.words.push_back(bits(rest[i]));
  return s;
}

CourseCameraBlockShot course_camera_flyby_shot(float duration, float step) {
  CourseCameraBlockShot s;
  s.type = 2;
  // blend, fov, forward offset, duration, height
  const float head[5] = {0.5f, 0.9f, 10.0f, duration, 60.0f};
  for (float v : head) s.words.push_back(bits(v));
  const float placement[9] = {0, 0, 0, 0, 0, 0, 1, 1, 1};
  for (float v : placement) s.words.push_back(bits(v));
  // Four points at x = 0, step, 2 * step and 3 * step add 12 words, for 26 in all.
  for (int i = 0; i < 4; i++) {
    s.words.push_back(bits(step * (float)i));
    s.words.push_back(bits(0.0f));
    s.words.push_back(bits(0.0f));
  }
  return s;
}

CourseCameraBlockShot course_camera_code_shot(uint32_t code, float blend_time) {
  CourseCameraBlockShot s;
  s.type = 0;
  s.code = code;
  s.blend_time = blend_time;
  return s;
}
