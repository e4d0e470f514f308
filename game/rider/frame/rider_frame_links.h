// The landed neighbours of course tracking and of the session-wide contact resolution: the
// rider control's contact pass and data slots, the event's time and flags, the course path
// queries of the contact library, the path look-ahead, the checkpoint's HUD message on the
// rider's trick feedback and the rider contact queues. What no
// library builds yet stays unbuilt. Engine thread only.
#pragma once

struct CourseTrackingOps;
struct OrderedContactOps;
struct RiderControlHandlers;

const CourseTrackingOps* course_tracking_ops_landed(void);
const OrderedContactOps* ordered_contact_ops_landed(void);
// The control handlers' session_contacts_resolve: the ordered resolution over the session's
// frame riders with a fresh step context of the session.
void course_contacts_handlers_fill(RiderControlHandlers* handlers);
