/*
 * Checks the arguments of the attachment block's write and two-stage read, then passes them to the
 * installed table. One pointer shared by the whole program selects that table, and it starts at a
 * built-in one that refuses each operation. The finish stage takes the progress that the begin
 * stage filled.
 */
#include "game/actors/attachment_records.h"

#include "host/common/status.h"

namespace {

int unbuilt_write(void*, const ActorAttachments*, const WorldObject*, const ActorSpawnContext*, void*) {
  return ZARN_ENOTSUP;
}
int unbuilt_begin(void*, ActorAttachments**, ActorController**, Actor*, WorldObject*, const ActorScriptContext*,
                  void*, AttachmentReadProgress*) {
  return ZARN_ENOTSUP;
}
int unbuilt_finish(void*, ActorAttachments*, WorldObject*, const ActorScriptContext*, void*,
                   AttachmentReadProgress*) {
  return ZARN_ENOTSUP;
}

const AttachmentRecordOps kUnbuilt = {nullptr, unbuilt_write, unbuilt_begin, unbuilt_finish};
// Never null, so the calls below use it unchecked. The table is kept by pointer and must outlive
// its installation.
const AttachmentRecordOps* g_ops = &kUnbuilt;

}  // namespace

const AttachmentRecordOps* attachment_record_ops_unbuilt(void) { return &kUnbuilt; }

const AttachmentRecordOps* attachment_record_ops_install(const AttachmentRecordOps* ops) {
  // Passing the returned table to a later install puts the earlier state back.
  const AttachmentRecordOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const AttachmentRecordOps* attachment_record_ops(void) { return g_ops; }

int attachment_set_record_write(const ActorAttachments* set, const WorldObject* object,
                                const ActorSpawnContext* course, void* stream) {
  if (!set || !object || !course || !stream) return ZARN_EINVAL;
  return g_ops->write(g_ops->context, set, object, course, stream);
}

int attachment_set_record_read_begin(ActorAttachments** set, ActorController** controller, Actor* actor,
                                     WorldObject* object, const ActorScriptContext* actors, void* stream,
                                     AttachmentReadProgress* progress) {
  // Cleared before the checks, so a refused read leaves no flags or counts from an earlier one.
  if (progress) *progress = {};
  // A filled slot is refused because the new pointer would overwrite it and lose what it held.
  if (!set || *set || !controller || *controller || !actor || !object || !actors || !stream || !progress)
    return ZARN_EINVAL;
  return g_ops->read_begin(g_ops->context, set, controller, actor, object, actors, stream, progress);
}

int attachment_set_record_read_finish(ActorAttachments* set, WorldObject* object, const ActorScriptContext* actors,
                                      void* stream, AttachmentReadProgress* progress) {
  if (!set || !object || !actors || !stream || !progress) return ZARN_EINVAL;
  return g_ops->read_finish(g_ops->context, set, object, actors, stream, progress);
}
