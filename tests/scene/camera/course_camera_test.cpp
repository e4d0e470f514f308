// The course camera block, the trigger volumes' bounds and inside tests, the code map, the
// blend rate and the special shots' record check, over blocks from the writer.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "host/float/x87_env.h"
#include "scene/camera/camera_feature_shot.h"
#include "scene/camera/course_camera.h"
#include "tests/support/byte_put.h"
#include "tests/support/course_camera_block.h"

namespace {

// Frees its definitions on scope exit, also after a refused parse, where there are none. Use a new
// one for each block, because parsing into data that already holds definitions answers 16.
struct Parsed {
  CourseCameraData data{};
  ~Parsed() { course_camera_data_free(&data); }
  int parse(const std::vector<uint8_t>& b) { return course_camera_data_parse(&data, b.data(), b.size()); }
};

// Copies the bit pattern, so a record word such as 0x3F800000 reads as 1.0. A cast would convert
// the integer's value instead.
float from_bits(uint32_t w) {
  float f;
  memcpy(&f, &w, 4);
  return f;
}

// Enter and exit differ in both code and blend time (3 with 0 seconds, 42 with 2), so a parser
// that swapped the two shots would be caught.
CourseCameraBlockCamera camera(int32_t id) {
  CourseCameraBlockCamera c;
  c.id = id;
  c.enter = course_camera_code_shot(3, 0.0f);
  c.exit = course_camera_code_shot(42, 2.0f);
  return c;
}

TEST(CourseCameraParse, BlocksAndTheirAnswers) {
  x87_environment_init();
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int want;
    int32_t count;
  };
  // The header claims three cameras while 160 bytes leave 144 after the 16 of the header, too few
  // for three records. The count has to be checked against the size before anything is read.
  std::vector<uint8_t> three = course_camera_block({}, 7, 3);
  three.resize(160);
  std::vector<uint8_t> bad_volume;
  {
    CourseCameraBlockCamera c = camera(1);
    c.volume_type = 2;
    bad_volume = course_camera_block({camera(0), c});
  }
  std::vector<uint8_t> sel2, sel4, bad_shot, truncated, negative;
  {
    CourseCameraBlockCamera c = camera(1);
    c.enter = course_camera_tracking_shot(2, 1.0f);
    sel2 = course_camera_block({c});
    c.enter = course_camera_tracking_shot(4, 1.0f);
    sel4 = course_camera_block({c});
    c.enter.type = 4;
    // The words are dropped so that the refusal can only come from the type itself.
    c.enter.words.clear();
    bad_shot = course_camera_block({c});
    truncated = course_camera_block({camera(0), camera(1)});
    // Cuts the last word in half. The first camera is complete, yet the block is refused as a
    // whole and the count stays 0.
    truncated.resize(truncated.size() - 2);
    negative = course_camera_block({}, 7, -1);
    // Writes -1 straight into the count word at byte 8, so the case does not depend on how the
    // writer handles a negative count.
    put32(negative, 8, 0xFFFFFFFFu);
  }
  std::vector<uint8_t> short12 = course_camera_block({});
  short12.resize(12);
  std::vector<uint8_t> three_bytes = {7, 0, 0};
  // Two kinds of refusal: 129 when a version, volume type, shot type or selector is unknown, 22
  // when the sizes or the count do not fit the bytes given.
  const Case cases[] = {
      {"16 bytes, count 0", course_camera_block({}), 0, 0},
      {"3 claimed in 160 bytes", three, 22, 0},
      {"volume type 2", bad_volume, 129, 0},
      {"selector 2 reads 15 words", sel2, 0, 1},
      {"selector 4", sel4, 129, 0},
      {"shot type 4", bad_shot, 129, 0},
      {"a word past the end", truncated, 22, 0},
      {"negative count", negative, 22, 0},
      {"wrong version", course_camera_block({}, 6), 129, 0},
      {"header of 12 bytes", short12, 22, 0},
      {"below one word", three_bytes, 22, 0},
      {"two cameras", course_camera_block({camera(5), camera(6)}), 0, 2},
  };
  for (const Case& c : cases) {
    Parsed p;
    EXPECT_EQ(c.want, p.parse(c.block)) << c.what;
    EXPECT_EQ(c.count, p.data.count) << c.what;
    if (c.want) {
      EXPECT_EQ(nullptr, p.data.defs) << c.what << ": nothing kept";
    }
  }
}

TEST(CourseCameraParse, FieldsLandWhereTheRecordSays) {
  CourseCameraBlockCamera c = camera(9);
  c.flags = 0x6;
  c.volume_type = 1;
  // Nine different values, so a swapped axis or an exchange of extents and angles cannot go
  // unnoticed.
  const float centre[3] = {1, 2, 3}, extents[3] = {10, 30, 20}, angles[3] = {0.1f, 0.2f, 0.3f};
  memcpy(c.centre, centre, sizeof centre);
  memcpy(c.extents, extents, sizeof extents);
  memcpy(c.angles, angles, sizeof angles);
  c.enter = course_camera_tracking_shot(2, 1.5f);
  c.exit = course_camera_flyby_shot(4.0f, 100.0f);
  // Special shots vary in length, so a plain record behind them shows that the reader moved on by
  // exactly the right number of words.
  CourseCameraBlockCamera last = camera(10);
  Parsed p;
  ASSERT_EQ(0, p.parse(course_camera_block({c, last})));
  ASSERT_EQ(2, p.data.count);
  EXPECT_EQ(0x11u, p.data.header_a);
  EXPECT_EQ(0x22u, p.data.header_b);
  const CourseCameraDef& d = p.data.defs[0];
  EXPECT_EQ(9, d.id);
  EXPECT_EQ(0x6u, d.flags);
  EXPECT_EQ(1u, d.volume_type);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(centre[k], d.centre[k]);
    EXPECT_EQ(extents[k], d.extents[k]) << "the file's extents come before its angles";
    EXPECT_EQ(angles[k], d.angles[k]);
  }
  EXPECT_EQ(1u, d.enter.field[0]);
  EXPECT_EQ(1.5f, from_bits(d.enter.field[3]));
  // Field 13 is the selector. Selector 2 brings a tail of 15 words, which fills fields 14 to 28
  // and leaves 29 at zero.
  EXPECT_EQ(2u, d.enter.field[13]);
  EXPECT_EQ(500.0f, from_bits(d.enter.field[14]));
  EXPECT_EQ(1.0f, from_bits(d.enter.field[26])) << "second rail point's x";
  EXPECT_EQ(0u, d.enter.field[29]) << "nothing past the selector's tail";
  EXPECT_EQ(2u, d.exit.field[0]);
  EXPECT_EQ(4.0f, from_bits(d.exit.field[6]));
  EXPECT_EQ(300.0f, from_bits(d.exit.field[32])) << "fourth point's x";
  EXPECT_EQ(0u, d.exit.field[8]) << "fields 8..13 stay empty for a fly-through";
  EXPECT_EQ(10, p.data.defs[1].id) << "the record after two special shots";
  EXPECT_EQ(0u, p.data.defs[1].enter.field[0]);
  EXPECT_EQ(3u, p.data.defs[1].enter.field[1]);
  EXPECT_EQ(42u, p.data.defs[1].exit.field[1]);
  EXPECT_EQ(2.0f, from_bits(p.data.defs[1].exit.field[2]));

  CourseCameraData again = p.data;
  // The copy shares the definitions with p, which alone frees them. The temporary block lives
  // until the call has returned, so its data pointer is valid throughout.
  EXPECT_EQ(16, course_camera_data_parse(&again, course_camera_block({}).data(), 16)) << "out holds definitions";
}

TEST(CourseCameraBounds, LargestExtentOnEveryAxis) {
  CourseCameraDef d{};
  d.centre[0] = 100;
  d.centre[1] = -50;
  d.centre[2] = 7;
  // Each row puts the 30 on another axis, and the box must come out as the same cube: x 70 to 130,
  // y -80 to -20, z -23 to 37. Elements 0 to 2 are the low corner and 4 to 6 the high one.
  const float extents[][3] = {{10, 30, 20}, {30, 10, 20}, {10, 20, 30}};
  for (const auto& e : extents) {
    memcpy(d.extents, e, sizeof d.extents);
    float box[8];
    ASSERT_EQ(0, course_camera_bounds(&d, box));
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(d.centre[k] - 30, box[k]);
      EXPECT_EQ(d.centre[k] + 30, box[4 + k]);
    }
    EXPECT_EQ(1.0f, box[3]);
    EXPECT_EQ(1.0f, box[7]);
  }
  d.volume_type = 2;
  float box[8];
  EXPECT_EQ(129, course_camera_bounds(&d, box));
}

// Identity matrices, so world axes and volume axes agree until a test sets an angle. The ref is
// kept from call to call, which lets a test see when it is first filled.
struct Frame {
  float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float basis[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  CourseCameraTriggerRef ref{};
};

int inside(Frame& f, const CourseCameraDef& d, float x, float y, float z) {
  const float p[4] = {x, y, z, 1};
  // Starts at -1, so a test that answers 0 without writing the result matches neither 0 nor 1.
  int in = -1;
  EXPECT_EQ(0, course_camera_trigger_test(&d, f.base, f.basis, &f.ref, p, &in));
  return in;
}

TEST(CourseCameraTrigger, EllipsoidAndBoxVolumes) {
  x87_environment_init();
  Frame f;
  CourseCameraDef e{};
  e.centre[0] = 1000;
  e.centre[1] = 200;
  e.centre[2] = -40;
  e.extents[0] = 100;
  e.extents[1] = 50;
  e.extents[2] = 25;
  EXPECT_EQ(1, inside(f, e, 1100, 200, -40)) << "on the surface is inside";
  EXPECT_EQ(1, inside(f, e, 1000, 250, -40));
  EXPECT_EQ(1, inside(f, e, 1000, 200, -15));
  EXPECT_EQ(0, inside(f, e, 1000, 251, -40));
  EXPECT_EQ(0, inside(f, e, 1000, 200, -14));
  // Offsets of 70 and 40 against half axes of 100 and 50 give 0.49 + 0.64 = 1.13, above the limit
  // of 1, though each offset alone is within its axis.
  EXPECT_EQ(0, inside(f, e, 1070, 240, -40)) << "inside the box but not the ellipsoid";
  // Turned a quarter about up (angle a): the long axis lies along y.
  e.angles[0] = 1.5707964f;
  // After the turn y reaches 100 and x only 50, so an offset of 90 is inside along y and outside
  // along x.
  EXPECT_EQ(1, inside(f, e, 1000, 290, -40));
  EXPECT_EQ(0, inside(f, e, 1090, 200, -40));

  CourseCameraDef b = e;
  b.volume_type = 1;
  // The copy was taken after the ellipsoid was turned, so the angle is cleared to start from an
  // upright box.
  b.angles[0] = 0;
  // The ellipsoid tests have not touched the ref; only the box test takes its axes from there.
  EXPECT_EQ(0u, f.ref.flags);
  EXPECT_EQ(1, inside(f, b, 1070, 240, -20)) << "a box corner region";
  EXPECT_EQ(1u, f.ref.flags & 1u) << "the axes are copied on first use";
  EXPECT_EQ(1.0f, f.ref.axes[2][2]);
  EXPECT_EQ(1, inside(f, b, 900, 150, -65)) << "the low corner itself";
  EXPECT_EQ(0, inside(f, b, 1101, 200, -40));
  EXPECT_EQ(0, inside(f, b, 1000, 149, -40));
  EXPECT_EQ(0, inside(f, b, 1000, 200, -66));
  b.angles[0] = 1.5707964f;
  EXPECT_EQ(1, inside(f, b, 1000, 290, -40)) << "the box turns with angle a";
  EXPECT_EQ(0, inside(f, b, 1070, 200, -40));

  b.volume_type = 2;
  const float p[4] = {0, 0, 0, 1};
  int in;
  EXPECT_EQ(129, course_camera_trigger_test(&b, f.base, f.basis, &f.ref, p, &in));
  // The type is still the unknown 2, so this also shows that the null ref is refused before the
  // type is looked at.
  EXPECT_EQ(22, course_camera_trigger_test(&b, f.base, f.basis, nullptr, p, &in));
}

TEST(CourseCameraCodes, MapAndBlendRate) {
  struct Case {
    uint32_t code;
    int32_t mode;
  };
  // The map is not one fixed offset: 1 and 2 change places, as do 9 and 10, while 44 and 75 come
  // out two lower. A code without an entry, such as 43 or anything from 76 up, gives 0.
  const Case cases[] = {{0, 0},   {1, 2},   {2, 1},   {3, 4},   {7, 3},   {9, 10},  {10, 9},
                        {11, 11}, {32, 32}, {33, 41}, {34, 33}, {41, 40}, {42, 'L'}, {43, 0},
                        {44, 42}, {75, 73}, {76, 0},  {1000, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.mode, course_camera_code_map(c.code)) << c.code;
  EXPECT_EQ(1.0f, course_camera_blend_rate(0.0f)) << "a cut";
  // The rate is the share blended per step at 60 steps a second, so 2 seconds take 120 steps. A
  // time of 0 gives 1, the whole blend in one step, and avoids a division by zero.
  EXPECT_EQ(1.0f / 120.0f, course_camera_blend_rate(2.0f));
  EXPECT_EQ(0.016666668f, course_camera_blend_rate(1.0f));
}

// Records as the course data fills them: a tracking shot of a selector or a fly-through.
std::vector<uint32_t> record_of(const CourseCameraBlockShot& s) {
  std::vector<uint32_t> r(CAMERA_SPECIAL_FIELDS, 0);
  r[0] = s.type;
  if (s.type == 1) {
    // The first 11 words go to fields 3 to 13, the last being the selector, and the selector's
    // tail starts at field 14.
    for (size_t i = 0; i < 11; i++) r[3 + i] = s.words[i];
    for (size_t i = 11; i < s.words.size(); i++) r[14 + i - 11] = s.words[i];
  } else {
    // A fly-through has only five leading words, in fields 3 to 7. Its tail still starts at field
    // 14, so 8 to 13 stay zero.
    for (size_t i = 0; i < 5; i++) r[3 + i] = s.words[i];
    for (size_t i = 5; i < s.words.size(); i++) r[14 + i - 5] = s.words[i];
  }
  return r;
}

uint32_t bits(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

TEST(CameraSpecialCheck, KindsSelectorsAndRecordsWithoutAFiniteEye) {
  const std::vector<uint32_t> fixed = record_of(course_camera_tracking_shot(3, 1.0f));
  const std::vector<uint32_t> rail = record_of(course_camera_tracking_shot(2, 1.0f));
  const std::vector<uint32_t> ellipsoid = record_of(course_camera_tracking_shot(0, 1.0f));
  const std::vector<uint32_t> box = record_of(course_camera_tracking_shot(1, 1.0f));
  const std::vector<uint32_t> flyby = record_of(course_camera_flyby_shot(3.0f, 50.0f));
  struct Case {
    const char* what;
    std::vector<uint32_t> record;
    int32_t code;
    int want;
  };
  std::vector<Case> cases = {
      {"fixed point, scales unfilled", fixed, '[', 0},
      {"rail", rail, '[', 0},
      {"ellipsoid", ellipsoid, '[', 0},
      {"box", box, '[', 0},
      {"fly-through", flyby, '\\', 0},
      {"a tracking record under the fly-through's code", rail, '\\', 22},
      {"a fly-through record under the tracking code", flyby, '[', 22},
      {"another code", rail, 'C', 22},
  };
  // Takes the record by value and changes a single word, so each refusal has one cause and the
  // valid records stay intact for the next case.
  auto edited = [&](const char* what, std::vector<uint32_t> r, int32_t code, uint32_t at, uint32_t value) {
    r[at] = value;
    cases.push_back({what, r, code, 22});
  };
  edited("selector 4", rail, '[', CAMERA_SPECIAL_SELECTOR, 4);
  edited("a NaN distance", rail, '[', 4, 0x7FC00000u);
  // Offset 7 is the y of the third point, so points beyond the first are checked too.
  edited("an infinite point", flyby, '\\', CAMERA_SPECIAL_POINTS + 7, 0x7F800000u);
  edited("duration 0", flyby, '\\', CAMERA_SPECIAL_DURATION, 0);
  edited("duration below 0", flyby, '\\', CAMERA_SPECIAL_DURATION, bits(-1.0f));
  edited("a fly-through with a zero scale", flyby, '\\', CAMERA_SPECIAL_SCALES + 2, 0);
  edited("an ellipsoid with a zero scale", ellipsoid, '[', CAMERA_SPECIAL_SCALES + 1, 0);
  edited("a rail with a zero scale", rail, '[', CAMERA_SPECIAL_SCALES, 0);
  // The rail runs from x -1 to x 1. Giving the second point the first one's x leaves it without
  // length and so without a direction.
  edited("rail points that coincide", rail, '[', CAMERA_SPECIAL_POINTS + 3, bits(-1.0f));
  {
    std::vector<uint32_t> r = box;
    r[CAMERA_SPECIAL_SCALES] = 0;
    // Added directly because edited() always expects 22. Of the shapes that use scales, the box is
    // the one for which a zero is accepted.
    cases.push_back({"a box of zero width still has an eye", r, '[', 0});
  }
  for (const Case& c : cases) EXPECT_EQ(c.want, camera_special_check_record(c.record.data(), c.code)) << c.what;
  EXPECT_EQ(22, camera_special_check_record(nullptr, '['));
}

}  // namespace
