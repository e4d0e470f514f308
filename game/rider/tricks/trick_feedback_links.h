// The entries through which the lower folders reach a rider's trick feedback: the career
// progress code's riders and HUD posts, the race session's reset of its riders, and the
// event rules' goal messages.
#pragma once

struct CareerLink;
struct EventModeServices;
struct RaceSessionOps;

void trick_feedback_career_fill(CareerLink* link);
void trick_feedback_race_ops_fill(RaceSessionOps* ops);
void trick_feedback_event_services_fill(EventModeServices* services);
