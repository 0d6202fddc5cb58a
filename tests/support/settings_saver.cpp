// Another instance of the application saving its settings: sets one key of
// the settings store to 1, 2, ... n, saving after each. host_test starts a
// few of these at once on the same file.
#include <cstdio>
#include <cstdlib>

#include "host/plugins/settings_store.hpp"

int main(int argc, char** argv) {
  using zentrovask::host::plugins::SettingsStore;
  if (argc != 4) {
    std::fprintf(stderr, "usage: settings_saver <file> <key> <saves>\n");
    return 2;
  }
  auto store = SettingsStore::load(argv[1]);
  if (!store) {
    std::fprintf(stderr, "settings_saver: %s\n", store.error().c_str());
    return 1;
  }
  const int saves = std::atoi(argv[3]);
  for (int i = 1; i <= saves; ++i) {
    store->set(argv[2], i);
    if (auto saved = store->save(); !saved) {
      std::fprintf(stderr, "settings_saver: %s\n", saved.error().c_str());
      return 1;
    }
  }
  return 0;
}
