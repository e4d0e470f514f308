/*
 * Scripted answers for a streamer operation table, all read from one CourseStreamerDouble that
 * travels as the context pointer. The constructor fills the group table and installs the
 * operations; the destructor puts the previous table back. In between, init lends the double's
 * world and tables to the caller's CourseSoundWorld and close_step wipes that record again.
 * request and activate move the group states, loaded and at_rest only read them, and the step from
 * requested to loaded is left to the test.
 */
#include "tests/support/course_streamer_double.h"

#include <string.h>

#include "host/common/status.h"

namespace {

CourseStreamerDouble* of(void* c) { return (CourseStreamerDouble*)c; }

int init(void* c, CourseSoundWorld* w, RenderSettings*, FileService*, int32_t, const void*, const void*, RegionTable*) {
  CourseStreamerDouble* d = of(c);
  d->inits++;
  if (d->init_code) return d->init_code;
  // These pointers lead into the double, so the record is usable only while the double lives and
  // its names vector is not resized.
  w->world = &d->world;
  w->table = &d->table;
  w->groups = {d->names.data(), d->names.size()};
  w->initialised = 1;
  return 0;
}

int bind(void* c, CourseSoundWorld* w, WorldOctree*) {
  CourseStreamerDouble* d = of(c);
  d->binds++;
  if (d->bind_code) return d->bind_code;
  w->bound = 1;
  return 0;
}

int load(void* c, CourseSoundWorld* w, const char*, uint32_t, WorldLightGrids*, void*, VolumeMaskCache*) {
  CourseStreamerDouble* d = of(c);
  d->loads++;
  if (d->load_code) return d->load_code;
  w->views_ready = d->views_after_load;
  return 0;
}

int poll(void* c, CourseSoundWorld*, StepResult* r) {
  CourseStreamerDouble* d = of(c);
  // The count is raised before the comparison: poll_after = 2 answers poll_code on calls 1 and 2
  // and finishes on call 3, while 0 finishes at once.
  r->done = ++d->poll_calls > d->poll_after;
  return r->done ? 0 : d->poll_code;
}

int close_step(void* c, CourseSoundWorld* w, StepResult* r) {
  CourseStreamerDouble* d = of(c);
  r->error = d->close_error;
  r->error2 = d->close_error2;
  // Once past close_after, each call tries the rest again, so a close refused by the stream
  // release can simply be repeated.
  if (++d->close_calls <= d->close_after) return d->close_code;
  d->world.closed = 1;
  d->world.script_link = nullptr;
  // Like the real close: a stream binding the world never took over is given back.
  if (course_sound_world_stream_release(w) != 0) return ZARN_EBUSY;
  memset(w, 0, sizeof *w);
  r->done = 1;
  return 0;
}

int update(void* c, CourseSoundWorld*, int32_t, int32_t) {
  of(c)->updates++;
  return of(c)->update_code;
}

int request(void* c, CourseSoundWorld*, int32_t g, float priority) {
  CourseStreamerDouble* d = of(c);
  if (g < 0 || (size_t)g >= d->groups.size()) return ZARN_EINVAL;
  if (d->groups[g].busy) return ZARN_EBUSY;
  d->requests.push_back({g, priority});
  // A group already requested, loaded or active keeps its state, though the request is still
  // recorded.
  if (d->groups[g].state == CourseStreamerDouble::IDLE || d->groups[g].state == CourseStreamerDouble::RELEASING)
    d->groups[g].state = CourseStreamerDouble::REQUESTED;
  return 0;
}

int activate(void* c, CourseSoundWorld*, int32_t g, int32_t* active) {
  CourseStreamerDouble* d = of(c);
  if (active) *active = 0;
  if (g < 0 || (size_t)g >= d->groups.size()) return ZARN_EINVAL;
  d->activations.push_back(g);
  // The attempt is recorded before this refusal. A group that is not loaded yet returns 0 as well,
  // so the caller must read *active to know the outcome.
  if (d->groups[g].activate_code) return d->groups[g].activate_code;
  if (d->groups[g].state == CourseStreamerDouble::LOADED) d->groups[g].state = CourseStreamerDouble::ACTIVE;
  if (active) *active = d->groups[g].state == CourseStreamerDouble::ACTIVE;
  return 0;
}

int loaded(void* c, CourseSoundWorld*, int32_t g) {
  CourseStreamerDouble* d = of(c);
  if (g < 0 || (size_t)g >= d->groups.size()) return 0;
  return d->groups[g].state == CourseStreamerDouble::LOADED || d->groups[g].state == CourseStreamerDouble::ACTIVE;
}

int at_rest(void* c, CourseSoundWorld*, int32_t g) {
  CourseStreamerDouble* d = of(c);
  if (g < 0 || (size_t)g >= d->groups.size()) return 0;
  return d->groups[g].state == CourseStreamerDouble::IDLE;
}

int views(void* c, CourseSoundWorld*) { return of(c)->views_active; }

CourseStreamerOps ops_for(CourseStreamerDouble* d) {
  return {d, init, bind, load, poll, close_step, update, request, activate, loaded, at_rest, views};
}

thread_local CourseStreamerOps t_ops;

}  // namespace

CourseStreamerDouble::CourseStreamerDouble(std::vector<std::string> group_names, uint64_t rows) {
  for (const std::string& n : group_names) {
    CourseSoundGroup g{};
    // The copy stops one byte short and g starts zeroed, so an overlong name is cut but stays
    // terminated; group_of then finds only the cut form.
    strncpy(g.name, n.c_str(), sizeof g.name - 1);
    names.push_back(g);
  }
  groups.resize(names.size());
  world.owner = &owner;
  world.row_count = rows;
  table.row_count = rows;
  t_ops = ops_for(this);
  previous = course_streamer_ops_install(&t_ops);
}

CourseStreamerDouble::~CourseStreamerDouble() { course_streamer_ops_install(previous); }

int32_t CourseStreamerDouble::group_of(const char* name) const {
  for (size_t i = 0; i < names.size(); i++)
    if (strcmp(names[i].name, name) == 0) return (int32_t)i;
  return -1;
}
