/*
 * Checks how a camera mode code becomes a request and then a mode: the code maps to a family,
 * stored code, variant, profile and angle, and the family picks the maker that camera_mode_create
 * calls. The plain tests use the mapping alone, while the fixture tests go through the check and
 * the create call with a zeroed rider. The makers and the manual check are global hooks, so the
 * fixture saves them before each of its tests and restores them afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_tuning.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};
// calloc runs no constructor, so T must be usable as all-zero memory, and the deleter has to be
// free rather than delete.
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

// Negative codes pass the first comparison, so the caller has to add its own lower bound.
bool made_by_factory(int32_t code) {
  return code <= 66 || code == 68 || code == 74 || (code >= 94 && code <= 97);
}

TEST(CameraModeCodes, EveryCodeMapsOrIsRefused) {
  // The sweep starts at -1 and runs past 97, the last accepted code, so both outer edges are
  // tried.
  for (int32_t code = -1; code < 140; code++) {
    CameraModeRequest r{};
    int rc = camera_mode_code_map(code, &r);
    bool known = code >= 0 && code != 67 && made_by_factory(code);
    EXPECT_EQ(known ? 0 : 129, rc) << code;
  }
  // The stored code is what the mode will carry, while variant keeps the code that was asked for.
  // So 'J' is stored as '=' with variant 'J' and profile 1, and 10 is stored as 9 with variant 10
  // and profile 3.
  struct {
    int32_t asked;
    CameraModeFamily family;
    int32_t stored, variant, profile;
  } cases[] = {
      {'B', CAMERA_FAMILY_CORE_FOLLOW, 'B', 'B', -1},     {'D', CAMERA_FAMILY_CORE_DIRECTION, 'D', 'D', -1},
      {'<', CAMERA_FAMILY_CHASE, '<', '<', 0},            {'=', CAMERA_FAMILY_CHASE, '=', '=', 1},
      {'>', CAMERA_FAMILY_CHASE, '>', '>', 2},            {2, CAMERA_FAMILY_CHASE, '<', 2, 0},
      {1, CAMERA_FAMILY_CHASE, '>', 1, 2},                {'J', CAMERA_FAMILY_CHASE, '=', 'J', 1},
      {0, CAMERA_FAMILY_CHASE, '=', 0, 1},                {'A', CAMERA_FAMILY_CHASE, '=', 'A', 1},
      {59, CAMERA_FAMILY_CHASE, '=', 59, 1},              {9, CAMERA_FAMILY_COURSE, 9, 9, 3},
      {10, CAMERA_FAMILY_COURSE, 9, 10, 3},               {18, CAMERA_FAMILY_COURSE, 18, 18, 4},
      {25, CAMERA_FAMILY_COURSE, 25, 25, 4},              {32, CAMERA_FAMILY_COURSE, 32, 32, 5},
      {11, CAMERA_FAMILY_COURSE, 11, 11, -1},             {41, CAMERA_FAMILY_COURSE, 41, 41, -1},
      {97, CAMERA_FAMILY_COURSE, 97, 97, -1},
  };
  for (auto& c : cases) {
    CameraModeRequest r{};
    ASSERT_EQ(0, camera_mode_code_map(c.asked, &r)) << c.asked;
    EXPECT_EQ(c.family, r.family) << c.asked;
    EXPECT_EQ(c.stored, r.code) << c.asked;
    EXPECT_EQ(c.variant, r.variant) << c.asked;
    EXPECT_EQ(c.profile, r.profile) << c.asked;
  }
}

// Codes 18 to 25 and 33 to 40 step by an eighth of a turn from their first code: 20 is two steps
// past 18, and 40 is seven past 33, or 5.4977874. Codes 94 to 97 have angles of their own. The
// comparison is exact, so the mapping must round to the same float.
TEST(CameraModeCodes, CourseFamilyAngles) {
  struct {
    int32_t code;
    float angle;
  } cases[] = {{18, 0.0f},       {20, 2.0f * 0.7853982f}, {25, 7.0f * 0.7853982f}, {33, 0.0f},
               {40, 5.4977874f}, {94, -0.3926991f},       {95, 0.3926991f},        {96, -2.3561945f},
               {97, 2.3561945f}, {9, 0.0f},               {41, 0.0f},              {32, 0.0f}};
  for (auto& c : cases) {
    CameraModeRequest r{};
    ASSERT_EQ(0, camera_mode_code_map(c.code, &r));
    EXPECT_EQ(c.angle, r.angle) << c.code;
  }
}

struct Factory : testing::Test {
  std::unique_ptr<Rider, Freed> rider = zeroed<Rider>();
  CameraTuning tuning{};
  CameraWorldFrame frame{};
  float a[4] = {3, 3, 3, 3}, b[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  CameraModeMake saved[5];
  CameraManualCheck saved_check = nullptr;
  void SetUp() override {
    // sizeof saved sets how much is copied, so the array must stay as long as the maker table or a
    // replaced row would leak into later tests.
    memcpy(saved, camera_mode_makers, sizeof saved);
    saved_check = camera_manual_check;
  }
  void TearDown() override {
    memcpy(camera_mode_makers, saved, sizeof saved);
    camera_manual_check = saved_check;
  }
};

// The factory's rows are recognised by the check; the other codes are refused by both.
TEST_F(Factory, RowsAreCheckedAndOtherCodesRefused) {
  for (int32_t code : std::initializer_list<int32_t>{'B', 'D', '<', '=', 2, 'J', 9, 10, 18, 94}) {
    EXPECT_EQ(0, camera_mode_code_check(rider.get(), &tuning, code)) << code;
  }
  // Several of these sit right beside accepted codes: 'C' (67) lies between 'B' and 'D', 73 and 75
  // surround 'J', and 93 and 98 surround the 94 to 97 run.
  for (int32_t code : std::initializer_list<int32_t>{'C', 69, 73, 75, 'P', 'Q', 'V', 'Y', '[', 93, 98, 200, -1}) {
    EXPECT_EQ(129, camera_mode_code_check(rider.get(), &tuning, code)) << code;
    CameraMode* m = nullptr;
    EXPECT_EQ(129, camera_mode_create(rider.get(), &tuning, &frame, a, b, code, &m)) << code;
  }
}

TEST_F(Factory, NullArguments) {
  CameraMode* m = nullptr;
  EXPECT_EQ(22, camera_mode_code_check(nullptr, &tuning, '='));
  EXPECT_EQ(22, camera_mode_code_check(rider.get(), nullptr, '='));
  EXPECT_EQ(22, camera_mode_create(rider.get(), &tuning, &frame, a, b, '=', nullptr));
  EXPECT_EQ(22, camera_mode_create(rider.get(), &tuning, nullptr, a, b, '=', &m));
  EXPECT_EQ(22, camera_mode_create(rider.get(), &tuning, &frame, nullptr, b, '=', &m));
  EXPECT_EQ(22, camera_mode_create(rider.get(), &tuning, &frame, a, nullptr, '=', &m));
  // An output slot that already holds a mode is refused with 22, so a create call can't overwrite
  // a mode its caller still owns.
  CameraMode other{};
  CameraMode* full = &other;
  EXPECT_EQ(22, camera_mode_create(rider.get(), &tuning, &frame, a, b, '=', &full));
  EXPECT_EQ(22, camera_mode_start(nullptr, 0));
  EXPECT_EQ(22, camera_mode_reset(nullptr, 0, 0));
  EXPECT_EQ(22, camera_mode_retarget(nullptr, rider.get(), rider.get()));
  EXPECT_EQ(0, camera_mode_retarget(&other, rider.get(), rider.get()));  // no core: nothing to move
}

const CameraModeRequest* g_seen;
// Copies the request's code into the mode, which lets a test see the stored code rather than the
// asked one. The mode has no ops, so the tests release it with plain free.
int record_make(const CameraModeMakeArgs* args, CameraMode** out) {
  g_seen = args->request;
  CameraMode* m = (CameraMode*)calloc(1, sizeof(CameraMode));
  m->code = args->request->code;
  *out = m;
  return 0;
}
// Fails without touching the output slot; its 5 must come back from camera_mode_create unchanged.
int refuse_make(const CameraModeMakeArgs*, CameraMode**) { return 5; }

TEST_F(Factory, ABuiltRowMakesItsKindWithTheStoredCode) {
  camera_mode_makers[CAMERA_FAMILY_CHASE] = record_make;
  CameraMode* m = nullptr;
  ASSERT_EQ(0, camera_mode_create(rider.get(), &tuning, &frame, a, b, 'J', &m));
  EXPECT_EQ('=', camera_mode_code(m));
  free(m);
  // The slot must be emptied before it is used again, since an occupied one is refused.
  m = nullptr;
  ASSERT_EQ(0, camera_mode_create(rider.get(), &tuning, &frame, a, b, 2, &m));
  EXPECT_EQ('<', camera_mode_code(m));
  free(m);
  m = nullptr;
  camera_mode_makers[CAMERA_FAMILY_CHASE] = refuse_make;
  EXPECT_EQ(5, camera_mode_create(rider.get(), &tuning, &frame, a, b, '=', &m));
  EXPECT_EQ(nullptr, m);
}

TEST_F(Factory, ManualCameraNeedsItsGameplay) {
  // The zeroed rider has no race session yet, so the path from rider to race, gameplay and module
  // breaks at its first link.
  EXPECT_EQ(120, camera_mode_code_check(rider.get(), &tuning, 11));
  auto race = zeroed<RaceSession>();
  auto gameplay = zeroed<GameplayContext>();
  auto module = zeroed<GameModule>();
  rider->links.race_session = race.get();
  race->context = gameplay.get();
  gameplay->module = module.get();
  camera_manual_check = [](Rider*, CameraTuning*) { return 34; };
  EXPECT_EQ(120, camera_mode_code_check(rider.get(), &tuning, 11));  // another module's tuning
  // Code 11 is accepted only with the tuning held inside the rider's own module; only then is the
  // hook asked, and its 34 is passed on.
  CameraTuning* held = (CameraTuning*)module->camera_record;
  EXPECT_EQ(34, camera_mode_code_check(rider.get(), held, 11));
  camera_manual_check = nullptr;
  EXPECT_EQ(120, camera_mode_code_check(rider.get(), held, 11));
  // Code 13 needs no manual check, so it passes while the hook is still null.
  EXPECT_EQ(0, camera_mode_code_check(rider.get(), held, 13));
}

}  // namespace
