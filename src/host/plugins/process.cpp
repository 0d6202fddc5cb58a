// The process plug-in: exit, and restart. A restart starts the new program
// and waits, this program still running, until the new one says that it has
// started (its window shown and its page loaded); only then does this one
// end. A new program that cannot start, ends first or stays silent past the
// bound is ended, an update it came from is undone, and the page hears why.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "host/plugins/pending_update.hpp"
#include "host/plugins/plugins.hpp"
#include "platform/executable.hpp"
#include "platform/io_error.hpp"

namespace zentrovask::host::plugins {

namespace {

namespace asio = boost::asio;

// What a restart that fails answers.
constexpr std::string_view kProgramUnknown = "cannot restart: the program's path is unknown";
constexpr std::string_view kRestartUnderWay = "cannot restart: a restart is under way already";
constexpr std::string_view kProgramEnding = "cannot restart: this program is ending";

std::string cannot_start_text(const std::filesystem::path& program, int error) {
  // The system says "No such file or directory" also when the program is
  // there and what it names as its interpreter is not.
  if (error == ENOENT) {
    if (auto missing = platform::missing_interpreter(program)) {
      return "cannot start " + program.string() + ": its interpreter " + missing->string() + " is missing";
    }
  }
  return "cannot start " + program.string() + ": " + platform::io_error_text(error);
}

std::string ended_early_text(int status) {
  return "the new program ended before its window was shown (" + platform::wait_status_text(status) + ")";
}

constexpr std::string_view kClosedChannel =
    "the new program closed its channel without saying that it started, and was ended";

std::string silent_text(std::chrono::milliseconds bound) {
  return "the new program did not show its window within " + std::to_string((bound.count() + 999) / 1000) +
         " s and was ended";
}

constexpr std::string_view kStarted = "started\n";
// How long a new program that closed its channel may take to end.
constexpr std::chrono::seconds kEndingBound{2};
constexpr std::chrono::milliseconds kEndingPoll{20};

// A restart in progress: the new program until it is settled, whichever of
// the restart's wait and this program's exit settles it first.
struct Restart {
  std::mutex mutex;
  std::optional<platform::ChildProgram> child;
  bool settled = false;
};

class Process final : public Plugin {
 public:
  explicit Process(ProcessOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "process"; }

  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    if (!options_.program) options_.program = platform::current_executable_path();
    // A program started by a restart says on this channel when it has
    // started; nothing it starts itself (the web engine's processes) keeps it.
    started_channel_ = platform::take_channel(kStartedChannelVariable);
    return {};
  }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "exit") {
      auto code = arg_i32(call, "code");
      if (!code) return call.reply.reject(code.error()), true;
      call.reply.resolve(nullptr);
      host_->request_exit(*code, false);
      return true;
    }
    if (command == "restart") {
      restart(std::move(call.reply));
      return true;
    }
    return false;
  }

  void page_loaded() override {
    if (!started_channel_) return;
    (void)platform::say_on_channel(*started_channel_, kStarted);
    started_channel_.reset();
  }

  // This program ends before a new one has said that it started (the window
  // was closed meanwhile, or an installed update was never restarted into):
  // the new one is ended and the update undone, so that the program this
  // user starts next is one that has started before.
  void exiting() override {
    if (restart_) {
      std::lock_guard lock(restart_->mutex);
      if (!restart_->settled && restart_->child) restart_->child->end_now();
      restart_->settled = true;
      restart_->child.reset();
    }
    if (options_.pending) (void)options_.pending->put_back();
  }

 private:
  void restart(Reply reply) {
    if (!options_.program) return reply.reject(kProgramUnknown);
    if (restart_) {
      std::lock_guard lock(restart_->mutex);
      if (!restart_->settled) return reply.reject(kRestartUnderWay);
    }
    auto started = platform::start_program(*options_.program, kStartedChannelVariable);
    if (!started) return reply.reject(undone(cannot_start_text(*options_.program, started.error()), options_.pending));
    restart_ = std::make_shared<Restart>();
    const int channel = started->channel().release();
    restart_->child = std::move(*started);
    runtime::spawn_detached(host_->executor(), await_start(restart_, channel, options_.start_bound, options_.pending,
                                                           host_, std::move(reply)));
  }

  // The failure text, once the update the new program came from is undone.
  static std::string undone(std::string failure, const std::shared_ptr<PendingUpdate>& pending) {
    if (!pending) return failure;
    if (auto put_back = pending->put_back(); !put_back) failure += "; " + put_back.error();
    return failure;
  }

  enum class Heard { Started, Closed, Nothing };

  // Everything is taken as a parameter: the coroutine may outlive no caller's frame.
  static runtime::Task<void> await_start(std::shared_ptr<Restart> restart, int fd, std::chrono::milliseconds bound,
                                         std::shared_ptr<PendingUpdate> pending, HostServices* host, Reply reply) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    auto executor = co_await asio::this_coro::executor;
    Heard heard = Heard::Nothing;
    {
      asio::posix::stream_descriptor channel(executor, fd);
      asio::steady_timer timer(executor, bound);
      char said = 0;
      auto first = co_await (channel.async_read_some(asio::buffer(&said, 1), use_tuple) || timer.async_wait(use_tuple));
      if (first.index() == 0) {
        auto [error, length] = std::get<0>(first);
        heard = !error && length == 1 ? Heard::Started : Heard::Closed;
      }
    }

    // A program that closed its channel is ending, or ends now.
    std::optional<int> status;
    for (auto waited = std::chrono::milliseconds::zero(); heard == Heard::Closed && waited < kEndingBound;
         waited += kEndingPoll) {
      {
        std::lock_guard lock(restart->mutex);
        if (restart->settled) co_return reply.reject(kProgramEnding);
        status = restart->child->ended();
      }
      if (status) break;
      co_await runtime::sleep_for(kEndingPoll);
    }

    std::string failure;
    {
      std::lock_guard lock(restart->mutex);
      if (restart->settled) co_return reply.reject(kProgramEnding);
      restart->settled = true;
      if (heard == Heard::Closed) {
        failure = status ? ended_early_text(*status) : std::string(kClosedChannel);
      } else if (heard == Heard::Nothing) {
        failure = silent_text(bound);
      }
      if (!failure.empty() && !status) restart->child->end_now();
      // A started program runs on; it outlives this one.
      restart->child.reset();
    }
    if (!failure.empty()) co_return reply.reject(undone(std::move(failure), pending));
    if (pending) pending->let_go();
    host->post_to_ui([host] { host->request_exit(std::nullopt, true); });
    reply.resolve(nullptr);
  }

  ProcessOptions options_;
  HostServices* host_ = nullptr;
  std::optional<platform::File> started_channel_;
  std::shared_ptr<Restart> restart_;  // UI thread
};

}  // namespace

PluginPtr process(ProcessOptions options) { return std::make_unique<Process>(std::move(options)); }

}  // namespace zentrovask::host::plugins
