/*
 * Exercises the platform layer against a real file system and compares both results and exact
 * error values. Tests that touch files first make a TempEnv and work below its home(), so each
 * starts from paths of its own. Two local helpers turn behaviour into plain lists: one drains a
 * LineReader fed from memory, the other lists a folder so that a stray temporary file shows up.
 * Calls that could block on a FIFO go through returns_within, and the terminal check forks,
 * because it changes the session of the process that runs it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "platform/line_reader.hpp"
#include "platform/path_text.hpp"
#include "support/fifo.hpp"
#include "support/temp_env.hpp"

using namespace zentrovask::platform;
using zentrovask::testkit::make_fifo;
using zentrovask::testkit::returns_within;
using zentrovask::testkit::TempEnv;

TEST(Folders, FollowXdgVariablesAndFallBackToHome) {
  TempEnv env;
  EXPECT_EQ(roaming_data_dir(), env.config_home());
  EXPECT_EQ(local_data_dir(), env.data_home());
  // Expected below home() itself, not below either of the XDG folders checked above.
  EXPECT_EQ(default_data_dir(), env.home() / "zentrovask" / "data");

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  ::unsetenv("XDG_DATA_HOME");
  // The two fall back for different reasons: the first variable is set but relative, the second is
  // not set at all.
  EXPECT_EQ(roaming_data_dir(), env.home() / ".config");
  EXPECT_EQ(local_data_dir(), env.home() / ".local" / "share");
}

TEST(IoError, MessageThenOsErrorCode) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  // A std::error_code is accepted as well as a bare errno; permission_denied is EACCES, which is
  // 13 on Linux.
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

// A special file where a file is expected has an error of its own, which no
// file system's errno can be taken for.
TEST(IoError, ASpecialFileIsNamedAndNoErrnoIsTakenForIt) {
  EXPECT_NE(kNotRegularFile, EINVAL);
  EXPECT_NE(kNotRegularFile, ENXIO);
  EXPECT_EQ(io_error_text(kNotRegularFile), "not a regular file");
  // Only this error puts the file's name in front. An ordinary errno, as in the last check, gives
  // the system's text without the name.
  EXPECT_EQ(file_error_text("7203/7203_20250131.jsonl.zst", kNotRegularFile),
            "7203/7203_20250131.jsonl.zst is not a regular file");
  EXPECT_EQ(file_error_text("settings.json", EINVAL), "Invalid argument (os error 22)");
}

TEST(PathText, ComponentPrefix) {
  struct Case {
    const char* path;
    const char* base;
    bool inside;
  } cases[] = {
      {"/d/7203/x.zst", "/d", true}, {"/d//7203/./x.zst", "/d/", true}, {"/data2/x.zst", "/data", false},
      {"/etc/passwd", "/d", false},  {"rel/a/b", "rel/a", true},        {"/d", "/d", true},
  };
  // The comparison goes by whole components, not characters: "/data2/x.zst" begins with the text
  // "/data", but its first component is "data2", so it is outside. Doubled slashes, "." and a
  // trailing slash on the base make no difference, and a path counts as inside itself.
  for (const auto& c : cases) EXPECT_EQ(starts_with_components(c.path, c.base), c.inside) << c.path;
  // The rest comes back relative, without a leading slash, so it can be joined to another base.
  EXPECT_EQ(strip_prefix("/d/7203/x.zst", "/d"), std::filesystem::path("7203/x.zst"));
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  // The byte FF can never occur in UTF-8; it becomes U+FFFD, whose three bytes are EF BF BD, and
  // the text around it is kept.
  EXPECT_EQ(path_to_text_lossy("/d/a\xFF.zst"), "/d/a\xEF\xBF\xBD.zst");
}

namespace {

// Every line of `text`, read through a source that hands out at most `piece`
// bytes a call, then the source's `error` if there is one.
std::vector<std::string> read_lines(const std::string& text, size_t piece, const char* error = nullptr) {
  // Position in `text`, shared with the source below by reference, so each call goes on where the
  // last one stopped.
  size_t at = 0;
  LineReader reader([&](char* buffer, size_t size) -> std::expected<size_t, std::string> {
    // The error comes only after all of the text has been handed out; without one, the same
    // position gives a count of 0, which means the end.
    if (at == text.size() && error != nullptr) return std::unexpected(std::string(error));
    // With "a\nlast" and pieces of 4, the calls give 4 bytes, then 2, then 0.
    const size_t n = std::min({size, piece, text.size() - at});
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  });
  std::vector<std::string> lines;
  for (;;) {
    // Three outcomes: an error, an empty optional at the end, or a line.
    auto line = reader.next_line();
    if (!line) {
      // Kept as a last entry, so that one comparison of lists checks both the lines before the
      // error and its text.
      lines.push_back("error:" + line.error());
      return lines;
    }
    if (!*line) return lines;
    // Copied before the next call, so the list does not depend on what the reader does with its
    // buffer.
    lines.emplace_back(**line);
  }
}

}  // namespace

TEST(LineReader, SplitsAtLineFeedsWhereverTheBufferEnds) {
  const std::string full(LineReader::kBufferSize, 'a');
  // Needs more than three buffers, and the 5 extra bytes keep its end off a buffer boundary.
  const std::string longer(3 * LineReader::kBufferSize + 5, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one empty line", "\n", {""}},
      {"crlf and lf", "a\r\nb\n\r\n", {"a", "b", ""}},
      {"a carriage return inside stays", "a\rb\n", {"a\rb"}},
      {"a last line without a line feed counts", "a\nlast", {"a", "last"}},
      {"its carriage return is text", "a\nlast\r", {"a", "last\r"}},
      {"bytes are not checked", "\xFF\xFE\n", {"\xFF\xFE"}},
      {"a line as long as the buffer", full + "\n" + full, {full, full}},
      {"lines longer than the buffer", longer + "\r\nx\n" + longer, {longer, "x", longer}},
  };
  for (const auto& c : cases) {
    // Pieces of one byte part every "\r\n" between two reads; a whole buffer lets the reader fill
    // up in a single call.
    for (size_t piece : {size_t{1}, size_t{7}, LineReader::kBufferSize}) {
      EXPECT_EQ(read_lines(c.text, piece), c.lines) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(LineReader, ASourceErrorEndsTheLinesWithItsText) {
  // The source gives "a\nh", then "alf", then the error. The unfinished "half" is dropped, though
  // at a normal end of input it would count as a last line.
  EXPECT_EQ(read_lines("a\nhalf", 3, "Input/output error (os error 5)"),
            (std::vector<std::string>{"a", "error:Input/output error (os error 5)"}));
}

TEST(LineReader, OpensAFileOrGivesNothing) {
  TempEnv env;
  EXPECT_FALSE(LineReader::open(env.home() / "missing").has_value());
  const auto path = env.home() / "lines.txt";
  {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("one\r\ntwo", out);
    // Closing flushes stdio's buffer; before that the reader could find the file still empty.
    std::fclose(out);
  }
  auto reader = LineReader::open(path);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::string> lines;
  for (auto line = reader->next_line(); line && *line; line = reader->next_line()) lines.emplace_back(**line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order. It skips only "." and "..", so a leftover
// temporary file whose name begins with a dot is listed too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(AtomicWrite, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempEnv env;
  // Neither "new" nor "folder" exists yet: the first write has to make them, and the second then
  // replaces an existing file.
  const auto file = env.home() / "new" / "folder" / "settings.json";
  const std::string big(3 << 20, 'x');  // more than one write(2) may take
  ASSERT_TRUE(write_file_atomically(file, "first"));
  ASSERT_TRUE(write_file_atomically(file, big));
  EXPECT_EQ(read_whole_file(file), big);
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"settings.json"}));
}

TEST(AtomicWrite, WritesBesideTheTargetOfASymbolicLinkAndKeepsTheLink) {
  TempEnv env;
  fs::create_directories(env.home() / "real");
  const auto link = env.home() / "settings.json";
  // A relative target counts from the link's own folder, so this one means real/target.json below
  // home(), wherever the test is run from.
  fs::create_symlink("real/target.json", link);  // the target does not exist yet
  ASSERT_TRUE(write_file_atomically(link, "linked"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_whole_file(env.home() / "real" / "target.json"), "linked");
  EXPECT_EQ(names_in(env.home() / "real"), (std::vector<std::string>{"target.json"}));
}

// machine_id.json as a link to /dev/null once turned, for root, /dev/null
// into a regular file. A link is written through only to a regular file (or
// one still to be made); any other link is replaced itself, and what it
// points to is never touched. The devices here are made in the test's own
// folder: the system's are never near a write.
TEST(AtomicWrite, ALinkToASpecialFileIsReplacedItselfNeverItsTarget) {
  enum class Target { regular, missing, fifo, device };
  struct Case {
    const char* name;
    Target target;
    bool chained;         // link -> another link -> the target
    bool writes_through;  // else the link itself is replaced
  };
  const Case cases[] = {
      {"a regular file", Target::regular, false, true}, {"a file still to be made", Target::missing, false, true},
      {"a FIFO", Target::fifo, false, false},           {"a FIFO behind another link", Target::fifo, true, false},
      {"a device", Target::device, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    // Kept apart from the link's folder, so that a temporary file made on the wrong side shows in
    // one listing or the other.
    const auto elsewhere = env.home() / "elsewhere";
    const auto target = elsewhere / "target";
    const auto link = env.home() / "telemetry" / "machine_id.json";
    fs::create_directories(elsewhere);
    fs::create_directories(link.parent_path());
    switch (c.target) {
      case Target::regular: ASSERT_TRUE(write_whole_file(target, "old")); break;
      case Target::missing: break;
      case Target::fifo: make_fifo(target); break;
      case Target::device:
        // Skipping leaves the whole test, not just this round; the device case stands last, so the
        // others have run by then.
        if (!zentrovask::testkit::make_null_device(target)) GTEST_SKIP() << "no device can be made here";
        break;
    }
    if (c.chained) {
      fs::create_symlink(target, elsewhere / "middle");
      fs::create_symlink(elsewhere / "middle", link);
    } else {
      fs::create_symlink(target, link);
    }
    struct stat before {};
    // False only for the target still to be made, which leaves `before` zeroed; the comparisons
    // further down therefore insist on `existed`.
    const bool existed = ::stat(target.c_str(), &before) == 0;
    // Taken after the links are made, so that "middle" belongs to what must stay unchanged.
    const auto names_before = names_in(elsewhere);

    // Opening a FIFO for writing can block until a reader comes, hence the time limit. The other
    // cases pass a path at which nothing exists. The inner ASSERT_TRUE leaves only the lambda, not
    // the test.
    ASSERT_TRUE(returns_within([&] { ASSERT_TRUE(write_file_atomically(link, "new")); },
                               c.target == Target::fifo ? target : elsewhere / "no-fifo"));
    if (c.writes_through) {
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(read_whole_file(target), "new");
      continue;
    }
    // symlink_status does not follow links: a link left in place would be reported as a link, even
    // if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(read_whole_file(link), "new");
    EXPECT_EQ(names_in(link.parent_path()), (std::vector<std::string>{"machine_id.json"}));
    // The target, and the link to it, as they were.
    struct stat after {};
    ASSERT_TRUE(existed);
    // lstat, so that a link put in the target's place would be seen as such. The same inode, mode
    // and device number mean that the node is still the one made above.
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(names_in(elsewhere), names_before);
  }
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporaryFile) {
  TempEnv env;
  const auto folder = env.home() / "taken";
  fs::create_directories(folder / "inner");
  auto written = write_file_atomically(folder, "x");  // a folder that is not empty cannot be replaced
  ASSERT_FALSE(written);
  // rename(2) answers EISDIR when a file is to take the place of a folder.
  EXPECT_EQ(io_error_text(written.error()), io_error_text(EISDIR));
  // The temporary file would stand beside the target, so it is home() that is listed, not the
  // folder.
  EXPECT_EQ(names_in(env.home()), (std::vector<std::string>{"taken"}));
}

TEST(FileCalls, AnswerTheErrnoOfTheFailure) {
  TempEnv env;
  const auto file = env.home() / "file.txt";
  const auto folder = env.home() / "folder";
  fs::create_directories(folder);
  ASSERT_TRUE(write_whole_file(file, "12345"));

  // Qualified because the argument is a std::filesystem::path: a bare call would also find
  // std::filesystem::file_size through its argument and be ambiguous.
  EXPECT_EQ(zentrovask::platform::file_size(file), 5u);
  EXPECT_EQ(zentrovask::platform::file_size(env.home() / "missing"), std::unexpected(ENOENT));
  auto facts = file_facts(file);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(file_facts(env.home() / "missing").error(), ENOENT);

  // The refused move must leave the source where it was; the successful move below depends on it.
  EXPECT_EQ(move_without_replacing(file, folder), std::unexpected(EEXIST));
  EXPECT_EQ(remove_file(folder), std::unexpected(EISDIR));  // never a folder, even an empty one
  EXPECT_EQ(remove_file(env.home() / "missing"), std::unexpected(ENOENT));
  ASSERT_TRUE(move_without_replacing(file, env.home() / "moved.txt"));
  EXPECT_TRUE(remove_file(env.home() / "moved.txt"));
  EXPECT_EQ(names_in(env.home()), (std::vector<std::string>{"folder"}));
}

TEST(FileCalls, TemporaryFileBesideTheTargetAndAppending) {
  TempEnv env;
  auto temp = create_temp_beside(env.home() / "app", ".update-");
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->path.parent_path(), env.home());
  EXPECT_TRUE(temp->path.filename().string().starts_with(".app.update-"));
  // A dot, the target's name, the given suffix and six characters that vary: 1 + 3 + 8 + 6 = 18.
  EXPECT_EQ(temp->path.filename().string().size(), std::string(".app.update-XXXXXX").size());

  auto file = open_for_appending(env.home() / "queue");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("ab"));
  ASSERT_TRUE(file->write_all("c"));
  EXPECT_EQ(file->size(), 3u);
  char last = 0;
  // One byte from offset 2 of "abc": the second write went behind the first, and a file opened for
  // appending can be read as well.
  EXPECT_EQ(file->read_at(&last, 1, 2), 1u);
  EXPECT_EQ(last, 'c');
  EXPECT_TRUE(file->sync());
  EXPECT_TRUE(file->close());
  EXPECT_FALSE(file->is_open());
}

// A terminal where a file is expected: refused like any device, and never
// taken as the controlling terminal of a process that has none (a session
// leader, as a program started from a desktop's launcher may be).
TEST(FileCalls, ATerminalWhereAFileIsExpectedNeverBecomesTheProcesssOwn) {
  // These are the child's exit codes. A failed expectation in the child would be recorded only in
  // its own memory, so the exit code is what carries the result to the parent.
  enum Outcome { as_expected = 0, became_its_terminal = 1, not_refused = 2, no_terminal_here = 3 };
  // Generic because the four calls return different types; each is reduced to whether it failed
  // with exactly this error.
  auto refused = [](const auto& result) { return !result && result.error() == kNotRegularFile; };
  const std::pair<const char*, std::function<bool(const fs::path&)>> opens[] = {
      {"open_for_reading", [&](const fs::path& p) { return refused(open_for_reading(p)); }},
      {"open_for_appending", [&](const fs::path& p) { return refused(open_for_appending(p)); }},
      {"write_whole_file", [&](const fs::path& p) { return refused(write_whole_file(p, "x")); }},
      {"try_lock_file", [&](const fs::path& p) { return refused(try_lock_file(p)); }},
  };
  for (const auto& [name, refuses] : opens) {
    SCOPED_TRACE(name);
    // One child for each call, so that every call meets a session without a terminal, and the test
    // process keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path: it must not return into the test runner or
    // flush output buffers copied from the parent.
    if (child == 0) {
      // A new session has no controlling terminal; a new pseudo-terminal's
      // far end stands where the file is expected.
      if (::setsid() < 0) ::_exit(no_terminal_here);
      // O_NOCTTY here and below keeps the test's own opens from taking a terminal, so any terminal
      // found later came from the call under test.
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      // The far end cannot be opened before unlockpt has succeeded.
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(no_terminal_here);
      const fs::path terminal = ::ptsname(master);
      if (!refuses(terminal)) ::_exit(not_refused);
      // /dev/tty stands for the process's controlling terminal and cannot be opened when there is
      // none, so success means that the refused call acquired one.
      const int own = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
      ::_exit(own >= 0 ? became_its_terminal : as_expected);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == no_terminal_here) GTEST_SKIP() << "no pseudo-terminal can be made here";
    EXPECT_EQ(WEXITSTATUS(status), as_expected);
  }
}

TEST(FileCalls, ASpecialFileWhereAFileIsExpectedIsRefusedAtOnce) {
  TempEnv env;
  const auto fifo = env.home() / "fifo";
  make_fifo(fifo);
  // A device of our own; where none can be made, a link to the system's
  // /dev/null, which none of these opens can write (each looks first).
  const auto device = env.home() / "device";
  if (!zentrovask::testkit::make_null_device(device)) fs::create_symlink("/dev/null", device);
  const auto folder = env.home() / "folder";
  fs::create_directories(folder);

  // Each open answers the errno of its failure, 0 when it opened.
  auto error_of = [](const auto& result) { return result ? 0 : result.error(); };
  const std::pair<const char*, std::function<int(const fs::path&)>> opens[] = {
      {"open_for_reading", [&](const fs::path& p) { return error_of(open_for_reading(p)); }},
      {"read_whole_file", [&](const fs::path& p) { return error_of(read_whole_file(p)); }},
      {"open_for_appending", [&](const fs::path& p) { return error_of(open_for_appending(p)); }},
      {"write_whole_file", [&](const fs::path& p) { return error_of(write_whole_file(p, "x")); }},
      {"try_lock_file", [&](const fs::path& p) { return error_of(try_lock_file(p)); }},
  };
  // open(2) by itself would open a folder for reading, yet the reading calls must answer EISDIR
  // here too.
  const std::pair<fs::path, int> places[] = {{fifo, kNotRegularFile}, {device, kNotRegularFile}, {folder, EISDIR}};
  for (const auto& [name, open] : opens) {
    for (const auto& [path, expected] : places) {
      // Neither 0 nor an expected error, so a call that never stored its answer cannot pass.
      int error = -1;
      ASSERT_TRUE(returns_within([&] { error = open(path); }, fifo)) << name << " blocked on " << path;
      EXPECT_EQ(error, expected) << name << " on " << path;
    }
  }
  // None of the refused calls removed or replaced it. The atomic write comes last because it does,
  // and the loops above need the FIFO.
  EXPECT_TRUE(fs::is_fifo(fifo));

  // The atomic write never opens what it replaces: the FIFO gives way.
  ASSERT_TRUE(returns_within([&] { EXPECT_TRUE(write_file_atomically(fifo, "x")); }, fifo));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fifo)));
  EXPECT_EQ(read_whole_file(fifo), "x");
}
