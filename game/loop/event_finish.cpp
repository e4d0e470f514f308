// The finish handlers of the event kinds: a finished rider's result into the standings, and
// once every human is through, the estimates of the riders still out and the final order.
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// One finish call's snapshot, filled by view_open and read by the handlers. riders and handles are
// parallel arrays without gaps: an empty session seat is skipped, so an entry index is neither the
// seat nor the competitor number, which is what indexes the standings.
struct FinishView {
  EventMode* mode;
  EventRecord* record;
  RaceSession* session;
  const EventModeServices* services;
  EventRiderResult riders[RACE_MAX_RIDERS];
  Rider* handles[RACE_MAX_RIDERS];
  uint32_t count;
  int32_t finished;  // the entry of the rider at the position, -1 none
  int humans_done;
  int32_t first_human;  // entry, -1 none
};

// Disqualified counts as through, so a rider who is out neither holds up humans_done nor gets an
// estimate.
bool finished(const EventRiderResult& r) { return r.disqualified || race_finish_counted(r.finish_time); }

// Reads every rider of the session and finds the one at position.
int view_open(FinishView* v, EventMode* mode, RaceSession* session, int32_t position, const uint32_t* kinds,
              uint32_t kind_count) {
  *v = FinishView{};
  v->finished = -1;
  v->first_human = -1;
  if (!mode || !session) return ZARN_EINVAL;
  v->mode = mode;
  v->session = session;
  v->record = mode->current;
  v->services = mode->services ? mode->services : event_mode_services_default();
  if (!v->record) return ZARN_ENODATA;
  bool kind_ok = false;
  for (uint32_t i = 0; i < kind_count; ++i) kind_ok = kind_ok || v->record->kind == kinds[i];
  // Handlers cast the kind object by the kinds they asked for, so a record of another kind stops
  // here before anything is written.
  if (!kind_ok) return ZARN_ENOTSUP;
  if (!event_mode_kind_object(mode, v->record->kind)) return ZARN_ENODATA;
  // The two-player competition seats both players but counts its last as 0.
  int32_t last = v->record->kind == 9 ? 1 : v->record->last;
  if (position < 0 || position > last || position >= (int32_t)STANDINGS_MAX) {
    zarn_log("finish refused: position=%d last=%d", position, v->record->last);
    return ZARN_ERANGE;
  }
  int32_t count = session->rider_count;
  if (count < 0 || count > (int32_t)RACE_MAX_RIDERS) return ZARN_EINVAL;
  // Holds until a human who is still out is found, so a session with no human counts as done.
  v->humans_done = 1;
  for (int32_t i = 0; i < count; ++i) {
    Rider* rider = session->riders[i];
    if (!rider) continue;
    EventRiderResult r{};
    int rc = v->services->rider_result(v->services->context, rider, &r);
    if (rc) return rc;
    // competitor indexes the standings and the per-round rows later on, so it is checked here once
    // for every handler.
    if (r.competitor < 0 || r.competitor >= (int32_t)STANDINGS_MAX) return ZARN_ERANGE;
    uint32_t at = v->count++;
    v->riders[at] = r;
    v->handles[at] = rider;
    if (r.competitor == position) v->finished = (int32_t)at;
    if (r.human) {
      if (v->first_human < 0) v->first_human = (int32_t)at;
      if (!finished(r)) v->humans_done = 0;
    }
  }
  // The rider at the position must be seated; event_mode_finish_challenge indexes riders with this
  // entry without testing it.
  if (v->finished < 0) return ZARN_ENODATA;
  return ZARN_OK;
}

uint32_t time_value(const EventRiderResult& r) { return r.disqualified ? STANDINGS_DISQUALIFIED_TICKS : r.race_ticks; }

RaceEstimateRider estimate_input(const EventRiderResult& r) {
  return RaceEstimateRider{r.progress_mark, r.remaining, r.rider_index, r.score};
}

// The time of every computer rider still out, estimated from its progress.
int estimate_times(FinishView* v, uint32_t* times) {
  // times is indexed by competitor, not by entry. Humans can be skipped because the callers get
  // here only after humans_done, when store_finished has written their times.
  for (uint32_t i = 0; i < v->count; ++i) {
    const EventRiderResult& r = v->riders[i];
    if (r.human || finished(r)) continue;
    RaceEstimateRider e = estimate_input(r);
    int32_t ticks = 0;
    int rc = race_estimate_finish(&e, (int32_t)v->session->race_clock, &ticks);
    if (rc) return rc;
    times[r.competitor] = (uint32_t)ticks;
  }
  return ZARN_OK;
}

// The first human's standing weight and advance mark.
int marks_apply(FinishView* v, int32_t advance) {
  if (v->first_human < 0) return ZARN_OK;
  // The rank is read as it stands at the call, so the final path runs sort_final first. Place 0
  // weighs 0.7, place 1 0.35 and any lower place 0; advance goes through unchanged.
  int32_t place = v->mode->standings.rank[v->riders[v->first_human].competitor];
  float weight = place == 0 ? 0.7f : place == 1 ? 0.35f : 0.0f;
  return v->services->rider_marks_set(v->services->context, v->handles[v->first_human], weight, advance);
}

int sort_final(FinishView* v, uint32_t count, int descending) {
  int rc = standings_sort(&v->mode->standings, count, descending);
  if (rc) return rc;
  v->mode->standings_valid = 1;
  v->record->results_ready = 1;
  return ZARN_OK;
}

// The result of every rider that is through, the one at the position first among them:
// times (360000 when disqualified) or scores (0 when disqualified), with the out marks.
void store_finished(FinishView* v, uint32_t* values, int by_score) {
  for (uint32_t i = 0; i < v->count; ++i) {
    const EventRiderResult& r = v->riders[i];
    // The rider at the position is stored even when the service does not yet show a counted
    // finish. Others still out keep their value and out mark as they were.
    if (!finished(r) && (int32_t)i != v->finished) continue;
    values[r.competitor] = by_score ? (r.disqualified ? 0u : (uint32_t)r.score) : time_value(r);
    v->mode->standings.out[r.competitor] = r.disqualified ? 1 : 0;
  }
}

int32_t human_rank(const FinishView* v) {
  return v->first_human < 0 ? -1 : v->mode->standings.rank[v->riders[v->first_human].competitor];
}

}  // namespace

// Kind 0: scores are kept per round and the standings rank their running sum, highest first. A
// call made while a human is still out only stores results and sets the marks.
int event_mode_finish_rounds(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position) {
  FinishView v;
  const uint32_t kinds[] = {0};
  int rc = view_open(&v, mode, session, position, kinds, 1);
  if (rc) return rc;
  EventRecord* r = v.record;
  if (r->round < 1 || r->round > 3) return ZARN_EINVAL;
  EventRoundsObject* rounds = (EventRoundsObject*)event_mode_kind_object(mode, 0);
  int32_t* row = rounds->scores[r->round - 1];
  store_finished(&v, (uint32_t*)row, 1);
  if (!v.humans_done) return marks_apply(&v, -1);
  for (uint32_t i = 0; i < v.count; ++i) {
    const EventRiderResult& c = v.riders[i];
    // Estimates go into the same row as real scores, so they count in the sums of later rounds as
    // well.
    if (c.human || finished(c)) continue;
    RaceEstimateRider e = estimate_input(c);
    rc = race_estimate_score(&e, &row[c.competitor]);
    if (rc) return rc;
  }
  // Summed afresh from all rounds so far, so a repeated call does not add a round twice: 1200 in
  // round 1 and 900 in round 2 give 2100 each time.
  for (int32_t c = 0; c <= r->last; ++c) {
    int64_t sum = 0;
    for (int32_t k = 0; k < r->round; ++k) sum += rounds->scores[k][c];
    mode->standings.value[c] = (uint32_t)sum;
  }
  rc = sort_final(&v, (uint32_t)r->last + 1, 1);
  if (rc) return rc;
  // In mode 0 every round adapts the difficulty, in other modes only round 3 does, and without a
  // profile none. Ranks 0 to 2 pass true; a missing human (-1) passes false.
  if ((r->round == 3 || r->mode == 0) && profile) {
    rc = career_difficulty_adapt(profile, human_rank(&v) >= 0 && human_rank(&v) < 3);
    if (rc) return rc;
  }
  return marks_apply(&v, -1);
}

// Kind 1: each round stands alone, so the times of the current round are ranked by themselves,
// lowest first, and the first three places advance.
int event_mode_finish_heat(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position) {
  FinishView v;
  const uint32_t kinds[] = {1};
  int rc = view_open(&v, mode, session, position, kinds, 1);
  if (rc) return rc;
  EventRecord* r = v.record;
  if (r->round < 1 || r->round > 3) return ZARN_EINVAL;
  EventHeatsObject* heats = (EventHeatsObject*)event_mode_kind_object(mode, 1);
  uint32_t* times = heats->times[r->round - 1];
  store_finished(&v, times, 0);
  if (!v.humans_done) return marks_apply(&v, -1);
  rc = estimate_times(&v, times);
  if (rc) return rc;
  for (int32_t c = 0; c <= r->last; ++c) mode->standings.value[c] = times[c];
  rc = sort_final(&v, (uint32_t)r->last + 1, 0);
  if (rc) return rc;
  int32_t rank = human_rank(&v);
  int advance = rank >= 0 && rank < 3;
  if (advance && r->stage < 3) r->stage++;
  if (r->mode == 0 && rank >= 0 && profile) {
    const EventStandings& s = mode->standings;
    // How far ahead of the second the winner came in, in ticks.
    int64_t margin = rank == 0 ? (int64_t)s.value[s.order[1]] - (int64_t)s.value[s.order[0]] : 0;
    // Indexed by round - 1 and compared strictly: in round 2 a lead of 301 ticks is a win for the
    // adaptation, 300 is not.
    static const int64_t kWinMargin[3] = {600, 300, 180};
    bool lost = (r->round == 1 && rank >= 3) || (r->round == 2 && rank > 3) || (r->round == 3 && rank == r->last);
    bool won = rank == 0 && margin > kWinMargin[r->round - 1];
    if (lost || won) {
      rc = career_difficulty_adapt(profile, won);
      if (rc) return rc;
    }
  }
  return marks_apply(&v, advance);
}

// Kind 5 ranks times, lowest first; kind 6 ranks scores, highest first. by_score chooses the
// stored value, the estimator and the sort direction together, so the three must stay in step.
int event_mode_finish_duel(EventMode* mode, RaceSession* session, ProfileState*, int32_t position) {
  FinishView v;
  const uint32_t kinds[] = {5, 6};
  int rc = view_open(&v, mode, session, position, kinds, 2);
  if (rc) return rc;
  bool by_score = v.record->kind == 6;
  store_finished(&v, mode->standings.value, by_score);
  if (!v.humans_done) return marks_apply(&v, -1);
  if (!by_score) {
    rc = estimate_times(&v, mode->standings.value);
    if (rc) return rc;
  } else {
    for (uint32_t i = 0; i < v.count; ++i) {
      const EventRiderResult& c = v.riders[i];
      if (c.human || finished(c)) continue;
      int32_t score = 0;
      RaceEstimateRider e = estimate_input(c);
      rc = race_estimate_score(&e, &score);
      if (rc) return rc;
      mode->standings.value[c.competitor] = (uint32_t)score;
    }
  }
  rc = sort_final(&v, (uint32_t)v.record->last + 1, by_score);
  if (rc) return rc;
  // In a single-player career a duel is only won from the front.
  int32_t advance = v.record->mode == 0 ? human_rank(&v) == 0 : -1;
  return marks_apply(&v, advance);
}

// Kinds 4 and 7 judge one run against fixed targets instead of ranking riders, so they neither
// wait for the other humans nor estimate anyone.
int event_mode_finish_challenge(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position) {
  if (mode && mode->current && (mode->current->kind == 5 || mode->current->kind == 6))
    return event_mode_finish_duel(mode, session, profile, position);
  FinishView v;
  const uint32_t kinds[] = {4, 7};
  int rc = view_open(&v, mode, session, position, kinds, 2);
  if (rc) return rc;
  EventRecord* r = v.record;
  const EventRiderResult& f = v.riders[v.finished];
  int32_t event = mode->event_number;
  if (event < (int32_t)EVENT_FIRST_NUMBERED || event > (int32_t)EVENT_LAST_NUMBERED) return ZARN_ERANGE;
  const uint16_t(*rows)[2] = &mode->events.challenge[(uint32_t)(event - (int32_t)EVENT_FIRST_NUMBERED) * 3];
  // The medal: the best level whose target the run reached; 3 when it missed the goal.
  int32_t medal = 3;
  // The first level reached wins, with 2 as the floor once the goal is met. With timed targets of
  // 90, 100 and 110 the limits are 5400, 6000 and 6600 ticks; a run of 5900 within the goal misses
  // level 0 and gets medal 1.
  if (r->kind == 4) {
    uint32_t ticks = time_value(f);
    if (!f.disqualified && ticks <= (uint32_t)r->goal) {
      medal = 2;
      for (int32_t l = 0; l < 3; ++l) {
        if (ticks <= (uint32_t)rows[l][0] * 60u) {
          medal = l;
          break;
        }
      }
    }
    mode->standings.value[0] = ticks;
  } else {
    int32_t score = f.disqualified ? 0 : f.score;
    if (!f.disqualified && score >= r->goal) {
      medal = 2;
      for (int32_t l = 0; l < 3; ++l) {
        if (score >= (int32_t)rows[l][0] * 100) {
          medal = l;
          break;
        }
      }
    }
    mode->standings.value[0] = (uint32_t)score;
  }
  // The one run is written to slot 0 directly with no sort, and rank[0] holds the medal, so 3
  // there means a missed goal rather than a fourth place.
  mode->standings.out[0] = f.disqualified ? 1 : 0;
  mode->standings.order[0] = 0;
  mode->standings.rank[0] = medal;
  mode->standings_valid = 1;
  r->results_ready = 1;
  if (v.first_human < 0) return ZARN_OK;
  // The standing weight goes by the medal as by a place.
  float weight = medal == 0 ? 0.7f : medal == 1 ? 0.35f : 0.0f;
  return v.services->rider_marks_set(v.services->context, v.handles[v.first_human], weight, medal < 3);
}

int event_mode_finish_versus_race(EventMode* mode, RaceSession* session, int32_t position) {
  FinishView v;
  const uint32_t kinds[] = {8};
  int rc = view_open(&v, mode, session, position, kinds, 1);
  if (rc) return rc;
  EventVersusRaceObject* race = (EventVersusRaceObject*)event_mode_kind_object(mode, 8);
  store_finished(&v, mode->standings.value, 0);
  if (!v.humans_done) return marks_apply(&v, -1);
  rc = estimate_times(&v, mode->standings.value);
  if (rc) return rc;
  // Copies every slot, not only those with a rider, after the estimates are in; the sort that
  // follows also covers all of them.
  for (uint32_t c = 0; c < STANDINGS_MAX; ++c) race->times[c] = (int32_t)mode->standings.value[c];
  rc = sort_final(&v, STANDINGS_MAX, 0);
  if (rc) return rc;
  return marks_apply(&v, human_rank(&v) >= 0 && human_rank(&v) < 3);
}

// Kind 9 sorts its two seats on every successful call without waiting for the other human or
// estimating; a rider still out is ranked by the value already in the standings.
int event_mode_finish_versus_score(EventMode* mode, RaceSession* session, int32_t position) {
  FinishView v;
  const uint32_t kinds[] = {9};
  int rc = view_open(&v, mode, session, position, kinds, 1);
  if (rc) return rc;
  store_finished(&v, mode->standings.value, 1);
  rc = sort_final(&v, 2, 1);
  if (rc) return rc;
  return marks_apply(&v, human_rank(&v) == 0);
}
