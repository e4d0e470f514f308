// Builds kind-14 course path payloads: lines and routes of segments and events with their
// properties, pairs and records, laid out as the section file carries them.
#pragma once

#include <stdint.h>

#include <vector>

struct CoursePathSpec {
  struct Property {
    int32_t key;
    std::vector<uint8_t> value;
  };
  struct Segment {
    float direction[3];
    float length;
  };
  struct Event {
    int32_t code;
    uint32_t value;
    float start, end;
  };
  std::vector<Property> properties;
  float start[3] = {0, 0, 0};
  float box_min[3] = {0, 0, 0};
  float box_max[3] = {0, 0, 0};
  std::vector<Segment> segments;
  std::vector<Event> events;
};

struct CoursePathRecordSpec {
  int32_t id;
  int32_t code;
  uint32_t words[6];
  uint32_t line, route;
};

struct CoursePathPayload {
  std::vector<CoursePathSpec> lines, routes;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<CoursePathRecordSpec> records;
  std::vector<uint8_t> build() const;
};

// A property whose value is one 32-bit word (or fewer bytes of it).
CoursePathSpec::Property course_path_word_property(int32_t key, uint32_t word, uint32_t bytes = 4);
// A path along +x from x0 in segments of the given lengths, its box around them.
CoursePathSpec course_path_straight(float x0, const std::vector<float>& lengths);
