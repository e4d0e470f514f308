// The streamed world's loader steps as the product installs them: the binding step hands
// the reader and buffer to the section streamer's holder, the world bind sets its two links,
// the load opens the course, the update streams it and the group steps drive its regions;
// the close gives everything back. The holder runs over the recording CourseWorld here.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "files/stream_reader.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/rider/record/rider_record.h"
#include "game/world/section_streamer.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/section_world_double.h"
#include "tests/support/xdb_builder.h"

namespace {

// The records below come from calloc, which gives them zeroed without running constructors, so
// they must go back through free and not delete.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// The region's row names section 0 and its root node names section 1. Section 2 is in the file but
// nothing refers to it, which lets a later test show that such a section is never loaded.
XdbSpec one_region() {
  XdbSpec s;
  XdbRowSpec row;
  row.section = 0;
  row.root = 0;
  s.rows.push_back(row);
  XdbNodeSpec root;
  root.box = {0, 0, 0, 10, 10, 10};
  root.section = 1;
  s.nodes.push_back(root);
  s.sections = {XdbSectionSpec{1, 0, 0}, XdbSectionSpec{2, 1, 128}, XdbSectionSpec{3, 2, 256}};
  return s;
}

// The steps are taken in the order a course needs them: init, bind, load, request, update,
// activate, release and close. Each one relies on what the step before left in the holder.
TEST(ProductSectionStream, TheLoaderStepsDriveTheSectionStreamer) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const CourseStreamerOps* o = course_streamer();
  std::unique_ptr<CourseSoundWorld, Freed> w{(CourseSoundWorld*)calloc(1, sizeof(CourseSoundWorld))};
  const uint32_t counts[3] = {1, 1, 1}, sizes[3] = {256, 256, 256};
  RegionTable region = {};
  // The init opens a reader and passes it to the holder, so the world's own pointer must end up
  // null; otherwise the reader would have two owners.
  ASSERT_EQ(o->init(o->context, w.get(), &settings, files.service, 4, counts, sizes, &region), 0);
  CourseStreamHolder* h = product_section_stream_holder(w.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w->stream_reader, nullptr);  // taken over
  // Over the recording world from here: the real reader goes, a token takes its place.
  SectionWorldDouble d;
  d.xdb = xdb_build(one_region());
  FileStatus status;
  StreamResult result;
  ASSERT_EQ(stream_reader_destroy(&h->reader, &status, &result), 0);
  // The token is just a block of memory that nothing may read as a reader. Since the ops change
  // along with it, the close hands it to the recording world, which counts one destroyed reader.
  h->reader = (StreamReader*)malloc(16);
  h->ops = d.ops();

  WorldOctree octree = {};
  ASSERT_EQ(o->bind_world(o->context, w.get(), &octree), 0);
  EXPECT_EQ(h->parent_link, &octree);
  // The second link is the region table given to init, not an argument of this call, so the holder
  // has to remember it between the two steps.
  EXPECT_EQ(h->second_link, &region);
  EXPECT_EQ(w->bound, 1u);
  int object_context = 0;
  // The path is given without its extension. The loader appends .xdb before it asks for the asset,
  // as the first log entry shows.
  ASSERT_EQ(o->load(o->context, w.get(), "data/levels/peak", 30, nullptr, &object_context, nullptr), 0);
  EXPECT_EQ(d.log[0], "asset |data/levels/peak.xdb");
  EXPECT_EQ(h->file.lifetime, 30);
  EXPECT_EQ(w->world, h->world);
  EXPECT_EQ(w->table, &h->table);
  EXPECT_EQ(w->views_ready, 1u);

  // The course has a single region, so 0 is the only valid index. Both sides of the range are
  // refused before any state changes.
  EXPECT_EQ(o->group_request(o->context, w.get(), 1, 0.5f), ZARN_EINVAL);
  EXPECT_EQ(o->group_request(o->context, w.get(), -1, 0.5f), ZARN_EINVAL);
  ASSERT_EQ(o->group_request(o->context, w.get(), 0, 0.5f), 0);
  // A requested region is no longer at rest, though it is not loaded yet either. The two questions
  // are not opposites, and callers have to ask the one they mean.
  EXPECT_EQ(o->group_at_rest(o->context, w.get(), 0), 0);
  // Loading takes two updates here: after the first the region is still on its way, after the
  // second it is there.
  ASSERT_EQ(o->update(o->context, w.get(), 1, 1), 0);
  EXPECT_EQ(o->group_loaded(o->context, w.get(), 0), 0);
  ASSERT_EQ(o->update(o->context, w.get(), 2, 2), 0);
  EXPECT_EQ(o->group_loaded(o->context, w.get(), 0), 1);
  EXPECT_EQ(h->frames, 2u);
  int32_t active = 0;
  ASSERT_EQ(o->group_activate(o->context, w.get(), 0, &active), 0);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(o->group_loaded(o->context, w.get(), 0), 1);

  EXPECT_EQ(o->views_active(o->context, w.get()), 0);
  // One enabled view is not enough; the answer turns to 1 only when both are on. They are switched
  // off again before the polling and closing below.
  h->streamer.views[0].enabled = 1;
  EXPECT_EQ(o->views_active(o->context, w.get()), 0);
  h->streamer.views[1].enabled = 1;
  EXPECT_EQ(o->views_active(o->context, w.get()), 1);
  h->streamer.views[0].enabled = h->streamer.views[1].enabled = 0;

  StepResult r{};
  ASSERT_EQ(o->load_poll(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  d.reading = true;
  // A read that would have to wait is no error for the poll: it returns 0 with done at 0, and the
  // caller asks again.
  d.read_script = {ZARN_EAGAIN};
  ASSERT_EQ(o->load_poll(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 0u);
  d.reading = false;

  // The close waits for the region to come to rest.
  EXPECT_EQ(o->close_step(o->context, w.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  int32_t done = 0;
  // The release only starts the way back; the updates finish it. Frame numbers go on from 3, after
  // the two used above, and the limit of 40 ends the loop if the region never settles.
  ASSERT_EQ(region_release(&h->streamer, 0, &done), 0);
  for (int32_t t = 3; t < 40 && !o->group_at_rest(o->context, w.get(), 0); t++) {
    ASSERT_EQ(o->update(o->context, w.get(), t, t), 0);
    d.frame++;
  }
  EXPECT_EQ(o->group_at_rest(o->context, w.get(), 0), 1);
  ASSERT_EQ(o->close_step(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(w->streamer, nullptr);
  EXPECT_EQ(w->world, nullptr);
  // Assets and worlds that were opened and closed must balance to 0, so neither a leak nor a
  // double close goes unseen.
  EXPECT_EQ(d.assets_out, 0);
  EXPECT_EQ(d.worlds_out, 0);
  EXPECT_EQ(d.readers_destroyed, 1);
  // The holder outlives the close and is given back separately. After that, a close finds nothing
  // to wait for.
  EXPECT_EQ(course_sound_world_stream_release(w.get()), 0);
  // Without a holder the close is done at once.
  ASSERT_EQ(o->close_step(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// The failure is kept in the holder, so it reaches callers that only poll and never look at the
// load's own status.
TEST(ProductSectionStream, AFailedOpenIsThePollsError) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const CourseStreamerOps* o = course_streamer();
  std::unique_ptr<CourseSoundWorld, Freed> w{(CourseSoundWorld*)calloc(1, sizeof(CourseSoundWorld))};
  const uint32_t counts[3] = {1, 1, 1}, sizes[3] = {256, 256, 256};
  RegionTable region = {};
  ASSERT_EQ(o->init(o->context, w.get(), &settings, files.service, 4, counts, sizes, &region), 0);
  CourseStreamHolder* h = product_section_stream_holder(w.get());
  SectionWorldDouble d;
  d.asset_ok = false;
  FileStatus status;
  StreamResult result;
  ASSERT_EQ(stream_reader_destroy(&h->reader, &status, &result), 0);
  h->reader = (StreamReader*)malloc(16);
  h->ops = d.ops();
  int object_context = 0;
  EXPECT_EQ(o->load(o->context, w.get(), "data/levels/peak", 30, nullptr, &object_context, nullptr), ZARN_EIO);
  StepResult r{};
  // The poll itself succeeds and carries the failure in its result. Done is 1 because nothing more
  // will happen; with 0 a caller would wait forever.
  ASSERT_EQ(o->load_poll(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  // A failed course can still be closed in one step. The close repeats the stored error but
  // completes, so the cleanup does not depend on a good open.
  ASSERT_EQ(o->close_step(o->context, w.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(course_sound_world_stream_release(w.get()), 0);
}

TEST(ProductSectionStream, TheListenerViewpointsAndTheLoopsSilence) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const CourseStreamerOps* o = course_streamer();
  // The world is used inside its full holder here, because the listener steps start from the
  // gameplay's world slot and reach the streamer through it.
  std::unique_ptr<WorldHolder, Freed> holder{(WorldHolder*)calloc(1, sizeof(WorldHolder))};
  CourseSoundWorld* w = &holder->stream.world;
  const uint32_t counts[3] = {1, 1, 1}, sizes[3] = {256, 256, 256};
  RegionTable region = {};
  ASSERT_EQ(o->init(o->context, w, &settings, files.service, 4, counts, sizes, &region), 0);
  CourseStreamHolder* h = product_section_stream_holder(w);
  SectionWorldDouble d;
  XdbSpec spec = one_region();
  // The region declares one object in pool 3. It has to match the single object put into the
  // recording world before the loops are silenced.
  spec.rows[0].sizes[3] = 1;
  d.xdb = xdb_build(spec);
  FileStatus status;
  StreamResult result;
  ASSERT_EQ(stream_reader_destroy(&h->reader, &status, &result), 0);
  h->reader = (StreamReader*)malloc(16);
  h->ops = d.ops();
  int object_context = 0;
  ASSERT_EQ(o->load(o->context, w, "c", 30, nullptr, &object_context, nullptr), 0);

  std::unique_ptr<GameplayContext, Freed> g{(GameplayContext*)calloc(1, sizeof(GameplayContext))};
  std::unique_ptr<RaceSession, Freed> session{(RaceSession*)calloc(1, sizeof(RaceSession))};
  std::unique_ptr<Rider, Freed> rider{(Rider*)calloc(1, sizeof(Rider))};
  std::unique_ptr<GameModule, Freed> module{(GameModule*)calloc(1, sizeof(GameModule))};
  module->tick_counter = 7;
  g->module = module.get();
  g->session_link = session.get();
  g->course_slots.world = holder.get();
  const RaceFlowOps* flow = gameplay_neighbours()->flow;
  ASSERT_NE(flow, nullptr);
  const TravelOps* t = flow->travel;
  ASSERT_NE(t, nullptr);
  // The place is taken from the first human rider, so without one the step reports missing data
  // and does not fall back to the origin.
  EXPECT_EQ(t->listener_place(t->context, g.get(), 45000.0f), ZARN_ENODATA);  // no rider yet
  session->humans[0] = rider.get();
  rider->position.bounds.position.v[0] = 5.0f;
  rider->position.bounds.position.v[1] = 5.0f;
  rider->position.bounds.position.v[2] = 5.0f;
  rider->position.bounds.position.v[3] = 1.0f;
  // View 0 is enabled at the rider's position with the given radius, in one call.
  ASSERT_EQ(t->listener_place(t->context, g.get(), 45000.0f), 0);
  EXPECT_EQ(h->streamer.views[0].enabled, 1);
  EXPECT_EQ(h->streamer.views[0].radius, 45000.0f);
  EXPECT_EQ(h->streamer.views[0].position[0], 5.0f);
  float distance = 1.0f;
  int32_t found = 0;
  // With no region attached, the distance is the view's radius less 0.5, so 45000 gives 44999.5.
  // The view is also stamped with the module's tick, which is 7.
  ASSERT_EQ(t->listener_distance(t->context, g.get(), &distance, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(distance, 45000.0f - 0.5f);  // no region attached: nothing nearer
  EXPECT_EQ(h->streamer.views[0].stamp, 7u);
  h->streamer.views[1].enabled = 1;
  // Clearing goes by index and must leave the other view alone. Views 0 and 1 exist, so index 2 is
  // refused.
  ASSERT_EQ(flow->listener_clear(flow->context, g.get(), 1), 0);
  EXPECT_EQ(h->streamer.views[1].enabled, 0);
  EXPECT_EQ(h->streamer.views[0].enabled, 1);
  ASSERT_EQ(flow->listener_clear(flow->context, g.get(), 0), 0);
  EXPECT_EQ(h->streamer.views[0].enabled, 0);
  EXPECT_EQ(flow->listener_clear(flow->context, g.get(), 2), ZARN_EINVAL);
  // With both views off the query still succeeds. Found is 0, and the distance is then not to be
  // used.
  ASSERT_EQ(t->listener_distance(t->context, g.get(), &distance, &found), 0);
  EXPECT_EQ(found, 0);

  // The loops' silence rewrites the state words of the attached region's pool-3 objects.
  ASSERT_EQ(region_request(&h->streamer, 0, 0.5f), 0);
  // The same two frames as in the first test bring the region in; until it is attached there are
  // no objects for the silence to reach.
  ASSERT_EQ(section_streamer_frame(h, 1, 1), 0);
  ASSERT_EQ(section_streamer_frame(h, 2, 2), 0);
  d.objects[0][3].resize(1);
  d.objects[0][3][0].states[0] = 0x00050000;
  const CourseResetOps* reset = flow->reset;
  ASSERT_NE(reset, nullptr);
  ASSERT_EQ(reset->sound_world_silence_loops(reset->context, g.get()), 0);
  // The low half of the state word becomes 7, while the 5 in the high half is kept.
  EXPECT_EQ(d.objects[0][3][0].states[0], 0x00050007);
  const GameplayLoadOps* load = gameplay_load_ops();
  std::unique_ptr<GameplayLoader, Freed> loader{(GameplayLoader*)calloc(1, sizeof(GameplayLoader))};
  loader->load.link.context = g.get();
  StepResult out{};
  // The loader's action reaches the same objects through the gameplay in its link, and it is done
  // in a single step.
  ASSERT_EQ(load->act_silence_loops(load->context, loader.get(), GameplayCall{}, 0, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(d.objects[0][3][1 - 1].states[1], 0x00050007);
  g->course_slots.world = nullptr;
  EXPECT_EQ(reset->sound_world_silence_loops(reset->context, g.get()), ZARN_EINVAL);

  // The regions are reset directly instead of being released over several frames. The held
  // sections are dropped with them, so the close finds everything at rest.
  for (uint64_t k = 0; k < h->file.table->row_count; k++) h->streamer.regions[k] = RegionState{};
  d.held_sections.clear();
  StepResult r{};
  ASSERT_EQ(o->close_step(o->context, w, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(course_sound_world_stream_release(w), 0);
}

// This runs the same streamer from the world slot's side. The slot's functions open, load, update
// and close, and the loader's table is used only for the region questions.
TEST(ProductSectionStream, TheWorldSlotRunsACourseOverTheProductsStreamer) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  RegionTable region = {};
  std::unique_ptr<WorldHolder, Freed> holder{(WorldHolder*)calloc(1, sizeof(WorldHolder))};
  WorldStreamSlot* s = &holder->stream;
  const uint32_t counts[3] = {1, 1, 1}, sizes[3] = {256, 256, 256};
  ASSERT_EQ(world_stream_open(s, &settings, files.service, 4, counts, sizes, &region), 0);
  CourseStreamHolder* h = product_section_stream_holder(&s->world);
  ASSERT_NE(h, nullptr);
  SectionWorldDouble d;
  d.keep_closed_world = true;
  d.xdb = xdb_build(one_region());
  FileStatus status;
  StreamResult result;
  ASSERT_EQ(stream_reader_destroy(&h->reader, &status, &result), 0);
  h->reader = (StreamReader*)malloc(16);
  h->ops = d.ops();

  // The maps are attached before the load and released before the close, so they are in place for
  // as long as the course is open.
  ASSERT_EQ(world_stream_maps_attach(holder.get(), s), 0);
  WorldOctree octree = {};
  WorldOctreeCache caches[WORLD_HOLDER_CACHES] = {};
  ASSERT_EQ(world_stream_load(s, holder.get(), &octree, caches, nullptr, 0, "course", 20), 0);
  EXPECT_EQ(s->world.world, h->world);
  // The load has to wire the new world both ways: the slot's modules point at the world, and the
  // world's script link points back at the modules.
  EXPECT_EQ(s->modules.world, h->world);
  EXPECT_EQ(h->world->script_link, &s->modules);
  const CourseStreamerOps* o = course_streamer();
  ASSERT_EQ(o->group_request(o->context, &s->world, 0, 0.5f), 0);
  // The point lies in the middle of the root node's box, which runs from 0 to 10 on each axis, so
  // the view covers the node that names section 1.
  const float at[4] = {5, 5, 5, 1};
  ASSERT_EQ(section_streamer_set_viewpoint(&h->streamer, 0, at, 50.0f), 0);
  h->streamer.views[0].enabled = 1;
  int32_t t = 1;
  // Section 1 is the one to wait for, since it belongs to a node and not to the region's row. The
  // frame limit keeps a stalled load from hanging the test.
  for (; t < 20 && h->file.requests[1].state != SECTION_LOADED; t++) {
    ASSERT_EQ(world_stream_update(s, t, t), 0);
    d.frame++;
  }
  EXPECT_EQ(o->group_loaded(o->context, &s->world, 0), 1);
  EXPECT_EQ(h->file.requests[0].state, SECTION_LOADED);
  EXPECT_EQ(h->file.requests[1].state, SECTION_LOADED);
  EXPECT_EQ(h->file.requests[2].state, SECTION_IDLE);  // nothing names it
  StepResult polled{};
  ASSERT_EQ(world_stream_poll(s, &polled), 0);
  EXPECT_EQ(polled.done, 1u);

  // The view is switched off before the region is released, and the loop below goes on with the
  // same frame counter, so time never runs backwards for the streamer.
  h->streamer.views[0].enabled = 0;
  int32_t done = 0;
  ASSERT_EQ(region_release(&h->streamer, 0, &done), 0);
  for (; t < 60 && !o->group_at_rest(o->context, &s->world, 0); t++) {
    ASSERT_EQ(world_stream_update(s, t, t), 0);
    d.frame++;
  }
  EXPECT_EQ(o->group_at_rest(o->context, &s->world, 0), 1);
  // The slot is marked as closing first, then the maps are given back, and the course is closed
  // last. With the region already at rest, one close step is enough.
  ASSERT_EQ(world_stream_mark_closing(s), 0);
  ASSERT_EQ(world_stream_maps_release(holder.get()), 0);
  StepResult closed{};
  ASSERT_EQ(world_stream_close(s, &closed), 0);
  EXPECT_EQ(closed.done, 1u);
  EXPECT_EQ(d.assets_out, 0);
  EXPECT_EQ(d.worlds_out, 0);
  EXPECT_EQ(d.readers_destroyed, 1);
  EXPECT_EQ(s->open, 0u);
}

}  // namespace
