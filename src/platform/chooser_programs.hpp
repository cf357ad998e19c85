// The desktop's own file chooser: open, folder and save dialogs.
//
// On Linux the chooser is a separate program of the desktop, `zenity` or
// `kdialog`, whichever is found first on PATH; it runs as a child process
// (never through a shell) and reports the chosen paths on its standard
// output. Without either program no dialog is shown and the call returns
// nothing (the UI then draws a chooser of its own).
//
// `show` blocks the calling thread until the dialog closes; it may be called
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::dialogs {

struct Filter {
  std::string name;                     // e.g. "Video"
  std::vector<std::string> extensions;  // without the dot, e.g. "mp4", "mkv"
};

enum class Kind {
  open_file = 1,   // one existing file
  open_files = 2,  // one or more existing files
  folder = 3,      // one existing folder
  save = 4,        // a file name to write
};

struct Request {
  Kind kind = Kind::open_file;
  std::string title;
  std::vector<Filter> filters;           // none: every file; folder dialogs ignore them
  std::string default_name;              // save dialog only
  std::string default_extension;         // save dialog: added to a name chosen without one
  std::optional<std::string> owner;      // the X11 id of the window the dialog belongs to
};

// The chooser's arguments (argv[0] included) for this request.
std::vector<std::string> zenity_arguments(const Request& request);
std::vector<std::string> kdialog_arguments(const Request& request);

// True when a chooser program is installed (found on PATH).
bool available();

// Shows the dialog with the first chooser found. Returns the chosen paths in
// the chooser's order; nullopt when the user cancelled, the chooser failed or
// printed nothing, no chooser is installed, or (open dialogs) a reported
// path does not exist. A save name chosen without an extension gets
// `default_extension`; when that names an existing file the chooser asks
// whether to replace it (its own overwrite question saw the name without it),
// and "no" gives nullopt.
std::optional<std::vector<std::string>> show(const Request& request);

}  // namespace platform::dialogs
