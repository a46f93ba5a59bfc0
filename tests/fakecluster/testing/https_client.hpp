// A small synchronous HTTPS and WebSocket client for the fake cluster's own
// tests and benchmarks (the project's Kubernetes client is tested
// elsewhere). Its streams live in https_client.cpp: Beast's HTTP and
// WebSocket templates cost seconds in every file that instantiates them, so
// they are compiled once there instead of in each test file.
#pragma once

#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster::testing {

// The Accept of a client that wants a Table (kubectl get), JSON otherwise.
inline constexpr const char* kTableAccept =
    "application/json;as=Table;v=v1;g=meta.k8s.io,application/json";

using json = nlohmann::json;

struct Reply {
  int status = 0;
  std::string content_type;
  std::string content_encoding;  // the body is as it came, packed or not
  std::string body;
  json json_body() const { return json::parse(body, nullptr, false); }
  // Newline-separated JSON documents (a watch).
  std::vector<json> lines() const;
};

struct Credentials {
  std::string token;     // bearer token
  std::string cert_pem;  // client certificate
  std::string key_pem;
  static Credentials admin(const FakeCluster& c) {
    return {"", c.client_cert_pem("admin"), c.client_key_pem("admin")};
  }
  static Credentials bearer(std::string t) { return {std::move(t), "", ""}; }
  static Credentials none() { return {}; }
};

// An open WebSocket (exec, port-forward) whose messages are binary frames.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Throws boost::system::system_error when the write fails.
  void write(std::string_view message);
  // The next message; none once the peer has closed or the read failed.
  std::optional<std::string> read();

 private:
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  Client(const FakeCluster& cluster, Credentials creds);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Throws boost::system::system_error when the connection fails; a reply
  // that has not arrived after `timeout` fails the connection.
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "application/json",
                const std::string& accept = "application/json",
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

  Reply get(const std::string& target) { return request("GET", target); }
  // The Accept-Encoding header of later requests (none by default).
  void set_accept_encoding(std::string value);
  Reply post(const std::string& target, const json& body) {
    return request("POST", target, body.dump());
  }
  Reply patch(const std::string& target, const std::string& content_type, const std::string& body) {
    return request("PATCH", target, body, content_type);
  }

  // A WebSocket to exec or port-forward, with the given subprotocols; the
  // one the server chose lands in `chosen`.
  using Ws = WebSocket;
  std::unique_ptr<Ws> websocket(const std::string& target, const std::string& protocols,
                                std::string* chosen = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::fakecluster::testing
