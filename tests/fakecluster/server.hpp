// The network side of the fake server: TLS, HTTP/1.1, watch and log
// streams, WebSocket exec and port-forward, faults. Beast stays inside
// server.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster {

class Server {
 public:
  explicit Server(struct FakeCluster::Impl& cluster);
  ~Server();
  std::expected<std::uint16_t, std::string> start(std::uint16_t port, int threads);
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillfen::fakecluster
