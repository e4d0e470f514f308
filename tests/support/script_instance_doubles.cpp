/*
 * Builds module images byte by byte and answers the script instance's neighbour calls from them
 * and from fields the test sets. Lookups go from a module pointer to its image through the images
 * map, which load() fills together with the registry row. Calls that act on the game are recorded,
 * in the log or in vectors of their own, and return statuses the test chose. HUD messages also
 * enter the list of native calls, so markers() can give one order for both.
 */
#include "tests/support/script_instance_doubles.h"

#include <string.h>

namespace {

ScriptInstanceDoubles* self_of(void* c) { return static_cast<ScriptInstanceDoubles*>(c); }

// Copies in host byte order and works at unaligned offsets. There is no bounds check: the vector
// must already cover at + 4 bytes.
void put(std::vector<uint8_t>* d, uint64_t at, uint32_t v) { memcpy(d->data() + at, &v, sizeof v); }

ScriptModuleImage* image_of(void* c, const ScriptModule* m) {
  auto it = self_of(c)->images.find(m);
  return it == self_of(c)->images.end() ? nullptr : it->second;
}

// The VM's table keeps the VM doubles as its context; the module images are found here.
ScriptInstanceDoubles* g_installed = nullptr;

// A data_limit changes just the reported size; the bytes stay in place, so a test can cut a module
// short without rebuilding it. A null module yields null, size 0 and status 22.
int module_data(void*, const ScriptModule* m, const uint8_t** data, uint64_t* size) {
  *data = m ? m->data.data() : nullptr;
  *size = m ? m->data.size() : 0;
  ScriptModuleImage* im = g_installed ? image_of(g_installed, m) : nullptr;
  if (im && im->data_limit) *size = im->data_limit;
  return m ? 0 : 22;
}

int registry_rows(void* c, const ScriptModuleRegistry*, uint32_t* count) {
  *count = self_of(c)->rows;
  return 0;
}
int registry_links(void* c, const ScriptModuleRegistry*, ScriptRegistryLinks* out) {
  *out = self_of(c)->links;
  return 0;
}
// Empties the registry row but leaves the image in the map, so load() can put the same image back.
int row_release(void* c, ScriptModuleRegistry* r, uint32_t row) {
  self_of(c)->log.push_back("release " + std::to_string(row));
  r->state[row] = 0;
  r->module[row] = nullptr;
  return 0;
}
// The offsets point into the image's own vector and hold until the image is rebuilt. A module
// without an image answers null and 0, still with status 0.
int module_chunks(void* c, const ScriptModule* m, const uint32_t** offsets, uint32_t* count) {
  ScriptModuleImage* im = image_of(c, m);
  *offsets = im && !im->chunk_offsets.empty() ? im->chunk_offsets.data() : nullptr;
  *count = im ? (uint32_t)im->chunk_offsets.size() : 0;
  return 0;
}
int task_count(void* c, const ScriptModule* m, int challenge, uint32_t* count) {
  ScriptModuleImage* im = image_of(c, m);
  *count = im ? (challenge ? im->challenge_count : im->task_count) : 0;
  return 0;
}
// An unknown module or an entry past the table answers 34 and leaves the offset unwritten.
int task_items(void* c, const ScriptModule* m, int challenge, uint32_t entry, uint64_t* offset) {
  ScriptModuleImage* im = image_of(c, m);
  const std::vector<uint64_t>* v = im ? (challenge ? &im->challenge_items : &im->task_items) : nullptr;
  if (!v || entry >= v->size()) return 34;
  *offset = (*v)[entry];
  return 0;
}
int world_table(void* c, void*, uint32_t index, ScriptObjectTableView* out) {
  auto it = self_of(c)->tables.find(index);
  if (it == self_of(c)->tables.end()) return 120;
  out->slots = it->second.data();
  out->count = (uint32_t)it->second.size();
  return 0;
}
int world_closing(void* c, void*, int* closing) {
  *closing = self_of(c)->world_closing;
  return 0;
}
// An unlisted object, or a kind past the end of its vector, has no handler; that is a normal
// answer with status 0.
int object_handler(void* c, const WorldObject* o, uint32_t kind, uint32_t* handle) {
  auto it = self_of(c)->object_handlers.find(o);
  *handle = it != self_of(c)->object_handlers.end() && kind < it->second.size() ? it->second[kind]
                                                                                : SCRIPT_FUNCTION_NONE;
  return 0;
}
int hud(void* c, ScriptInstance*, uint32_t player, uint32_t message) {
  self_of(c)->log.push_back("hud " + std::to_string(player) + " " + std::to_string(message));
  // Message 26 is stored as native call 1026, which keeps it apart from marker calls with id 5 and
  // in sequence with them.
  self_of(c)->natives.calls.push_back(RecordedNativeCall{1000 + message, {}, {}, 0, 0});
  return self_of(c)->hud_status;
}
// Hands out the scripted status once and resets it, so a stop sequence that fails at this step
// gets through when it is run again. The log gains a line on both attempts.
int step(void* c, uint32_t index, const char* name) {
  ScriptInstanceDoubles* s = self_of(c);
  s->log.push_back(name);
  const int rc = s->step_status[index];
  s->step_status[index] = 0;
  return rc;
}
int sound_instance_stop(void* c, ScriptInstance*) { return step(c, 1, "sound-instance-stop"); }
int sound_object_stop(void* c, ScriptInstance*) { return step(c, 2, "sound-object-stop"); }
int replay_active(void* c, ScriptInstance*, int* active) {
  *active = self_of(c)->replay_active;
  return 0;
}
int scene_active(void* c, ScriptInstance*, int* active) {
  *active = self_of(c)->scene_active;
  return 0;
}
int replay_poll(void* c, ScriptInstance*) { return step(c, 6, "replay-poll"); }
int transport_finish(void* c, ScriptInstance*) { return step(c, 5, "transport-finish"); }
// Appends two entries per call, so call n has its handle at 2n and its player at 2n + 1. The
// positions are filled in even when the status is an error.
int tracked_positions(void* c, ScriptInstance*, void*, uint32_t handle, uint32_t player, float* rider_z,
                      float* object_z) {
  ScriptInstanceDoubles* s = self_of(c);
  s->tracked.push_back(handle);
  s->tracked.push_back(player);
  *rider_z = s->rider_z;
  *object_z = s->object_z;
  return s->tracked_status;
}
int request_serve(void* c, ScriptInstance* in) {
  self_of(c)->requests_served.push_back(in->request_kind);
  return self_of(c)->request_status;
}
int challenge_release(void* c, ScriptInstance*, StepResult* r) {
  *r = StepResult{1, 0, 0, 1};
  return step(c, 0, "challenge-release");
}
int challenge_stop(void* c, ScriptInstance*, StepResult* r) {
  *r = StepResult{1, 0, 0, 1};
  return step(c, 4, "challenge-stop");
}
int challenge_complete(void* c, ScriptInstance*, ScriptTask* task) {
  self_of(c)->completions.push_back(task);
  return self_of(c)->complete_status;
}

// Writes the id at 0, the item count at 4 and the handlers from 12, which leaves room for 13
// before byte 64. Challenge fields start at 64, where a task entry ends, so they need the 84-byte
// size. The word at 8 stays zero: item offsets reach the reader through module_task_items instead.
void write_entries(std::vector<uint8_t>* d, uint64_t table, const std::vector<ScriptTaskLayout>& layouts, uint32_t size,
                   bool challenge) {
  for (size_t i = 0; i < layouts.size(); ++i) {
    const uint64_t e = table + size * i;
    put(d, e, layouts[i].id);
    put(d, e + 4, (uint32_t)layouts[i].items.size());
    for (uint32_t k = 0; k < SCRIPT_TASK_HANDLERS; ++k) put(d, e + 12 + 4 * k, layouts[i].handlers[k]);
    if (challenge) {
      for (uint32_t k = 0; k < SCRIPT_CHALLENGE_HANDLERS; ++k) put(d, e + 64 + 4 * k, layouts[i].challenge_handlers[k]);
      put(d, e + 80, layouts[i].kind);
    }
  }
}

// Appends the items at the end of the data and returns where they start. An item is its id and 13
// handler words, 56 bytes. An empty list adds nothing but still returns the current end.
uint64_t write_items(std::vector<uint8_t>* d, const ScriptTaskLayout& layout) {
  const uint64_t at = d->size();
  d->resize(at + 56 * layout.items.size(), 0);
  for (size_t i = 0; i < layout.items.size(); ++i) {
    put(d, at + 56 * i, layout.items[i].id);
    for (uint32_t k = 0; k < SCRIPT_TASK_HANDLERS; ++k) put(d, at + 56 * i + 4 + 4 * k, layout.items[i].handlers[k]);
  }
  return at;
}

}  // namespace

// Both tables get their full size before any items are appended, which fixes their offsets. One
// task with one item and no challenges puts the task table at 48, the challenge table and the
// items at 112, and the first chunk at 168. Earlier contents are cleared, so an image can be built
// again.
void script_module_image_build(ScriptModuleImage* im, uint32_t id, uint32_t data_word,
                               const std::vector<std::vector<uint8_t>>& chunks,
                               const std::vector<ScriptTaskLayout>& tasks,
                               const std::vector<ScriptTaskLayout>& challenges) {
  std::vector<uint8_t>& d = im->module.data;
  im->module.id = id;
  d.assign(48, 0);
  put(&d, 12, data_word);
  im->task_table = (uint32_t)d.size();
  d.resize(d.size() + 64 * tasks.size(), 0);
  im->challenge_table = (uint32_t)d.size();
  d.resize(d.size() + 84 * challenges.size(), 0);
  put(&d, 44, im->task_table);
  put(&d, 36, im->challenge_table);
  write_entries(&d, im->task_table, tasks, 64, false);
  write_entries(&d, im->challenge_table, challenges, 84, true);
  im->task_items.clear();
  im->challenge_items.clear();
  for (const ScriptTaskLayout& t : tasks) im->task_items.push_back(write_items(&d, t));
  for (const ScriptTaskLayout& t : challenges) im->challenge_items.push_back(write_items(&d, t));
  im->task_count = (uint32_t)tasks.size();
  im->challenge_count = (uint32_t)challenges.size();
  im->chunk_offsets.clear();
  for (const std::vector<uint8_t>& c : chunks) {
    while (d.size() % 4) d.push_back(0);
    // The offset is taken after padding to a multiple of 4: a 10-byte chunk at 168 ends at 178,
    // and the next starts at 180.
    im->chunk_offsets.push_back((uint32_t)d.size());
    d.insert(d.end(), c.begin(), c.end());
  }
}

// The marker goes through a byte push, so markers should stay within a byte to be told apart. The
// native id 5 here must match the one markers() looks for.
std::vector<uint8_t> script_marker_chunk(uint32_t marker) {
  LunAsm as;
  as.function(1).op("pushb", 0, marker).op("native", 2, 5, 1).op("retnil");
  return as.bytes();
}

ScriptInstanceDoubles::ScriptInstanceDoubles() {
  // The VM table's context is the VM doubles and not this object, so this callback finds its
  // images through g_installed, which install() sets.
  vm.ops.module_data = ::module_data;
  // The other callbacks cast this pointer back, so the object must stay at one address while
  // installed.
  ops.context = this;
  ops.registry_rows = registry_rows;
  ops.registry_links = registry_links;
  ops.module_row_release = row_release;
  ops.module_chunks = module_chunks;
  ops.module_task_count = task_count;
  ops.module_task_items = task_items;
  ops.world_table = world_table;
  ops.world_closing = ::world_closing;
  ops.object_handler = ::object_handler;
  ops.hud_message_show = hud;
  ops.sound_instance_stop = sound_instance_stop;
  ops.sound_object_stop = sound_object_stop;
  ops.replay_control_active = ::replay_active;
  ops.replay_control_poll = replay_poll;
  ops.transport_finish = transport_finish;
  ops.scene_record_active = ::scene_active;
  ops.tracked_positions = ::tracked_positions;
  ops.deferred_request_serve = request_serve;
  ops.challenge_release = ::challenge_release;
  ops.challenge_stop = ::challenge_stop;
  ops.challenge_complete = ::challenge_complete;
}

void ScriptInstanceDoubles::install() {
  vm.install();
  before = script_instance_neighbours_install(&ops);
  g_installed = this;
}

ScriptInstanceDoubles::~ScriptInstanceDoubles() {
  if (before) script_instance_neighbours_install(before);
  // Clears the pointer just when it is still this object's, so a set of doubles installed later
  // keeps its images.
  if (g_installed == this) g_installed = nullptr;
}

// Stores pointers to the image without owning it: the image must outlive its use and not move. The
// row is the module id given at build time, and must be within the registry.
void ScriptInstanceDoubles::load(ScriptModuleImage* image) {
  images[&image->module] = image;
  registry.state[image->module.id] = SCRIPT_MODULE_LOADED;
  registry.module[image->module.id] = &image->module;
}

// Merges both kinds in call order: marker 3 followed by HUD message 26 gives 3, 1026. Native calls
// with other ids below 1000, and calls of native 5 without arguments, are left out.
std::vector<uint32_t> ScriptInstanceDoubles::markers() const {
  std::vector<uint32_t> out;
  for (const RecordedNativeCall& c : natives.calls) {
    if (c.id == 5 && !c.args.empty()) out.push_back(script_value_low(&c.args[0]));
    if (c.id >= 1000) out.push_back(c.id);
  }
  return out;
}
