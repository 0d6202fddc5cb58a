#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "support/temp_env.hpp"

using namespace zentrovask::platform;
using zentrovask::testkit::TempEnv;

TEST(Folders, FollowXdgVariablesAndFallBackToHome) {
  TempEnv env;
  EXPECT_EQ(roaming_data_dir(), env.config_home());
  EXPECT_EQ(local_data_dir(), env.data_home());
  EXPECT_EQ(default_data_dir(), env.home() / "zentrovask" / "data");

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(roaming_data_dir(), env.home() / ".config");
  EXPECT_EQ(local_data_dir(), env.home() / ".local" / "share");
}

TEST(IoError, MessageThenOsErrorCode) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(PathText, ComponentPrefix) {
  struct Case {
    const char* path;
    const char* base;
    bool inside;
  } cases[] = {
      {"/d/7203/x.zst", "/d", true},
      {"/d//7203/./x.zst", "/d/", true},
      {"/data2/x.zst", "/data", false},
      {"/etc/passwd", "/d", false},
      {"rel/a/b", "rel/a", true},
      {"/d", "/d", true},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_with_components(c.path, c.base), c.inside) << c.path;
  EXPECT_EQ(strip_prefix("/d/7203/x.zst", "/d"), std::filesystem::path("7203/x.zst"));
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_to_text_lossy("/d/a\xFF.zst"), "/d/a\xEF\xBF\xBD.zst");
}
