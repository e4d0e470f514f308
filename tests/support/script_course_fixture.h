// A script instance bound to a module set over the instance doubles, with one module image
// in a registry row, its tasks and challenges created on the inactive list, and everything
// freed at the end. Chunk k of the image calls native 5 with marker k.
#pragma once

#include <map>
#include <vector>

#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "tests/support/script_instance_doubles.h"

struct ScriptCourse {
  ScriptInstanceDoubles d;
  ScriptModuleImage image;
  ScriptValueTable values = {};
  ScriptModuleSet set = {};
  ScriptInstance in;
  int world = 0;  // the course world the doubles answer for
  std::map<uint32_t, std::vector<uint8_t>> chunk_override;  // chunk index -> bytes, for build
  ScriptCourse();
  ~ScriptCourse();
  ScriptCourse(const ScriptCourse&) = delete;
  ScriptCourse& operator=(const ScriptCourse&) = delete;
  // Builds row `row` with chunk_count marker chunks and creates every task (0 on success).
  int build(uint32_t row, uint32_t chunk_count, const std::vector<ScriptTaskLayout>& tasks,
            const std::vector<ScriptTaskLayout>& challenges = {});
  ScriptTask* task(int32_t id) const;  // in any list
  int dispatch() { return script_instance_dispatch(&in, &world); }
};
