/*
 * Drives one bank record through its load and its resumable release, reaching the sound system
 * through the installed operations table. Creation runs two callbacks on the owner thread, one to
 * check the slot and one to load the member; the payload is copied and opened as an archive
 * between them. A record that fails stays in the caller's slot, and release frees it, keeping its
 * progress in the record between calls.
 */
#include "game/world/world_sound_bank.h"

#include <stdlib.h>
#include <string.h>

#include "files/archive_index.h"
#include "host/common/status.h"

namespace {

int check_unbuilt(void*, void*) { return ZARN_ENOTSUP; }
int run_unbuilt(void*, void*, int (*)(void*), void*) { return ZARN_ENOTSUP; }
int no_unbuilt(void*, void*) { return ZARN_ENOTSUP; }
int slot_unbuilt(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
int load_unbuilt(void*, void*, uint32_t, ArchiveIndex*, ArchiveNode*, uint8_t, const void*, int32_t* error) {
  if (error) *error = ZARN_ENOTSUP;
  return ZARN_ENOTSUP;
}
int owned_unbuilt(void*, void*, uint32_t, const void*) { return ZARN_ENOTSUP; }
int step_unbuilt(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
const WorldSoundBankOps kUnbuilt = {nullptr,      check_unbuilt, run_unbuilt,   no_unbuilt,   no_unbuilt, no_unbuilt,
                                    slot_unbuilt, load_unbuilt,  owned_unbuilt, step_unbuilt, step_unbuilt};
const WorldSoundBankOps* g_ops = &kUnbuilt;

// Slot word 0x0105 is bank 1 with row 5, so it names slot 8 + 1 = 9. Words stay below 512, which
// leaves banks 0 and 1.
uint32_t bank_slot(const WorldSoundBank* r) { return WORLD_SOUND_BANK_FIRST_SLOT + r->bank; }

int check_on_owner(void* data) {
  WorldSoundBank* r = (WorldSoundBank*)data;
  if (g_ops->available(g_ops->context, r->sound) != 1) return ZARN_EPERM;
  if (g_ops->busy(g_ops->context, r->sound) != 0) return ZARN_EBUSY;
  if (g_ops->slot_exists(g_ops->context, r->sound, bank_slot(r)) != 1) return ZARN_ENODATA;
  return 0;
}

int load_on_owner(void* data) {
  WorldSoundBank* r = (WorldSoundBank*)data;
  // Asked again although check_on_owner asked it, because the system can become busy while the
  // payload is being copied and opened.
  if (g_ops->busy(g_ops->context, r->sound)) return ZARN_EBUSY;
  ArchiveNode* root = archive_index_root(r->archive);
  int32_t error = 0;
  if (g_ops->load_member(g_ops->context, r->sound, bank_slot(r), r->archive, root->entries[0].node,
                         (uint8_t)(r->slot_word & 0xFF), r, &error) != 1)
    return error ? error : ZARN_EIO;
  return 0;
}

int fail(WorldSoundBank* r, int rc) {
  r->error = rc;
  r->loading = 0;
  return rc;
}

}  // namespace

const WorldSoundBankOps* world_sound_bank_ops_unbuilt(void) { return &kUnbuilt; }
const WorldSoundBankOps* world_sound_bank_ops_install(const WorldSoundBankOps* ops) {
  const WorldSoundBankOps* before = g_ops;
  // g_ops is never null, so calls through it need no test.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
const WorldSoundBankOps* world_sound_bank_ops(void) { return g_ops; }

int world_sound_bank_create(WorldSoundBank** slot, void* sound, uint32_t slot_word, const uint8_t* payload,
                            uint64_t size) {
  // A filled slot is refused so that a live record is not overwritten. A payload without a size,
  // or a size without a payload, is refused too.
  if (!slot || *slot || !sound || (!payload) != (size == 0)) return ZARN_EINVAL;
  int rc = g_ops->check(g_ops->context, sound);
  if (rc) return rc;
  if (slot_word >= WORLD_SOUND_BANK_WORDS) return ZARN_ENOTSUP;
  WorldSoundBank* r = (WorldSoundBank*)calloc(1, sizeof *r);
  if (!r) return ZARN_ENOMEM;
  *slot = r;
  r->sound = sound;
  r->slot_word = slot_word;
  r->bank = slot_word >> 8;
  r->loading = 1;
  rc = g_ops->run_on_owner(g_ops->context, sound, check_on_owner, r);
  if (rc) return fail(r, rc);
  if (!size) {
    r->loading = 0;
    r->ready = 1;
    return 0;
  }
  uint8_t* copy = (uint8_t*)malloc(size);
  if (!copy) return fail(r, ZARN_ENOMEM);
  memcpy(copy, payload, size);
  rc = archive_index_open(&r->archive, &copy, size);
  free(copy);  // null once the index owns it
  if (rc) return fail(r, rc);
  ArchiveNode* root = archive_index_root(r->archive);
  // Only the first entry is loaded, and load_on_owner reads it without a test of its own, so it
  // must exist and be a plain member here.
  if (!root || !root->entries || !root->entry_count || !root->entries[0].node || root->entries[0].node->is_archive)
    return fail(r, ZARN_EINVAL);
  rc = g_ops->run_on_owner(g_ops->context, sound, load_on_owner, r);
  if (rc) return fail(r, rc);
  r->loading = 0;
  r->ready = 1;
  return 0;
}

int world_sound_bank_release(WorldSoundBank* r) {
  int32_t freed = 0;
  return world_sound_bank_release_freed(r, &freed);
}

int world_sound_bank_release_freed(WorldSoundBank* r, int32_t* freed) {
  *freed = 0;
  if (!r) return ZARN_EINVAL;
  void* sound = r->sound;
  if (g_ops->available(g_ops->context, sound) != 1 || g_ops->on_owner(g_ops->context, sound) != 1) return ZARN_EBUSY;
  if (g_ops->slot_exists(g_ops->context, sound, bank_slot(r)) != 1) return ZARN_ENODATA;
  // Ownership is asked once and kept in state: 1 goes on to stop and unload, 3 skips both because
  // the slot does not hold this record's load.
  if (r->state == 0) r->state = g_ops->slot_owned_by(g_ops->context, sound, bank_slot(r), r) == 1 ? 1 : 3;
  if (r->state == 1) {
    int rc = g_ops->stop_work(g_ops->context, sound, bank_slot(r));
    if (rc) {
      // Busy is not recorded as an error. State stays put after either answer, so the next call
      // repeats this step.
      if (rc != ZARN_EBUSY && !r->error) r->error = rc;
      return rc;
    }
    r->state = 2;
  }
  if (r->state == 2) {
    int rc = g_ops->unload(g_ops->context, sound, bank_slot(r));
    if (rc) {
      if (rc != ZARN_EBUSY && !r->error) r->error = rc;
      return rc;
    }
    r->state = 3;
  }
  archive_index_release(&r->archive);
  // Read before the record is freed; a nonzero answer can therefore come with *freed set. The
  // caller's own pointer is not cleared.
  int32_t error = r->error;
  free(r);
  *freed = 1;
  return error;
}
