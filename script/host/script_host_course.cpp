/*
 * Wraps the script host's package, slot and filter work for a course load and its retire. The
 * loads answer 1, or 0 with a code in *error, while the claims, closes and releases answer a
 * status code. Order matters for the main package: it must be open as an index before its members
 * can be handed to the host's targets. The closes and releases are resumable, so a caller repeats
 * them while they answer busy.
 */
#include "script/host/script_host_course.h"

#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_visible_slots.h"

namespace {

int fail(int32_t* error, int32_t code) {
  if (error) *error = code;
  return 0;
}

ScriptVisibleSlot* visible_of(ScriptHost* h, uint32_t slot) {
  return h && slot < SCRIPT_HOST_VISIBLE_SLOTS ? &h->visible[slot] : nullptr;
}

}  // namespace

int script_package_main_load_open(ScriptPackageQueue* q, int32_t* error) {
  if (error) *error = 0;
  if (!q || !error || !q->reads) return fail(error, ZARN_EINVAL);
  ScriptPackageChannel* c = &q->channels[SCRIPT_PACKAGE_MAIN];
  FileStatus status = {};
  // A load is started only for an empty channel. One that is already loading or holds an index
  // goes straight to the open, so a repeated call does not load twice.
  if (!c->index && !c->request && script_package_channel_free(c) && !script_package_load_main(q, &status))
    return fail(error, status.code ? status.code : ZARN_EIO);
  return script_package_open(q, c, &status, error);
}

int script_package_main_open(ScriptHost* h, int32_t* error) {
  if (error) *error = 0;
  if (!h || !error || !h->loader) return fail(error, ZARN_EINVAL);
  ScriptPackageChannel* c = &h->loader->channels[SCRIPT_PACKAGE_MAIN];
  if (!c->index) return fail(error, ZARN_ENODATA);
  if (!h->package_animation || !h->package_sound || !h->current_channel) return fail(error, ZARN_EINVAL);
  return script_package_read(h->loader, c, h->package_animation, h->package_sound, h, h->current_channel, error);
}

int script_package_masters_load(ScriptHost* h, int32_t* error) {
  if (error) *error = 0;
  if (!h || !error || !h->open) return fail(error, ZARN_EINVAL);
  return h->masters_ready ? 1 : fail(error, ZARN_ENODATA);
}

int script_package_part_close(ScriptPackageQueue* q, uint32_t part, StepResult* result) {
  if (result) *result = StepResult{};
  if (!q || !result) return ZARN_EINVAL;
  if (part >= SCRIPT_PACKAGE_CHANNELS) return ZARN_ERANGE;
  FileStatus status = {};
  const int rc = script_package_close(q, &q->channels[part], &status, result);
  // Once done the answer is OK even when the part closed with errors, which stay in the result.
  // While it is not done a zero code becomes busy, so 0 here means closed.
  if (result->done) return ZARN_OK;
  return rc ? rc : ZARN_EBUSY;
}

int script_host_players_claim(ScriptHost* h) {
  if (!h || !h->open) return ZARN_EINVAL;
  if (h->slots_open) return ZARN_EALREADY;
  // A close leaves the set as it was; the claim starts every slot afresh.
  h->slots.set_up = 0;
  const int rc = script_host_slots_init(&h->slots);
  if (rc != ZARN_OK) return rc;
  // Raised only after the slots initialise, so a failed claim can be tried again instead of
  // answering that the slots are already claimed.
  h->slots_open = 1;
  return ZARN_OK;
}

int script_host_players_close(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  return script_host_slots_close(h);
}

int script_object_slot_release(ScriptHost* h, uint32_t slot, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !result) return ZARN_EINVAL;
  ScriptVisibleSlot* v = visible_of(h, slot);
  if (!v) return ZARN_ERANGE;
  if (!script_object_slot_busy(h, slot)) {
    result->done = 1;
    result->clean = 1;
    return ZARN_OK;
  }
  const int rc = script_visible_release(h, slot, result);
  if (result->done) return ZARN_OK;
  return rc ? rc : ZARN_EBUSY;
}

int script_object_slot_busy(const ScriptHost* h, uint32_t slot) {
  if (!h || slot >= SCRIPT_HOST_VISIBLE_SLOTS) return 0;
  const ScriptVisibleSlot& v = h->visible[slot];
  // A failed node or an unfinished close phase counts as work too, which keeps
  // script_object_slot_release from taking its shortcut while either is left.
  return v.in_use || v.busy || v.closing || v.node || v.failed_node || v.close_phase ? 1 : 0;
}

int script_host_filter_status(const ScriptHost* h, uint32_t slot, int32_t* out) {
  if (out) *out = 0;
  if (!h || !out) return ZARN_EINVAL;
  if (slot >= SCRIPT_HOST_SLOTS) return ZARN_ERANGE;
  if (h->filter_error) return h->filter_error;
  const ScriptFilterLoad& f = h->filter;
  // Pending work outranks a filled table: with 5 groups installed and a channel bit still set the
  // answer is 1, and it turns 2 once the bit clears.
  if (f.request || f.raw || f.channel_mask || (f.phase > 0 && !f.table.count)) {
    *out = 1;
  } else if (f.table.count) {
    *out = 2;
  }
  return ZARN_OK;
}
