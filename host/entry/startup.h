// The steps of start-up that host_main and the check program call.
#pragma once

#include "host/entry/command_line.h"
#include "host/entry/host_entry.h"

struct UserSettings;
struct RetailMedia;
struct AudioOutputConfig;

// Runs main_fn; when time-series tracing is on for this thread, inside the trace writer.
int host_run_traced(HostMainFn main_fn, int argc, char** argv, const ReleaseIdentity* expected);

// Opens the user data, settings and media (verified against the expected release), parses
// the native table block and fills the audio configuration; outside check mode it also
// stores media.path. Each failure prints its own line. Whatever was opened stays open for
// close_retail_media, also on failure.
int open_retail_media(const CommandLineOptions* options, const ReleaseIdentity* expected, UserSettings* settings,
                      RetailMedia* media, AudioOutputConfig* audio);
// Closes the media, then the settings; the media's error first.
int close_retail_media(UserSettings* settings, RetailMedia* media);

// The offline installation check ("--check"); 0 or the first failure's status. Report
// lines go to standard output; the caller prints the failure line.
int run_installation_check(const CommandLineOptions* options, const ReleaseIdentity* expected);
// Parses a game font (its "fonts" override, or font_path on the media) and its atlas
// replacement, and prints its atlas line.
int font_atlases_check(RetailMedia* media, const char* font_name, const char* font_path);

// Start-up after the command line: user data, media, video preferences, the engine host
// and its main loop, shut-down. Returns the exit code (0, or 1 after "native title error").
int host_run_title(const CommandLineOptions* options, const ReleaseIdentity* expected, int argc, char** argv);
