// The sphere set's move into another space in native single precision against the strict
// helpers: the same set bit for bit wherever the native form answers, nothing raised or
// written where it declines, and the public entry always the strict one.
#include <gtest/gtest.h>
#include <string.h>

#include "game/world/collision/collision_primitives.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"

namespace {

float f32(uint32_t bits) { return x87_from_bits32(bits); }

void game_thread_environment() {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
}

struct Flags {
  uint32_t sw, mx;
};
Flags flags_now() { return {x87_read_status_word() & X87_FLAG_ALL, x87_read_mxcsr() & X87_FLAG_ALL}; }

// Course coordinates and rotations, both edges of the accepted magnitudes (2^-30 and just
// below, just below 2^31 and 2^31), tiny and huge values, denormals, signed zeros,
// infinities and NaNs.
float value(SplitMix64& r, uint32_t mix) {
  static const uint32_t kEdges[] = {
      0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x30800000u, 0x307FFFFFu,
      0xB0800000u, 0x4EFFFFFFu, 0xCEFFFFFFu, 0x4F000000u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u,
      0x7FC00000u, 0x7F800001u, 0x3F800000u, 0x3F800001u, 0x3F7FFFFFu, 0x4B800000u,
  };
  switch (r.below(mix)) {
    case 0: return (float)((int32_t)r.below(2001) - 1000) / 7.0f;
    case 1: return (float)((int32_t)r.below(400000) - 200000) + (float)r.below(1024) / 1024.0f;
    case 2: return f32((0x30000000u + r.below(0x1F800000u)) | (r.below(2) << 31));  // around both bounds
    case 3: return 0.0f;
    case 4: return f32(kEdges[r.below(sizeof kEdges / sizeof kEdges[0])]);
    default: return f32((uint32_t)r.next());
  }
}

void random_set(SplitMix64& r, uint32_t mix, CollisionSpheres* s) {
  memset(s, 0, sizeof *s);
  s->count = (int32_t)r.below(COLLISION_SPHERES_MAX + 3) - 1;  // none, some, all, more than all
  s->mask = (uint32_t)r.next();
  s->valid = 1;
  for (float& v : s->root_centre) v = value(r, mix);
  s->root_radius = value(r, mix);
  for (CollisionSphere& sp : s->spheres) {
    for (float& v : sp.centre) v = value(r, mix);
    sp.radius = value(r, mix);
  }
}

struct Check {
  uint32_t taken = 0, declined = 0;
  void run(const CollisionSpheres& in, const float m[16], float scale, uint32_t n) {
    CollisionSpheres want;
    memset(&want, 0x3C, sizeof want);
    collision_spheres_transform_strict(&want, &in, m, scale);
    game_thread_environment();
    CollisionSpheres got;
    memset(&got, 0xA5, sizeof got);
    const Flags before = flags_now();
    if (!collision_spheres_transform_native(&got, &in, m, scale)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      const unsigned char* b = (const unsigned char*)&got;
      for (size_t i = 0; i < sizeof got; ++i) ASSERT_EQ(b[i], 0xA5) << n << " byte " << i;
    } else {
      ++taken;
      ASSERT_EQ(memcmp(&got, &want, sizeof got), 0) << n;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    CollisionSpheres pub;
    memset(&pub, 0x3C, sizeof pub);
    collision_spheres_transform(&pub, &in, m, scale);
    ASSERT_EQ(memcmp(&pub, &want, sizeof pub), 0) << n;
    CollisionSpheres same = in;
    collision_spheres_transform(&same, &same, m, scale);
    ASSERT_EQ(memcmp(&same, &want, sizeof same), 0) << n << " in place";
  }
};

TEST(SphereTransformNative, MovedSetsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{4471};
  Check check;
  for (uint32_t n = 0; n < 60000; ++n) {
    const uint32_t mix = n % 5 == 0 ? 6 : n % 5 == 1 ? 3 : n % 5 == 2 ? 4 : 1 + r.below(2);
    CollisionSpheres in;
    random_set(r, mix, &in);
    float m[16];
    for (float& v : m) v = value(r, mix);
    float scale = n % 3 == 0 ? 1.0f : value(r, mix);
    if (n % 7 == 6) {
      // The set, the matrix and the scale each within a few binades of a scale of its own,
      // from far below the accepted magnitudes to above them.
      auto windowed = [&r](float* v, int count) {
        const int32_t at = (int32_t)r.below(100) - 70;
        for (int i = 0; i < count; ++i) {
          const uint32_t e = (uint32_t)(127 + at + (int32_t)r.below(4));
          v[i] = f32(e << 23 | ((uint32_t)r.next() & 0x807FFFFFu));
        }
      };
      windowed(m, 16);
      windowed(in.root_centre, 4);
      for (CollisionSphere& sp : in.spheres) windowed(sp.centre, 4);
      windowed(&scale, 1);
    }
    check.run(in, m, scale, n);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(check.taken, 20000u);
  EXPECT_GT(check.declined, 10000u);
}

// A rigid placement of a rider's spheres, the common case, is taken; a sum cancelling to
// zero keeps the strict zero's sign.
TEST(SphereTransformNative, RigidPlacementsAndCancellationsAreTaken) {
  game_thread_environment();
  Check check;
  CollisionSpheres in;
  memset(&in, 0, sizeof in);
  in.count = 3;
  const float centres[4][4] = {{0.0f, 0.9f, 0.0f, 1.0f}, {0.1f, 0.3f, -0.2f, 1.0f}, {-1.0f, 1.0f, 1.0f, 1.0f},
                               {-0.0f, -0.0f, -0.0f, 0.0f}};
  memcpy(in.root_centre, centres[0], 16);
  in.root_radius = 1.2f;
  for (int k = 0; k < 3; ++k) {
    memcpy(in.spheres[k].centre, centres[k + 1], 16);
    in.spheres[k].radius = 0.25f * (float)(k + 1);
  }
  const float c = 0.8660254f, s = 0.5f;
  const float rotation[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 1200.5f, -35.25f, 8800.0f, 1};
  const float cancel[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1};
  check.run(in, rotation, 1.0f, 0);
  check.run(in, rotation, 0.75f, 1);
  check.run(in, cancel, 2.0f, 2);
  EXPECT_EQ(check.declined, 0u);
}

}  // namespace

namespace {

// The point-in-triangle test in native single precision against the strict one: the same
// answer wherever the native form answers, and MXCSR and the status word as they were
// where it declines (its flags were put back).
TEST(TriangleContainsNative, AnswersMatchTheStrictFormAndDeclinesRaiseNothing) {
  game_thread_environment();
  SplitMix64 r{8123};
  uint32_t taken = 0, declined = 0, inside = 0;
  for (uint32_t n = 0; n < 200000; ++n) {
    const uint32_t mix = n % 4 == 0 ? 6 : n % 4 == 1 ? 4 : 1 + r.below(2);
    float t[4][4];
    for (auto& v : t) {
      for (int i = 0; i < 3; ++i) v[i] = value(r, mix);
      v[3] = n % 9 == 0 ? value(r, 6) : 1.0f;
    }
    if (n % 5 == 4) {
      // A point near the plane of a small or large triangle: inside, outside and on edges.
      const float s = f32((uint32_t)(127 + (int32_t)r.below(60) - 40) << 23);
      for (int i = 0; i < 3; ++i) {
        t[1][i] = t[0][i] + s * (float)((int32_t)r.below(9) - 4);
        t[2][i] = t[0][i] + s * (float)((int32_t)r.below(9) - 4);
        t[3][i] = t[0][i] + s * (float)r.below(5) / 4.0f;
      }
    }
    const int want = triangle_contains_point_strict(t[0], t[1], t[2], t[3]);
    game_thread_environment();
    const Flags before = flags_now();
    int got = -7;
    if (!triangle_contains_point_native(t[0], t[1], t[2], t[3], &got)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      ASSERT_EQ(got, -7) << n;
    } else {
      ++taken;
      inside += got == 1;
      ASSERT_EQ(got, want) << n;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    ASSERT_EQ(triangle_contains_point(t[0], t[1], t[2], t[3]), want) << n;
  }
  EXPECT_GT(taken, 50000u);
  EXPECT_GT(declined, 10000u);
  EXPECT_GT(inside, 1000u);
}

}  // namespace

namespace {

// A point or direction through a matrix: the native product is the strict one bit for bit,
// raises only inexact, and declines without raising or writing.
TEST(PointThroughNative, ProductsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{6007};
  uint32_t taken = 0, declined = 0;
  for (uint32_t n = 0; n < 200000; ++n) {
    const uint32_t mix = n % 4 == 0 ? 6 : n % 4 == 1 ? 4 : 1 + r.below(2);
    float v[4], m[16];
    for (float& x : v) x = value(r, mix);
    for (float& x : m) x = value(r, mix);
    if (n % 7 == 6) {
      for (float* w : {v, m}) {
        const int32_t at = (int32_t)r.below(150) - 95;
        for (int i = 0; i < (w == v ? 4 : 16); ++i)
          w[i] = f32((uint32_t)(127 + at + (int32_t)r.below(4)) << 23 | ((uint32_t)r.next() & 0x807FFFFFu));
      }
    }
    float want[4];
    collision_point_through_strict(v, m, want);
    game_thread_environment();
    const Flags before = flags_now();
    float got[4] = {f32(0xA5A5A5A5u), f32(0xA5A5A5A5u), f32(0xA5A5A5A5u), f32(0xA5A5A5A5u)};
    if (!collision_point_through_native(v, m, got)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      for (float x : got) ASSERT_EQ(x87_bits32(x), 0xA5A5A5A5u) << n;
    } else {
      ++taken;
      ASSERT_EQ(memcmp(got, want, sizeof got), 0) << n;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    float same[4];
    memcpy(same, v, sizeof same);
    collision_point_through(same, m, same);
    ASSERT_EQ(memcmp(same, want, sizeof same), 0) << n << " in place";
  }
  EXPECT_GT(taken, 50000u);
  EXPECT_GT(declined, 10000u);
}

}  // namespace

namespace {

TEST(DotNative, SumsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{3301};
  uint32_t taken = 0, declined = 0;
  for (uint32_t n = 0; n < 300000; ++n) {
    const uint32_t mix = n % 4 == 0 ? 6 : n % 4 == 1 ? 4 : 1 + r.below(2);
    float a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = value(r, mix);
      b[i] = value(r, mix);
    }
    if (n % 7 == 6) {
      for (float* w : {a, b}) {
        const int32_t at = (int32_t)r.below(150) - 95;
        for (int i = 0; i < 4; ++i)
          w[i] = f32((uint32_t)(127 + at + (int32_t)r.below(4)) << 23 | ((uint32_t)r.next() & 0x807FFFFFu));
      }
    }
    if (n % 11 == 10) b[1] = -a[0] * b[0] / a[1];  // near cancellation
    const float want = collision_dot_strict(a, b);
    game_thread_environment();
    const Flags before = flags_now();
    float got = f32(0xA5A5A5A5u);
    if (!collision_dot_native(a, b, &got)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      ASSERT_EQ(x87_bits32(got), 0xA5A5A5A5u) << n;
    } else {
      ++taken;
      ASSERT_EQ(x87_bits32(got), x87_bits32(want)) << n;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    ASSERT_EQ(x87_bits32(collision_dot(a, b)), x87_bits32(want)) << n;
  }
  EXPECT_GT(taken, 80000u);
  EXPECT_GT(declined, 20000u);
}

}  // namespace
