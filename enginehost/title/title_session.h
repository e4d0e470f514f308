// The host session operations the title host and its producer call, as one table.
//
// The title host owns one host session (the request executor with its channel, the window
// host and input) and reaches it only through these entries, so the session can be
// replaced by a scripted one.
#pragma once

#include <stdint.h>

#include "enginehost/channels/request_channel.h"
#include "enginehost/executor/render_core.h"
#include "enginehost/title/title_status.h"
#include "host/video/video_prefs.h"

// Session result kinds the title host gives a meaning to.
enum : uint32_t {
  TITLE_SESSION_OK = 0,
  TITLE_SESSION_BUSY = 3,      // try again: becomes TITLE_NOT_NOW
  TITLE_SESSION_EXECUTOR = 6,  // an executor failure; with executor code 9 a time-out
  TITLE_SESSION_WINDOW = 7,    // a window-host failure: its status is fetched
};

struct TitleSessionResult {
  uint32_t kind;
  uint32_t executor_code;
  int32_t error;
  uint32_t detail;
  uint32_t report_code;  // the failing render operation's handle code (4 no memory, 6 busy)
  uint32_t cause_stage;  // the render core's own code of it (15 busy, 26 not complete, 27 device lost)
  uint32_t input[7];  // host, rumble, absent, cleanup, map, errno, samples
};

// What the session tells of its presenter.
struct TitleSessionInfo {
  uint32_t present_in_flight;
  uint32_t frame_held;  // the last present still holds its frame
  uint32_t present_done;
  uint32_t window_id;
  // First word of the presenter's first-failure block, read from the window host's status
  // even when the rest of the information could not be taken.
  uint32_t presenter_failure;
  uint32_t presenter_applying;  // the presenter runs a video apply of its own
  // Any of these means the session can take no more work.
  uint32_t sealed;
  uint32_t window_closed;
  uint32_t presenter_failed;
  uint32_t close_received;
  uint32_t executor_closing;
  uint32_t channel_failed;  // the executor's channel latched a system failure
};

// What one step of a render-target switch reports: the target it made current, and whether
// the second target is ready.
struct TitleSwitchRecord {
  uint64_t target_id;
  uint32_t width;
  uint32_t height;
  uint32_t second_ready;
  uint32_t reserved;
};

// A present started for a frame: active, its kind (5 for a target present) and the frame's
// ticket.
// The session may keep its own completion block in native; it is addressed in place, so a
// token stays where it is while a present is pending.
struct TitlePresentToken {
  uint32_t active;
  uint32_t kind;
  RequestTicket ticket;
  uint64_t serial;
  alignas(8) unsigned char native[1024];
};
enum : uint32_t { TITLE_PRESENT_TARGET = 5 };

struct TitleSessionOps {
  void* context;
  TitleSessionResult (*create)(void* context, void** slot, const void* config);
  // Kind 3 while the destroy is not finished (call again).
  TitleSessionResult (*destroy)(void* context, void** slot);
  TitleSessionResult (*engage)(void* context, void* session);
  TitleSessionResult (*pump)(void* context, void* session, uint32_t quiet, TitleSessionPumpReport* out);
  TitleSessionResult (*pump_input)(void* context, void* session);
  TitleSessionResult (*frame_shown)(void* context, void* session, uint32_t* out);
  TitleSessionResult (*info)(void* context, void* session, TitleSessionInfo* out);
  // The renderer's code of the command.
  int (*execute)(void* context, void* session, RenderCommand* command);
  TitleSessionResult (*gamma_ramp)(void* context, void* session, const uint8_t* ramp, uint32_t finish,
                                   uint32_t* out);
  TitleSessionResult (*seal)(void* context, void* session, uint32_t mode);
  // presented_only: show the last frame again only when one was presented before.
  TitleSessionResult (*represent)(void* context, void* session, uint32_t presented_only);
  TitleSessionResult (*release_render_resources)(void* context, void* session);
  TitleSessionResult (*present_target)(void* context, void* session, const RequestTicket* ticket,
                                       TitlePresentToken* token);
  TitleSessionResult (*continue_present)(void* context, void* session);
  TitleSessionResult (*cancel_present)(void* context, void* session, TitlePresentToken* token);
  TitleSessionResult (*retire_present)(void* context, void* session);
  TitleSessionResult (*release_target)(void* context, void* session, const RequestTicket* ticket);
  // 0 when a pending render-target switch was released; else the session's errno-style code.
  int (*release_target_switch)(void* context, void* session);
  uint32_t (*has_input)(void* context, void* session);
  void (*window_status)(void* context, void* session, TitleWindowDetail* out);
  // The engine thread's endpoint on the executor's channel, and its items.
  RequestResult (*open_producer)(void* context, void* session, RequestProducer** holder);
  RequestResult (*release_producer_item)(void* context, void* session, RequestItem* item);
  // The window's video state (a VideoStateReport), a preferences apply and the display
  // list (into an empty DisplayList), errno-style; a table without them answers 129.
  int (*video_state)(void* context, void* session, void* state);
  int (*apply_video)(void* context, void* session, const VideoPreferences* prefs, uint32_t* unchanged);
  int (*list_displays)(void* context, void* session, void* list);
  // One step of replacing the render target (0 make the new one, 1 make it current, 2 make
  // the old one current again, 3 close the one not current).
  TitleSessionResult (*switch_target)(void* context, void* session, const TargetDescription* description,
                                      uint32_t step, TitleSwitchRecord* out);
  int (*restore_render_resources)(void* context, void* session);
  int (*set_output_size)(void* context, void* session, uint32_t width, uint32_t height, uint32_t scale,
                         uint32_t kind);
};

// The table over the window session (HostSession); the session configuration it takes is a
// HostSessionConfig.
const TitleSessionOps* title_session_host_ops(void);
