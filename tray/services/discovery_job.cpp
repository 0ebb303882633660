#include "tray/services/discovery_job.h"

namespace ks::tray {

bool start_discovery(ConsoleDiscovery& discovery, JobWorker& worker, std::function<void()> done) {
  if (worker.running(JobKind::discovery)) return false;
  const DiscoveryFound published = discovery.published_lines();
  return worker.run<DiscoveryFound>(
      JobKind::discovery,
      [published, env = discovery.search_env()] {
        return ConsoleDiscovery::search_missing(published, env);
      },
      [&discovery, done = std::move(done)](DiscoveryFound found) {
        discovery.take_found(found);
        if (done) done();
      });
}

}  // namespace ks::tray
