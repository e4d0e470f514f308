#include "scene/camera/camera_view_set.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "scene/camera/camera_view.h"
#include "tests/support/draw_rig.h"

namespace {

struct SetRig {
  DrawRig rig{800, 600};
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  std::unique_ptr<CameraView> views[2] = {std::make_unique<CameraView>(), std::make_unique<CameraView>()};
  CameraShotController shots[2] = {};
  CameraView* list[2] = {};

  SetRig() {
    memset((void*)gameplay.get(), 0, sizeof *gameplay);
    for (uint32_t i = 0; i < 2; ++i) {
      memset((void*)views[i].get(), 0, sizeof *views[i]);
      views[i]->owner = gameplay.get();
      views[i]->index = i;
      views[i]->shot_controller = &shots[i];
      list[i] = views[i].get();
    }
  }
  ~SetRig() { camera_view_set_release(gameplay.get()); }
  CameraViewSet* set() { return static_cast<CameraViewSet*>(gameplay->view_set); }
};

// Two views make one set: the gameplay's view set, one view drawn over the whole target,
// each view and its shot controller linked both ways; the release undoes every link.
TEST(CameraViewSetOwner, TheSetIsTheGameplaysAndItsViewsUntilReleased) {
  SetRig r;
  ASSERT_EQ(camera_view_set_create(r.gameplay.get(), r.rig.renderer(), r.list, 2), ZARN_OK);
  CameraViewSet* set = r.set();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->owner, r.gameplay.get());
  EXPECT_EQ(set->view_count, 2);
  EXPECT_EQ(set->active_count, 1);
  EXPECT_EQ(set->viewport[0][2], 800.0f);
  EXPECT_EQ(set->viewport[0][3], 600.0f);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(set->views[i], r.views[i].get());
    EXPECT_EQ(set->params[i], &r.views[i]->params);
    EXPECT_EQ(set->shot_controllers[i], &r.shots[i]);
    EXPECT_EQ(r.views[i]->set, set);
  }
  EXPECT_EQ(camera_view_set_create(r.gameplay.get(), r.rig.renderer(), r.list, 1), ZARN_EBUSY);
  set->busy = 1;
  EXPECT_EQ(camera_view_set_release(r.gameplay.get()), ZARN_EBUSY);
  EXPECT_EQ(r.set(), set);
  set->busy = 0;
  EXPECT_EQ(camera_view_set_release(r.gameplay.get()), ZARN_OK);
  EXPECT_EQ(r.gameplay->view_set, nullptr);
  EXPECT_EQ(r.views[0]->set, nullptr);
  EXPECT_EQ(r.views[1]->set, nullptr);
  EXPECT_EQ(camera_view_set_release(r.gameplay.get()), ZARN_OK);  // none left

  // One view: view 1 is left out.
  ASSERT_EQ(camera_view_set_create(r.gameplay.get(), r.rig.renderer(), r.list, 1), ZARN_OK);
  EXPECT_EQ(r.set()->view_count, 1);
  EXPECT_EQ(r.set()->views[1], nullptr);
  EXPECT_EQ(r.set()->params[1], nullptr);
  EXPECT_EQ(r.views[1]->set, nullptr);
}

TEST(CameraViewSetOwner, ForeignOrMissingViewsAreRefused) {
  struct Case {
    const char* what;
    void (*set)(SetRig*);
    uint32_t count;
  } cases[] = {
      {"no views", [](SetRig*) {}, 0},
      {"three views", [](SetRig*) {}, 3},
      {"view 1 missing", [](SetRig* r) { r->list[1] = nullptr; }, 2},
      {"a view of another gameplay", [](SetRig* r) { r->views[1]->owner = r; }, 2},
      {"views out of order", [](SetRig* r) { r->list[0] = r->views[1].get(); }, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetRig r;
    k.set(&r);
    EXPECT_EQ(camera_view_set_create(r.gameplay.get(), r.rig.renderer(), r.list, k.count), ZARN_EINVAL);
    EXPECT_EQ(r.gameplay->view_set, nullptr);
  }
  SetRig r;
  EXPECT_EQ(camera_view_set_create(r.gameplay.get(), nullptr, r.list, 1), ZARN_EINVAL);
  EXPECT_EQ(camera_view_set_create(nullptr, r.rig.renderer(), r.list, 1), ZARN_EINVAL);
  EXPECT_EQ(camera_view_set_release(nullptr), ZARN_EINVAL);
}

}  // namespace
