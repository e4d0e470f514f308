/*
 * Drives the bind and unbind of a course script host against a fake host and checks the order of
 * the steps, the stage reached and what is given back. The fake logs each step by name and takes
 * its answers from queues that a test fills, so any step can be made to fail or report busy once.
 * Bind climbs through numbered stages and stops at the first failure. Unbind works from the stage
 * it finds, may need several calls, and reports completion through the step result and not through
 * its return code.
 */
#include "game/world/course_script_bind.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace {

// A host whose steps log their names and answer what the test sets for them.
struct Host {
  CourseScriptBindWords w{};
  std::vector<std::string> log;
  std::map<std::string, std::vector<int>> answers;  // consumed front first; empty: success
  // Starts at a value that bind does not write, so a later 0 or 10 must have come through
  // output_set.
  int32_t output = -7;
  int linked = 0;
  int32_t errors[2] = {0, 0};
  uint32_t busy_slot = 99;
  CourseScriptBindOps ops{};

  static Host* of(void* c) { return static_cast<Host*>(c); }
  // The name is logged before the answer is looked up, so a refused step is in the log too and its
  // retry shows as a second entry. A name without a queue gets an empty one and succeeds.
  int answer(const std::string& name) {
    log.push_back(name);
    auto& q = answers[name];
    if (q.empty()) return 0;
    int rc = q.front();
    q.erase(q.begin());
    return rc;
  }
  Host() {
    // These four words are the ones that must be set for a bind to go ahead; the rest start at 0,
    // and tests change one at a time.
    w.active = w.owner_thread = w.host_ready = w.host_is_engines = 1;
    ops.context = this;
    ops.words = [](void* c, CourseScriptBindWords* out) {
      *out = of(c)->w;
      // Once linked, the host reports that the context has a host, whatever the test put in w.
      // That is what turns away a second bind.
      out->context_has_host = out->context_has_host || of(c)->linked;
      return 0;
    };
    ops.link = [](void* c, int on) { of(c)->linked = on; };
    ops.output_set = [](void* c, int32_t v) { of(c)->output = v; };
    // A bind step's answer is its error: 0 succeeds, -1 fails without a code.
    ops.package_open = [](void* c, int32_t* e) { return bind_answer(c, "package", e); };
    ops.archive_open = [](void* c, int32_t* e) { return bind_answer(c, "archive", e); };
    ops.masters_load = [](void* c, int32_t* e) {
      // The check sits inside the step because the word is 0 only for a while: a finished bind
      // leaves it at 10.
      EXPECT_EQ(of(c)->output, 0) << "the archive clears the output word before the masters";
      return bind_answer(c, "masters", e);
    };
    ops.classes_install = [](void* c, int32_t* e) { return bind_answer(c, "classes", e); };
    ops.players_claim = [](void* c, int32_t* e) { return bind_answer(c, "claim", e); };
    ops.player_run = [](void* c, uint32_t s) { return of(c)->answer("run" + std::to_string(s)); };
    ops.players_close = [](void* c) { return of(c)->answer("players_close"); };
    ops.object_slot_release = [](void* c, uint32_t s) {
      return s == 1 || s == 5 ? of(c)->answer("object" + std::to_string(s)) : 0;  // two hold work
    };
    ops.object_slot_busy = [](void* c, uint32_t s) { return (int)(s == of(c)->busy_slot); };
    ops.classes_uninstall = [](void* c) { return of(c)->answer("uninstall"); };
    ops.file_job_close = [](void* c) { return of(c)->answer("file_job"); };
    ops.archive_close = [](void* c, uint32_t a) { return of(c)->answer("close" + std::to_string(a)); };
    ops.errors_take = [](void* c, int32_t out[2]) {
      out[0] = of(c)->errors[0];
      out[1] = of(c)->errors[1];
      // Taking the errors clears them, so they are reported by one unbind only.
      of(c)->errors[0] = of(c)->errors[1] = 0;
    };
  }
  // Turns the queue's convention round: a bind step returns 1 for success and 0 for failure, with
  // the code in e. An answer of ZARN_EIO returns 0 with that code, while -1 returns 0 with e at 0,
  // and the bind then has to supply a code itself.
  static int bind_answer(void* c, const char* name, int32_t* e) {
    int rc = of(c)->answer(name);
    if (rc == 0) return 1;
    *e = rc < 0 ? 0 : rc;
    return 0;
  }
};

TEST(CourseScriptBind, BindMakesTheCommandChainAndRunsItsStages) {
  Host h;
  CourseScriptBind b{};
  ASSERT_EQ(course_script_host_bind(&b, &h.ops), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"package", "archive", "masters", "classes", "claim"}));
  EXPECT_EQ(b.stage, 5u);
  EXPECT_EQ(h.linked, 1);
  EXPECT_EQ(h.output, 10);
  ASSERT_NE(b.commands, nullptr);
  for (uint32_t i = 0; i < 10; i++) {
    EXPECT_EQ(b.commands[i].a, -1);
    EXPECT_EQ(b.commands[i].b, -1);
    // The ten commands form a list by index, 0 to 1 and so on up to 9, where -1 ends it.
    EXPECT_EQ(b.commands[i].next, i < 9 ? (int32_t)i + 1 : -1);
  }
  EXPECT_EQ(course_script_host_bind(&b, &h.ops), ZARN_EBUSY);  // bound already
  StepResult r{};
  ASSERT_EQ(course_script_host_unbind(&b, &h.ops, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(b.commands, nullptr);
  EXPECT_EQ(h.linked, 0);
}

TEST(CourseScriptBind, BindRefusals) {
  struct Case {
    const char* name;
    void (*set)(CourseScriptBindWords*);
    int rc;
  } cases[] = {
      {"inactive", [](CourseScriptBindWords* w) { w->active = 0; }, ZARN_EINVAL},
      {"host not ready", [](CourseScriptBindWords* w) { w->host_ready = 0; }, ZARN_EINVAL},
      {"another host", [](CourseScriptBindWords* w) { w->host_is_engines = 0; }, ZARN_ENODATA},
      {"off the owner", [](CourseScriptBindWords* w) { w->owner_thread = 0; }, ZARN_EPERM},
      {"context has a host", [](CourseScriptBindWords* w) { w->context_has_host = 1; }, ZARN_EBUSY},
      {"host has a context", [](CourseScriptBindWords* w) { w->host_has_context = 1; }, ZARN_EBUSY},
      {"host flagged", [](CourseScriptBindWords* w) { w->host_flagged = 1; }, ZARN_EBUSY},
      {"pending job", [](CourseScriptBindWords* w) { w->pending_job = 1; }, ZARN_EBUSY},
      {"a class slot in use", [](CourseScriptBindWords* w) { w->classes_in_use = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    Host h;
    c.set(&h.w);
    CourseScriptBind b{};
    EXPECT_EQ(course_script_host_bind(&b, &h.ops), c.rc) << c.name;
    // The words are checked before any step runs, so a refused bind has nothing to undo.
    EXPECT_TRUE(h.log.empty()) << c.name;
    EXPECT_EQ(b.commands, nullptr) << c.name;
  }
}

TEST(CourseScriptBind, AFailedBindLeavesItsStageForTheUnbind) {
  struct Case {
    const char* step;
    int answer;
    int rc;
    // The stage is not simply the number of the failed step: a failing archive and failing masters
    // both leave 2.
    uint32_t stage;
  } cases[] = {
      {"package", ZARN_EIO, ZARN_EIO, 1},
      {"archive", -1, ZARN_EIO, 2},  // a failure without a code
      {"masters", ZARN_ENOMEM, ZARN_ENOMEM, 2},
      {"classes", ZARN_ENOSPC, ZARN_ENOSPC, 3},
      {"claim", ZARN_EBUSY, ZARN_EBUSY, 4},
  };
  for (const Case& c : cases) {
    Host h;
    h.answers[c.step] = {c.answer};
    CourseScriptBind b{};
    EXPECT_EQ(course_script_host_bind(&b, &h.ops), c.rc) << c.step;
    EXPECT_EQ(b.stage, c.stage) << c.step;
    EXPECT_EQ(h.log.back(), c.step);
    // The unbind gives everything back, the output word too once the archive took it.
    h.log.clear();
    // Put back to -7 so that the check below sees whether the unbind itself writes the word.
    h.output = -7;
    StepResult r{};
    ASSERT_EQ(course_script_host_unbind(&b, &h.ops, &r), 0) << c.step;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(b.stage, 0u);
    EXPECT_EQ(b.commands, nullptr);
    EXPECT_EQ(h.linked, 0);
    // Stage 2 alone does not say whether the archive was opened, so the failed archive step is
    // excluded by name. Only the rows that got past it expect 10; the others must leave the word
    // alone.
    EXPECT_EQ(h.output, c.stage >= 2 && std::string(c.step) != "archive" ? 10 : -7) << c.step;
    EXPECT_EQ(h.log.back(), "players_close");
  }
}

TEST(CourseScriptBind, UnbindResumesWhereItStoppedAndReportsTheHostsErrors) {
  Host h;
  CourseScriptBind b{};
  ASSERT_EQ(course_script_host_bind(&b, &h.ops), 0);
  // This word refuses a bind, yet an unbind has to get through with it set.
  h.w.host_flagged = 1;
  h.answers["run2"] = {ZARN_EBUSY};
  h.answers["object5"] = {ZARN_EBUSY};
  h.answers["close4"] = {ZARN_EBUSY};
  h.errors[0] = ZARN_EIO;
  h.errors[1] = ZARN_ENOMEM;
  h.log.clear();
  StepResult r{};
  std::vector<int> codes;
  // Done is set even though the last call returns an error, so a caller must loop on done and not
  // on the return code. The limit of 8 keeps a stuck unbind from hanging the test.
  for (int k = 0; k < 8 && !r.done; k++) codes.push_back(course_script_host_unbind(&b, &h.ops, &r));
  // Each of the three refusals is queued once and costs one call. The fourth call finishes and
  // returns the second of the two host errors, while the result carries both.
  EXPECT_EQ(codes, (std::vector<int>{ZARN_EBUSY, ZARN_EBUSY, ZARN_EBUSY, ZARN_ENOMEM}));
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(r.error2, ZARN_ENOMEM);
  std::vector<std::string> want = {"run0", "run1", "run2", "run2", "run3", "object1", "object5", "object5", "uninstall",
                                   "file_job"};
  for (int a = 0; a <= 4; a++) want.push_back("close" + std::to_string(a));
  // Close 4 is the refused one, so it ends the first run of names and begins the second. Archives
  // 0 to 3 are not closed again.
  for (int a = 4; a <= 9; a++) want.push_back("close" + std::to_string(a));
  want.push_back("players_close");
  EXPECT_EQ(h.log, want);  // each step done once, the refused one again
  EXPECT_EQ(h.errors[1], 0);  // taken
  r = StepResult{};
  EXPECT_EQ(course_script_host_unbind(&b, &h.ops, &r), 0);  // nothing bound: done at once
  EXPECT_EQ(r.done, 1u);
}

TEST(CourseScriptBind, UnbindRefusals) {
  struct Case {
    const char* name;
    void (*set)(Host*);
    int rc;
  } cases[] = {
      {"a frame stage runs", [](Host* h) { h->w.frame_busy = 1; }, ZARN_EBUSY},
      {"inactive", [](Host* h) { h->w.active = 0; }, ZARN_EINVAL},
      {"view set closing", [](Host* h) { h->w.view_set_closing = 1; }, ZARN_EBUSY},
      {"script phase busy", [](Host* h) { h->w.script_busy = 1; }, ZARN_EBUSY},
      {"another context's host", [](Host* h) { h->w.host_other_context = 1; }, ZARN_EINVAL},
      {"pending counts", [](Host* h) { h->w.pending_counts = 1; }, ZARN_EBUSY},
      {"uninstall busy", [](Host* h) { h->answers["uninstall"] = {ZARN_EBUSY}; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    Host h;
    CourseScriptBind b{};
    ASSERT_EQ(course_script_host_bind(&b, &h.ops), 0);
    c.set(&h);
    StepResult r{};
    EXPECT_EQ(course_script_host_unbind(&b, &h.ops, &r), c.rc) << c.name;
    EXPECT_EQ(r.done, 0u) << c.name;
    // A refusal, whether up front or half way as with the busy uninstall, leaves the host linked,
    // so the unbind can be tried again.
    EXPECT_EQ(h.linked, 1) << c.name;
    const Host fresh;
    // Only the words are reset. The link state is kept apart from them and still reports the bound
    // host, which the retry needs.
    h.w = fresh.w;
    h.answers.clear();
    ASSERT_EQ(course_script_host_unbind(&b, &h.ops, &r), 0) << c.name;
  }
  {
    // Unbound but holding command slots (a bind that linked nothing yet): freed once no
    // object slot is busy.
    Host h;
    CourseScriptBind b{};
    ASSERT_EQ(course_script_host_bind(&b, &h.ops), 0);
    // Forces the state by hand: the command slots are still held, but no stage is left to undo.
    b.stage = 0;
    h.busy_slot = 15;
    StepResult r{};
    EXPECT_EQ(course_script_host_unbind(&b, &h.ops, &r), ZARN_EBUSY);
    EXPECT_NE(b.commands, nullptr);
    h.busy_slot = 99;
    EXPECT_EQ(course_script_host_unbind(&b, &h.ops, &r), 0);
    EXPECT_EQ(b.commands, nullptr);
    EXPECT_EQ(h.log.back(), "players_close");
  }
}

TEST(CourseScriptBind, UnbuiltEntriesAnswer129) {
  CourseScriptBind b{};
  EXPECT_EQ(course_script_host_bind(&b, course_script_bind_ops_unbuilt()), ZARN_ENOTSUP);
  StepResult r{};
  EXPECT_EQ(course_script_host_unbind(&b, course_script_bind_ops_unbuilt(), &r), ZARN_ENOTSUP);
}

}  // namespace
