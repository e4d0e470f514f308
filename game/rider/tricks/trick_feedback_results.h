// A rider as the finish results see it: its result sub-object is its trick feedback, whose
// first field points back to the rider and whose run statistics are the rider's totals;
// its player position is its selection slot; its race session is the one the race flow
// registered it with.
#pragma once

struct CareerLink;

// rider_result, result_owner, rider_race, rider_position, rider_totals and
// rider_record_position.
void trick_feedback_results_career_fill(CareerLink* link);
