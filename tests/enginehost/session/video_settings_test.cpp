// The video settings controller over a scripted host, on a clock the test steps by hand:
// a change is applied, waits to be shown, is confirmed and saved or goes back by itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "host/common/status.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/manual_clock.h"
#include "tests/support/media_identity.h"
#include "tests/support/user_env.h"

namespace {

// A host that takes what it is given: each query is one more frame presented.
struct FakeHost {
  // The one state both sides share: apply writes the preferences here, query copies the record
  // out, and tests change it directly to play a host that acts on its own.
  VideoStateReport st = {};
  DisplayList displays = {};
  // While nonzero, these codes are returned in place of success, and the state stays as it was.
  int query_code = 0;
  int apply_code = 0;
  uint32_t apply_busy = 0;   // applies answering 11 first
  uint32_t release_busy = 0; // releases answering 16 first
  uint32_t adjust = 0;       // the host applies its own choice: a 1024 x 768 window
  uint32_t apply_calls = 0;
  uint32_t release_calls = 0;
  uint32_t list_calls = 0;
};

FakeHost* fh(void* d) { return static_cast<FakeHost*>(d); }

int query(void* d, void* out) {
  FakeHost* h = fh(d);
  // A failing query returns before the sequence moves, so it counts as no new frame and leaves out
  // unwritten.
  if (h->query_code != 0) return h->query_code;
  h->st.sequence++;
  *static_cast<VideoStateReport*>(out) = h->st;
  return 0;
}

// Answers in a fixed order: first the busy countdown, then the set error code, and only then
// success. With apply_busy at 2, two calls return ZARN_EAGAIN and the third goes on. Refused calls
// still raise apply_calls.
int apply(void* d, const VideoPreferences* p, uint32_t* unchanged) {
  FakeHost* h = fh(d);
  h->apply_calls++;
  *unchanged = 0;
  if (h->apply_busy > 0) {
    h->apply_busy--;
    return ZARN_EAGAIN;
  }
  if (h->apply_code != 0) return h->apply_code;
  // The comparison must come before the assignment below, after which the two records would always
  // be equal.
  if (memcmp(&h->st.prefs, p, sizeof *p) == 0) *unchanged = 1;
  h->st.prefs = *p;
  h->st.fallback = 0;
  // The call still returns 0 here, so the caller learns of the other size only from the next
  // query. Mode and render size stay as requested.
  if (h->adjust) {
    h->st.prefs.width = h->st.prefs.window_width = 1024;
    h->st.prefs.height = h->st.prefs.window_height = 768;
    h->st.fallback = 1;
  }
  return 0;
}

// Counts refused calls too: with release_busy at 1, a gate that is let go in the end shows two
// calls.
int release(void* d) {
  FakeHost* h = fh(d);
  h->release_calls++;
  if (h->release_busy > 0) {
    h->release_busy--;
    return ZARN_EBUSY;
  }
  return 0;
}

int list(void* d, void* out) {
  fh(d)->list_calls++;
  return display_list_copy(static_cast<DisplayList*>(out), &fh(d)->displays);
}

// One display of 1920 x 1080 with two exclusive modes, or only the smaller one.
void fill_displays(DisplayList* l, bool with_full_hd) {
  // Two tests fill the same list a second time, so the old entries are cleared before new pointers
  // overwrite them.
  display_list_clear(l);
  l->count = 1;
  l->entries = (DisplayEntry*)calloc(1, sizeof(DisplayEntry));
  DisplayEntry& e = l->entries[0];
  e.name = strdup("Panel");
  e.bounds = WindowBounds{0, 0, 1920, 1080};
  e.usable = e.bounds;
  e.desktop = DisplayMode{370546692, 1920, 1080, 60};
  e.current = e.desktop;
  // Both slots are always allocated and written; a count of 1 merely hides the 1920 x 1080 mode.
  // The desktop mode keeps that size, so the panel looks the same except for what it offers as
  // exclusive.
  e.mode_count = with_full_hd ? 2 : 1;
  e.modes = (DisplayMode*)calloc(2, sizeof(DisplayMode));
  e.modes[0] = DisplayMode{370546692, 1280, 720, 60};
  e.modes[1] = e.desktop;
  l->present_modes = 0xF;
  l->max_render_width = 4096;
  l->max_render_height = 4096;
  l->antialiasing_mask = 0x3F;
  l->max_anisotropy = 16;
  l->max_mip_bias = 8;
}

// Builds default preferences of the given size and ties them to the first display of the list, so
// the list must be filled before this is called.
VideoPreferences window(const DisplayList& l, uint32_t w, uint32_t h) {
  VideoPreferences p;
  video_prefs_defaults(&p, w, h);
  EXPECT_EQ(display_list_select(&p, &l, 0), 0);
  return p;
}

// Refresh and format repeat those of the modes in fill_displays. So 1920 x 1080 matches an offered
// mode only when the list was filled with with_full_hd set.
VideoPreferences fullscreen(const DisplayList& l, uint32_t w, uint32_t h) {
  VideoPreferences p = window(l, w, h);
  p.mode = 2;
  p.refresh = 60;
  p.format = 370546692;
  return p;
}

// Each test drives the controller by ticks alone. Time stands still unless advance_ms is called,
// so deadlines can be checked to the millisecond, and the controller reaches the host only through
// the four callbacks.
class VideoSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_env_open(&env_);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    fill_displays(&host_.displays, true);
    host_.st.prefs = window(host_.displays, 640, 480);
    // A settled host lets a request go on to the confirmation; with 0 here it would stay in the
    // applying state.
    host_.st.settled = 1;
    callbacks_ = VideoSettingsHost{&host_, query, apply, release, list};
  }
  // Stop comes before destroy because destroy answers ZARN_EBUSY while a request is in flight. The
  // null check covers a test that ended before the controller existed. The settings close before
  // the environment they were loaded in.
  void TearDown() override {
    if (vs_) {
      video_settings_stop(vs_);
      EXPECT_EQ(video_settings_destroy(&vs_), 0);
    }
    display_list_clear(&host_.displays);
    user_settings_close(&settings_);
    user_env_close(&env_);
  }

  void create() { ASSERT_EQ(video_settings_create(&vs_, &callbacks_), 0); }
  VideoSettingsSnapshot snap() {
    VideoSettingsSnapshot s;
    EXPECT_EQ(video_settings_snapshot(vs_, &s), 0);
    return s;
  }
  // Stores the edit, then asks for it to be applied. The host is not touched until a later tick.
  // The returned number is the key that confirm and cancel expect for this change.
  uint64_t request(const VideoPreferences& p) {
    EXPECT_EQ(video_settings_set_pending(vs_, &p), 0);
    uint64_t n = 0;
    EXPECT_EQ(video_settings_request(vs_, &n), 0);
    return n;
  }
  // Ticks until the state is reached, at most 8 times.
  bool tick_to(uint32_t state) {
    // Ticks before it looks, so a state that already holds needs one more tick to count. Looking
    // after every tick catches states that last for just one. A failing tick ends the wait with
    // false.
    for (int i = 0; i < 8; i++) {
      if (video_settings_tick(vs_) != 0) return false;
      if (snap().state == state) return true;
    }
    return false;
  }
  // The clock counts nanoseconds: 14000 ms becomes 14000000000, which does not fit in 32 bits, so
  // the value is widened before it is multiplied.
  void advance_ms(uint64_t ms) { clock_.advance((int64_t)ms * 1000000); }

  UserEnv env_;
  UserSettings settings_;
  ManualClock clock_;
  // Declared after clock_, whose address it takes; members are destroyed in reverse order, so the
  // scope ends while the clock still exists.
  ManualClockScope scope_{&clock_};
  FakeHost host_;
  VideoSettingsHost callbacks_;
  VideoSettings* vs_ = nullptr;
};

TEST_F(VideoSettingsTest, AConfirmInsideTheDeadlineWritesVideoConfAndCommits) {
  create();
  VideoPreferences big = window(host_.displays, 800, 600);
  uint64_t n = request(big);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  EXPECT_EQ(snap().ms_left, VIDEO_SETTINGS_CONFIRM_MS);
  advance_ms(14000);
  // No tick ran since the clock moved, so the snapshot works out the time left by itself: 15000 -
  // 14000 = 1000.
  EXPECT_EQ(snap().ms_left, 1000u);
  EXPECT_EQ(video_settings_confirm(vs_, n - 1), VIDEO_SETTINGS_FOREIGN_KEY);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_CONFIRMING);  // a stale page changes nothing
  ASSERT_EQ(video_settings_confirm(vs_, n), 0);
  // The confirm only records the answer; writing the file and committing are left to the ticks
  // that follow.
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.saved, 1u);
  EXPECT_EQ(s.save_result, 0u);
  EXPECT_EQ(s.first_error, 0u);
  EXPECT_EQ(s.committed.width, 800u);
  EXPECT_EQ(host_.release_calls, 1u);  // the gate let go after the apply
  char text[VIDEO_CONF_LIMIT];
  size_t length = sizeof text;
  // The expected text is formatted from what the host now shows, and length goes in as the buffer
  // size and comes back as the text's length. The file must match it byte for byte.
  ASSERT_EQ(video_prefs_format(&host_.st.prefs, text, &length, 11), 0);
  std::string written;
  ASSERT_TRUE(file_get(env_.program + "/userdata/video.conf", &written));
  EXPECT_EQ(written, std::string(text, length));
}

TEST_F(VideoSettingsTest, AnUnconfirmedChangeGoesBackByItselfAfterFifteenSeconds) {
  create();
  VideoPreferences before = host_.st.prefs;
  uint64_t n = request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  // One millisecond short of the limit: at 14999 a tick must still leave the change open.
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS - 1);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_CONFIRMING);
  advance_ms(1);
  // No tick has seen the deadline yet, so confirm has to compare the clock itself.
  EXPECT_EQ(video_settings_confirm(vs_, n), VIDEO_SETTINGS_TIMED_OUT);  // too late
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.first_error, (uint32_t)VIDEO_SETTINGS_TIMED_OUT);
  // Host, committed and edited preferences must all be back at the old target. The comparison
  // ignores window placement, which may differ without the revert having failed.
  EXPECT_TRUE(video_prefs_same_target(&host_.st.prefs, &before));
  EXPECT_TRUE(video_prefs_same_target(&s.committed, &before));
  EXPECT_TRUE(video_prefs_same_target(&s.edited, &before));
  EXPECT_EQ(s.saved, 0u);
  EXPECT_FALSE(file_exists(env_.program + "/userdata/video.conf"));
}

TEST_F(VideoSettingsTest, TheDeadlinePassingWithoutAConfirmStartsTheRevertAtTheNextTick) {
  create();
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  // Taken after the requested change was applied, so any rise from here belongs to the revert.
  uint32_t applies = host_.apply_calls;
  // Exactly the limit, not one past it: a change is already overdue when 15000 ms have gone by.
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_GT(host_.apply_calls, applies);  // the revert applies at once
  EXPECT_EQ(host_.st.prefs.width, 640u);
}

TEST_F(VideoSettingsTest, AConfirmWhileMinimisedIsDroppedAtTheNextTick) {
  create();
  uint64_t n = request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  ASSERT_EQ(video_settings_confirm(vs_, n), 0);
  host_.st.minimized = 1;
  ASSERT_EQ(video_settings_tick(vs_), 0);
  // The window is restored and ticked once more to show that the confirm was dropped, not merely
  // put off until the window came back.
  host_.st.minimized = 0;
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_CONFIRMING);  // the user must confirm again
  // The request number is still valid, as the change itself was never withdrawn.
  ASSERT_EQ(video_settings_confirm(vs_, n), 0);
  EXPECT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_EQ(snap().saved, 1u);
}

TEST_F(VideoSettingsTest, CancelDropsEditsWhenIdleAndRevertsAChangeInFlight) {
  create();
  VideoPreferences edit = window(host_.displays, 800, 600);
  ASSERT_EQ(video_settings_set_pending(vs_, &edit), 0);
  EXPECT_EQ(snap().changed, 1u);
  // With nothing in flight there is no request number to name, so 0 is passed and only the edit is
  // dropped.
  ASSERT_EQ(video_settings_cancel(vs_, 0), 0);
  EXPECT_EQ(snap().changed, 0u);
  EXPECT_EQ(snap().edited.width, 640u);
  uint64_t n = request(edit);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  // Saving starts and ends within one tick, so a test cannot catch it from outside and sets the
  // state by hand. It is put back below, or the real cancel would be refused as well.
  vs_->state = VIDEO_SETTINGS_SAVING;  // as inside the tick's write
  EXPECT_EQ(video_settings_cancel(vs_, n), ZARN_EBUSY);
  vs_->state = VIDEO_SETTINGS_CONFIRMING;
  ASSERT_EQ(video_settings_cancel(vs_, n), 0);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_EQ(host_.st.prefs.width, 640u);
}

TEST_F(VideoSettingsTest, AFullscreenModeTheDisplayLacksIsRefusedWithoutAnApply) {
  fill_displays(&host_.displays, false);
  create();
  // The request itself is accepted; the missing mode is noticed at the tick and reported through
  // first_error, with the state back at idle.
  request(fullscreen(host_.displays, 1920, 1080));
  ASSERT_EQ(video_settings_tick(vs_), 0);
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.state, VIDEO_SETTINGS_IDLE);
  EXPECT_EQ(s.first_error, (uint32_t)ZARN_ENOTSUP);
  EXPECT_EQ(host_.apply_calls, 0u);
}

TEST_F(VideoSettingsTest, AStartUpRequestCommitsWithoutAConfirmation) {
  create();
  VideoPreferences start = fullscreen(host_.displays, 1920, 1080);
  ASSERT_EQ(video_settings_request_initial(vs_, &start), 0);
  // The state is checked after every tick, so even a brief stop at the confirmation would be seen.
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(video_settings_tick(vs_), 0);
    EXPECT_NE(snap().state, VIDEO_SETTINGS_CONFIRMING);
  }
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.state, VIDEO_SETTINGS_IDLE);
  EXPECT_EQ(s.committed.mode, 2u);
  // The start-up mode becomes the committed one without being written to the settings file.
  EXPECT_EQ(s.saved, 0u);
}

TEST_F(VideoSettingsTest, ARevertThatNoLongerFitsEndsOnTheSmallWindow) {
  // Set before create, so the controller starts with full screen as its committed mode, the one a
  // revert aims for.
  host_.st.prefs = fullscreen(host_.displays, 1920, 1080);
  create();
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  fill_displays(&host_.displays, false);  // the full-size mode went away
  // The controller must take in the shorter list before the revert. It then looks for 1920 x 1080
  // among modes that hold only 1280 x 720, and ends on a 640 x 480 window instead.
  ASSERT_EQ(video_settings_refresh_displays(vs_), 0);
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.fallback_used, 1u);
  EXPECT_EQ(host_.st.prefs.mode, 0u);
  EXPECT_EQ(host_.st.prefs.width, 640u);
  EXPECT_EQ(host_.st.prefs.height, 480u);
  EXPECT_EQ(s.committed.width, 640u);
  EXPECT_GT(s.displays_generation, 1u);
}

TEST_F(VideoSettingsTest, HostAdjustedPreferencesWaitInTheirStateAndSettle) {
  create();
  host_.adjust = 1;
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_ADJUSTED));
  // The host was asked for 800 x 600 and shows 1024 x 768. This is noted as an error but not
  // reverted: the host's own size is what gets committed.
  EXPECT_EQ(snap().first_error, (uint32_t)VIDEO_SETTINGS_NOT_REACHED);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.fallback_used, 1u);
  EXPECT_EQ(s.committed.width, 1024u);
}

TEST_F(VideoSettingsTest, AnAdjustmentThatSettlesLateKeepsTheTimeOut) {
  create();
  host_.adjust = 1;
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_ADJUSTED));
  host_.st.minimized = 1;  // nothing settles while minimised
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_ADJUSTED);
  // The time-out is kept in revert_error while the adjustment waits, and moves to
  // last_revert_error once the state is idle again.
  EXPECT_EQ(snap().revert_error, (uint32_t)VIDEO_SETTINGS_TIMED_OUT);
  host_.st.minimized = 0;
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.last_revert_error, (uint32_t)VIDEO_SETTINGS_TIMED_OUT);
  EXPECT_EQ(s.revert_error, 0u);
  EXPECT_EQ(s.committed.width, 1024u);
}

TEST_F(VideoSettingsTest, StopDuringAnApplyLetsTheGateGoFirst) {
  create();
  // Far more refusals than this test has ticks, so the request never gets past its apply.
  host_.apply_busy = 100;
  request(window(host_.displays, 800, 600));
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_REQUESTED);
  host_.release_busy = 1;
  ASSERT_EQ(video_settings_stop(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_REQUESTED);
  // A stop that still waits for the gate blocks destroy, and vs_ stays valid for the ticks below.
  EXPECT_EQ(video_settings_destroy(&vs_), ZARN_EBUSY);
  ASSERT_EQ(video_settings_tick(vs_), 0);  // the gate is still busy
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_REQUESTED);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_STOPPED);
  EXPECT_EQ(host_.release_calls, 2u);
}

TEST_F(VideoSettingsTest, StopDuringARevertLetsTheGateGoFirst) {
  create();
  uint64_t n = request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  // Set only after the first change went through, so it is the revert's apply that is refused.
  host_.apply_busy = 100;
  ASSERT_EQ(video_settings_cancel(vs_, n), 0);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  ASSERT_EQ(snap().state, VIDEO_SETTINGS_REVERTING);
  // The first apply has already had its release, so the count is taken as a base. One refused and
  // one granted release then add two.
  uint32_t releases = host_.release_calls;
  host_.release_busy = 1;
  ASSERT_EQ(video_settings_stop(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_REVERTING);
  ASSERT_EQ(video_settings_tick(vs_), 0);  // the gate is still busy
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_REVERTING);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_STOPPED);
  EXPECT_EQ(host_.release_calls, releases + 2);
}

// The host went back by itself: the revert finds the committed mode already shown and ends
// instead of applying it again and again.
TEST_F(VideoSettingsTest, AModeLostWhileConfirmingEndsWhenTheHostAlreadyShowsTheCommittedOne) {
  create();
  VideoPreferences before = host_.st.prefs;
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  host_.st.prefs = before;
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  VideoSettingsSnapshot s = snap();
  // The lost request is an error, but the revert is not: the host already showed its target.
  EXPECT_EQ(s.first_error, (uint32_t)VIDEO_SETTINGS_NOT_REACHED);
  EXPECT_EQ(s.last_revert_error, 0u);
  EXPECT_TRUE(video_prefs_same_target(&s.committed, &before));
}

TEST_F(VideoSettingsTest, BadInputIsRefusedAndChangesNothing) {
  VideoSettingsHost missing = callbacks_;
  missing.list_displays = nullptr;
  EXPECT_EQ(video_settings_create(&vs_, &missing), ZARN_EINVAL);
  host_.st.applying = 1;
  EXPECT_EQ(video_settings_create(&vs_, &callbacks_), ZARN_EBUSY);
  host_.st.applying = 0;
  // Neither failed create may leave a pointer behind, since TearDown would try to destroy it.
  EXPECT_EQ(vs_, nullptr);
  create();
  VideoPreferences bad = host_.st.prefs;
  bad.render_width = 100;
  EXPECT_NE(video_settings_set_pending(vs_, &bad), 0);
  EXPECT_EQ(snap().changed, 0u);
  // The next request number would wrap round to 0, so the request is refused and the state stays
  // idle.
  vs_->request = UINT64_MAX;
  uint64_t n = 7;
  EXPECT_EQ(video_settings_request(vs_, &n), ZARN_EOVERFLOW);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_IDLE);
  vs_->request = 0;
  request(window(host_.displays, 800, 600));
  VideoPreferences other = window(host_.displays, 1280, 720);
  EXPECT_EQ(video_settings_set_pending(vs_, &other), ZARN_EBUSY);
  EXPECT_EQ(video_settings_request(vs_, &n), ZARN_EBUSY);
  EXPECT_EQ(video_settings_destroy(&vs_), ZARN_EBUSY);
  EXPECT_EQ(video_settings_snapshot(vs_, nullptr), ZARN_EINVAL);
  DisplayList copy = {};
  uint64_t generation = 0;
  EXPECT_EQ(video_settings_displays(vs_, &copy, nullptr), ZARN_EINVAL);
  // The arguments are valid this time, but the list is fetched by ticks and none has run since
  // create.
  EXPECT_EQ(video_settings_displays(vs_, &copy, &generation), ZARN_ENODATA);  // nothing polled yet
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  EXPECT_EQ(video_settings_displays(vs_, &copy, &generation), 0);
  EXPECT_EQ(copy.count, 1u);
  EXPECT_EQ(generation, 1u);
  // The caller owns the copy it was given and has to clear it.
  display_list_clear(&copy);
}

TEST_F(VideoSettingsTest, AnApplyTheHostNeverFinishesGivesUpAfterFifteenSeconds) {
  create();
  host_.apply_busy = 1000000;
  request(window(host_.displays, 800, 600));
  ASSERT_EQ(video_settings_tick(vs_), 0);
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS - 1);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  EXPECT_EQ(snap().first_error, 0u);
  advance_ms(1);
  // The host is freed only once the deadline is reached, so the request times out although an
  // apply would now succeed. Refused applies never wrote the preferences, so the width is still
  // 640.
  host_.apply_busy = 0;
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_EQ(snap().first_error, (uint32_t)VIDEO_SETTINGS_TIMED_OUT);
  EXPECT_EQ(host_.st.prefs.width, 640u);
}

// The deadline runs from the request: an apply the host has taken but not yet shown (state
// 2) reports its milliseconds left as the confirmation does.
TEST_F(VideoSettingsTest, AnApplyNotYetShownReportsTheTimeLeft) {
  create();
  // The host takes the preferences but does not report them as settled, which holds the controller
  // in the applying state.
  host_.st.settled = 0;
  request(window(host_.displays, 800, 600));
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_APPLYING));
  EXPECT_EQ(snap().ms_left, VIDEO_SETTINGS_CONFIRM_MS);
  advance_ms(4000);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.state, VIDEO_SETTINGS_APPLYING);
  EXPECT_EQ(s.ms_left, VIDEO_SETTINGS_CONFIRM_MS - 4000);
}

TEST_F(VideoSettingsTest, WhileIdleTheControllerFollowsTheHost) {
  create();
  // The host changes without any request; an idle controller takes this over as both committed and
  // edited.
  host_.st.prefs = window(host_.displays, 1280, 720);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  VideoSettingsSnapshot s = snap();
  EXPECT_EQ(s.committed.width, 1280u);
  EXPECT_EQ(s.edited.width, 1280u);
  EXPECT_EQ(s.changed, 0u);
  VideoPreferences edit = window(host_.displays, 800, 600);
  ASSERT_EQ(video_settings_set_pending(vs_, &edit), 0);
  // From here three sizes exist side by side: 800 being edited, 1280 committed and 1024 merely
  // observed.
  host_.st.settled = 0;
  host_.st.prefs = window(host_.displays, 1024, 768);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  s = snap();
  EXPECT_EQ(s.edited.width, 800u);     // an edit in progress is kept
  EXPECT_EQ(s.committed.width, 1280u);  // and nothing unsettled is kept
  EXPECT_EQ(s.observed.width, 1024u);
}

TEST(VideoPrefsCompare, TargetAndModeIgnoreWindowPlacementAndBounds) {
  VideoPreferences a;
  video_prefs_defaults(&a, 800, 600);
  VideoPreferences b = a;
  b.window_x = 40;
  b.bounds_width = 99;
  b.ordinal = 3;
  EXPECT_TRUE(video_prefs_same_target(&a, &b));
  // The display position counts for the target but not for the mode, so the two comparisons part
  // here.
  b.x = 1920;
  EXPECT_FALSE(video_prefs_same_target(&a, &b));
  EXPECT_TRUE(video_prefs_same_mode(&a, &b));
  b.antialiasing = 4;
  EXPECT_FALSE(video_prefs_same_mode(&a, &b));
}

// Every field of the mode, one at a time, makes both comparisons differ; the display
// position only the target one.
TEST(VideoPrefsCompare, EachModeFieldAloneMakesADifference) {
  // Each edit changes a single field. The one for the name touches index 255, so a comparison that
  // stops at the end of a short name would miss it.
  struct Case {
    const char* field;
    void (*edit)(VideoPreferences*);
  } cases[] = {
      {"physics_hz", [](VideoPreferences* p) { p->physics_hz = 90; }},
      {"frame_limit", [](VideoPreferences* p) { p->frame_limit += 1; }},
      {"anisotropy", [](VideoPreferences* p) { p->anisotropy = 8; }},
      {"mip_bias_quarters", [](VideoPreferences* p) { p->mip_bias_quarters = -3; }},
      {"brightness", [](VideoPreferences* p) { p->brightness = 120; }},
      {"terrain_detail", [](VideoPreferences* p) { p->terrain_detail = 1; }},
      {"antialiasing", [](VideoPreferences* p) { p->antialiasing = 2; }},
      {"aspect", [](VideoPreferences* p) { p->aspect = 2; }},
      {"render_width", [](VideoPreferences* p) { p->render_width += 8; }},
      {"render_height", [](VideoPreferences* p) { p->render_height += 8; }},
      {"mode", [](VideoPreferences* p) { p->mode = 2; }},
      {"presentation", [](VideoPreferences* p) { p->presentation = 3; }},
      {"width", [](VideoPreferences* p) { p->width += 1; }},
      {"height", [](VideoPreferences* p) { p->height += 1; }},
      {"refresh", [](VideoPreferences* p) { p->refresh = 75; }},
      {"format", [](VideoPreferences* p) { p->format = 370546692; }},
      {"hash", [](VideoPreferences* p) { p->hash = 0x1234; }},
      {"name", [](VideoPreferences* p) { p->name[255] = 'x'; }},
  };
  VideoPreferences a;
  video_prefs_defaults(&a, 800, 600);
  a.refresh = 60;
  for (const Case& c : cases) {
    VideoPreferences b = a;
    c.edit(&b);
    // Guards the case itself: if an edit wrote the value the default already had, the checks below
    // would prove nothing.
    ASSERT_NE(memcmp(&a, &b, sizeof a), 0) << c.field;
    EXPECT_FALSE(video_prefs_same_mode(&a, &b)) << c.field;
    EXPECT_FALSE(video_prefs_same_target(&a, &b)) << c.field;
  }
  // Each position starts from a fresh copy, so a difference in x cannot hide that y is ignored.
  for (int32_t VideoPreferences::*where : {&VideoPreferences::x, &VideoPreferences::y}) {
    VideoPreferences b = a;
    b.*where = 1920;
    EXPECT_TRUE(video_prefs_same_mode(&a, &b));
    EXPECT_FALSE(video_prefs_same_target(&a, &b));
  }
  // Neither compares the record's version, the display's bounds and ordinal, or the window.
  VideoPreferences b = a;
  b.version = 3;
  b.bounds_width = b.bounds_height = 99;
  b.ordinal = 2;
  b.window_x = b.window_y = 5;
  b.window_width = b.window_height = 77;
  b.window_positioned = 1;
  EXPECT_TRUE(video_prefs_same_target(&a, &b));
}

}  // namespace
