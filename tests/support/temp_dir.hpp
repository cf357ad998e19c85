// Test helpers: a private temporary folder, a data folder, scoped environment
// changes, and reading and writing whole files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fresh, empty folder meant as the program's data folder (obs.json,
// media.json, setup.json, ... go straight into it), removed with everything in
// it.
class DataFolder : public TempDir {
 public:
  // Writes the file `name` (a settings file such as "obs.json") with `text`;
  // gives its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;
  // The text of the file `name`; empty when there is none.
  std::string read(const std::string& name) const;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes a file, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// Writes a shell script (`body` after "#!/bin/sh") that anyone may run: a
// stand-in for a program the code under test starts.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace test_support
