/*
 * Turns chained calls into an event array and converts such arrays to and from raw bytes. Every
 * named call ends in event(), which appends one record and returns the writer, so call order is
 * sequence order. MidxTestSet keeps its own copy of each array and points a sequence at it.
 */
#include "tests/support/midx_writer.h"

#include <string.h>

MidxWriter& MidxWriter::event(uint8_t wait, uint8_t status, uint8_t channel, uint8_t d1, uint8_t d2) {
  events.push_back(MidxEvent{wait, status, channel, d1, d2, 0});
  return *this;
}
MidxWriter& MidxWriter::note_on(uint8_t c, uint8_t key, uint8_t velocity, uint8_t wait) {
  return event(wait, 0x90, c, key, velocity);
}
MidxWriter& MidxWriter::note_off(uint8_t c, uint8_t key, uint8_t wait) { return event(wait, 0x80, c, key, 0); }
MidxWriter& MidxWriter::program(uint8_t c, uint8_t program, uint8_t wait) { return event(wait, 0xC0, c, program, 0); }
MidxWriter& MidxWriter::control(uint8_t c, uint8_t controller, uint8_t value, uint8_t wait) {
  return event(wait, 0xB0, c, controller, value);
}
MidxWriter& MidxWriter::bend(uint8_t c, uint8_t d1, uint8_t d2, uint8_t wait) { return event(wait, 0xE0, c, d1, d2); }
MidxWriter& MidxWriter::loop_start(uint8_t wait) { return control(0, 20, 0, wait); }
MidxWriter& MidxWriter::loop_end(uint8_t count, uint8_t wait) { return control(0, 30, count, wait); }
MidxWriter& MidxWriter::end(uint8_t wait) { return event(wait, 0xF0, 0, 0x2F, 0); }

std::vector<uint8_t> MidxWriter::bytes() const {
  std::vector<uint8_t> out(events.size() * MIDX_EVENT_BYTES);
  // The raw copy needs MidxEvent to be exactly MIDX_EVENT_BYTES long; the guard skips memcpy for
  // an empty list, whose data() may be null.
  if (!events.empty()) memcpy(out.data(), events.data(), out.size());
  return out;
}

std::vector<MidxEvent> midx_events_of(const std::vector<uint8_t>& bytes) {
  std::vector<MidxEvent> out(bytes.size() / MIDX_EVENT_BYTES);
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * MIDX_EVENT_BYTES);
  return out;
}

MidxTestSet::MidxTestSet() { set.loaded = 1; }

const MidxSequence* MidxTestSet::add(uint32_t group, const std::vector<MidxEvent>& events) {
  // The group is tested first, so a bad index never reaches group_counts; a bad or full group gets
  // nullptr and leaves the set unchanged.
  if (group >= MIDX_SET_GROUPS || set.group_counts[group] >= MIDX_GROUP_SEQUENCES) return nullptr;
  uint32_t n = set.group_counts[group];
  // Each array has its own heap allocation, so the pointers held by earlier sequences survive when
  // storage grows.
  storage.push_back(std::make_unique<std::vector<MidxEvent>>(events));
  set.groups[group][n] = MidxSequence{storage.back()->data(), (uint64_t)storage.back()->size()};
  set.group_counts[group] = n + 1;
  return &set.groups[group][n];
}
