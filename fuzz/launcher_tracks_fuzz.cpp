// Builds the debug launcher's track list from arbitrary world database bytes against a
// fixed course table; every entry it keeps must name a course of the table.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ui/shell/debug_launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LauncherCourse courses[LAUNCHER_COURSES] = {};
  for (uint32_t i = 0; i < LAUNCHER_COURSES; ++i) {
    snprintf(courses[i].name, sizeof courses[i].name, "course%02u", i);
    courses[i].word = (int32_t)(i & 1u);
  }
  LauncherTrackList list;
  const int rc = launcher_tracks_build(&list, data, size, courses);
  if (list.count > LAUNCHER_COURSES || (rc && list.count)) abort();
  for (uint32_t i = 0; i < list.count; ++i) {
    const LauncherTrack& t = list.entries[i];
    if (t.course < 0 || t.course >= (int32_t)LAUNCHER_COURSES || strcmp(t.name, courses[t.course].name)) abort();
  }
  return 0;
}
