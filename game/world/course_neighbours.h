// The course streaming's and the world holder's entries of the game loop's tables: the
// course switch and transport's streaming operations, the tick's streaming words and
// course sound world update, and the course phase's section refresh. They read the
// gameplay context's course streaming record and world holder slot.
#pragma once

struct CoursePhaseNeighbours;
struct GameplayNeighbourOps;
struct TravelOps;

// streaming_read, streaming_start, streaming_cancel, sections_load, sections_ready,
// sections_complete, sections_finish_pending.
void course_travel_entries_fill(TravelOps* ops);
// course_streaming_words, sound_world_update.
void course_gameplay_entries_fill(GameplayNeighbourOps* ops);
// sections_refresh_request.
void course_phase_entries_fill(CoursePhaseNeighbours* ops);
