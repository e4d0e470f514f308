/*
 * Drives the section streamer through scripted frames and checks the states, priorities, reaches
 * and error codes it leaves behind. A small builder turns a list of boxes into a node tree, and a
 * fixture opens a course on it against a world double that logs its calls and answers from fields
 * the tests set. Most tests open, request region 0, run frames until its row is attached, and then
 * place a viewpoint whose walk requests sections by distance. Requests, regions and viewpoints are
 * shared state inside the holder, so tests also write them directly to reach a state without
 * waiting for it. Region release comes before the close, and the close before the final release,
 * because a busy course refuses the later step.
 */
#include "game/world/section_streamer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/section_world_double.h"
#include "tests/support/xdb_builder.h"

namespace {

// Planes whose fourth component meets the viewpoint's w of 1: children and the rest of the
// chain are always visited.
constexpr std::array<float, 8> kAlways = {0, 0, 0, -1, 0, 0, 0, -1};

// One region (row section 0) whose root spans the course without an entry; its first child
// chain holds one node per box, node k owning section k.
XdbSpec course_spec(const std::vector<std::array<float, 6>>& boxes, int16_t pool1 = 0, int16_t pool3 = 0) {
  // Nodes and sections are both shifted by one against the boxes, because node 0 is the root and
  // section 0 belongs to the row. Three boxes give nodes 1, 2 and 3 owning sections 1, 2 and 3,
  // with sibling links 2, 3 and -1.
  XdbSpec s;
  XdbRowSpec row;
  row.name = "ROWA";
  row.section = 0;
  row.root = 0;
  // These are the object counts the row names for pools 1 and 3. Activation and the object reset
  // compare them with what the world really holds, so a test that passes 3 and 2 has to supply
  // that many objects.
  row.sizes[1] = pool1;
  row.sizes[3] = pool3;
  s.rows.push_back(row);
  XdbNodeSpec root;
  root.box = {-1000, -1000, -1000, 1000, 1000, 1000};
  root.planes = kAlways;
  // Without boxes there is no node 1, so the link has to be -1 rather than point past the end of
  // the node list.
  root.child = boxes.empty() ? -1 : 1;
  s.nodes.push_back(root);
  for (size_t k = 0; k < boxes.size(); k++) {
    XdbNodeSpec n;
    n.box = boxes[k];
    n.planes = kAlways;
    n.section = (int32_t)(k + 1);
    n.sibling = k + 1 < boxes.size() ? (int32_t)(k + 2) : -1;
    s.nodes.push_back(n);
  }
  // Runs to boxes.size() inclusive, since the row's own section 0 comes on top of one section per
  // box: three boxes give four sections, at offsets 0, 100, 200 and 300.
  for (size_t k = 0; k <= boxes.size(); k++)
    s.sections.push_back(XdbSectionSpec{(uint16_t)(k + 1), (uint16_t)k, (uint32_t)(100 * k)});
  return s;
}

// The boxes are 10 wide with gaps of 10 along x. A viewpoint at x 25 is therefore inside the
// second and exactly 15 from the first and the third, which gives the tests a tie to work with.
std::vector<std::array<float, 6>> three_boxes() {
  return {{0, 0, 0, 10, 10, 10}, {20, 0, 0, 30, 10, 10}, {40, 0, 0, 50, 10, 10}};
}

// Holds everything a course needs for one test. The holder and the link set are given the
// addresses of other members here, so a Rig must stay where it was built; a copy would still point
// into the original. Tests pass it by reference.
struct Rig {
  SectionWorldDouble d;
  RenderSettings link{};
  CourseStreamHolder h;
  StreamLinkMain main{};
  int32_t link_words[STREAM_LINK_WORDS] = {};
  int32_t* link_list[1] = {link_words};
  StreamLinkSet links{&main, link_list, 1};
  WorldParams params{};
  int object_link = 0;
  uint32_t tick = 0;

  explicit Rig(const XdbSpec& spec) {
    d.xdb = xdb_build(spec);
    section_holder_setup(&h, &d, &link);
  }
  ~Rig() {
    // Whatever a failed case left is let go, so the holder always comes apart.
    StepResult r{};
    // The release may need several calls, and the bound of eight turns one that never finishes
    // into an ended test instead of a hang. The table check covers a Rig that was never opened or
    // whose open failed, where there are no regions to reset.
    for (int i = 0; i < 8 && !r.done; i++) {
      if (h.streamer.regions && h.file.table)
        for (uint64_t k = 0; k < h.file.table->row_count; k++) h.streamer.regions[k] = RegionState{};
      // A section still held or a read under way makes the close answer busy, so both are dropped
      // before each try.
      d.held_sections.clear();
      d.reading = false;
      course_world_stream_release(&h, &r);
    }
  }
  int open(int32_t lifetime = 10) { return course_world_stream_open(&h, "COURSE", lifetime, &object_link, &links, &params); }
  // The tick moves before the streamer runs and the world's frame count after it, so the first
  // frame has tick 1. The count also moves when the frame returns an error, which lets an unload
  // wait run out while loads are being refused.
  int frame() {
    tick++;
    const int rc = section_streamer_frame(&h, tick, tick);
    d.frame++;
    return rc;
  }
  // The position gets a w of 1 so that the fourth plane component acts as a plain offset. Setting
  // a viewpoint does not switch it on, and an open leaves all of them disabled, hence the separate
  // write. The assertion only leaves this helper, not the test that called it.
  void view(uint32_t v, float x, float y, float z, float radius, bool enabled = true) {
    const float p[4] = {x, y, z, 1.0f};
    ASSERT_EQ(section_streamer_set_viewpoint(&h.streamer, v, p, radius), 0);
    h.streamer.views[v].enabled = enabled ? 1 : 0;
  }
  SectionRequest& req(uint32_t s) { return h.file.requests[s]; }
  uint32_t region() const { return h.streamer.regions[0].state; }
  // Region 0 requested, its section loaded and the row attached.
  void attach() {
    // Needs an opened course and uses up two ticks. The first frame creates the row and reads
    // section 0, which completes at once when no read script is set; only the next frame finds it
    // loaded and attaches the row.
    ASSERT_EQ(region_request(&h.streamer, 0, 0.1f), 0);
    ASSERT_EQ(frame(), 0);
    ASSERT_EQ(req(0).state, SECTION_LOADED);
    ASSERT_EQ(frame(), 0);
    ASSERT_EQ(region(), REGION_ATTACHED);
  }
  // A step that returns 0 without being done is turned into -1, so a result of 0 means that both
  // the close and the release really finished.
  int close_all() {
    StepResult r{};
    int rc = course_world_stream_close(&h, &r);
    if (!r.done) return rc ? rc : -1;
    rc = course_world_stream_release(&h, &r);
    return r.done ? rc : (rc ? rc : -1);
  }
};

TEST(SectionStreamerSetup, ParamsAndPaths) {
  WorldParams p;
  // Filling the struct with a pattern first makes any field that the init leaves untouched show up
  // as a wrong value instead of passing by chance as zero.
  memset(&p, 0x5A, sizeof p);
  world_params_init(&p);
  EXPECT_EQ(p.word, 0u);
  EXPECT_EQ(p.half_a, 0);
  EXPECT_EQ(p.half_b, 3);
  EXPECT_EQ(p.links[0], -1);
  EXPECT_EQ(p.links[1], -1);
  for (const WorldParamEntry& e : p.entries) {
    EXPECT_EQ(e.distance, 1000.0f);
    EXPECT_EQ(e.scale, 0.5f);
    EXPECT_EQ(e.index, -1);
  }
  char* path = nullptr;
  // The name gets a leading bar and the extension, the same form that the asset log entries use.
  // The string is allocated for the caller, who frees it.
  ASSERT_EQ(section_path_make("LEVEL", ".xsb", &path), 0);
  EXPECT_STREQ(path, "|LEVEL.xsb");
  EXPECT_EQ(section_path_make("X", ".xdb", &path), ZARN_EINVAL);  // already holds one
  free(path);
}

TEST(SectionStreamerSetup, LinksSetRefusals) {
  int a = 0, b = 0;
  // Each row spoils one precondition of setting the links, and all of them answer with the same
  // code. The two pointers are only compared and passed on, so addresses of plain ints are enough.
  struct Case {
    const char* name;
    std::function<void(Rig&)> prepare;
    void* parent;
    void* second;
  };
  const std::vector<Case> cases = {
      {"no world link", [](Rig& r) { r.h.world_link = nullptr; }, &a, &b},
      {"no parent", [](Rig&) {}, nullptr, &b},
      {"no second", [](Rig&) {}, &a, nullptr},
      {"closing", [](Rig& r) { r.h.closing = 1; }, &a, &b},
      {"already set", [&](Rig& r) { r.h.parent_link = &a; }, &a, &b},
      {"world exists", [](Rig& r) { ASSERT_EQ(r.open(), 0); }, &a, &b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(course_spec(three_boxes()));
    c.prepare(r);
    EXPECT_EQ(course_world_stream_links_set(&r.h, c.parent, c.second), ZARN_EINVAL);
    // The prepared faults are undone here because the Rig's destructor still has to release the
    // holder, and it does so through these same fields.
    r.h.world_link = &r.link;
    r.h.closing = 0;
  }
  Rig r(course_spec(three_boxes()));
  // With both links set, the open creates the world under the parent and runs an extra second
  // step, so log entries 1 and 2 differ from the plain create and links of an open without them.
  ASSERT_EQ(course_world_stream_links_set(&r.h, &a, &b), 0);
  ASSERT_EQ(r.open(), 0);
  EXPECT_EQ(r.d.log[1], "create parent");
  EXPECT_EQ(r.d.log[2], "second");
}

TEST(SectionStreamerOpen, StepsInOrderAndViewpointsAtReference) {
  Rig r(course_spec(three_boxes()));
  // The world's reference position is where an open places the viewpoints; the 7 is checked on
  // each of them below.
  r.d.reference[0] = 7.0f;
  r.d.reference[3] = 1.0f;
  ASSERT_EQ(r.open(25), 0);
  // The order matters because each step builds on the one before. The section file does not appear
  // here: at this point only its path has been made, and it is first read when a section loads.
  const std::vector<std::string> want = {"asset |COURSE.xdb", "create", "links", "params", "stream"};
  EXPECT_EQ(r.d.log, want);
  // A successful open hands the reader and the buffer over to the world, so the holder no longer
  // has them. A later close gives the reader back.
  EXPECT_EQ(r.h.reader, nullptr);
  EXPECT_EQ(r.h.buffer, nullptr);
  EXPECT_STREQ(r.h.file.path, "|COURSE.xsb");
  EXPECT_EQ(r.h.file.lifetime, 25);
  EXPECT_EQ(r.h.file.version, 0x3600);
  EXPECT_EQ(r.params.half_b, 3);
  for (const StreamViewpoint& v : r.h.streamer.views) {
    EXPECT_EQ(v.position[0], 7.0f);
    EXPECT_EQ(v.radius, 0.0f);
    EXPECT_EQ(v.dirty, 1);
    EXPECT_EQ(v.enabled, 0);
  }
  EXPECT_EQ(r.open(), ZARN_EINVAL);  // a second open finds the world there
  EXPECT_EQ(r.close_all(), 0);
  EXPECT_EQ(r.d.assets_out, 0);
  EXPECT_EQ(r.d.worlds_out, 0);
  EXPECT_EQ(r.d.readers_destroyed, 1);
}

TEST(SectionStreamerOpen, FailureAtEachStepIsLatchedAndClosedClean) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> inject;
    int want;
  };
  // The faults are listed roughly in the order the open meets them, so later rows fail with more
  // already built. Each row must still end with no asset and no world outstanding, which is how a
  // missed undo step would show.
  const std::vector<Case> cases = {
      {"asset", [](Rig& r) { r.d.asset_ok = false; }, ZARN_EIO},
      {"parse", [](Rig& r) { r.d.xdb.resize(40); }, ZARN_EINVAL},
      {"pools", [](Rig& r) { r.h.pool_sizes[0] = 0; }, ZARN_EINVAL},
      {"create", [](Rig& r) { r.d.create_rc = ZARN_ENOMEM; }, ZARN_ENOMEM},
      {"second", [](Rig& r) {
         // The holder keeps these addresses after the lambda has returned and the open uses them
         // later, so the ints must be static. Setting the links is also what makes the open run
         // the second step that is told to fail.
         static int a, b;
         course_world_stream_links_set(&r.h, &a, &b);
         r.d.second_ok = 0;
       }, ZARN_EINVAL},
      {"links", [](Rig& r) { r.d.links_ok = 0; }, ZARN_EINVAL},
      {"params", [](Rig& r) { r.d.params_ok = 0; }, ZARN_EINVAL},
      {"stream", [](Rig& r) { r.d.stream_ok = 0; }, ZARN_EINVAL},
      {"section count", [](Rig& r) { r.d.sections = 9; }, ZARN_EINVAL},
      {"link set", [](Rig& r) { r.link_list[0] = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(course_spec(three_boxes()));
    c.inject(r);
    EXPECT_EQ(r.open(), c.want);
    EXPECT_EQ(r.h.open_error, c.want);
    // With the asset and create faults lifted, the repeated open in those two rows has nothing
    // left to fail on, so the same error can only come from the latch.
    r.d.asset_ok = true;
    r.d.create_rc = 0;
    EXPECT_EQ(r.open(), c.want);  // latched until the close
    StepResult res{};
    // The close itself succeeds and returns 0; the error of the failed open travels in the result.
    // Taking it also clears the latch and frees both paths.
    EXPECT_EQ(course_world_stream_close(&r.h, &res), 0);
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(res.error, c.want);
    EXPECT_EQ(r.h.open_error, 0);
    EXPECT_EQ(r.h.xdb_path, nullptr);
    EXPECT_EQ(r.h.xsb_path, nullptr);
    EXPECT_EQ(r.h.pools_made, 0u);
    EXPECT_EQ(r.d.assets_out, 0);
    EXPECT_EQ(r.d.worlds_out, 0);
    EXPECT_EQ(course_world_stream_release(&r.h, &res), 0);
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(r.d.readers_destroyed, 1);
    EXPECT_EQ(r.h.world_link, nullptr);
  }
  // Refusals before anything was made are not latched.
  Rig r(course_spec(three_boxes()));
  // The missing buffer is noticed before anything has been built, so there is nothing to undo and
  // no error to hold on to. The pointer is put back so that the holder still owns what its setup
  // gave it.
  void* extra = r.h.extra;
  r.h.extra = nullptr;
  EXPECT_EQ(r.open(), ZARN_EINVAL);
  EXPECT_EQ(r.h.open_error, 0);
  r.h.extra = extra;
  // A holder that is closing answers busy here, while setting the links in the same state answers
  // invalid.
  r.h.closing = 1;
  EXPECT_EQ(r.open(), ZARN_EBUSY);
  r.h.closing = 0;
}

// The edge cases of the walk and the state machines, each a few scripted frames.
TEST(SectionStreamerFrames, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 6>> boxes;
    std::function<void(Rig&)> run;
  };
  // The expected numbers follow two rules. A section at distance d from a viewpoint of radius r is
  // requested with priority 0.8 x (1 - d / r), and 0.8 when inside. The reach is the distance to
  // the nearest section that is not loaded, or the radius if there is none nearer, less 0.5. With
  // r 10 and d 5 that gives 0.4 and 4.5.
  const std::vector<Case> cases = {
      {"inside a box: 0.8 and reach 0 while not loaded", three_boxes(),
       [](Rig& r) {
         r.attach();
         // The viewpoint lies inside box 1, so the distance is 0 and the reach becomes 0 - 0.5.
         // Box 2 begins at x 20, beyond the view's edge at 15, so it plays no part.
         r.view(0, 5, 5, 5, 10);
         float reach = 1;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 9, &reach, &valid), 0);
         EXPECT_EQ(valid, 1);
         EXPECT_EQ(reach, -0.5f);
         EXPECT_EQ(r.req(1).priority, 0.8f);
         EXPECT_EQ(r.req(1).state, SECTION_REQUESTED);
         r.req(1).state = SECTION_LOADED;  // loaded: the reach keeps the radius
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 9, &reach, &valid), 0);
         EXPECT_EQ(reach, 9.5f);
         // The stamp is the 9 passed as the fourth argument, and a walk clears the dirty mark that
         // setting the viewpoint left.
         EXPECT_EQ(r.h.streamer.views[0].stamp, 9u);
         EXPECT_EQ(r.h.streamer.views[0].dirty, 0);
       }},
      {"exactly at the radius: p 0, still requested", {{40, 0, 0, 50, 10, 10}},
       [](Rig& r) {
         r.attach();
         // x 60 is 10 away from the box face at 50, equal to the radius, so the priority is 0.8 x
         // (1 - 10 / 10) = 0. The distance limit is inclusive for the request but strict for
         // shortening the reach.
         r.view(0, 60, 5, 5, 10);
         float reach = 0;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(r.req(1).state, SECTION_REQUESTED);
         EXPECT_EQ(r.req(1).priority, 0.0f);
         EXPECT_EQ(reach, 9.5f);  // d is not below the radius
       }},
      {"beyond the radius: not requested", {{40, 0, 0, 50, 10, 10}},
       [](Rig& r) {
         r.attach();
         r.view(0, 53, 13, 5, 4);  // the boxes overlap, the corner is sqrt(18) away
         float reach = 0;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         // Two visits are the root and the leaf, so the box test let the leaf through and it was
         // the true distance of about 4.24 against radius 4 that kept it from being requested.
         EXPECT_EQ(r.h.streamer.node_visits, 2u);
         EXPECT_EQ(r.req(1).state, SECTION_IDLE);
         EXPECT_EQ(reach, 3.5f);
       }},
      {"gap on two axes is the root of the squares", {{0, 0, 0, 10, 10, 10}},
       [](Rig& r) {
         r.attach();
         // The gaps are 3 on x and 4 on y, giving a distance of 5 and so a reach of 4.5.
         r.view(0, 13, 14, 5, 10);
         float reach = 0;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(reach, 4.5f);
         EXPECT_EQ(r.req(1).priority, 0.8f * (1.0f - 5.0f / 10.0f));
         r.req(1).state = SECTION_LOADED;  // a loaded section is no nearer reach
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(reach, 9.5f);
       }},
      {"equal priorities load the lower index", {{0, 0, 0, 10, 10, 10}, {0, 0, 0, 10, 10, 10}},
       [](Rig& r) {
         // Both sections get 0.8 because the viewpoint is inside both boxes. One frame starts only
         // one load, so section 2 is still waiting afterwards.
         r.attach();
         r.view(0, 5, 5, 5, 10);
         r.d.take_log();
         ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.d.count("read 1 "), 1);
         EXPECT_EQ(r.d.count("read 2 "), 0);
         EXPECT_EQ(r.req(1).state, SECTION_LOADED);
         EXPECT_EQ(r.req(2).state, SECTION_REQUESTED);
       }},
      {"loaded and re-requested within the lifetime stays loaded", three_boxes(),
       [](Rig& r) {
         r.attach();
         r.view(0, 5, 5, 5, 10);
         // Thirty frames are three times the lifetime of 10, so the section survives only because
         // each walk renews its request. Once the viewpoint is off, the request's age reaches 10
         // on the tenth frame and the unload begins.
         for (int i = 0; i < 30; i++) ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.req(1).state, SECTION_LOADED);
         r.h.streamer.views[0].enabled = 0;
         for (int i = 0; i < 10; i++) ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.req(1).state, SECTION_UNLOADING);
       }},
      {"requested again while unloading after its release began reloads", three_boxes(),
       [](Rig& r) {
         r.attach();
         r.view(0, 5, 5, 5, 10);
         ASSERT_EQ(r.frame(), 0);
         ASSERT_EQ(r.req(1).state, SECTION_LOADED);
         r.h.streamer.views[0].enabled = 0;
         // The limit of 500 makes a state that never comes fail the following assertion instead of
         // looping forever. The same pattern is used wherever a test waits for a state.
         for (int f = 0; f < 500 && (r.req(1).state != SECTION_UNLOADING); f++) ASSERT_EQ(r.frame(), 0);
         ASSERT_EQ(r.req(1).state, SECTION_UNLOADING);
         // Tells the streamer that the world has already begun to let the section go. It can then
         // no longer be kept, so a new request only notes a reload that has to wait until the
         // unload is through.
         r.d.release_begun[1] = 1;
         r.h.streamer.views[0].enabled = 1;
         r.d.take_log();
         ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.req(1).reload, 1);
         EXPECT_EQ(r.req(1).state, SECTION_UNLOADING);
         // Nobody asks again: the reload alone brings it back.
         r.h.streamer.views[0].enabled = 0;
         for (int i = 0; i < 6; i++) ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.d.count("unload 1"), 1);
         EXPECT_EQ(r.d.count("read 1 "), 1);
         EXPECT_EQ(r.req(1).state, SECTION_LOADED);
         EXPECT_EQ(r.req(1).reload, 0);
       }},
      {"requested again while unloading before its release began stays loaded", three_boxes(),
       [](Rig& r) {
         r.attach();
         r.view(0, 5, 5, 5, 10);
         ASSERT_EQ(r.frame(), 0);
         r.h.streamer.views[0].enabled = 0;
         for (int f = 0; f < 500 && (r.req(1).state != SECTION_UNLOADING); f++) ASSERT_EQ(r.frame(), 0);
         ASSERT_EQ(r.req(1).state, SECTION_UNLOADING);
         // Here the world has not begun the release, so the new request simply takes the section
         // back: no unload reaches the world and nothing is read again.
         r.h.streamer.views[0].enabled = 1;
         ASSERT_EQ(r.frame(), 0);
         EXPECT_EQ(r.req(1).state, SECTION_LOADED);
         EXPECT_EQ(r.d.count("unload 1"), 0);
       }},
      {"radius -5: radius 0, an empty box, nothing visited", three_boxes(),
       [](Rig& r) {
         r.attach();
         // The stored radius is clamped to 0, but the box comes from the raw value: 5 - (-5) = 10
         // for the minimum and 5 + (-5) = 0 for the maximum. Such an inverted box overlaps
         // nothing, so not even the root is visited.
         r.view(0, 5, 5, 5, -5);
         EXPECT_EQ(r.h.streamer.views[0].radius, 0.0f);
         EXPECT_EQ(r.h.streamer.views[0].box_min[0], 10.0f);
         EXPECT_EQ(r.h.streamer.views[0].box_max[0], 0.0f);
         const uint64_t visits = r.h.streamer.node_visits;
         float reach = 1;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(r.h.streamer.node_visits, visits);
         EXPECT_EQ(r.req(1).state, SECTION_IDLE);
         EXPECT_EQ(reach, -0.5f);
       }},
      {"radius 0 inside a box never divides", three_boxes(),
       [](Rig& r) {
         r.attach();
         // x 10 is on the maximum face, so distance and radius are both 0. Dividing them would
         // give NaN; a distance of 0 has to take the fixed 0.8 instead.
         r.view(0, 10, 5, 5, 0);
         float reach = 1;
         int32_t valid = 0;
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(r.req(1).priority, 0.8f);
         // Planting -7 proves that the 0.8 checked next was written by the second walk and was not
         // left over from the first.
         r.req(1).priority = -7.0f;
         r.view(0, 0, 5, 5, 0);  // on the minimum face
         ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(r.req(1).priority, 0.8f);
         EXPECT_EQ(reach, -0.5f);
       }},
      {"region request while releasing: 16", three_boxes(),
       [](Rig& r) {
         r.attach();
         int32_t done = 0;
         ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
         EXPECT_EQ(done, 1);
         // The release is only asked for at first; the next frame moves the region to releasing,
         // and from then on a request is refused.
         ASSERT_EQ(r.frame(), 0);
         ASSERT_EQ(r.region(), REGION_RELEASING);
         EXPECT_EQ(region_request(&r.h.streamer, 0, 0.3f), ZARN_EBUSY);
       }},
      {"a disabled viewpoint: 0, valid 0, nothing walked", three_boxes(),
       [](Rig& r) {
         r.attach();
         r.view(0, 5, 5, 5, 10, false);
         const uint64_t visits = r.h.streamer.node_visits;
         // The outputs start as nonzero values so that the checks show they are written even
         // though a disabled viewpoint returns before any walk.
         float reach = 3;
         int32_t valid = 1;
         EXPECT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
         EXPECT_EQ(reach, 0.0f);
         EXPECT_EQ(valid, 0);
         int32_t positive = 1;
         EXPECT_EQ(section_streamer_reach_active(&r.h, 0, r.tick, 1, &reach, &positive), 0);
         EXPECT_EQ(positive, 0);
         EXPECT_EQ(r.h.streamer.node_visits, visits);
         // Viewpoints are numbered 0 and 1, so 2 is the first index out of range.
         EXPECT_EQ(section_streamer_reach_nearest(&r.h, 2, r.tick, 1, &reach, &valid), ZARN_EINVAL);
       }},
      {"the active reach is kept only by an active region", three_boxes(),
       [](Rig& r) {
         r.attach();
         r.view(0, 25, 5, 5, 20);
         r.req(2).state = SECTION_LOADED;
         float reach = 0;
         int32_t positive = 0;
         ASSERT_EQ(section_streamer_reach_active(&r.h, 0, r.tick, 1, &reach, &positive), 0);
         // The region is attached but not yet active, so nothing it holds shortens the reach,
         // which stays at the radius: 20 - 0.5.
         EXPECT_EQ(reach, 19.5f);
         int32_t active = 0;
         ASSERT_EQ(region_activate(&r.h, 0, &active), 0);
         ASSERT_EQ(section_streamer_reach_active(&r.h, 0, r.tick, 1, &reach, &positive), 0);
         EXPECT_EQ(reach, 14.5f);  // sections 1 and 3 at 15, the nearest not loaded
         EXPECT_EQ(positive, 1);
         // The viewpoint is inside box 2, so taking that section out of the loaded state brings
         // the distance down to 0. The reach of -0.5 is not above zero, and the positive flag
         // drops.
         r.req(2).state = SECTION_REQUESTED;
         ASSERT_EQ(section_streamer_reach_active(&r.h, 0, r.tick, 1, &reach, &positive), 0);
         EXPECT_EQ(reach, -0.5f);
         EXPECT_EQ(positive, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(course_spec(c.boxes));
    ASSERT_EQ(r.open(), 0);
    c.run(r);
  }
}

TEST(SectionStreamerFrames, SplitPlanesChooseTheChildrenAndOverlapEndsTheChain) {
  // Box 3 is the same as box 1 and overlaps the view, but it comes after the distant box 2 in the
  // chain. Its section therefore stays idle, which means that a chain must be ordered so that
  // nothing wanted follows a box that is missed.
  XdbSpec s = course_spec({{0, 0, 0, 10, 10, 10}, {100, 0, 0, 110, 10, 10}, {0, 0, 0, 10, 10, 10}});
  Rig r(s);
  ASSERT_EQ(r.open(), 0);
  r.attach();
  r.view(0, 5, 5, 5, 10);
  float reach = 0;
  int32_t valid = 0;
  ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
  // Node 2 does not overlap: it and the chain after it are skipped.
  EXPECT_EQ(r.req(1).state, SECTION_REQUESTED);
  EXPECT_EQ(r.req(2).state, SECTION_IDLE);
  EXPECT_EQ(r.req(3).state, SECTION_IDLE);

  // Plane A not below 0 at the box minimum: the first child is not visited.
  s.nodes[0].planes = {0, 0, 0, 1, 0, 0, 0, -1};
  Rig q(s);
  ASSERT_EQ(q.open(), 0);
  q.attach();
  q.view(0, 5, 5, 5, 10);
  ASSERT_EQ(section_streamer_reach_nearest(&q.h, 0, q.tick, 1, &reach, &valid), 0);
  EXPECT_EQ(q.req(1).state, SECTION_IDLE);
  // Plane B not below 0 at the box maximum: the chain stops after the node.
  s.nodes[0].planes = kAlways;
  // Plane B is all zeros, so its dot is 0, which is not below 0. Box 2 is moved into view so that
  // only the plane can be what stops the chain.
  s.nodes[1].planes = {0, 0, 0, -1, 0, 0, 0, 0};
  s.nodes[2].box = {0, 0, 0, 10, 10, 10};
  Rig t(s);
  ASSERT_EQ(t.open(), 0);
  t.attach();
  t.view(0, 5, 5, 5, 10);
  ASSERT_EQ(section_streamer_reach_nearest(&t.h, 0, t.tick, 1, &reach, &valid), 0);
  EXPECT_EQ(t.req(1).state, SECTION_REQUESTED);
  EXPECT_EQ(t.req(2).state, SECTION_IDLE);

  // The box spans x -5..15 (w 1). Plane A is taken at the minimum and must be below 0, so a
  // dot of exactly 0 keeps the child out; plane B is taken at the maximum.
  struct PlaneCase {
    const char* name;
    std::array<float, 8> root_planes;
    std::array<float, 8> first_planes;
    uint32_t first, second;  // the states of sections 1 and 2 after the walk
  };
  // Plane {1, 0, 0, -10} gives -5 - 10 = -15 at the minimum and 15 - 10 = 5 at the maximum, so it
  // passes as plane A and fails as plane B. With -16 the maximum gives -1, and B passes too. A
  // test at the wrong corner would swap these results.
  const PlaneCase planes[] = {
      {"A at 0", {0, 0, 0, 0, 0, 0, 0, -1}, kAlways, SECTION_IDLE, SECTION_IDLE},
      {"A below 0 only at the minimum", {1, 0, 0, -10, 0, 0, 0, -1}, kAlways, SECTION_REQUESTED, SECTION_REQUESTED},
      {"B below 0 only at the minimum", kAlways, {0, 0, 0, -1, 1, 0, 0, -10}, SECTION_REQUESTED, SECTION_IDLE},
      {"B below 0 at the maximum", kAlways, {0, 0, 0, -1, 1, 0, 0, -16}, SECTION_REQUESTED, SECTION_REQUESTED},
  };
  for (const PlaneCase& c : planes) {
    SCOPED_TRACE(c.name);
    XdbSpec ps = course_spec({{0, 0, 0, 10, 10, 10}, {0, 0, 0, 10, 10, 10}});
    ps.nodes[0].planes = c.root_planes;
    ps.nodes[1].planes = c.first_planes;
    Rig u(ps);
    ASSERT_EQ(u.open(), 0);
    u.attach();
    u.view(0, 5, 5, 5, 10);
    ASSERT_EQ(section_streamer_reach_nearest(&u.h, 0, u.tick, 1, &reach, &valid), 0);
    EXPECT_EQ(u.req(1).state, c.first);
    EXPECT_EQ(u.req(2).state, c.second);
  }
}

TEST(SectionStreamerFrames, NanPositionEndsTheWalk) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.attach();
  // Comparisons with NaN are false, so the view's box does not count as overlapping the root. The
  // call still returns 0; a bad position costs a walk, not the frame.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  r.view(0, nan, 5, 5, 10);
  float reach = 0;
  int32_t valid = 0;
  ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
  EXPECT_EQ(r.h.streamer.node_visits, 0u);
}

TEST(SectionStreamerRegions, LifeFromRequestToReopen) {
  Rig r(course_spec(three_boxes(), 3, 2));
  ASSERT_EQ(r.open(), 0);
  int32_t done = 0, active = 0;
  // The course has a single row, so region 1 does not exist. Activating the idle region 0, by
  // contrast, is no error and just reports that it is not active.
  EXPECT_EQ(region_request(&r.h.streamer, 1, 0.5f), ZARN_EINVAL);
  EXPECT_EQ(region_activate(&r.h, 0, &active), 0);
  EXPECT_EQ(active, 0);
  ASSERT_EQ(region_request(&r.h.streamer, 0, 0.25f), 0);
  r.d.take_log();
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.region(), REGION_WAITING);
  EXPECT_EQ(r.d.count("row_create 0"), 1);
  // 13824 is 0x3600, the version the open stored for the section file.
  EXPECT_EQ(r.d.count("read 0 |COURSE.xsb 0 1 13824"), 1);
  // The region passes its own priority on to its section and pins it, so that the section cannot
  // age out while the region needs it.
  EXPECT_EQ(r.req(0).priority, 0.25f);
  EXPECT_EQ(r.req(0).pinned, 1);
  EXPECT_NE(r.h.pools.slots[0].pool, nullptr);
  EXPECT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  EXPECT_EQ(done, 0);  // waiting: not now

  // Without an attach target the row cannot attach.
  r.d.attach_target = 0;
  // A failed attach is reported but not latched: the region stays waiting, and the next frame
  // tries again and succeeds.
  EXPECT_EQ(r.frame(), ZARN_EINVAL);
  EXPECT_EQ(r.region(), REGION_WAITING);
  r.d.attach_target = 1;
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.region(), REGION_ATTACHED);
  EXPECT_EQ(r.h.streamer.attached_count, 1u);
  EXPECT_EQ(r.h.streamer.active_count, 0u);

  // Activation: two of the three pool-1 objects are there.
  r.d.objects[0][1].resize(2);
  // The region does become active although an object is missing, so the caller has to look at the
  // flag as well as the return code. The error stays with the region until it is released.
  EXPECT_EQ(region_activate(&r.h, 0, &active), ZARN_ENODATA);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(region_activate(&r.h, 0, &active), ZARN_ENODATA);  // latched
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.h.streamer.active_count, 1u);

  // Reset of the pool-3 state words.
  r.d.objects[0][3].resize(2);
  // The expected word keeps the high half, repeats it in the low half and sets 2: 0x1234 becomes
  // 0x12341236. The second value has a negative high half, 0x8001, whose sign fills the upper bits
  // on the way down, giving 0xFFFF8003. The same word goes into both states.
  r.d.objects[0][3][0].states[0] = (int32_t)0x12345678;
  r.d.objects[0][3][1].states[0] = (int32_t)0x80010000u;
  ASSERT_EQ(section_streamer_reset_objects(&r.h), 0);
  EXPECT_EQ((uint32_t)r.d.objects[0][3][0].states[0], 0x12341236u);
  EXPECT_EQ((uint32_t)r.d.objects[0][3][0].states[1], 0x12341236u);
  EXPECT_EQ((uint32_t)r.d.objects[0][3][1].states[0], 0xFFFF8003u);
  r.d.objects[0][3].resize(1);
  // The row names two pool-3 objects and only one is left, so the reset reports missing data. A
  // world that is closing is refused with a different code.
  EXPECT_EQ(section_streamer_reset_objects(&r.h), ZARN_ENODATA);
  r.d.closing = 1;
  EXPECT_EQ(section_streamer_reset_objects(&r.h), ZARN_EINVAL);
  r.d.closing = 0;

  // Release: every section of the tree goes, then the row.
  r.view(0, 25, 5, 5, 30);
  // Radius 30 covers all three boxes. The first frame loads section 2, which holds the viewpoint,
  // and the second loads section 1, the lower index of the two at distance 15.
  ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.req(1).state, SECTION_LOADED);
  r.h.streamer.views[0].enabled = 0;
  // Nonzero marks are planted in the link set so that the checks after the release can tell that
  // it really cleared them.
  r.main.first = 5;
  r.link_words[3] = 9;
  ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.region(), REGION_RELEASE_ASKED);
  r.d.take_log();
  int frames = 0;
  while (r.region() != REGION_IDLE && frames < 40) {
    ASSERT_EQ(r.frame(), 0);
    frames++;
  }
  EXPECT_EQ(r.region(), REGION_IDLE);
  EXPECT_GE(frames, 6);  // the unloads wait 5 world frames
  for (uint32_t s = 0; s < 4; s++) EXPECT_EQ(r.req(s).state, SECTION_IDLE) << s;
  EXPECT_EQ(r.d.count("row_release 0"), 1);
  EXPECT_EQ(r.main.first, -1);
  EXPECT_EQ(r.main.subs[6].first, -1);
  EXPECT_EQ(r.link_words[3], 0);
  EXPECT_EQ(r.h.streamer.regions[0].error, 0);  // cleared with the release
  EXPECT_EQ(r.h.streamer.attached_count, 0u);

  // A reopen of the region works; a slot that says it holds fewer objects than the row
  // names fails the activation even when the objects answer.
  r.d.objects[0][1].resize(3);
  r.attach();
  r.d.held_override[0] = 2;
  EXPECT_EQ(region_activate(&r.h, 0, &active), ZARN_ENODATA);
  r.d.held_override.clear();
  // The latched error and the state are put back by hand, so that the activation can run again
  // without a whole release and reopen.
  r.h.streamer.regions[0].error = 0;
  r.h.streamer.regions[0].state = REGION_ATTACHED;
  EXPECT_EQ(region_activate(&r.h, 0, &active), 0);
  for (const auto& o : r.d.objects[0][1]) EXPECT_EQ(o.flags & STREAM_OBJECT_ACTIVE, STREAM_OBJECT_ACTIVE);
}

TEST(SectionStreamerRegions, RowReleaseRefusedIsRetriedAndBadRowSection) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.attach();
  int32_t done = 0;
  ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  r.d.row_release_rc = ZARN_EBUSY;
  int rc = 0;
  for (int i = 0; i < 20 && rc == 0; i++) rc = r.frame();
  EXPECT_EQ(rc, ZARN_EBUSY);
  // The refused row release is remembered in this flag, and each later frame asks again. It clears
  // only once the world accepts.
  EXPECT_EQ(r.h.streamer.regions[0].releasing, 1);
  r.d.row_release_rc = 0;
  EXPECT_EQ(r.frame(), 0);
  EXPECT_EQ(r.h.streamer.regions[0].releasing, 0);

  XdbSpec s = course_spec(three_boxes());
  // The spec has sections 0 to 3, so 7 names none of them. The open accepts the row, and the fault
  // surfaces on the first frame that serves the region's request.
  s.rows[0].section = 7;
  Rig q(s);
  ASSERT_EQ(q.open(), 0);
  ASSERT_EQ(region_request(&q.h.streamer, 0, 0.5f), 0);
  EXPECT_EQ(q.frame(), ZARN_EINVAL);
  q.h.streamer.regions[0].state = REGION_IDLE;

  Rig p(course_spec(three_boxes()));
  ASSERT_EQ(p.open(), 0);
  p.d.pools = 0;
  ASSERT_EQ(region_request(&p.h.streamer, 0, 0.5f), 0);
  EXPECT_EQ(p.frame(), ZARN_ENODEV);
  p.h.streamer.regions[0].state = REGION_IDLE;
}

// A release makes the region's sections stale on its own frame, and the close waits while
// a row release the CourseWorld refused is still pending.
TEST(SectionStreamerRegions, ReleasedSectionsAreStaleAtOnceAndAPendingRowReleaseHoldsTheClose) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.attach();
  r.view(0, 5, 5, 5, 10);
  ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.req(1).state, SECTION_LOADED);
  r.h.streamer.views[0].enabled = 0;
  int32_t done = 0;
  ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  // One frame is far less than the lifetime of 10, so the sections can only be unloading because
  // the release made them stale. The pin on section 0 does not hold it either.
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.region(), REGION_RELEASING);
  EXPECT_EQ(r.req(0).state, SECTION_UNLOADING);
  EXPECT_EQ(r.req(1).state, SECTION_UNLOADING);
  r.d.row_release_rc = ZARN_EBUSY;
  int rc = 0;
  for (int i = 0; i < 20 && rc == 0; i++) rc = r.frame();
  ASSERT_EQ(rc, ZARN_EBUSY);
  ASSERT_EQ(r.region(), REGION_IDLE);
  ASSERT_EQ(r.h.streamer.regions[0].releasing, 1);
  StepResult res{};
  // The region already reads as idle here, so its state alone would let the close through. It is
  // the pending row release that holds it back.
  EXPECT_EQ(course_world_stream_close(&r.h, &res), ZARN_EBUSY);
  EXPECT_EQ(res.done, 0u);
  r.d.row_release_rc = 0;
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.close_all(), 0);
}

TEST(SectionStreamerLoads, OneReadAtATimeAndTheUnloadWait) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.attach();
  r.view(0, 25, 5, 5, 30);
  // A busy answer keeps the read under way and 0 completes it. Section 2 therefore stays loading
  // for two frames and completes on the third, and no other read may start in between.
  r.d.read_script = {ZARN_EAGAIN, ZARN_EAGAIN, 0, ZARN_EAGAIN, 0, 0};
  r.d.take_log();
  ASSERT_EQ(r.frame(), 0);  // section 2 (0.8) starts
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.d.count("read "), 1);
  int loading = 0;
  for (uint32_t s = 0; s < 4; s++) loading += r.req(s).state == SECTION_LOADING;
  EXPECT_EQ(loading, 1);
  ASSERT_EQ(r.frame(), 0);  // completes
  EXPECT_EQ(r.req(2).state, SECTION_LOADED);
  for (int i = 0; i < 4; i++) ASSERT_EQ(r.frame(), 0);
  const std::vector<std::string> log = r.d.take_log();
  std::vector<std::string> reads;
  // Only the first six characters are kept, so the comparison covers the order of the sections and
  // not the path and offsets that follow.
  for (const std::string& l : log)
    if (l.rfind("read ", 0) == 0) reads.push_back(l.substr(0, 6));
  const std::vector<std::string> want = {"read 2", "read 1", "read 3"};
  EXPECT_EQ(reads, want);  // 0.8, then 0.8 x (1 - 5/30) twice, lower index first

  // A latched load error refuses the next load; the poll says 11 only then.
  r.d.load_error = ZARN_EIO;
  EXPECT_EQ(section_load_next(&r.h, r.tick), ZARN_EIO);
  r.d.reading = true;
  r.d.read_script = {ZARN_EAGAIN, ZARN_EAGAIN};
  r.d.read_index = 0;
  EXPECT_EQ(section_load_poll(&r.h), ZARN_EAGAIN);
  r.d.load_error = 0;
  EXPECT_EQ(section_load_poll(&r.h), 0);
  r.d.reading = false;

  // Unloading waits 5 world frames; the stale unload does not.
  r.h.streamer.views[0].enabled = 0;
  for (int f = 0; f < 500 && (r.req(1).state != SECTION_UNLOADING); f++) ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.req(1).state, SECTION_UNLOADING);
  const uint32_t began = r.req(1).unload_frame;
  for (int f = 0; f < 500 && (r.req(1).state == SECTION_UNLOADING); f++) ASSERT_EQ(r.frame(), 0);
  ASSERT_NE(r.req(1).state, SECTION_UNLOADING);
  // The frame helper raises the count after the streamer has run, so an unload done at count began
  // + 5 is seen here as a difference of 6.
  EXPECT_EQ(r.d.frame - began, 6u);  // unloaded on the frame counted 5 after
  EXPECT_EQ(r.req(1).state, SECTION_IDLE);

  Rig q(course_spec(three_boxes()));
  ASSERT_EQ(q.open(), 0);
  q.attach();
  q.view(0, 25, 5, 5, 30);
  ASSERT_EQ(q.frame(), 0);
  ASSERT_EQ(q.req(2).state, SECTION_LOADED);
  q.d.take_log();
  // Any section without a pin whose request is not from the tick passed in counts as stale,
  // whatever the lifetime. Section 2 was requested on this tick and stays; one tick later it goes.
  ASSERT_EQ(section_unload_stale(&q.h, q.tick), 0);
  EXPECT_EQ(q.d.count("unload"), 0);  // requested at this tick
  ASSERT_EQ(section_unload_stale(&q.h, q.tick + 1), 0);
  EXPECT_EQ(q.d.count("unload 2"), 1);
  EXPECT_EQ(q.req(2).state, SECTION_IDLE);
  EXPECT_EQ(q.req(0).state, SECTION_LOADED);  // pinned by its region
  // A section the frames just began to unload goes at once, without the frames' wait.
  q.h.streamer.views[0].enabled = 1;
  for (int f = 0; f < 500 && (q.req(1).state != SECTION_LOADED); f++) ASSERT_EQ(q.frame(), 0);
  ASSERT_EQ(q.req(1).state, SECTION_LOADED);
  q.h.streamer.views[0].enabled = 0;
  for (int f = 0; f < 500 && (q.req(1).state != SECTION_UNLOADING); f++) ASSERT_EQ(q.frame(), 0);
  ASSERT_EQ(q.req(1).state, SECTION_UNLOADING);
  q.d.take_log();
  ASSERT_EQ(section_unload_stale(&q.h, q.tick), 0);
  EXPECT_EQ(q.d.count("unload 1"), 1);
  EXPECT_EQ(q.req(1).state, SECTION_IDLE);
}

// A read that fails hard (a corrupt chunk from a mod) is reported once by the poll; the
// section it left is unloaded though new loads stay refused, the region waiting for it can
// be released, and the course closes with the error.
TEST(SectionStreamerLoads, FailedReadIsLetGoAndTheCourseCloses) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.d.latch_read_errors = true;
  r.d.cancel_polls = 2;  // the cancel outlives the failure: once by the poll here, once by a frame
  r.d.read_script = {ZARN_EAGAIN, 130, 130};
  ASSERT_EQ(region_request(&r.h.streamer, 0, 0.1f), 0);
  ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.req(0).state, SECTION_LOADING);
  // The frame passes on the read's own error code and moves the section to unloading, because what
  // a failed read left behind has to be let go before anything else can use the slot.
  ASSERT_EQ(r.frame(), 130);
  EXPECT_EQ(r.req(0).state, SECTION_UNLOADING);
  EXPECT_EQ(section_load_poll(&r.h), 0);  // reported once
  // A request while it unloads asks only for a reload, never for a loaded section.
  ASSERT_EQ(section_request(&r.h.file, &r.h, 0, 0.5f, r.tick), 0);
  EXPECT_EQ(r.req(0).state, SECTION_UNLOADING);
  EXPECT_EQ(r.req(0).reload, 1);
  ASSERT_EQ(section_pin_set(&r.h.file, 0), 0);
  int32_t done = 0;
  // The region is still waiting, which would normally mean not now. Its section can no longer be
  // loaded, so the release is accepted; otherwise the region would wait forever and hold the
  // close.
  EXPECT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  EXPECT_EQ(done, 1);
  r.d.take_log();
  for (int f = 0; f < 500 && (r.region() != REGION_IDLE || r.req(0).state != SECTION_IDLE); f++)
    ASSERT_EQ(r.frame(), 130);  // new loads stay refused with the latched error
  EXPECT_EQ(r.region(), REGION_IDLE);
  EXPECT_EQ(r.req(0).state, SECTION_IDLE);
  EXPECT_EQ(r.d.count("unload 0"), 1);
  // The reload noted above is not carried out, since the latched error refuses every new read.
  EXPECT_EQ(r.d.count("read"), 0);
  EXPECT_FALSE(r.d.reading);
  r.d.close_result.error = r.d.load_error;  // as the CourseWorld's close reports it
  StepResult res{};
  ASSERT_EQ(course_world_stream_close(&r.h, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 130);
}

// A region waiting for a section no load will start (another read failed first) is
// released as well, and the course closes.
TEST(SectionStreamerLoads, ARegionWaitingWhileLoadsAreRefusedIsReleased) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  // The error is there before the region is requested, so the section never gets beyond requested
  // and no read is ever started or needs undoing.
  r.d.load_error = 130;
  ASSERT_EQ(region_request(&r.h.streamer, 0, 0.1f), 0);
  ASSERT_EQ(r.frame(), 130);
  ASSERT_EQ(r.region(), REGION_WAITING);
  ASSERT_EQ(r.req(0).state, SECTION_REQUESTED);
  int32_t done = 0;
  EXPECT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  EXPECT_EQ(done, 1);
  for (int f = 0; f < 500 && r.region() != REGION_IDLE; f++) ASSERT_EQ(r.frame(), 130);
  EXPECT_EQ(r.region(), REGION_IDLE);
  EXPECT_EQ(r.req(0).state, SECTION_IDLE);
  EXPECT_EQ(r.d.count("read"), 0);
  EXPECT_EQ(r.close_all(), 0);
  // Without the refusal a waiting region whose section waits its turn still answers not done.
  Rig q(course_spec(three_boxes()));
  ASSERT_EQ(q.open(), 0);
  q.d.reading = true;  // another read holds the world
  q.d.read_script = {ZARN_EAGAIN};
  ASSERT_EQ(region_request(&q.h.streamer, 0, 0.1f), 0);
  ASSERT_EQ(q.frame(), 0);
  ASSERT_EQ(q.req(0).state, SECTION_REQUESTED);
  // The section is only waiting for its turn and can still load, so the region is in the same
  // state as above but the answer is different.
  EXPECT_EQ(region_release(&q.h.streamer, 0, &done), 0);
  EXPECT_EQ(done, 0);
}

TEST(SectionStreamerLoads, PinnedNeverStaleAndTheTickWraps) {
  // The two starts lie just below the point where a tick turns negative as a signed number and the
  // point where it returns to 0. Comparing ticks by size instead of by difference would fail at
  // one of them.
  for (const uint32_t start : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(start);
    Rig r(course_spec(three_boxes()));
    ASSERT_EQ(r.open(2), 0);
    r.tick = start;
    ASSERT_EQ(region_request(&r.h.streamer, 0, 0.5f), 0);
    ASSERT_EQ(r.frame(), 0);
    ASSERT_EQ(r.req(0).state, SECTION_LOADED);
    // Pinned: however long it waits.
    for (int i = 0; i < 40; i++) ASSERT_EQ(r.frame(), 0);
    EXPECT_EQ(r.req(0).state, SECTION_LOADED);
    EXPECT_EQ(r.region(), REGION_ATTACHED);
    // Section 1, requested once across the wrap: stale two ticks later, not one.
    const uint32_t t = start + 14;  // the wrap lies between start and t
    ASSERT_EQ(section_request(&r.h.file, &r.h, 1, 0.5f, t), 0);
    r.req(1).state = SECTION_LOADED;
    ASSERT_EQ(section_load_next(&r.h, t + 1), 0);
    EXPECT_EQ(r.req(1).state, SECTION_LOADED);
    // On the second pass t is 0xFFFFFFFE and t + 2 comes out as 0, yet the unsigned difference is
    // still 2, which equals the lifetime and makes the section stale.
    ASSERT_EQ(section_load_next(&r.h, t + 2), 0);
    EXPECT_EQ(r.req(1).state, SECTION_UNLOADING);
    ASSERT_EQ(section_request(&r.h.file, &r.h, 3, 0.5f, t - 1), 0);
    ASSERT_EQ(section_load_next(&r.h, t), 0);
    EXPECT_EQ(r.req(3).state, SECTION_LOADING);  // one tick old: a candidate
    // Choosing section 3 left a read under way, and only one is allowed at a time. Clearing the
    // flag lets the next call look at the candidates again.
    r.d.reading = false;
    ASSERT_EQ(section_request(&r.h.file, &r.h, 2, 0.5f, t - 2), 0);
    ASSERT_EQ(section_load_next(&r.h, t), 0);
    EXPECT_EQ(r.req(2).state, SECTION_IDLE);  // two ticks old: dropped
    // These states were forced by hand and the world knows nothing of them, so they are reset
    // together with its list of held sections before the release and the close run for real.
    r.req(3).state = SECTION_IDLE;
    r.req(1).state = SECTION_IDLE;
    r.d.held_sections.clear();
    int32_t done = 0;
    ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
    for (int i = 0; i < 20 && r.region() != REGION_IDLE; i++) ASSERT_EQ(r.frame(), 0);
    EXPECT_EQ(r.close_all(), 0);
  }
}

TEST(SectionStreamerClose, RefusesWhileBusyAndResumes) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  r.attach();
  StepResult res{};
  EXPECT_EQ(course_world_stream_close(&r.h, &res), ZARN_EBUSY);
  EXPECT_EQ(res.done, 0u);
  int32_t done = 0;
  ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  for (int f = 0; f < 500 && (r.region() != REGION_IDLE); f++) ASSERT_EQ(r.frame(), 0);
  ASSERT_EQ(r.region(), REGION_IDLE);
  // A section still loading holds the close.
  r.d.reading = true;
  EXPECT_EQ(course_world_stream_close(&r.h, &res), ZARN_EBUSY);
  r.d.reading = false;
  // The world needs three close calls, so the first two answer busy. Every call has to ask the
  // world again, which the three log entries confirm.
  r.d.close_steps = 3;
  r.d.close_result.error2 = ZARN_EIO;
  EXPECT_EQ(course_world_stream_close(&r.h, &res), ZARN_EBUSY);
  EXPECT_EQ(course_world_stream_close(&r.h, &res), ZARN_EBUSY);
  ASSERT_EQ(course_world_stream_close(&r.h, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error2, ZARN_EIO);
  // The error of the world's close is kept in the holder as well as in the result, although the
  // close itself returns 0.
  EXPECT_EQ(r.h.close_status, ZARN_EIO);
  EXPECT_EQ(r.d.count("close take"), 3);
  EXPECT_NE(r.h.reader, nullptr);  // given back
  EXPECT_EQ(r.h.world, nullptr);
  for (const SlotBlockSlot& s : r.h.pools.slots) EXPECT_EQ(s.pool, nullptr);
  // The final close: the reader goes, the holder is cleared.
  r.d.reader_rc = ZARN_EBUSY;
  // A reader that is still busy holds the final close; the holder stays intact so that the same
  // call can be repeated.
  EXPECT_EQ(course_world_stream_release(&r.h, &res), ZARN_EBUSY);
  r.d.reader_rc = 0;
  ASSERT_EQ(course_world_stream_release(&r.h, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(r.d.readers_destroyed, 1);
  EXPECT_EQ(r.h.world_link, nullptr);
  EXPECT_EQ(r.d.assets_out, 0);
  EXPECT_EQ(r.d.worlds_out, 0);
  EXPECT_EQ(course_world_stream_release(&r.h, &res), 0);  // nothing left: done at once
  EXPECT_EQ(res.done, 1u);
}

TEST(SectionStreamerClose, FinalCloseWaitsForPendingWorkWithoutParent) {
  Rig r(course_spec(three_boxes()));
  ASSERT_EQ(r.open(), 0);
  // There is no close before this release, so it has to shut the world down itself, and pending
  // work holds it back just as it would a normal close.
  r.d.pending = 1;
  StepResult res{};
  EXPECT_EQ(course_world_stream_release(&r.h, &res), ZARN_EBUSY);
  r.d.pending = 0;
  ASSERT_EQ(course_world_stream_release(&r.h, &res), 0);
  // This route logs a different close: the world keeps the reader and destroys it along with
  // itself, where the ordinary close gives it back to the holder.
  EXPECT_EQ(r.d.count("close keep"), 1);
  EXPECT_EQ(r.d.readers_destroyed, 1);  // went with the world
}

// A final close whose reader is still finishing reports, once it is done, the errors of the
// close it ran before it waited.
TEST(SectionStreamerClose, FinalCloseKeepsItsErrorsAcrossABusyReader) {
  Rig r(course_spec(three_boxes()));
  r.d.create_rc = ZARN_ENOMEM;
  ASSERT_EQ(r.open(), ZARN_ENOMEM);
  StepResult res{};
  r.d.reader_rc = ZARN_EBUSY;
  // The first call has already run the close, which took the open's error and cleared it. The busy
  // reader then interrupts, so the error must be stored for the call that finally finishes.
  EXPECT_EQ(course_world_stream_release(&r.h, &res), ZARN_EBUSY);
  EXPECT_EQ(res.done, 0u);
  r.d.reader_rc = 0;
  ASSERT_EQ(course_world_stream_release(&r.h, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, ZARN_ENOMEM);
  EXPECT_EQ(r.d.readers_destroyed, 1);
  EXPECT_EQ(r.h.world_link, nullptr);
}

std::vector<std::string> scripted_run() {
  // The fourth box lies inside the first but is last in the chain, so it is reached only when the
  // other three overlap as well. Viewpoint 0 at x 24 spans 6.5 to 41.5 and meets all four. The
  // short lifetime of 4 makes sections leave as well as arrive.
  Rig r(course_spec({{0, 0, 0, 10, 10, 10}, {20, 0, 0, 30, 10, 10}, {40, 0, 0, 50, 10, 10}, {5, 5, 5, 9, 9, 9}}));
  EXPECT_EQ(r.open(4), 0);
  r.attach();
  std::vector<std::string> out;
  for (int i = 0; i < 40; i++) {
    // The viewpoints move against each other, from x 0 to 117 and from 50 to -8.5, so they share
    // sections on the way and both end up beyond the boxes.
    r.view(0, 3.0f * (float)i, 5, 5, 17.5f);
    r.view(1, 50.0f - 1.5f * (float)i, 4, 6, 11.0f);
    EXPECT_EQ(r.frame(), 0);
    float a = 0, b = 0;
    int32_t va = 0, vb = 0;
    section_streamer_reach_nearest(&r.h, 0, r.tick, r.tick, &a, &va);
    section_streamer_reach_active(&r.h, 1, r.tick, r.tick, &b, &vb);
    // The bit patterns are recorded instead of rounded text, so even a difference in the last bit
    // between two runs shows.
    uint32_t abits, bbits;
    memcpy(&abits, &a, 4);
    memcpy(&bbits, &b, 4);
    // Formatted into a buffer: GCC 12's optimiser misreads chained string sums as overlapping.
    char text[32];
    snprintf(text, sizeof text, "%u %u", abits, bbits);
    std::string line = text;
    for (uint32_t s = 0; s < 5; s++) {
      uint32_t pb;
      memcpy(&pb, &r.req(s).priority, 4);
      snprintf(text, sizeof text, " %lld:%u", (long long)r.req(s).state, pb);
      line += text;
    }
    out.push_back(line);
  }
  for (const std::string& l : r.d.log) out.push_back(l);
  return out;
}

TEST(SectionStreamerFrames, SameFramesSameResults) {
  const std::vector<std::string> a = scripted_run();
  const std::vector<std::string> b = scripted_run();
  EXPECT_EQ(a, b);
  // Forty lines come from the frames, so more than forty proves that the call log was recorded too
  // and that the two runs are not equal merely by being empty.
  EXPECT_GT(a.size(), 40u);
}

TEST(SectionStreamerFrames, DeepChainWalksWithoutRecursion) {
  // A chain of first children, each with a leaf as its second child: every level leaves a
  // continuation behind.
  XdbSpec s;
  const uint32_t n = 200000;
  XdbRowSpec row;
  row.section = 0;
  row.root = 0;
  s.rows.push_back(row);
  s.nodes.resize(n);
  // Even nodes link down to i + 2 and across to i + 1, while odd nodes are leaves. That makes a
  // path 100000 levels deep, enough to exhaust the stack if each level took a call of its own.
  for (uint32_t i = 0; i < n; i++) {
    s.nodes[i].box = {0, 0, 0, 10, 10, 10};
    s.nodes[i].planes = kAlways;
    if (i % 2 == 0) {
      s.nodes[i].child = i + 2 < n ? (int32_t)(i + 2) : -1;
      s.nodes[i].sibling = (int32_t)(i + 1);
    }
  }
  // Node 1 hangs off the root at the very top, so its request together with a visit count of
  // exactly n shows that no continuation was lost or taken twice.
  s.nodes[1].section = 1;
  s.sections.push_back(XdbSectionSpec{1, 0, 0});
  s.sections.push_back(XdbSectionSpec{1, 1, 100});
  Rig r(s);
  ASSERT_EQ(r.open(), 0);
  r.attach();
  r.view(0, 5, 5, 5, 10);
  float reach = 0;
  int32_t valid = 0;
  ASSERT_EQ(section_streamer_reach_nearest(&r.h, 0, r.tick, 1, &reach, &valid), 0);
  EXPECT_EQ(r.h.streamer.node_visits, (uint64_t)n);
  EXPECT_EQ(r.req(1).state, SECTION_REQUESTED);
  int32_t done = 0;
  ASSERT_EQ(region_release(&r.h.streamer, 0, &done), 0);
  ASSERT_EQ(r.frame(), 0);
  EXPECT_EQ(r.region(), REGION_RELEASING);
}

}  // namespace

// A node reached by two links (the parser takes any acyclic graph) would be walked once per
// path: a ladder whose every rung is both the child and the second child of the one above
// is walked 2^n times. The open refuses it before any walk runs.
TEST(SectionStreamerOpen, ANodeWithTwoParentsIsRefused) {
  struct Case {
    const char* name;
    bool child_and_sibling;  // else two nodes share one child
  };
  for (const Case& c : {Case{"ladder", true}, Case{"shared child", false}}) {
    SCOPED_TRACE(c.name);
    XdbSpec s;
    XdbRowSpec row;
    row.section = 0;
    row.root = 0;
    s.rows.push_back(row);
    const uint32_t n = 48;
    s.nodes.resize(n);
    for (uint32_t i = 0; i < n; i++) {
      s.nodes[i].box = {0, 0, 0, 10, 10, 10};
      s.nodes[i].planes = kAlways;
    }
    if (c.child_and_sibling) {
      // Both links of each rung lead to the next one, so the paths double at every step and the
      // last of the 48 nodes could be reached in 2^47 ways.
      for (uint32_t i = 0; i + 1 < n; i++) s.nodes[i].child = s.nodes[i].sibling = (int32_t)(i + 1);
    } else {
      // Here nodes 1 and 2 both name node 3 as their child. One shared node is enough for the
      // refusal, even where the extra walking would be small.
      s.nodes[0].child = 1;
      s.nodes[1].sibling = 2;
      s.nodes[1].child = 3;
      s.nodes[2].child = 3;
    }
    s.nodes[n - 1].section = 1;
    s.sections = {XdbSectionSpec{1, 0, 0}, XdbSectionSpec{1, 1, 100}};
    Rig r(s);
    EXPECT_EQ(r.open(), ZARN_EINVAL);
    EXPECT_EQ(r.h.open_error, ZARN_EINVAL);
    // The refusal comes before the region array is made, so no frame can start a walk on such a
    // tree.
    EXPECT_EQ(r.h.streamer.regions, nullptr);
  }
  // Two rows whose roots lie in one tree are still a tree: the inner root has one parent.
  XdbSpec s;
  XdbRowSpec a, b;
  a.root = 0;
  b.root = 1;
  s.rows = {a, b};
  s.nodes.resize(2);
  // Node 1 is the child of node 0 and also the root of the second row. Being named as a root does
  // not count as a parent link, so the open accepts it.
  s.nodes[0].child = 1;
  s.sections = {XdbSectionSpec{1, 0, 0}};
  Rig r(s);
  EXPECT_EQ(r.open(), 0);
}
