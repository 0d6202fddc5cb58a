#pragma once
// The host's plug-ins. "app", "event" and "path" are the host's own and are
// registered by the host itself; the others are registered by the program.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/plugin.hpp"
#include "host/plugins/settings_store.hpp"

namespace zentrovask::host::plugins {

PluginPtr app_info();  // "app": version, name
PluginPtr events();    // "event": listen, unlisten
PluginPtr paths();     // "path": home_dir, sep

PluginPtr opener();  // "opener": open_url, within the grant set's scope
PluginPtr dialog();  // "dialog": open (file and folder chooser)

struct StoreOptions {
  // How long a save (or the set-aside of an unreadable file) waits for the
  // lock that another instance holds; it waits off the UI thread, and the
  // command answers when it is over.
  std::chrono::milliseconds lock_bound = kLockBound;
};
PluginPtr store(StoreOptions options = {});  // "store": load, get, set, save

class PendingUpdate;  // host/plugins/pending_update.hpp

// The environment variable that names, in a program a restart started, the
// descriptor on which it says that it has started.
inline constexpr std::string_view kStartedChannelVariable = "ZENTROVASK_STARTED_FD";

struct ProcessOptions {
  // The program a restart starts; the running executable when not set (by
  // then the file an update replaced).
  std::optional<std::filesystem::path> program;
  // How long a restart waits for the new program to say that it has started
  // (its window shown and its page loaded) before it ends it.
  std::chrono::milliseconds start_bound = std::chrono::seconds(20);
  // The update a restart confirms or undoes; the updater's.
  std::shared_ptr<PendingUpdate> pending;
};
PluginPtr process(ProcessOptions options = {});  // "process": exit, restart

struct UpdaterOptions {
  // The file an update replaces; the running executable when not set.
  std::optional<std::filesystem::path> install_target;
  // How long a check may take as a whole, every endpoint it asks included:
  // as long as a usage report may take to send, as both are one small
  // document exchanged with the maker's site.
  std::chrono::milliseconds check_timeout = std::chrono::seconds(10);
  // Where an installation keeps the program it replaced until a restart
  // confirms it (the process plug-in's); none: nothing is kept.
  std::shared_ptr<PendingUpdate> pending;
};
PluginPtr updater(UpdaterOptions options = {});  // "updater": check, download_and_install

}  // namespace zentrovask::host::plugins
