#pragma once
// A temporary home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
// point into a fresh folder that is removed afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrovask::testkit {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  // <config>/com.zentrovask.app/settings.json
  std::filesystem::path settings_path() const;

  // Writes the settings file (creating its folder).
  void write_settings(std::string_view text) const;

 private:
  std::filesystem::path root_;
  std::string saved_[3];
  bool had_[3] = {};
};

// Writes `content` to `path`, creating missing folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace zentrovask::testkit
