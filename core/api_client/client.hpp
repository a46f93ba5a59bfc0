// The Kubernetes API client: one object per context, cheap to copy (copies
// share one connection pool and one credential cache). Every operation is a
// C++20 coroutine (`boost::asio::awaitable`) that may be awaited on any
// executor; cancelling the awaiting operation (an Asio cancellation slot,
// for example `||` with a timer) abandons the request and its connection.
// The network machinery itself (Beast, TLS) stays in the .cpp files.
//
// `kube`: `kube::Client` (one per context, cheap copies sharing one pool):
// get/list/create/replace/patch/delete (a list's `ListParams::accept` may ask for metadata
// alone; `list_answer` gives a list's text with the gzip bytes it came in, which `unpack_answer`
// unpacks again), raw GETs, watch and `Watcher` (relist on 410), pod logs, exec and port-forward
// over WebSocket; every call an `asio::awaitable`; `kube::run_sync` for tests;
// core/api_client/port_forward_stream.hpp makes a `PortForward` an Asio stream for Beast's HTTP
// client. Coroutines of the client take no class-type default arguments (g++ 12 destroys such an
// argument twice when the call sits in another coroutine): the shorter forms are inline
// overloads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/api_client/kubeconfig.hpp"
#include "core/api_client/resource.hpp"
#include "core/api_client/stream_lines.hpp"

namespace quillfen::kube {

template <class T>
using Task = boost::asio::awaitable<T>;

namespace detail {
class ClientImpl;
class StreamImpl;
class ExecImpl;
class PortForwardImpl;
}  // namespace detail

// A list answer: the list's own fields and its items in the server's order.
struct ObjectList {
  std::string api_version;
  std::string kind;
  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;
  std::vector<nlohmann::json> items;
};

// Reads a list answer's text; the text is released once it is parsed.
Result<ObjectList> decode_list(std::string& body);

// A list answer's text with, when the server packed it (gzip), the bytes it
// came in: a caller that keeps an answer a while keeps those instead (a
// long list's page packs to a twentieth of its text) and unpacks them again
// with unpack_answer.
struct ListAnswer {
  std::string text;
  std::string packed;  // empty when the answer came unpacked
};

// The text of a ListAnswer's packed bytes; refused past `max_bytes`, as the
// answer was (the client's ClientConfig::max_answer_bytes).
Result<std::string> unpack_answer(std::string_view packed, std::size_t max_bytes);

template <class T>
struct TypedList {
  std::string api_version;
  std::string kind;
  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;
  std::vector<T> items;
};

// An answer whose status the caller judges itself.
struct RawResponse {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One watch request's event stream. Movable, not copyable.
class WatchStream {
 public:
  WatchStream();
  explicit WatchStream(std::shared_ptr<detail::StreamImpl> impl);
  WatchStream(WatchStream&&) noexcept;
  WatchStream& operator=(WatchStream&&) noexcept;
  ~WatchStream();
  // The next event; nullopt when the server ended the watch (it does so after
  // its time-out; resume from the last resourceVersion seen).
  Task<Result<std::optional<WatchEvent>>> next();

 private:
  std::shared_ptr<detail::StreamImpl> impl_;
};

// A streaming answer read line by line (pod logs). Movable.
class LineStream {
 public:
  LineStream();
  explicit LineStream(std::shared_ptr<detail::StreamImpl> impl);
  LineStream(LineStream&&) noexcept;
  LineStream& operator=(LineStream&&) noexcept;
  ~LineStream();
  // The next line with its line feed (the last line may have none);
  // nullopt at the end of the stream.
  Task<Result<std::optional<std::string>>> next_line();
  // The bytes that arrived next, as they came (not cut into lines; for
  // readers that bound a line's length); nullopt at the end of the stream.
  Task<Result<std::optional<std::string>>> next_chunk();

 private:
  std::shared_ptr<detail::StreamImpl> impl_;
};

// Remote command channels.
enum class ExecChannel : int { Stdout = 1, Stderr = 2 };

struct ExecOutput {
  ExecChannel channel = ExecChannel::Stdout;
  std::string data;
};

// An exec session over a WebSocket (v5.channel.k8s.io, or v4.channel.k8s.io
// when the server offers no v5). Reading and writing may go on at once.
class ExecSession {
 public:
  ExecSession();
  explicit ExecSession(std::shared_ptr<detail::ExecImpl> impl);
  ExecSession(ExecSession&&) noexcept;
  ExecSession& operator=(ExecSession&&) noexcept;
  ~ExecSession();  // closes the session

  // The sub-protocol the server chose.
  std::string protocol() const;
  // Output of the command, stdout and stderr as they come; nullopt once the
  // session has ended (after which status() is known).
  Task<Result<std::optional<ExecOutput>>> read();
  Task<Result<void>> write_stdin(std::string data);
  // Ends the command's standard input (v5 only; no-op on v4).
  Task<Result<void>> close_stdin();
  // The terminal size, for sessions with tty.
  Task<Result<void>> resize(std::uint16_t width, std::uint16_t height);
  // The final Status the server sent on the error channel, when it sent one.
  std::optional<Status> status() const;
  // The command's exit code from the final Status: 0 for Success, the
  // ExitCode cause for NonZeroExitCode; nullopt when unknown.
  std::optional<int> exit_code() const;
  void close();

 private:
  std::shared_ptr<detail::ExecImpl> impl_;
};

// A forwarded port of a pod as a byte stream.
class PortForward {
 public:
  PortForward();
  explicit PortForward(std::shared_ptr<detail::PortForwardImpl> impl);
  PortForward(PortForward&&) noexcept;
  PortForward& operator=(PortForward&&) noexcept;
  ~PortForward();

  // Reads what the pod's port sent: 0 bytes at the end of the stream.
  Task<Result<std::size_t>> read_some(std::span<char> buffer);
  Task<Result<void>> write(std::string data);
  void close();
  // The executor the stream's work runs on (for the Asio stream adapter).
  boost::asio::any_io_executor executor() const;

 private:
  std::shared_ptr<detail::PortForwardImpl> impl_;
};

class Client {
 public:
  // Builds a client; fails for an unusable configuration (server address,
  // TLS material, proxy). Nothing is sent yet.
  static std::expected<Client, std::string> from_config(ClientConfig config);
  // The environment's client: current context of the default kubeconfig,
  // else the in-cluster service account.
  static std::expected<Client, std::string> from_environment();

  const ClientConfig& config() const;
  const std::string& default_namespace() const;

  // Objects. `ns` absent (or the resource cluster-scoped) addresses the
  // cluster-wide path.
  //
  // The coroutines take every argument explicitly; the shorter forms are
  // plain inline functions. (g++ 12 destroys a class-type default argument
  // of a coroutine twice when the call sits in another coroutine.)
  Task<Result<nlohmann::json>> get(Resource r, std::optional<std::string> ns, std::string name,
                                   std::string subresource);
  Task<Result<nlohmann::json>> get(Resource r, std::optional<std::string> ns, std::string name) {
    return get(std::move(r), std::move(ns), std::move(name), std::string());
  }
  // The object's metadata alone (a PartialObjectMetadata answer): what a
  // presence check reads, so that no Secret data crosses the wire.
  Task<Result<nlohmann::json>> get_metadata(Resource r, std::optional<std::string> ns,
                                            std::string name);
  Task<Result<ObjectList>> list(Resource r, std::optional<std::string> ns, ListParams params);
  Task<Result<ObjectList>> list(Resource r, std::optional<std::string> ns) {
    return list(std::move(r), std::move(ns), ListParams());
  }
  // The same request as list, answering the list's JSON text unread (for
  // callers that decode it their own way); a refusal is the same error.
  Task<Result<std::string>> list_text(Resource r, std::optional<std::string> ns, ListParams params);
  // The same request again, the text with the bytes it came packed in.
  Task<Result<ListAnswer>> list_answer(Resource r, std::optional<std::string> ns,
                                       ListParams params);
  Task<Result<nlohmann::json>> create(Resource r, std::optional<std::string> ns,
                                      nlohmann::json object, PostParams params);
  Task<Result<nlohmann::json>> create(Resource r, std::optional<std::string> ns,
                                      nlohmann::json object) {
    return create(std::move(r), std::move(ns), std::move(object), PostParams());
  }
  Task<Result<nlohmann::json>> replace(Resource r, std::optional<std::string> ns, std::string name,
                                       nlohmann::json object, PostParams params,
                                       std::string subresource);
  Task<Result<nlohmann::json>> replace(Resource r, std::optional<std::string> ns, std::string name,
                                       nlohmann::json object) {
    return replace(std::move(r), std::move(ns), std::move(name), std::move(object), PostParams(),
                   std::string());
  }
  // Merge, JSON, strategic-merge or server-side apply patch. For Apply the
  // body is sent as JSON (valid YAML) and params.field_manager is required.
  Task<Result<nlohmann::json>> patch(Resource r, std::optional<std::string> ns, std::string name,
                                     PatchType type, nlohmann::json patch, PatchParams params,
                                     std::string subresource);
  Task<Result<nlohmann::json>> patch(Resource r, std::optional<std::string> ns, std::string name,
                                     PatchType type, nlohmann::json patch, PatchParams params) {
    return this->patch(std::move(r), std::move(ns), std::move(name), type, std::move(patch),
                       std::move(params), std::string());
  }
  Task<Result<nlohmann::json>> patch(Resource r, std::optional<std::string> ns, std::string name,
                                     PatchType type, nlohmann::json patch) {
    return this->patch(std::move(r), std::move(ns), std::move(name), type, std::move(patch),
                       PatchParams(), std::string());
  }
  // Answers the deleted object, or the server's Status when it sent one.
  Task<Result<nlohmann::json>> delete_object(Resource r, std::optional<std::string> ns,
                                             std::string name, DeleteParams params);
  Task<Result<nlohmann::json>> delete_object(Resource r, std::optional<std::string> ns,
                                             std::string name) {
    return delete_object(std::move(r), std::move(ns), std::move(name), DeleteParams());
  }

  // Typed forms: T is read from each object with nlohmann's from_json.
  template <class T>
  Task<Result<T>> get_as(Resource r, std::optional<std::string> ns, std::string name);
  template <class T>
  Task<Result<TypedList<T>>> list_as(Resource r, std::optional<std::string> ns, ListParams params);
  template <class T>
  Task<Result<TypedList<T>>> list_as(Resource r, std::optional<std::string> ns) {
    return list_as<T>(std::move(r), std::move(ns), ListParams());
  }

  // Any path (discovery, /version, the nodes proxy of the kubelet stats).
  // `path` is an absolute API path, with its query when it has one.
  Task<Result<std::string>> get_raw(std::string path);
  Task<Result<nlohmann::json>> get_json(std::string path);
  // One request whose answer is handed back whatever its status.
  Task<Result<RawResponse>> request(std::string method, std::string path, std::string body,
                                    std::string content_type);

  // Streams: no request time limit applies once the answer has started.
  Task<Result<WatchStream>> watch(Resource r, std::optional<std::string> ns, WatchParams params);
  Task<Result<LineStream>> log_stream(std::string ns, std::string pod, LogParams params);
  Task<Result<std::string>> logs(std::string ns, std::string pod, LogParams params);
  Task<Result<ExecSession>> exec(std::string ns, std::string pod, ExecParams params);
  Task<Result<PortForward>> port_forward(std::string ns, std::string pod, std::uint16_t port);

  // Connections this client holds open now (idle and busy), for tests.
  std::size_t open_connections() const;

 private:
  explicit Client(std::shared_ptr<detail::ClientImpl> impl);
  std::shared_ptr<detail::ClientImpl> impl_;
};

// A list that follows a collection: an initial list, then a watch with
// bookmarks that resumes from the last resourceVersion whenever the server
// ends it, and lists again when the server answers 410 Gone (the version is
// too old). Restarted carries the complete set after every (re)list.
class Watcher {
 public:
  enum class EventType { Restarted, Added, Modified, Deleted, Bookmark };
  struct Event {
    EventType type = EventType::Restarted;
    nlohmann::json object;              // Added, Modified, Deleted, Bookmark
    std::vector<nlohmann::json> items;  // Restarted
  };

  Watcher(Client client, Resource r, std::optional<std::string> ns, ListParams selectors = {});
  // The next event. An error leaves the watcher usable: the next call
  // resumes (watching again from the last version, or listing again).
  Task<Result<Event>> next();
  const std::string& resource_version() const { return resource_version_; }
  int relists() const { return relists_; }

 private:
  Client client_;
  Resource resource_;
  std::optional<std::string> ns_;
  ListParams selectors_;
  std::string resource_version_;
  bool need_list_ = true;
  int relists_ = 0;
  std::optional<WatchStream> stream_;
};

template <class T>
Task<Result<T>> Client::get_as(Resource r, std::optional<std::string> ns, std::string name) {
  auto j = co_await get(std::move(r), std::move(ns), std::move(name));
  if (!j) co_return std::unexpected(std::move(j.error()));
  try {
    co_return j->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(Error::decode(e.what()));
  }
}

template <class T>
Task<Result<TypedList<T>>> Client::list_as(Resource r, std::optional<std::string> ns,
                                           ListParams params) {
  auto l = co_await list(std::move(r), std::move(ns), std::move(params));
  if (!l) co_return std::unexpected(std::move(l.error()));
  TypedList<T> out{std::move(l->api_version),      std::move(l->kind),
                   std::move(l->resource_version), std::move(l->continue_token),
                   l->remaining_item_count,        {}};
  out.items.reserve(l->items.size());
  try {
    for (auto& item : l->items) out.items.push_back(item.template get<T>());
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(Error::decode(e.what()));
  }
  co_return out;
}

}  // namespace quillfen::kube
