// The file chooser drawn inside our own window, used when the desktop has no
// chooser program: open one file, open several, pick a folder, or save.
//
// `Chooser` is the chooser's logic without any drawing (listing a folder,
// filtering, sorting, navigation, selection, choosing, the save name's
// rules), so it is tested headless; `draw_chooser` draws it with the shared
// widgets. One chooser is used by one thread at a time (the UI thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/chooser_programs.hpp"

namespace ui {
class Context;
}

namespace ui::chooser {

namespace fs = std::filesystem;
using platform::dialogs::Filter;
using platform::dialogs::Kind;
using platform::dialogs::Request;

// True when `name` ends in one of the filter's extensions, ignoring case. A
// filter without extensions (or a null filter) matches every name.
bool matches(const Filter* filter, std::string_view name);

struct Entry {
  std::string name;
  fs::path path;            // folder / name, links not resolved
  bool folder = false;      // a folder, or a link to one
  bool link = false;
  bool broken = false;      // a link whose target is missing or unreadable
  std::uintmax_t size = 0;  // files only
};

struct ListOptions {
  const Filter* filter = nullptr;  // files that do not match are left out
  bool show_hidden = false;        // names starting with "."
  bool folders_only = false;
};

// The folder's entries: folders first, then files, each by name ignoring
// case (byte order breaks ties). Links are followed; a broken link is listed
// (unless `folders_only`). Fails with a plain sentence when the folder is
// missing or cannot be read.
core::Result<std::vector<Entry>> list_folder(const fs::path& folder, const ListOptions& options);

// The path a save name gives in `folder`: the name gets `default_extension`
// when it has none. Fails with a sentence for an empty name, a slash, control
// characters, "." or "..", or a name that is an existing folder.
core::Result<fs::path> save_target(const fs::path& folder, std::string_view name, std::string_view default_extension);

// The folder a chooser opens in: `last` (where the window's last chooser was)
// while it is a folder, else the home folder, else "/".
fs::path start_folder(const std::optional<fs::path>& last = std::nullopt);

class Chooser {
 public:
  explicit Chooser(Request request, std::optional<fs::path> folder = std::nullopt);

  const Request& request() const { return request_; }
  Kind kind() const { return request_.kind; }

  // --- the folder shown ------------------------------------------------------
  const fs::path& folder() const { return folder_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Why the folder shows nothing (it cannot be read or is gone); empty otherwise.
  const std::string& folder_error() const { return folder_error_; }
  // Opens `folder` (relative paths are taken from the current folder).
  // A folder that cannot be read is still shown, with `folder_error`.
  void open(const fs::path& folder);
  void up();
  void home();
  // Reads the current folder again (keeps the selection where names survive).
  void refresh();
  // The current folder and its parents, root first: (label, path).
  std::vector<std::pair<std::string, fs::path>> breadcrumbs() const;

  // The filter choice: the request's filters, then "All files"; -1 when the
  // request has none (everything is listed).
  const std::vector<std::string>& filter_names() const { return filter_names_; }
  int filter_index() const { return filter_index_; }
  void set_filter(int index);
  bool show_hidden() const { return show_hidden_; }
  void set_show_hidden(bool show);

  // --- selection -------------------------------------------------------------
  enum class Select { replace, toggle, extend };
  // Selects entry `index` (toggle and extend only when several may be chosen).
  void select(std::size_t index, Select how = Select::replace);
  const std::set<std::size_t>& selection() const { return selection_; }
  bool selected(std::size_t index) const { return selection_.contains(index); }
  // Moves the selection one step (keyboard arrows), clamped to the list.
  void move_selection(int step);
  // A double click or Enter on an entry: a folder opens, a file is chosen.
  void activate(std::size_t index);

  // --- typing ------------------------------------------------------------------
  // The location box: a folder opens; in open dialogs an existing file is
  // chosen; in the save dialog the folder opens and the name box takes the name.
  std::string location;
  void go_to_location();
  // The save dialog's name box.
  std::string name;

  // --- closing -------------------------------------------------------------------
  // The main button ("Open", "Choose", "Save"): chooses the selection (or, in
  // the save dialog, the typed name). Problems go to `message`.
  void accept();
  void cancel();
  // The save dialog asks before replacing: the question, while it is asked.
  const std::optional<std::string>& overwrite_question() const { return overwrite_question_; }
  void answer_overwrite(bool replace);
  // True once chosen or cancelled.
  bool done() const { return done_; }
  // The chosen paths; nullopt when cancelled (or not done).
  const std::optional<std::vector<std::string>>& result() const { return result_; }
  // A sentence about the last thing that could not be done; empty when none.
  const std::string& message() const { return message_; }
  // The main button's label.
  std::string accept_label() const;

 private:
  const Filter* current_filter() const;
  void load();
  void finish(std::vector<std::string> paths);
  void choose_save(const fs::path& target);

  Request request_;
  fs::path folder_;
  std::vector<Entry> entries_;
  std::string folder_error_;
  std::vector<std::string> filter_names_;
  int filter_index_ = -1;
  bool show_hidden_ = false;
  std::set<std::size_t> selection_;
  std::optional<std::size_t> anchor_;
  std::optional<fs::path> pending_save_;
  std::optional<std::string> overwrite_question_;
  bool done_ = false;
  std::optional<std::vector<std::string>> result_;
  std::string message_;
};

// Draws the chooser's contents into the current window (the caller opens the
// modal around it) and handles its keys: Enter chooses or opens, Escape
// cancels, Backspace goes up a folder, the arrows move the selection.
void draw_chooser(Context& ctx, Chooser& chooser);

// Draws `chooser` as a modal window over the whole frame (everything behind is
// dimmed and takes no input). Call at the top level of a frame, after the rest.
void draw_modal(Context& ctx, Chooser& chooser);

}  // namespace ui::chooser
