// The records every title host and producer operation fills: the status with its codes,
// the tickets, the pump report, the host information, target descriptions (TargetSpec) and the
// record of one producer frame.
#pragma once

#include <stdint.h>

#include "enginehost/channels/request_channel.h"

struct TitleRenderFailure {
  uint32_t status;
  int32_t result;
  uint32_t has_result;
  char operation[64];
  char detail[256];
};

// The session result inside a title status: its kind and its input detail, in record
// order host, rumble, absent, cleanup, map, errno, samples.
struct TitleSessionDetail {
  uint32_t kind;
  uint32_t input[7];
};

// The window host's status: cause, session, events, frame code, stage and source, its own
// renderer failure record and the SDK text.
struct TitleWindowDetail {
  uint32_t words[6];
  TitleRenderFailure render;
  char sdk[64];
};

// The result of every title host and producer operation. Codes 0, 4 and 9 are not
// failures for the engine host.
struct TitleStatus {
  uint32_t code;
  int32_t native;
  int32_t cleanup;
  uint32_t queue_code;
  int32_t queue_error;
  uint32_t queue_flag;
  TitleSessionDetail session;
  TitleWindowDetail window;
  uint32_t frame_result;  // status of the last completion of a frame that failed
  TitleRenderFailure render;
  uint32_t render_valid;
  uint32_t producer_closed;
  uint32_t reserved;
};

enum : uint32_t {
  TITLE_OK = 0,
  TITLE_BAD_ARGUMENT = 1,  // or a missing record
  TITLE_WRONG_THREAD = 2,  // or a stale handle
  TITLE_REFUSED = 3,       // busy, already engaged, ticket mismatch
  TITLE_NOT_NOW = 4,       // try again later
  TITLE_EXHAUSTED = 5,     // generation or producer identity counter
  TITLE_CHANNEL = 6,
  TITLE_SYSTEM = 7,        // native holds the error; or a render command failed
  TITLE_SESSION = 8,
  TITLE_TIMED_OUT = 9,
  TITLE_STOPPED = 11,
};

struct TitleTicket {
  uint64_t words[4];
};

// One pass of the host session's pump as the title host reads it.
struct TitleSessionPumpReport {
  uint32_t close;             // the window asked to close
  uint32_t served;            // the executor claimed a slot
  uint32_t claim_mode;        // REQUEST_CLAIM_EXECUTE or REQUEST_CLAIM_RETIRE
  uint32_t frame_to_present;  // the claim rendered a frame that waits for its present
  RequestTicket ticket;
  RequestCompletion completion;
};

struct TitlePumpReport {
  uint32_t close;            // the window asked to close: the engine is asked to stop
  uint32_t present_awaited;  // a present request waits for its confirmation
  TitleTicket ticket;
  TitleSessionPumpReport session;
};

struct TitleHostInfo {
  uint64_t generation;
  uint32_t producer_live;
  uint32_t sealed;
  uint32_t present_awaited;
  uint32_t present_completed;
  TitleTicket ticket;
  uint32_t window_id;
  TitleStatus first_failure;
};

struct TargetSpec {
  uint32_t width;
  uint32_t height;
  uint32_t colour_format;
  uint32_t depth_format;
  uint32_t samples;
};

enum : uint32_t { TITLE_FRAME_OPEN = 1, TITLE_FRAME_DRAW = 4, TITLE_FRAME_CLOSE = 5, TITLE_FRAME_RESIZE = 6 };

struct TitleFrameRecord {
  uint64_t generation;
  uint64_t sequence;
  uint64_t core_id;
  uint64_t target_id;
  uint32_t kind;
  uint32_t parity;
  uint32_t finished;  // the frame ran to its end: accepted
  uint32_t present_acknowledged;
  uint32_t result_count;  // 0..2
  uint32_t reserved;
  // One per request of the frame.
  RequestTicket tickets[2];
  RequestCompletion completions[2];
  TitleTicket present_token;  // the token the present was confirmed with
};

// A status is latched as the first failure unless its code is 0, 1, 3, 4, 9 or 11.
int title_status_is_failure(uint32_t code);
