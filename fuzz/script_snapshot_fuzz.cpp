// Feeds arbitrary bytes as a replay snapshot stream into a script instance over a loaded
// synthetic module, then, whatever the read left, writes the instance again and runs one
// dispatch round over the restored tasks, events and tables.
#include <stdint.h>
#include <stddef.h>

#include "fuzz/script_snapshot_course.h"
#include "script/vm/script_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SnapshotStreamDouble s;
  s.install();
  {
    ScriptCourse c;
    int world = 0, link = 0, effects = 0, actors = 0, game = 0;
    c.d.links = {&world, &link, &effects};
    ScriptOwnerBinding binding = {&world, &link, nullptr, &actors, &effects, &game, &c.in};
    if (script_snapshot_course_open(&c, &s) && script_instance_bind_owner(&c.in, &binding) == 0) {
      s.bytes.assign(data, data + size);
      script_snapshot_read(&c.in, s.stream());
      SnapshotStreamDouble again;
      again.install();
      script_snapshot_write(&c.in, again.stream());
      again.drop_functions();
      script_instance_dispatch(&c.in, &c.world);
      c.in.owner = nullptr;
    }
    script_value_table_clear(&c.values);
    s.drop_functions();
  }
  return 0;
}
