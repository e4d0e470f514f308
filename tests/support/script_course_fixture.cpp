/*
 * Runs script instances against the doubles, from a module image in memory to live tasks. The
 * constructor installs the doubles and binds the instance, build() fills a registry row and
 * creates its tasks, and dispatch() then drives them. The destructor body empties the instance
 * while the doubles are still in force, as members are destroyed after it.
 */
#include "tests/support/script_course_fixture.h"

namespace {

// Moves the head on before freeing, so the list never points at a freed task.
void free_list(ScriptTask** head) {
  while (*head) {
    ScriptTask* t = *head;
    *head = t->next;
    t->next = nullptr;
    script_task_free(&t);
  }
}

}  // namespace

ScriptCourse::ScriptCourse() {
  d.install();
  script_instance_vm_init(&in);
  in.natives = &d.natives.table;
  script_instance_reset(&in);
  set.registry = &d.registry;
  set.values = &values;
  script_instance_bind_modules(&in, &set);
}

ScriptCourse::~ScriptCourse() {
  script_continuation_drop(&in);
  free_list(&in.inactive);
  free_list(&in.active);
  free_list(&in.pending);
  script_prototype_drop_all(&in.prototypes);
  script_value_table_clear(&values);
}

int ScriptCourse::build(uint32_t row, uint32_t chunk_count, const std::vector<ScriptTaskLayout>& tasks,
                        const std::vector<ScriptTaskLayout>& challenges) {
  std::vector<std::vector<uint8_t>> chunks;
  // An override replaces the marker chunk at its index; an override at or past chunk_count is not
  // used.
  for (uint32_t k = 0; k < chunk_count; ++k)
    chunks.push_back(chunk_override.count(k) ? chunk_override[k] : script_marker_chunk(k));
  script_module_image_build(&image, row, 0x1234, chunks, tasks, challenges);
  d.load(&image);
  for (int challenge = 0; challenge < 2; ++challenge) {
    ScriptTaskDescs descs = {};
    int rc = script_task_desc_read(&descs, &d.registry, row, challenge);
    if (rc != 0) return rc;
    // Stops at the first failure, yet still frees the descriptors below. Tasks already created
    // stay on the instance for the destructor.
    for (uint32_t i = 0; i < descs.count && rc == 0; ++i) {
      ScriptTask* t = nullptr;
      rc = script_task_create(&in, &descs.entries[i], row, challenge ? (int32_t)descs.entries[i].id : -1,
                              (uint32_t)challenge, 0, &t);
    }
    script_task_desc_free(&descs);
    if (rc != 0) return rc;
  }
  return 0;
}

ScriptTask* ScriptCourse::task(int32_t id) const {
  // Searches inactive, active, then pending; the first match wins if an id is in more than one
  // list.
  for (ScriptTask* head : {in.inactive, in.active, in.pending})
    if (ScriptTask* t = script_task_find(head, id)) return t;
  return nullptr;
}
