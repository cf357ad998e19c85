#include "platform/chooser_programs.hpp"

#include <cctype>
#include <filesystem>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace platform::dialogs {
namespace {

// An extension that can stand in a pattern list as it is: no separators or
// wildcards of the choosers' pattern syntax.
bool usable_extension(const std::string& ext) {
  if (ext.empty()) return false;
  for (unsigned char c : ext) {
    if (c < 0x20 || c == ' ' || c == '*' || c == '?' || c == '[' || c == ']' || c == '|' || c == '(' ||
        c == ')' || c == '/' || c == '\\' || c == ',')
      return false;
  }
  return true;
}

// zenity's patterns match case-sensitively; the same file type must be
// offered whatever the case of its extension, so letters become [xX].
std::string any_case_pattern(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c) && c < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A filter name must not hold the choosers' separators.
std::string clean_name(std::string name) {
  for (char& c : name) {
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  }
  return name;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> parse_result(const Request& request, const std::string& output) {
  std::vector<std::string> paths;
  if (request.kind == Kind::open_files) {
    paths = split_lines(output);
  } else {
    std::string one = output;
    if (!one.empty() && one.back() == '\n') one.pop_back();
    if (!one.empty()) paths.push_back(std::move(one));
  }
  if (paths.empty()) return std::nullopt;
  for (const auto& p : paths) {
    const std::filesystem::path path(p);
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    // A path with a line feed in it comes back in pieces that do not exist;
    // then nothing is a safer answer than the wrong files.
    if (request.kind == Kind::folder && !std::filesystem::is_directory(path, ec)) return std::nullopt;
    if ((request.kind == Kind::open_file || request.kind == Kind::open_files) &&
        !std::filesystem::exists(path, ec))
      return std::nullopt;
  }
  return paths;
}

// The filter's usable extensions as space-separated patterns, "*" when none is usable.
template <class MakePattern>
std::string join_patterns(const Filter& filter, MakePattern make_pattern) {
  std::string patterns;
  for (const auto& ext : filter.extensions) {
    if (!usable_extension(ext)) continue;
    if (!patterns.empty()) patterns += ' ';
    patterns += make_pattern(ext);
  }
  return patterns.empty() ? std::string("*") : patterns;
}

}  // namespace

std::vector<std::string> zenity_arguments(const Request& request) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
  switch (request.kind) {
    case Kind::open_file:
      break;
    case Kind::open_files:
      args.push_back("--multiple");
      args.push_back("--separator=\n");
      break;
    case Kind::folder:
      args.push_back("--directory");
      break;
    case Kind::save:
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
      if (!request.default_name.empty()) args.push_back("--filename=" + request.default_name);
      break;
  }
  if (request.kind != Kind::folder) {
    if (request.filters.empty()) {
      args.push_back("--file-filter=All Files | *");
    } else {
      for (const auto& filter : request.filters) {
        const std::string patterns = join_patterns(filter, any_case_pattern);
        args.push_back("--file-filter=" + clean_name(filter.name) + " | " + patterns);
      }
    }
  }
  if (request.owner) args.push_back("--attach=" + *request.owner);
  return args;
}

std::vector<std::string> kdialog_arguments(const Request& request) {
  std::vector<std::string> args = {"kdialog", "--title", request.title};
  if (request.owner) {
    args.push_back("--attach");
    args.push_back(*request.owner);
  }
  std::string filters;
  if (request.filters.empty()) {
    filters = "All Files (*)";
  } else {
    for (const auto& filter : request.filters) {
      const std::string patterns = join_patterns(filter, [](const std::string& ext) { return "*." + ext; });
      if (!filters.empty()) filters += '\n';
      filters += clean_name(filter.name) + " (" + patterns + ")";
    }
  }
  switch (request.kind) {
    case Kind::open_file:
      args.insert(args.end(), {"--getopenfilename", "", filters});
      break;
    case Kind::open_files:
      args.insert(args.end(), {"--getopenfilename", "", filters, "--multiple", "--separate-output"});
      break;
    case Kind::folder:
      args.insert(args.end(), {"--getexistingdirectory", ""});
      break;
    case Kind::save:
      args.insert(args.end(), {"--getsavefilename", request.default_name, filters});
      break;
  }
  return args;
}

bool available() { return process::find_program("zenity") || process::find_program("kdialog"); }

std::optional<std::vector<std::string>> show(const Request& request) {
  const bool zenity = process::find_program("zenity").has_value();
  if (!zenity && !process::find_program("kdialog")) return std::nullopt;
  auto finished = desktop::run_and_capture(zenity ? zenity_arguments(request) : kdialog_arguments(request));
  // Exit 1 is the choosers' "cancelled"; anything but 0 gives nothing.
  if (!finished || finished->exit_code != 0) return std::nullopt;
  auto paths = parse_result(request, finished->output);
  if (!paths || request.kind != Kind::save || !usable_extension(request.default_extension)) return paths;

  std::filesystem::path path(paths->front());
  if (!path.extension().empty()) return paths;
  path += "." + request.default_extension;
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    const std::string question = path.filename().string() + " already exists. Replace it?";
    std::vector<std::string> ask;
    if (zenity) {
      ask = {"zenity", "--question", "--no-markup", "--title=" + request.title, "--text=" + question};
      if (request.owner) ask.push_back("--attach=" + *request.owner);
    } else {
      ask = {"kdialog", "--title", request.title, "--warningyesno", question};
    }
    auto answer = desktop::run_and_capture(ask);
    if (!answer || answer->exit_code != 0) return std::nullopt;
  }
  return std::vector<std::string>{path.string()};
}

}  // namespace platform::dialogs
