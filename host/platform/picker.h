// The system's file-open dialog, for letting the user choose one existing file.
#pragma once

struct PlatformFilePick {
  const char* title;     // the dialog's title, also the name of its one file type
  const char* patterns;  // that type's patterns, separated by ';' ("*.iso;*.pak")
};

// Shows the dialog with no owner window and hands out the chosen file's path (UTF-8,
// caller frees). ZARN_ECANCELED when the user cancels or closes it; ZARN_EIO when no
// dialog can be shown.
int platform_file_pick(const PlatformFilePick* pick, char** out);
