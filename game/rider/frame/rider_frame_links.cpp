/*
 * Connects course tracking and the session-wide contact resolution to the rider, event and path
 * code behind them. The event adapters clear their output before they look for the event mode, so
 * a session without one yields zeros along with ZARN_ENODATA. Contacts take two entries: peek
 * reports the stamp of a rider's oldest queued contact without delivering it, and apply delivers
 * the oldest one. Both tables are handed out as pointers to static storage.
 */
#include "game/rider/frame/rider_frame_links.h"

#include <string.h>

#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/path_follow.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

EventMode* event_of(RaceSession* s) {
  return s && s->context && s->context->module ? s->context->module->event_mode : nullptr;
}

int contacts_apply(void*, RaceSession*, Rider* r, const RiderStepContext* step) {
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  RiderControlContext cc;
  memset(&cc, 0, sizeof cc);
  int rc = rider_control_context_from_step(c, step, &cc);
  if (rc != ZARN_OK) return rc;
  return rider_contacts_resolve(c, &cc);
}

int data_slot_ready(void*, Rider* r, int32_t* ready) {
  *ready = 0;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  return rider_data_slot_ready(c, 0, ready);
}

int event_get(void*, RaceSession* s, CourseEventInfo* out) {
  *out = {};
  EventMode* mode = event_of(s);
  if (!mode) return ZARN_ENODATA;
  // The outputs go in the call's own order, flag_b before elapsed and flag_a last, which is easy
  // to break when CourseEventInfo changes.
  return event_mode_event_get(mode, &out->current, &out->round, &out->flag_b, &out->elapsed, &out->flag_a);
}

int event_finish_flag(void*, RaceSession* s, uint8_t* out) {
  *out = 0;
  EventMode* mode = event_of(s);
  if (!mode) return ZARN_ENODATA;
  // The call writes two flags; the second is not wanted here and goes to a local.
  uint8_t second = 0;
  return event_mode_flags_get(mode, out, &second);
}

int checkpoint_test(void*, RaceSession* s, int32_t slot, int32_t argument, int32_t* hit) {
  *hit = 0;
  EventMode* mode = event_of(s);
  if (!mode) return ZARN_ENODATA;
  return event_mode_checkpoint_test(mode, s, slot, argument, hit);
}

int paths_near(void*, const RiderStepContext* step, const float point[4], const CoursePath** out,
               uint32_t* count) {
  const RiderContactNeighbours* n = rider_contact_neighbours();
  return n->paths_near(n->context, step, point, out, 3, count);
}

float lookahead(void*, const RiderStepContext* step) {
  // The return is a plain number with no room for an error code, so a missing module shows up as a
  // look-ahead of 0.
  return step && step->context && step->context->module ? step->context->module->tuning.ai_look_ahead : 0.0f;
}

int path_step(void*, Rider* r, const RiderStepContext* step) { return rider_path_step(r, step); }

// A plain message: no number and no value, in the slot the feedback chooses.
int hud_show(void*, Rider* r, int32_t message, float seconds) {
  TrickFeedback* tf = r ? static_cast<TrickFeedback*>(r->attached.trick_feedback) : nullptr;
  if (!tf) return ZARN_ENODATA;
  int32_t slot = -1;
  return hud_message_show(tf, message, 0, seconds, 0, &slot);
}

void position_publish(void*, Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (c && c->body) rider_position_publish(c->body);
}

const CourseTrackingOps* build() {
  static CourseTrackingOps ops;
  // Copy first, assign after: the copy replaces the whole table, and entries not set below keep
  // their unbuilt values.
  ops = *course_tracking_ops_unbuilt();
  ops.contacts_apply = contacts_apply;
  ops.data_slot_ready = data_slot_ready;
  ops.event_get = event_get;
  ops.event_finish_flag = event_finish_flag;
  ops.checkpoint_test = checkpoint_test;
  ops.paths_near = paths_near;
  ops.lookahead = lookahead;
  ops.path_step = path_step;
  ops.hud_show = hud_show;
  ops.position_publish = position_publish;
  return &ops;
}

// A rider's oldest queued contact as the ordered resolution sees it.
int peek(void*, Rider* r, PeekedContact* out, uint8_t* flagged) {
  *out = {};
  *flagged = 0;
  ContactStamp stamp = {};
  uint32_t has = 0;
  int rc = rider_contact_oldest_stamp(rider_contact_list(r), &stamp, &has);
  if (rc != ZARN_OK) return rc;
  // An empty queue is a success with flagged 0 here, while apply answers it with ZARN_ENODATA,
  // since it is called to deliver a contact.
  if (!has) return ZARN_OK;
  // The order becomes unsigned below, where -1 would turn into 4294967295, so a negative order is
  // refused while both outputs are still clear.
  if (stamp.order < 0) return ZARN_ENODATA;
  *out = {stamp.session, stamp.serial, (uint32_t)stamp.order};
  *flagged = 1;
  return ZARN_OK;
}

int apply(void*, Rider* r, const RiderStepContext* step) {
  // The stamp is read again at delivery, not carried over from peek, so the contact delivered is
  // the one that is oldest at this call.
  ContactStamp stamp = {};
  uint32_t has = 0;
  int rc = rider_contact_oldest_stamp(rider_contact_list(r), &stamp, &has);
  if (rc != ZARN_OK) return rc;
  if (!has) return ZARN_ENODATA;
  return rider_contact_deliver_stamped(r, step, &stamp);
}

const OrderedContactOps kContacts = {nullptr, peek, apply};

int session_contacts_resolve(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !ctx || !ctx->session || !c->rider) return ZARN_EINVAL;
  RiderStepContext step;
  memset(&step, 0, sizeof step);
  int rc = race_session_step_context_get(ctx->session, &step);
  if (rc != ZARN_OK) return rc;
  return rider_contacts_resolve_ordered(ctx->session, c->rider, &step);
}

}  // namespace

const CourseTrackingOps* course_tracking_ops_landed(void) {
  static const CourseTrackingOps* ops = build();
  return ops;
}

const OrderedContactOps* ordered_contact_ops_landed(void) { return &kContacts; }

void course_contacts_handlers_fill(RiderControlHandlers* h) {
  // Only this one handler is written; the rest of the table stays as the caller filled it.
  if (h) h->session_contacts_resolve = session_contacts_resolve;
}
