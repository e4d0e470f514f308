// The game's start-up after the command line, and the opening and closing of the user
// data and media that the installation check shares.
#pragma once

#include "host/entry/command_line.h"

struct UserSettings;
struct RetailMedia;
struct AudioOutputConfig;
struct ReleaseIdentity;

// Opens the user data, settings and media (verified against the expected release), parses
// the native table block and fills the audio configuration; outside check mode it also
// stores media.path. Each failure prints its own line. Whatever was opened stays open for
// close_retail_media, also on failure.
int open_retail_media(const CommandLineOptions* options, const ReleaseIdentity* expected, UserSettings* settings,
                      RetailMedia* media, AudioOutputConfig* audio);
// Closes the media, then the settings; the media's error first.
int close_retail_media(UserSettings* settings, RetailMedia* media);

struct TitleEngine;

// Start-up after the command line: user data, media, video preferences, the engine host
// (through engine; none prints NATIVE_ENGINE_HOST_UNAVAILABLE) and its main loop,
// shut-down. Returns the exit code (0, or 1 after "native title error"); a host that
// cannot be destroyed prints "title cleanup retained" and ends the process with 1.
int host_run_title(const CommandLineOptions* options, const ReleaseIdentity* expected, const TitleEngine* engine,
                   int argc, char** argv);
