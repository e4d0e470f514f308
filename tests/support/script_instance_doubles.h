// Module images and scripted doubles for script instances and tasks: a module image
// builder (data word at 12, challenge and task tables, items, a chunk table of assembled
// LUN chunks), the course world's object tables, per-object handlers, the HUD and the stop
// sequence's neighbours, each recording its calls. Install() puts them in force with the
// VM's doubles; the destructor restores the tables.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_vm_doubles.h"

inline uint32_t script_fh(uint32_t row, uint32_t chunk) { return row | (chunk << 8); }

struct ScriptItemLayout {
  uint32_t id = 0;
  uint32_t handlers[SCRIPT_TASK_HANDLERS];
  ScriptItemLayout() {
    for (uint32_t& h : handlers) h = SCRIPT_FUNCTION_NONE;
  }
};

struct ScriptTaskLayout {
  uint32_t id = 0;
  uint32_t handlers[SCRIPT_TASK_HANDLERS];
  uint32_t challenge_handlers[SCRIPT_CHALLENGE_HANDLERS];
  uint32_t kind = 0;
  std::vector<ScriptItemLayout> items;
  ScriptTaskLayout() {
    for (uint32_t& h : handlers) h = SCRIPT_FUNCTION_NONE;
    for (uint32_t& h : challenge_handlers) h = SCRIPT_FUNCTION_NONE;
  }
};

struct ScriptModuleImage {
  ScriptModule module;
  std::vector<uint32_t> chunk_offsets;
  uint32_t task_count = 0;
  uint32_t challenge_count = 0;
  std::vector<uint64_t> task_items;       // byte offset of each entry's items
  std::vector<uint64_t> challenge_items;
  uint32_t task_table = 0;       // byte offsets written at 44 and 36
  uint32_t challenge_table = 0;
  uint64_t data_limit = 0;  // when set, the module data ends there
};

// Lays out: 48-byte header, task entries, challenge entries, items, then the chunks.
void script_module_image_build(ScriptModuleImage* image, uint32_t id, uint32_t data_word,
                               const std::vector<std::vector<uint8_t>>& chunks,
                               const std::vector<ScriptTaskLayout>& tasks,
                               const std::vector<ScriptTaskLayout>& challenges);

// A handler chunk that calls native 5 with the byte marker and returns nil.
std::vector<uint8_t> script_marker_chunk(uint32_t marker);

struct ScriptInstanceDoubles {
  ScriptVmDoubles vm;
  RecordingNatives natives;
  ScriptInstanceNeighbourOps ops;
  const ScriptInstanceNeighbourOps* before = nullptr;
  ScriptModuleRegistry registry;
  uint32_t rows = SCRIPT_MODULE_ROWS;
  std::map<const ScriptModule*, ScriptModuleImage*> images;
  ScriptRegistryLinks links = {};
  // Object tables by index (255 the default); a missing index answers 120.
  std::map<uint32_t, std::vector<WorldObject*>> tables;
  std::map<const WorldObject*, std::vector<uint32_t>> object_handlers;  // by kind
  int world_closing = 0;
  std::vector<std::string> log;  // "hud 0 26", "sound-instance-stop", "release 3" ...
  int hud_status = 0;
  int step_status[8] = {};       // stop-sequence neighbours by stop step, answered once then 0
  int request_status = 0;
  std::vector<uint32_t> requests_served;
  int complete_status = 0;
  std::vector<ScriptTask*> completions;
  int replay_active = 0;
  int scene_active = 0;
  float rider_z = 0.0f, object_z = 0.0f;
  int tracked_status = 0;
  std::vector<uint32_t> tracked;  // handle, player per call
  ScriptInstanceDoubles();
  ~ScriptInstanceDoubles();
  ScriptInstanceDoubles(const ScriptInstanceDoubles&) = delete;
  ScriptInstanceDoubles& operator=(const ScriptInstanceDoubles&) = delete;
  void install();
  // Loads the image into registry row id (state 3).
  void load(ScriptModuleImage* image);
  // The markers native 5 saw, in order.
  std::vector<uint32_t> markers() const;
};
