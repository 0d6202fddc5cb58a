/*
 * Gives a test its own home by pointing three environment variables into a fresh folder, and puts
 * everything back when the object dies. The variables belong to the whole process, so code under
 * test sees them without being told. The file helpers below serve the tests directly and also
 * write the settings file.
 */
#include "support/temp_env.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zentrovask::testkit {

namespace {
// Same order as the values array in the constructor; the two are paired by index.
const char* const kVariables[3] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
}

TempEnv::TempEnv() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string. A throw here leaves
  // the environment untouched.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(home());
  const std::filesystem::path values[3] = {home(), config_home(), data_home()};
  for (int i = 0; i < 3; ++i) {
    // had_ tells an unset variable from an empty one, so the destructor can unset the former and
    // restore the latter.
    if (const char* old = std::getenv(kVariables[i])) {
      had_[i] = true;
      saved_[i] = old;
    }
    ::setenv(kVariables[i], values[i].c_str(), 1);
  }
}

TempEnv::~TempEnv() {
  for (int i = 0; i < 3; ++i) {
    if (had_[i]) {
      ::setenv(kVariables[i], saved_[i].c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
  }
  // Errors go into ec because a destructor must not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempEnv::settings_path() const { return config_home() / "com.zentrovask.app" / "settings.json"; }

void TempEnv::write_settings(std::string_view text) const { write_file(settings_path(), text); }

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zentrovask::testkit
