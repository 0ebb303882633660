#include "tray/services/discovery_job.h"

#include <utility>

namespace ks::tray {

bool DiscoverySearches::start(std::function<void()> done) {
  if (worker_.running(JobKind::discovery)) {
    again_ = true;
    if (done) again_dones_.push_back(std::move(done));
    return true;
  }
  Dones dones;
  if (done) dones.push_back(std::move(done));
  return hand_over(std::move(dones));
}

bool DiscoverySearches::hand_over(Dones dones) {
  const DiscoveryFound published = discovery_.published_lines();
  return worker_.run<DiscoveryFound>(
      JobKind::discovery,
      [published, env = discovery_.search_env()] {
        return ConsoleDiscovery::search_missing(published, env);
      },
      [this, dones = std::move(dones)](DiscoveryFound found) {
        discovery_.take_found(found);
        // The one asked for meanwhile is handed over before these run: a search one of them asks
        // for waits for it instead of starting beside it.
        if (again_) {
          again_ = false;
          Dones next;
          next.swap(again_dones_);
          hand_over(std::move(next));
        }
        for (const auto& done : dones) done();
      });
}

}  // namespace ks::tray
