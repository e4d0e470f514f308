// The script host's leaf table and its stand-ins.
#include "files/leaf_targets.h"
#include "host/common/status.h"

namespace {

ScriptLeafTargets* no_targets(void*, ScriptHost*) { return nullptr; }

// Answering 0 makes archive_walker_open refuse with ZARN_EINVAL before it takes a record or
// retains the index.
int not_ready(void*, ScriptHost*) { return 0; }

int no_register(void*, ScriptHost*, ArchiveIndex*, ArchiveNode*, int32_t, int32_t* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

// Release has to succeed here: an error would stop archive_walker_close at this leaf and keep the
// walker open.
int nothing_to_release(void*, ScriptHost*, ArchiveNode*, void**, int32_t* error) {
  if (error) *error = 0;
  return 1;
}

// No sound bank can be loaded, so none needs releasing.
int no_sound_bank(SoundBankSlots*, int32_t, ArchiveIndex*, ArchiveNode*, int32_t* slot, int32_t* error) {
  if (slot) *slot = -1;
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

int32_t no_sound_bank_error(SoundBankSlots*, int32_t) { return 0; }

// Callers go by done, not the return value: 0 is success for this entry, while the chunk release
// entry answers 1.
int no_sound_bank_to_release(SoundBankSlots*, int32_t, int32_t* done) {
  if (done) *done = 1;
  return 0;
}

const ScriptLeafOps kUnbuilt = {nullptr,           no_targets,    not_ready,           no_register,
                                nothing_to_release, no_sound_bank, no_sound_bank_error, no_sound_bank_to_release};

int no_bank(AnimBankSlots*, int32_t, const uint8_t*, uint64_t, AnimLeafResult* result) {
  if (result) *result = {255, 0, ZARN_ENOTSUP};
  return ZARN_ENOTSUP;
}

int no_bank_to_release(AnimBankSlots*, int32_t, AnimUnloadResult* result) {
  if (result) *result = {1, 0, 0};
  return 1;
}

const AnimLeafOps kNoBanks = {no_bank, no_bank_to_release};
const ScriptLeafOps* g_ops = &kUnbuilt;

}  // namespace

const ScriptLeafOps* script_leaf_ops(void) { return g_ops; }

// Keeps only the pointer, so the table must outlive its installation. Null falls back to kUnbuilt,
// which keeps g_ops usable without a check, and handing the old pointer back to this function
// restores the former table.
const ScriptLeafOps* script_leaf_ops_install(const ScriptLeafOps* table) {
  const ScriptLeafOps* old = g_ops;
  g_ops = table ? table : &kUnbuilt;
  return old;
}

const ScriptLeafOps* script_leaf_ops_unbuilt(void) { return &kUnbuilt; }

const AnimLeafOps* anim_leaf_ops_unbuilt(void) { return &kNoBanks; }
