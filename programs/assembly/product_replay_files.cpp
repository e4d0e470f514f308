// Replay files in the product: what a save and a load reach of the gameplay (the game
// data's replay header record, the course script's prototype cache and module registry,
// the world's volume mask cache), the save transfer's check of a large replay, and the
// players load's header read and import of a replay that the game data handed over.
#include <string.h>

#include "files/saves/save_entries.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_save.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_instance.h"

namespace {

ReplayManager* manager_of(const GameplayContext* gameplay) {
  if (gameplay == nullptr || gameplay->replay_manager == nullptr) return nullptr;
  return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(gameplay->replay_manager));
}

// The eight replay words the header record carries have no holder in the product yet:
// they are written as zeros.
int header_build(void*, GameplayContext* gameplay, const uint8_t** data, uint64_t* length, int* error) {
  *data = nullptr;
  *length = 0;
  *error = 0;
  GameDataService* service = gameplay->module != nullptr && gameplay->module->links != nullptr
                                 ? gameplay->module->links->services.game_data
                                 : nullptr;
  if (service == nullptr) {
    *error = ZARN_ENODATA;
    return 0;
  }
  const uint32_t words[SAVE_REPLAY_WORDS] = {};
  return save_replay_header_build_owner(service, words, data, length, error);
}

int script_scope(void*, GameplayContext* gameplay, ScriptPrototype*** cache, const ScriptModuleRegistry** registry) {
  *cache = nullptr;
  *registry = nullptr;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  CourseScriptControl* control = nullptr;
  int rc = vm->course_control(vm->context, gameplay, &control);
  if (rc != 0) return rc;
  ScriptInstance* instance = control != nullptr ? control->instance : nullptr;
  if (instance == nullptr || instance->modules == nullptr || instance->modules->registry == nullptr) {
    return ZARN_ENODATA;
  }
  *cache = &instance->prototypes;
  *registry = instance->modules->registry;
  return 0;
}

int world_registry(void*, GameplayContext* gameplay, VolumeMaskCache** out) {
  *out = nullptr;
  WorldHolder* holder = gameplay->course_slots.world;
  if (holder == nullptr) return ZARN_ENODATA;
  *out = &holder->stream.volume_masks;
  return 0;
}

const ReplayFileOps k_files = {nullptr, header_build, script_scope, world_registry};

// The replay's human rider count is the kind the players load checks against the session,
// its two characters the words.
int header_read(void*, const void* data, uint64_t size, uint32_t* kind, uint32_t words[2]) {
  if (kind == nullptr || words == nullptr) return ZARN_EINVAL;
  ReplayFileInfo info = {};
  int rc = replay_file_info(static_cast<const uint8_t*>(data), size, &info);
  if (rc != 0) return rc;
  *kind = info.human_count;
  words[0] = info.characters[0];
  words[1] = info.characters[1];
  return 0;
}

// 11 and 16 keep the state only while the load asks to be called again; a latched busy
// answer would otherwise be waited on for ever.
int import(void*, PlayersLoad* players, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = players->context;
  ReplayManager* m = manager_of(g);
  if (m == nullptr || players->replay_data == nullptr) return ZARN_ENODATA;
  int rc = replay_load(m, g, static_cast<const uint8_t*>(players->replay_data), players->replay_size, done);
  if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return replay_load_should_retry(m, rc) ? rc : ZARN_EIO;
  return rc;
}

}  // namespace

void product_replay_files_install(ProductState* p) {
  replay_file_ops_install(&k_files);
  p->course.replay_header_read = header_read;
  p->course.replay_import = import;
  p->saves.replay_file_validate = replay_file_check;
}
