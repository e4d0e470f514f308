// Streaming one course section from the section file: the section's chunks come through
// the world's stream reader, each chunk's compressed payload decodes into the world's fixed
// buffer, and the decoded bytes are parsed as property records (headers and payloads may be
// cut anywhere by chunk boundaries) that are registered into the rows' pools. A pacer
// spreads the chunks over game ticks while a race runs. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/course_world.h"

enum : uint32_t {
  WORLD_CHUNK_END_TAG = 0x444E4543u,  // "CEND"
  WORLD_CHUNK_SIZE_MAX = 0xFFFFFFu,
  WORLD_RECORD_HEADER = 8,
};

// Starts streaming section from the file at offset: status. The section's lease capacity
// must be reserved first.
int course_world_section_open(CourseWorld* world, uint64_t section, const char* path, uint64_t offset,
                              uint64_t record_count, uint16_t parameter);
// 0 once the section is complete, 11 while more data is due, another code on failure (the
// failure is latched until the section is finished).
int course_world_section_step(CourseWorld* world);
// Finishes or cancels the open section, giving back what a partial record left: status.
int course_world_section_finish(CourseWorld* world);
// Parses the decoded bytes left: status (11 while a registration asks to be called again).
int course_world_records_parse(CourseWorld* world);
// Decodes one chunk (its 8-byte header, then the compressed payload) into the world's
// buffer for the parser: 22 for a chunk under 8 bytes, 130 for a payload that does not
// decode or decodes to more than the buffer holds.
int course_world_chunk_decode(CourseWorld* world, const uint8_t* chunk, uint64_t length);
// Gives the packet in hand back to the reader: status.
int course_world_packet_drop(CourseWorld* world);
// True when the next chunk may be taken.
bool world_stream_pacer_ready(WorldStreamPacer* pacer);
