// Avalanche data as the disc holds it: the magic 00 EF BE 02 and a size word, then one
// block per group in group-list order (the newest group first), each with its members'
// records in member-list order (the newest member first, 16 bytes then 10 bytes a point)
// and the group trailer (value entries and events).
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

struct AvalanchePoint {
  int8_t step[3];
  uint8_t colour[3];
  int8_t axis[3];
  uint8_t rotation;
};

struct AvalancheDataBuilder {
  std::vector<uint8_t> bytes;

  explicit AvalancheDataBuilder(uint32_t magic = 0x02BEEF00u);
  // One member record: its start and its points.
  AvalancheDataBuilder& member(float x, float y, float z, const std::vector<AvalanchePoint>& points);
  // n points of one kind.
  AvalancheDataBuilder& member(float x, float y, float z, uint32_t n, const AvalanchePoint& point);
  // The trailer: value entries (each u32 then 4 bytes not read) and events {member, frame}.
  AvalancheDataBuilder& trailer(const std::vector<uint32_t>& values = {},
                                const std::vector<std::pair<uint16_t, uint16_t>>& events = {});
  // The count words of a trailer alone, with no entries behind them.
  AvalancheDataBuilder& trailer_counts(uint16_t values, uint16_t events);
  AvalancheDataBuilder& raw(const std::vector<uint8_t>& extra);
  // Writes the size word and hands out the bytes.
  std::vector<uint8_t> finish();
};
