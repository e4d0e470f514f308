// The script host's course binding over the current game module's gameplay context and the
// engine's script host, the course script control's VM entries over its instance's tasks,
// and the course script operations of the state entries and the race flow over the control
// a gameplay context's course script attached.
#include <stdlib.h>

#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_script_bind.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_host_course.h"
#include "script/vm/script_value.h"

namespace {

// ---- the course script controls of the gameplay contexts --------------------------------

enum : uint32_t { CONTROL_SLOTS = 4 };
// A slot is in use while gameplay is non-null. Both pointers are borrowed: nothing here frees a
// context or its control.
struct ControlSlot {
  GameplayContext* gameplay;
  CourseScriptControl* control;
};
ControlSlot g_controls[CONTROL_SLOTS];

// Looks the context up in g_controls. *out is null on each failing return, and a context without
// an attached control answers ZARN_ENODATA.
int course_control(void*, GameplayContext* gameplay, CourseScriptControl** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  // Free slots hold a null gameplay, so a null argument would match one of them in the loop and
  // answer ZARN_ENODATA instead of ZARN_EINVAL.
  if (!gameplay) return ZARN_EINVAL;
  for (const ControlSlot& s : g_controls)
    if (s.gameplay == gameplay) *out = s.control;
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// ---- the script host's course binding ----------------------------------------------------

// The native handler classes the binding installs; one set for the product's one host.
ScriptHandlerSet g_handlers;
bool g_handlers_ready = false;

// Initialises the set on first use only. The uninstall path goes through here because it needs the
// set as it was installed, not a cleared one.
ScriptHandlerSet* handlers(void) {
  if (!g_handlers_ready) {
    script_handler_set_init(&g_handlers);
    g_handlers_ready = true;
  }
  return &g_handlers;
}

// Each binding installs the classes afresh: an uninstall leaves the set's slot words behind.
ScriptHandlerSet* handlers_fresh(void) {
  script_handler_set_init(&g_handlers);
  g_handlers_ready = true;
  return &g_handlers;
}

GameModule* bind_module(void) { return game_module_current_get(); }
// Looked up again on each call, so the binding follows whichever game module is current; null when
// there is no module or it has no context.
GameplayContext* bind_gameplay(void) {
  GameModule* m = bind_module();
  return m ? m->gameplay_context : nullptr;
}
// The context's host once linked, else the engine's.
ScriptHost* bind_host(void) {
  GameplayContext* g = bind_gameplay();
  if (g && g->script_host) return g->script_host;
  GameModule* m = bind_module();
  return m ? m->script_host : nullptr;
}

// Takes a snapshot of the binding's state. Without a context all words stay zero; with a context
// but no host only active, owner_thread and context_has_host are filled. Both cases still answer
// ZARN_OK.
int bind_words(void*, CourseScriptBindWords* out) {
  if (!out) return ZARN_EINVAL;
  *out = CourseScriptBindWords{};
  GameModule* m = bind_module();
  GameplayContext* g = bind_gameplay();
  if (!g) return ZARN_OK;
  ScriptHost* h = bind_host();
  const CourseOps* ops = course_ops();
  // The link is the first member of the course loader that holds it.
  const CourseLoader* loader = reinterpret_cast<const CourseLoader*>(g->course_slots.loader);
  out->active = g->course_slots.open;
  out->owner_thread = loader && ops->load_thread_check(ops->context, loader) == ZARN_OK;
  out->context_has_host = g->script_host != nullptr;
  if (!h) return ZARN_OK;
  out->host_ready = h->open && h->loader && h->current_channel;
  out->host_is_engines = m && m->script_host == h;
  // This word and the next are both 0 while the host is linked to no context, so a free host can
  // be told from one held by another context.
  out->host_has_context = h->gameplay == g;
  out->host_other_context = h->gameplay && h->gameplay != g;
  out->host_flagged = h->slots_open != 0;
  out->pending_job = h->filter.request != nullptr;
  out->classes_in_use = h->registry.owner != nullptr;
  out->pending_counts = h->load_busy || h->load_busy2 || h->reserved_busy;
  out->frame_busy = h->frame != nullptr;
  return ZARN_OK;
}

// Sets or clears both directions of the link together. The host is resolved before anything is
// cleared, because bind_host finds it through g->script_host; after an unlink it falls back to the
// module's host.
void bind_link(void*, int on) {
  GameplayContext* g = bind_gameplay();
  ScriptHost* h = bind_host();
  if (!g || !h) return;
  g->script_host = on ? h : nullptr;
  h->gameplay = on ? g : nullptr;
}

void bind_output_set(void*, int32_t value) {
  ScriptHost* h = bind_host();
  if (h && h->current_channel) *h->current_channel = value;
}

// The failure return of the entries that answer 1 for success and 0 for failure, with the code
// passed through error.
int bind_fail(int32_t* error, int32_t code) {
  if (error) *error = code;
  return 0;
}

int bind_package_open(void*, int32_t* error) {
  ScriptHost* h = bind_host();
  if (!h || !h->loader) return bind_fail(error, ZARN_EINVAL);
  return script_package_main_load_open(h->loader, error);
}

int bind_archive_open(void*, int32_t* error) { return script_package_main_open(bind_host(), error); }

int bind_masters_load(void*, int32_t* error) { return script_package_masters_load(bind_host(), error); }

int bind_classes_install(void*, int32_t* error) {
  ScriptHost* h = bind_host();
  if (!h) return bind_fail(error, ZARN_EINVAL);
  // Any registered owner blocks the install, this set included. The test must come before
  // handlers_fresh, which would otherwise reinitialise a set the host still has registered.
  if (h->registry.owner) return bind_fail(error, ZARN_EBUSY);
  int status = 0;
  if (script_handlers_install(handlers_fresh(), h, &status)) return 1;
  // A failed install that gave no status is reported as ZARN_EIO, so a failure never carries code
  // 0.
  return bind_fail(error, status ? status : ZARN_EIO);
}

int bind_players_claim(void*, int32_t* error) {
  const int rc = script_host_players_claim(bind_host());
  return rc == ZARN_OK ? 1 : bind_fail(error, rc);
}

// A step's result record: 0 once done (its failure latched into the host), else the code.
int step_taken(ScriptHost* h, int rc, const StepResult& r) {
  // Once r.done is set, rc is no longer returned. While it is not set, an rc of 0 becomes
  // ZARN_EBUSY, so an unfinished step cannot pass for a finished one.
  if (r.done) {
    script_host_error_latch(h, &r);
    return ZARN_OK;
  }
  return rc ? rc : ZARN_EBUSY;
}

int bind_player_run(void*, uint32_t slot) {
  ScriptHost* h = bind_host();
  if (!h) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = script_host_slot_run_self(h, slot, &r);
  return step_taken(h, rc, r);
}

int bind_players_close(void*) {
  ScriptHost* h = bind_host();
  return h ? script_host_players_close(h) : ZARN_EINVAL;
}

// Maps done and rc as step_taken does, but does not latch r's errors into the host.
int bind_object_slot_release(void*, uint32_t slot) {
  ScriptHost* h = bind_host();
  if (!h) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = script_object_slot_release(h, slot, &r);
  return r.done ? ZARN_OK : rc ? rc : ZARN_EBUSY;
}

int bind_object_slot_busy(void*, uint32_t slot) { return script_object_slot_busy(bind_host(), slot); }

int bind_classes_uninstall(void*) {
  ScriptHost* h = bind_host();
  if (!h) return ZARN_EINVAL;
  // Nothing of ours to take out.
  if (h->registry.owner != &handlers()->owner) return ZARN_OK;
  StepResult r = {};
  const int rc = script_handlers_uninstall(handlers(), h, &r);
  return step_taken(h, rc, r);
}

int bind_file_job_close(void*) {
  ScriptHost* h = bind_host();
  if (!h) return ZARN_EINVAL;
  // Without a loader there is no file job to close, which counts as done.
  if (!h->loader) return ZARN_OK;
  FileStatus file = {};
  StepResult r = {};
  const int rc = script_host_pending_load_close(h, &file, &r);
  return step_taken(h, rc, r);
}

int bind_archive_close(void*, uint32_t archive) {
  ScriptHost* h = bind_host();
  if (!h) return ZARN_EINVAL;
  if (!h->loader) return ZARN_OK;
  StepResult r = {};
  const int rc = script_package_part_close(h->loader, archive, &r);
  return step_taken(h, rc, r);
}

// Reads and clears in one go, so each latched pair is handed out once. out must have room for two
// values and is zeroed even when there is no host.
void bind_errors_take(void*, int32_t out[2]) {
  out[0] = out[1] = 0;
  ScriptHost* h = bind_host();
  if (!h) return;
  out[0] = h->object_error;
  out[1] = h->object_error2;
  h->object_error = h->object_error2 = 0;
}

// Filled by position, so the order must match the members of CourseScriptBindOps. Entries with the
// same signature, such as bind_package_open and bind_archive_open, could be swapped without a
// compile error.
const CourseScriptBindOps kBind = {
    nullptr,           bind_words,          bind_link,          bind_output_set,
    bind_package_open, bind_archive_open,   bind_masters_load,  bind_classes_install,
    bind_players_claim, bind_player_run,    bind_players_close, bind_object_slot_release,
    bind_object_slot_busy, bind_classes_uninstall, bind_file_job_close, bind_archive_close,
    bind_errors_take,
};

// ---- the world holder's value tables -----------------------------------------------------

int maps_table_release(void*, void** table) {
  if (!table) return ZARN_EINVAL;
  script_table_release(reinterpret_cast<ScriptTable**>(table));
  return ZARN_OK;
}
const WorldMapsOps kMaps = {nullptr, maps_table_release};

}  // namespace

// Attaches a control to a context, or detaches it when control is null. Attaching the same control
// again succeeds; a different one gets ZARN_EBUSY until the first is detached.
int product_course_script_attach(GameplayContext* gameplay, CourseScriptControl* control) {
  if (!gameplay) return ZARN_EINVAL;
  for (ControlSlot& s : g_controls) {
    if (s.gameplay != gameplay) continue;
    if (control && s.control && s.control != control) return ZARN_EBUSY;
    s.control = control;
    if (!control) s.gameplay = nullptr;
    return ZARN_OK;
  }
  // Detaching a context that has no slot succeeds, so a close may be repeated.
  if (!control) return ZARN_OK;
  // Reached only when no slot holds this context, which keeps one slot per context. With four
  // contexts attached, a fifth finds none free and gets ZARN_ENOSPC.
  for (ControlSlot& s : g_controls) {
    if (s.gameplay) continue;
    s = ControlSlot{gameplay, control};
    return ZARN_OK;
  }
  return ZARN_ENOSPC;
}

// Each table is filled first and its single entries are set afterwards, so that a fill cannot
// overwrite course_control or filter_status.
void product_course_script_install(ProductState* p) {
  // The table is kept by address; kBind has static storage, so the pointer stays valid.
  p->course.script_bind_ops = &kBind;
  course_script_fill_vm(&p->course_script_vm);
  p->course_script_vm.course_control = course_control;
  course_script_fill_state_entry(&p->state_entry);
  course_script_fill_race_flow(&p->race_flow);
  p->race_flow.filter_status = [](void*, ScriptHost* host, uint32_t slot, int32_t* out) {
    return script_host_filter_status(host, slot, out);
  };
  race_flow_fill_rider_pairs(&p->race_flow);
  world_maps_ops_install(&kMaps);
}
