// Feeds arbitrary bytes to the course path parser; a parsed set is queried over every line
// and route (points along them, nearest finds with and without a cursor, both projections,
// look-ahead, direction, the nearest-path selections and a tracker start per record) so a
// count or index the parser let through wrongly shows.
#include <stddef.h>
#include <stdint.h>

#include "game/world/course_paths.h"

static void query(const CoursePath* p, const float q[4]) {
  float out[4], lateral, along, d = q[0];
  uint32_t inside;
  CoursePathCursor c{{0, 0, 0, 1}, 0, -1};
  course_path_point_at(p, q[1], out, &inside);
  course_path_nearest_find(p, q, out, &c, &lateral, &along);
  course_path_nearest_find(p, q, out, &c, &lateral, &along);
  course_path_project(p, q, out, &lateral, 0, &along);
  course_path_project(p, q, out, &lateral, 1, &along);
  course_path_target_ahead(p, &d, out);
  course_path_direction_at(p, q[2], out);
  (void)course_path_length(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CoursePathData d{};
  if (course_path_parse(data, size, &d) == 0) {
    const float q[4] = {d.line_count ? d.lines[0].start[0] : 1.0f, 250.0f, 75.0f, 1.0f};
    for (uint64_t i = 0; i < d.line_count; ++i) query(&d.lines[i], q);
    for (uint64_t i = 0; i < d.route_count; ++i) query(&d.routes[i], q);
    const CoursePath* near[8];
    uint32_t count = 0;
    course_path_lines_nearest(&d, q, near, 8, &count, 1);
    course_path_routes_nearest(&d, q, near, 8, &count);
    for (uint64_t i = 0; i < d.record_count; ++i) {
      CoursePathTracker t{};
      course_path_tracker_start(&t, &d, d.records[i].id, q, 10.0f);
    }
  }
  course_path_data_free(&d);
  return 0;
}
