// The fake server's state and request handling, apart from the network
// code (server.cpp) so that it builds without Beast.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tests/fakecluster/authz.hpp"
#include "tests/fakecluster/certs.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/resources.hpp"
#include "tests/fakecluster/selectors.hpp"
#include "tests/fakecluster/store.hpp"
#include "tests/fakecluster/tables.hpp"

namespace quillfen::fakecluster {

struct HttpRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> params;  // decoded query
  std::string content_type;
  std::string accept;
  std::string body;
  bool param_true(const std::string& name) const;
  std::string param(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

HttpReply json_reply(int status, const json& body);
HttpReply error_reply(const ApiError& e);

struct Route {
  enum class Kind {
    NotFound,
    Version,
    Health,
    Api,
    Apis,
    ApiGroup,
    ResourceList,
    Resource,
    OpenApi
  } kind = Kind::NotFound;
  std::string group, version, ns, plural, name, sub, rest;
};
Route parse_route(const std::string& path);
std::map<std::string, std::string> parse_query(const std::string& query);

// A watch the server streams: events come from the store after `from_rv`.
struct WatchPlan {
  ResourceType type;
  std::string ns;
  LabelSelector labels;
  FieldSelector fields;
  std::int64_t from_rv = 0;
  std::vector<StoredEvent> initial;  // synthetic ADDED events for a watch without a version
  std::optional<ApiError> expired;   // sent as an ERROR event, as the real server does
  bool bookmarks = false;
  bool table = false;
  TableObjects table_objects = TableObjects::Metadata;
  std::string api_version;          // the version asked for, written into objects
  std::chrono::seconds timeout{0};  // 0 = none
};

// What a log request is answered with: the log as it stands (`lines` from
// `first_line` on, each one second after the one before and the last
// written at `written_at`, then `followed`), cut after `limit_bytes`, then
// while following the lines written from then on. The text is made a piece
// at a time as it is sent (log_text_piece), as a kubelet reads a log file.
struct LogPlan {
  std::shared_ptr<const LogSource> source;
  bool previous = false;  // `source`'s previous_lines, else its lines
  std::size_t first_line = 0;
  std::chrono::system_clock::time_point written_at;
  std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> followed;
  std::optional<std::size_t> limit_bytes;
  std::string key;  // "ns/pod/container": where the followed lines are kept
  std::vector<std::string> follow_lines;
  std::chrono::milliseconds follow_interval{500};
  std::size_t follow_batch = 1;
  std::optional<std::size_t> drop_after;
  std::size_t follow_from = 0;  // running number of the first follow line not in the text
  bool follow = false;
  bool timestamps = false;

  const std::vector<std::string>& lines() const {
    return previous ? source->previous_lines : source->lines;
  }
};

// Where the writing of a plan's text stands.
struct LogTextCursor {
  std::size_t line = 0;      // over the plan's lines, then its followed ones
  std::size_t written = 0;   // bytes so far, against limit_bytes
};
// Appends the next lines of the plan's text to `out` until it holds at
// least `piece` bytes or the text ends; false once nothing is left.
bool log_text_piece(const LogPlan& plan, LogTextCursor& at, std::string& out, std::size_t piece);
// The whole text at once.
std::string log_text(const LogPlan& plan);

// A log source as the container wrote it: the history's stamps are fixed
// when it is first used, followed lines are appended as they are written.
struct WrittenLog {
  std::shared_ptr<const LogSource> source;
  std::chrono::system_clock::time_point written_at;
  std::deque<std::pair<std::chrono::system_clock::time_point, std::string>> followed;
  std::size_t next_follow = 0;  // running number of the next follow line
};

struct StreamPlan {  // exec, attach and port-forward
  std::string ns, pod, container;
  std::vector<std::string> command;
  bool stdin_ = false, stdout_ = true, stderr_ = true, tty = false;
  std::vector<std::uint16_t> ports;
};

struct CompiledFault {
  FaultRule rule;
  std::regex path;
  std::regex query;
  int used = 0;
};

class Controller;
class Server;
class FakeCollector;

struct FakeCluster::Impl {
  explicit Impl(Options o);
  ~Impl();

  Options options;
  mutable std::shared_mutex types_mutex;
  Resources resources;
  Store store;
  CertificateAuthority ca;
  KeyPair server_cert;
  std::vector<User> users;
  std::map<std::string, KeyPair> client_certs;
  std::atomic<bool> metrics_available{true};
  // Whether the metrics APIService exists: without it the group is neither
  // listed nor served, and its paths answer 404 instead of 503.
  std::atomic<bool> metrics_registered{true};
  json scenario = json::object();  // scenario.yaml

  mutable std::mutex mutex;  // guards what follows
  std::vector<CompiledFault> faults;
  std::vector<RecordedRequest> requests;
  std::map<std::string, WrittenLog> logs;  // "ns/pod/container"
  ExecHook exec_hook;
  std::map<std::string, std::uint16_t> forward_targets;  // "ns/pod/port"

  std::unique_ptr<Server> server;
  std::unique_ptr<Controller> controller;
  std::unique_ptr<FakeCollector> collector;

  // Authentication: a user by bearer token or by certificate subject.
  const User* user_by_token(const std::string& token) const;
  const User* user_by_name(const std::string& name) const;

  std::optional<ResourceType> find_type(const std::string& group, const std::string& version,
                                        const std::string& plural) const;
  std::optional<ResourceType> find_kind(const std::string& api_version,
                                        const std::string& kind) const;

  // Faults: the first that matches and has uses left.
  std::optional<FaultRule> take_fault(const std::string& method, const std::string& path,
                                      const std::string& query);
  void record(RecordedRequest r);

  // Every request that is not a stream.
  HttpReply handle(const HttpRequest& req, const User& user);
  // What a request asks of the authorizer, and whether it is allowed.
  std::optional<ApiError> authorize(const HttpRequest& req, const Route& route,
                                    const User& user) const;
  // The user's rule table, then the RBAC objects the cluster holds (rbac.cpp).
  bool permits(const User& user, const Attributes& a) const;
  static std::string verb_of(const HttpRequest& req, const Route& route);

  Result<WatchPlan> plan_watch(const HttpRequest& req, const Route& route);
  bool watch_matches(const WatchPlan& plan, const StoredEvent& e) const;
  // One watch event line (with its newline); `first` decides table headers.
  std::string watch_line(const WatchPlan& plan, const std::string& type, const json& object,
                         bool first) const;
  std::string bookmark_line(const WatchPlan& plan, std::int64_t rv) const;

  Result<LogPlan> plan_logs(const HttpRequest& req, const Route& route);
  std::vector<std::string> write_follow_lines(const LogPlan& plan, std::size_t n,
                                              std::size_t& from);
  Result<StreamPlan> plan_stream(const HttpRequest& req, const Route& route);
  ExecResult run_exec(const StreamPlan& plan, const std::string& input);

  // Object access shared by the handlers and the public API.
  Result<> create_object(const ResourceType& type, const std::string& ns, json object);
  Result<> delete_object(const ResourceType& type, const std::string& ns, const std::string& name,
                         const json& options);
  json output(const ResourceType& type, json object, const std::string& api_version) const;
  void after_change(const ResourceType& type, const json& object, bool deleted);
  json node_summary(const std::string& node) const;
  json pod_metrics(const json& pod) const;
  json node_metrics(const json& node) const;
};

// The usage figures change every two minutes; held, they stay those of the
// period they were held in (FakeCluster::hold_usage_figures).
void hold_usage_period(bool hold);
void next_usage_period();

}  // namespace quillfen::fakecluster
