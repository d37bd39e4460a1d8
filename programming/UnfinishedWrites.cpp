#include "programming/UnfinishedWrites.h"

#include <mutex>
#include <vector>

namespace vexa {
namespace {

struct KeptConnections {
  std::mutex mutex;
  std::vector<std::unique_ptr<HidConnection>> connections;
};

// Never destroyed, so that nothing is freed at exit while a request may still run.
KeptConnections& Kept() {
  static KeptConnections* kept = new KeptConnections;
  return *kept;
}

}  // namespace

void KeepForProcessLife(std::unique_ptr<HidConnection> connection) {
  if (connection == nullptr) return;
  KeptConnections& kept = Kept();
  std::lock_guard lock(kept.mutex);
  kept.connections.push_back(std::move(connection));
}

std::size_t KeptConnectionCount() {
  KeptConnections& kept = Kept();
  std::lock_guard lock(kept.mutex);
  return kept.connections.size();
}

}  // namespace vexa
