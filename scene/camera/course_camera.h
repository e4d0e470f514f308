// The course's fixed cameras: the definition block the world data carries, the trigger
// volumes' bounds and inside tests, and the map from the course's camera codes to the
// camera modes. The block is outside bytes: every word is checked before it is read.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  COURSE_CAMERA_VERSION = 7,
  COURSE_CAMERA_SHOT_FIELDS = 35,
  COURSE_CAMERA_VOLUME_ELLIPSOID = 0,
  COURSE_CAMERA_VOLUME_BOX = 1,
  COURSE_SHOT_COURSE = 0,    // blend time, camera code
  COURSE_SHOT_TRACKING = 1,  // the special record of a '[' shot
  COURSE_SHOT_FLYBY = 2,     // the special record of a '\' shot
  COURSE_SHOT_NONE = 3,      // no change
};

// Field 0 the type; type 0: field 1 the code, field 2 the blend time; types 1 and 2: the
// whole record is the special shot's parameter record, field 3 its blend time. Floats are
// kept as their bits.
struct CourseCameraShot {
  uint32_t field[COURSE_CAMERA_SHOT_FIELDS];
};

struct CourseCameraDef {
  int32_t id;
  uint32_t flags;  // bit 1: placed by default
  uint32_t volume_type;
  float centre[3];
  float angles[3];   // a, b, c
  float extents[3];  // ellipsoid radii or box half sizes
  CourseCameraShot enter;
  CourseCameraShot exit;
};

struct CourseCameraData {
  uint32_t header_a;
  uint32_t header_b;
  CourseCameraDef* defs;
  int32_t count;
};

// 0, 22 short or inconsistent block (a word past the end, a count the bytes cannot hold),
// 129 wrong version or a volume type, shot type or constraint selector out of range, 12
// without memory, 16 when out already holds definitions. The definitions are freed on
// every failure.
int course_camera_data_parse(CourseCameraData* out, const void* block, size_t size);
void course_camera_data_free(CourseCameraData* out);

// The octree box: centre -/+ the largest extent on every axis, fourth components 1.
// 22 for null, 129 for a volume type above 1.
int course_camera_bounds(const CourseCameraDef* def, float out_box[8]);

// The block kept by the game module for the box test: the world axes are copied on first
// use (flag bit 0); the origin is where the box's reference lies.
struct CourseCameraTriggerRef {
  uint32_t flags;
  alignas(16) float origin[4];
  float axes[3][4];
};

// base: the render settings' base matrix; basis: its three axes (4 floats each). 0 with
// *out_inside 1 or 0; 22 null, 129 volume type above 1, 33 a rotation out of range.
int course_camera_trigger_test(const CourseCameraDef* def, const float base[16], const float basis[3][4],
                               CourseCameraTriggerRef* ref, const float position[4], int* out_inside);

// The camera mode code of a course camera code.
int32_t course_camera_code_map(uint32_t course_code);

// The blend rate of a blend time in seconds: 1.0 (a cut) for 0, else per 1/60 s tick.
float course_camera_blend_rate(float blend_time);
