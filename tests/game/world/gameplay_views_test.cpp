/*
 * Opens and closes sets of gameplay views against scripted callbacks, so no renderer or race has
 * to exist. A test spoils one word or return code in a passing rig, calls the open or the close,
 * then compares the answer with what the callbacks logged. Two pieces of state matter throughout:
 * the holder's view counter, which goes up once for a set however many views it has, and the count
 * of suppressed close records, which belongs to no rig and so carries over between tests in one
 * process. The last test covers a separate check on script phases.
 */
#include "game/world/gameplay_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "tests/support/stderr_capture.h"

namespace {

// The search resumes one character after a hit, so overlapping matches count: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Stands behind the callback table. A return code of 0 lets the call through, and the code arrays
// are indexed by view, so one view of a pair can fail alone.
struct ViewDouble {
  GameplayViewCloseWords close{};
  GameplayViewOpenWords open{};
  int view_open_rc[2] = {0, 0};
  int view_close_rc[2] = {0, 0};
  int layout_rc = 0;
  int views[2] = {0, 0};  // the views' storage
  std::vector<uint32_t> opened, closed;
  std::vector<void*> freed;
  std::vector<float> far_planes;
  GameplayViewOps ops{};
};
// The context must be the ViewDouble itself. The callbacks capture nothing, which lets them
// convert to plain function pointers, and this is their way back to the state.
ViewDouble* vd(void* c) { return static_cast<ViewDouble*>(c); }

// Holds pointers into itself (the context, the holder, the table), so build it in place: a copy
// would still point into the first rig.
struct ViewRig {
  ViewDouble d;
  WorldHolder holder{};
  RenderSettings* settings_mark = reinterpret_cast<RenderSettings*>(&holder);  // only tested for null
  GameplayViews views{};
  int camera_source = 0, camera_data = 0;
  // Leaves everything in the state where an open of one or two views succeeds, so a test needs to
  // change only the thing it is about.
  ViewRig() {
    holder.open = 1;
    holder.bound = 1;
    holder.render_settings = settings_mark;
    d.close.active = 1;
    // Filled by position, so it depends on the field order of the struct. The 0 is session_busy,
    // and the 2 is riders, the least that lets a two-view open through.
    d.open = {1, 0, 2, 1, 1};
    d.ops.context = &d;
    d.ops.close_words = [](void* c, GameplayViews*, GameplayViewCloseWords* out) {
      *out = vd(c)->close;
      return 0;
    };
    d.ops.open_words = [](void* c, GameplayViews*, const void*, GameplayViewOpenWords* out) {
      *out = vd(c)->open;
      return 0;
    };
    // Logs the index before looking at the code, so a refused view is still listed in opened. On a
    // refusal neither output is written.
    d.ops.view_open = [](void* c, GameplayViews*, uint32_t i, float far_plane, void** view, void** record) {
      vd(c)->opened.push_back(i);
      vd(c)->far_planes.push_back(far_plane);
      if (vd(c)->view_open_rc[i]) return vd(c)->view_open_rc[i];
      *view = &vd(c)->views[i];
      *record = &vd(c)->views[i];
      return 0;
    };
    // Also logs before answering: a close that fails and is tried again appears twice in closed.
    d.ops.view_close = [](void* c, void*, uint32_t i) {
      vd(c)->closed.push_back(i);
      return vd(c)->view_close_rc[i];
    };
    d.ops.view_free = [](void* c, void* view) { vd(c)->freed.push_back(view); };
    d.ops.layout = [](void* c, GameplayViews*) { return vd(c)->layout_rc; };
    views.holder = &holder;
    views.ops = &d.ops;
  }
  int open(uint32_t count) { return gameplay_view_set_open(&views, &camera_source, &camera_data, count); }
};

TEST(GameplayViewSet, OpenMakesOneViewPerRiderWithItsFarPlane) {
  struct Case {
    uint32_t count;
    float far_plane;
  } cases[] = {{1, 30000.0f}, {2, 20000.0f}};
  // A single view gets the far plane 30000, while each view of a pair gets 20000.
  for (const Case& c : cases) {
    ViewRig rig;
    ASSERT_EQ(rig.open(c.count), 0);
    EXPECT_EQ(rig.views.view_count, c.count);
    // Still 1 for the two-view case, because the set takes one count and not one for each view.
    EXPECT_EQ(rig.holder.view, 1u);
    ASSERT_EQ(rig.d.far_planes.size(), c.count);
    for (float f : rig.d.far_planes) EXPECT_EQ(f, c.far_plane);
    EXPECT_EQ(rig.open(c.count), ZARN_EBUSY);  // one set at a time
    ASSERT_EQ(gameplay_view_set_close(&rig.views), 0);
    EXPECT_EQ(rig.holder.view, 0u);
    EXPECT_EQ(rig.d.freed.size(), c.count);
    EXPECT_EQ(rig.views.set, nullptr);
    EXPECT_EQ(rig.views.view_count, 0u);
  }
}

// Each case breaks one condition. A refusal at this stage must leave no trace, unlike an open that
// fails halfway, which keeps its set.
TEST(GameplayViewSet, OpenRefusals) {
  struct Case {
    const char* what;
    // Takes the whole rig because some conditions live in the holder and others in the scripted
    // words. The full counter case starts at UINT32_MAX, where one more would wrap to 0 and read
    // as no views.
    void (*arrange)(ViewRig*);
    uint32_t count;
    int rc;
  } cases[] = {
      {"three views", [](ViewRig*) {}, 3, ZARN_EINVAL},
      {"no views", [](ViewRig*) {}, 0, ZARN_EINVAL},
      {"no session", [](ViewRig* r) { r->d.open.session_present = 0; }, 1, ZARN_EINVAL},
      {"session busy", [](ViewRig* r) { r->d.open.session_busy = 1; }, 1, ZARN_EBUSY},
      {"holder closing", [](ViewRig* r) { r->holder.closing = 1; }, 1, ZARN_ENODATA},
      {"holder not open", [](ViewRig* r) { r->holder.open = 0; }, 1, ZARN_ENODATA},
      {"no renderer", [](ViewRig* r) { r->d.open.renderer_ready = 0; }, 1, ZARN_ENODATA},
      {"camera not ready", [](ViewRig* r) { r->d.open.camera_ready = 0; }, 1, ZARN_ENODATA},
      {"a rider short", [](ViewRig* r) { r->d.open.riders = 1; }, 2, ZARN_ENODATA},
      {"view counter full", [](ViewRig* r) { r->holder.view = UINT32_MAX; }, 1, ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    ViewRig rig;
    c.arrange(&rig);
    EXPECT_EQ(rig.open(c.count), c.rc) << c.what;
    EXPECT_EQ(rig.views.set, nullptr) << c.what;
    // As the double logs even the views it refuses, an empty list proves that view_open was not
    // reached.
    EXPECT_TRUE(rig.d.opened.empty()) << c.what;
  }
}

TEST(GameplayViewSet, AFailedOpenLeavesItsSetForTheClose) {
  ViewRig rig;
  // View 0 opens and view 1 runs out of memory. The set stays with the error in result, but
  // view_count remains 0, so the count alone does not tell whether a close is still due.
  rig.d.view_open_rc[1] = ZARN_ENOMEM;
  EXPECT_EQ(rig.open(2), ZARN_ENOMEM);
  ASSERT_NE(rig.views.set, nullptr);
  EXPECT_EQ(rig.views.set->result, ZARN_ENOMEM);
  EXPECT_EQ(rig.views.view_count, 0u);
  ASSERT_EQ(gameplay_view_set_close(&rig.views), 0);
  EXPECT_EQ(rig.d.closed, std::vector<uint32_t>{0});  // only the view that was made
  EXPECT_EQ(rig.d.freed.size(), 1u);
  EXPECT_EQ(rig.holder.view, 0u);  // given back once
}

TEST(GameplayViewSet, EachHolderRefusesTheCloseWithItsWord) {
  struct Case {
    // A pointer to member, so one loop can set and clear a different word in each case.
    uint32_t GameplayViewCloseWords::*word;
    const char* where;
    // 1 marks the player words, which hold the close only while session_present is set.
    uint32_t needs_session;
  } cases[] = {
      {&GameplayViewCloseWords::pause_transition, "pause_transition", 0},
      {&GameplayViewCloseWords::module_snapshot, "module_snapshot", 0},
      {&GameplayViewCloseWords::simulation_frame, "simulation_frame", 0},
      {&GameplayViewCloseWords::stream_frame, "stream_frame", 0},
      {&GameplayViewCloseWords::ui_frame, "ui_frame", 0},
      {&GameplayViewCloseWords::message_sound, "message_sound", 0},
      {&GameplayViewCloseWords::sound_start_borrowers, "player_sound_start_borrowers", 1},
      {&GameplayViewCloseWords::mission_construct, "player_mission_construct", 1},
      {&GameplayViewCloseWords::player_frame, "player_frame", 1},
      {&GameplayViewCloseWords::player_physics, "player_state3_physics", 1},
      {&GameplayViewCloseWords::player_past_physics, "player_state3_through_physics", 1},
      {&GameplayViewCloseWords::state_two, "state_two", 0},
      {&GameplayViewCloseWords::state_three, "state_three", 0},
      {&GameplayViewCloseWords::state_three_update, "state_three_update", 0},
      {&GameplayViewCloseWords::state_four, "state_four", 0},
      {&GameplayViewCloseWords::course_transition, "course_transition", 0},
      {&GameplayViewCloseWords::course_entry, "course_entry", 0},
      {&GameplayViewCloseWords::course_phase_script, "course_phase_script", 0},
  };
  // Kept under the cap of 16 lines: each word is checked by its answer, the line where
  // the cap allows.
  for (const Case& c : cases) {
    ViewRig rig;
    ASSERT_EQ(rig.open(1), 0);
    rig.d.close.*(c.word) = 1;
    // Set for all cases; without it the player words would be ignored and their first close would
    // succeed.
    rig.d.close.session_present = 1;
    EXPECT_EQ(gameplay_view_set_close(&rig.views), ZARN_EBUSY) << c.where;
    // The refusal comes before any view is touched, so the set is still whole for the next
    // attempt.
    EXPECT_TRUE(rig.d.closed.empty()) << c.where;
    if (c.needs_session) {
      // Without a race session the player words do not hold the close.
      rig.d.close.session_present = 0;
      EXPECT_EQ(gameplay_view_set_close(&rig.views), 0) << c.where;
    } else {
      rig.d.close.*(c.word) = 0;
      EXPECT_EQ(gameplay_view_set_close(&rig.views), 0) << c.where;
    }
  }
  // These cases fix the thresholds and the order of the tests: stage 4 blocks and stage 5 does
  // not, and a present skin blocks until it is closing or closed. 16 is the value that ZARN_EBUSY
  // prints in the records below.
  struct Late {
    const char* what;
    void (*arrange)(GameplayViewCloseWords*);
    int rc;
  } late[] = {
      {"presentation at stage 4", [](GameplayViewCloseWords* w) { w->presentation_present = 1, w->presentation_stage = 4; }, 16},
      {"presentation at stage 5", [](GameplayViewCloseWords* w) { w->presentation_present = 1, w->presentation_stage = 5; }, 0},
      {"skin open", [](GameplayViewCloseWords* w) { w->skin_present = 1; }, 16},
      {"skin closing", [](GameplayViewCloseWords* w) { w->skin_present = 1, w->skin_closing = 1; }, 0},
      {"skin closed", [](GameplayViewCloseWords* w) { w->skin_present = 1, w->skin_closed = 1; }, 0},
      {"inactive", [](GameplayViewCloseWords* w) { w->active = 0; }, 22},
      // The refusals before the active test win over it, the later ones not.
      {"inactive in a ui frame", [](GameplayViewCloseWords* w) { w->active = 0, w->ui_frame = 1; }, 16},
      {"inactive in state two", [](GameplayViewCloseWords* w) { w->active = 0, w->state_two = 1; }, 22},
  };
  for (const Late& c : late) {
    ViewRig rig;
    ASSERT_EQ(rig.open(1), 0);
    c.arrange(&rig.d.close);
    EXPECT_EQ(gameplay_view_set_close(&rig.views), c.rc) << c.what;
    EXPECT_EQ(rig.views.set == nullptr, c.rc == 0) << c.what;
    rig.d.close = GameplayViewCloseWords{};
    // Needed after the reset, since zeroed words mean inactive and the close would answer 22.
    rig.d.close.active = 1;
    // Where the first close already succeeded there is no set left, so this also shows that
    // closing nothing returns 0.
    EXPECT_EQ(gameplay_view_set_close(&rig.views), 0) << c.what;
  }
}

TEST(GameplayViewSet, AFailingSecondViewLeavesTheFirstFreedAndNamesIt) {
  ViewRig rig;
  ASSERT_EQ(rig.open(2), 0);
  rig.d.view_close_rc[1] = ZARN_EIO;
  StderrCapture cap;
  EXPECT_EQ(gameplay_view_set_close(&rig.views), ZARN_EIO);
  const std::string text = cap.text();
  // Empty is accepted because earlier tests may have used up the shared allowance of records.
  EXPECT_TRUE(text.empty() || text == "HUD47_VIEWS_CLOSE where=view_1 error=5\n") << text;
  EXPECT_EQ(rig.d.freed, std::vector<void*>{&rig.d.views[0]});
  // The cleared slot is what makes the retry skip view 0 instead of freeing it twice.
  EXPECT_EQ(rig.views.views[0], nullptr);
  EXPECT_NE(rig.views.views[1], nullptr);
  ASSERT_NE(rig.views.set, nullptr);
  EXPECT_EQ(rig.holder.view, 1u);
  // The next close finishes with the second view only.
  rig.d.view_close_rc[1] = 0;
  EXPECT_EQ(gameplay_view_set_close(&rig.views), 0);
  // The first close logged 0 and 1, with 1 failing; the second logged only 1.
  EXPECT_EQ(rig.d.closed, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(rig.d.freed.size(), 2u);
  EXPECT_EQ(rig.holder.view, 0u);
}

TEST(GameplayViewSet, TheCloseRecordsShareACapOfSixteen) {
  ViewRig rig;
  ASSERT_EQ(rig.open(1), 0);
  rig.d.close.message_sound = 1;
  StderrCapture cap;
  // Twenty refusals against a cap of 16 leave at least four suppressed, whatever was printed
  // before.
  for (int i = 0; i < 20; i++) EXPECT_EQ(gameplay_view_set_close(&rig.views), ZARN_EBUSY);
  std::string text = cap.text();
  const size_t lines = count_of(text, "HUD47_VIEWS_CLOSE where=message_sound error=16\n");
  EXPECT_LE(lines, 16u);
  // Printed and suppressed must add up to 20, for example 16 and 4. This relies on the pending
  // count being 0 at the start, which a completed close leaves behind.
  EXPECT_EQ(lines + gameplay_view_close_suppressed_pending(), 20u) << text;
  // Once spent, even another word is silent; the completed close prints the count.
  StderrCapture quiet;
  rig.d.close.message_sound = 0;
  rig.d.close.ui_frame = 1;
  EXPECT_EQ(gameplay_view_set_close(&rig.views), ZARN_EBUSY);
  EXPECT_EQ(quiet.text(), "");
  rig.d.close.ui_frame = 0;
  StderrCapture done;
  EXPECT_EQ(gameplay_view_set_close(&rig.views), 0);
  // The number itself is not compared, as it depends on how much of the allowance was left.
  EXPECT_NE(done.text().find("HUD47_VIEWS_CLOSE_SUPPRESSED count="), std::string::npos) << done.text();
  EXPECT_EQ(gameplay_view_close_suppressed_pending(), 0u);
}

TEST(GameplayScriptPhase, BusyWhileHeldOrEarlyInTheRace) {
  struct Case {
    // In order: release, hold, transitions, race_phase. Release wins over hold. In phase 1 the
    // script is busy at 3 transitions but not at 4, in phase 3 at 2 but not at 3; zero transitions
    // in phase 1 is not busy.
    GameplayScriptPhase p;
    int busy;
  } cases[] = {
      {{1, 1, 1, 1}, 0},  // released: never busy
      {{0, 1, 0, 0}, 1},  // held
      {{0, 0, 0, 1}, 0},  // no transitions
      {{0, 0, 3, 1}, 1}, {{0, 0, 4, 1}, 0},
      {{0, 0, 2, 3}, 1}, {{0, 0, 3, 3}, 0},
      {{0, 0, 1, 2}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gameplay_script_phase_busy(&c.p), c.busy)
        << c.p.release << c.p.hold << " " << c.p.transitions << " " << c.p.race_phase;
  EXPECT_EQ(gameplay_script_phase_busy(nullptr), 0);
}

}  // namespace
