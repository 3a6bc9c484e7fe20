// For tests: a fake editor, a shell script in a fresh directory that tests
// name through $EDITOR or $VISUAL.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace morvanta::test {

class FakeEditor {
 public:
  // `body` runs under /bin/sh with the edited file's path as "$1" (after any
  // extra words of the editor command).
  explicit FakeEditor(std::string_view body) {
    std::string dir = (std::filesystem::temp_directory_path() / "morvanta-editor-XXXXXX").string();
    dir_ = ::mkdtemp(dir.data());
    script_ = dir_ / "editor";
    std::ofstream(script_) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  ~FakeEditor() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeEditor(const FakeEditor&) = delete;
  FakeEditor& operator=(const FakeEditor&) = delete;

  std::string path() const { return script_.string(); }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path script_;
};

}  // namespace morvanta::test
