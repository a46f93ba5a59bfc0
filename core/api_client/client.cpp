// Client requests: objects, lists, patches, raw paths, watches and logs.
#include "core/api_client/client.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/api_client/detail/transport.hpp"
#include "core/bounded_json.hpp"

namespace quillfen::kube {

namespace http = detail::http;

namespace {

// The answer's text may be cut anywhere, even inside a Secret's value: the
// error says where reading stopped, never what was read there.
Result<nlohmann::json> parse_json(std::string_view body) {
  auto j = bounded_json::parse(body);
  if (!j) return std::unexpected(Error::decode(std::move(j.error())));
  return std::move(*j);
}

// Anything outside 200 to 299 is an error, a redirect such as 302 included. The body goes along
// because the error is built from it.
Result<void> check_status(const detail::Response& r) {
  if (r.status >= 200 && r.status < 300) return {};
  return std::unexpected(error_from_response(r.status, r.body));
}

// One request whose answer must succeed: the 2xx answer, else the
// transport's or the API's error.
Task<Result<detail::Response>> send_answer(detail::ClientImpl& impl, http::verb verb,
                                           std::string target, std::string body,
                                           std::string content_type, std::string accept) {
  auto op = impl.send(verb, std::move(target), std::move(body), std::move(content_type),
                      std::move(accept));
  auto resp = co_await std::move(op);
  // A transport error has no status to look at, so it is returned before the status check.
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  if (auto ok = check_status(*resp); !ok) co_return std::unexpected(std::move(ok.error()));
  co_return std::move(*resp);
}

// As send_answer, the body alone.
Task<Result<std::string>> send_checked(detail::ClientImpl& impl, http::verb verb,
                                       std::string target, std::string body,
                                       std::string content_type, std::string accept) {
  auto op = send_answer(impl, verb, std::move(target), std::move(body), std::move(content_type),
                        std::move(accept));
  auto resp = co_await std::move(op);
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  co_return std::move(resp->body);
}

// As send_checked, the answer read as JSON.
Task<Result<nlohmann::json>> send_for_json(detail::ClientImpl& impl, http::verb verb,
                                           std::string target, std::string body,
                                           std::string content_type) {
  auto op = send_checked(impl, verb, std::move(target), std::move(body), std::move(content_type),
                         "application/json");
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_json(*answer);
}

}  // namespace

namespace {

// Marks a request refused before anything was sent, as opposed to transport and API errors.
Error build_error(const std::string& why) {
  return Error::build(why);
}

}  // namespace

// ---------------------------------------------------------------------------

Client::Client(std::shared_ptr<detail::ClientImpl> impl) : impl_(std::move(impl)) {}

// A configuration that create() rejects yields its error text and no Client, so a Client made here
// has an implementation behind it.
std::expected<Client, std::string> Client::from_config(ClientConfig config) {
  auto impl = detail::ClientImpl::create(std::move(config));
  if (!impl) return std::unexpected(impl.error());
  return Client(std::move(*impl));
}

std::expected<Client, std::string> Client::from_environment() {
  auto cfg = infer_config();
  if (!cfg) return std::unexpected(cfg.error());
  return from_config(std::move(*cfg));
}

// The reference points into the implementation and must not outlive it; the same holds for
// default_namespace().
const ClientConfig& Client::config() const {
  return impl_->config();
}
const std::string& Client::default_namespace() const {
  return impl_->config().default_namespace;
}
std::size_t Client::open_connections() const {
  return impl_->open_connections();
}

Task<Result<nlohmann::json>> Client::get(Resource r, std::optional<std::string> ns,
                                         std::string name, std::string subresource) {
  // Without a name the path would be that of the collection, and the answer a list instead of an
  // object.
  if (name.empty()) co_return std::unexpected(build_error("object name is empty"));
  auto path = object_path(r, ns, name, subresource);
  if (!path) co_return std::unexpected(build_error(path.error()));
  auto op = send_for_json(*impl_, http::verb::get, std::move(*path), {}, {});
  co_return co_await std::move(op);
}

Task<Result<nlohmann::json>> Client::get_metadata(Resource r, std::optional<std::string> ns,
                                                  std::string name) {
  if (name.empty()) co_return std::unexpected(build_error("object name is empty"));
  auto path = object_path(r, ns, name, {});
  if (!path) co_return std::unexpected(build_error(path.error()));
  // This media type asks the API server for the object's metadata without spec and status.
  // send_checked is used directly because send_for_json fixes Accept to plain JSON.
  auto op = send_checked(*impl_, http::verb::get, std::move(*path), {}, {},
                         "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1");
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_json(*answer);
}

Task<Result<ListAnswer>> Client::list_answer(Resource r, std::optional<std::string> ns,
                                              ListParams params) {
  auto path = object_path(r, ns);
  if (!path) co_return std::unexpected(build_error(path.error()));
  // The path carries no object name, so it addresses the collection; selectors and paging go into
  // the query.
  Query q;
  params.append_to(q);
  // A caller may ask for another representation, which is why the body is handed on here without
  // being parsed.
  std::string accept = params.accept.empty() ? std::string("application/json") : params.accept;
  auto op = send_answer(*impl_, http::verb::get, *path + q.str(), {}, {}, std::move(accept));
  auto resp = co_await std::move(op);
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  co_return ListAnswer{std::move(resp->body), std::move(resp->packed)};
}

Task<Result<std::string>> Client::list_text(Resource r, std::optional<std::string> ns,
                                            ListParams params) {
  // Keeps the text and drops the `packed` part of the answer.
  auto op = list_answer(std::move(r), std::move(ns), std::move(params));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->text);
}

Result<std::string> unpack_answer(std::string_view packed, std::size_t max_bytes) {
  return detail::gunzip(packed, max_bytes);
}

Task<Result<ObjectList>> Client::list(Resource r, std::optional<std::string> ns,
                                      ListParams params) {
  // Reads one page. Following the continue token is left to the caller, as Watcher::next does.
  auto body = co_await list_text(std::move(r), std::move(ns), std::move(params));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return decode_list(*body);
}

Task<Result<nlohmann::json>> Client::create(Resource r, std::optional<std::string> ns,
                                            nlohmann::json object, PostParams params) {
  // A create posts to the collection, so the object's name comes from its own metadata and not
  // from the path.
  auto path = object_path(r, ns);
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  auto op = send_for_json(*impl_, http::verb::post, *path + q.str(), object.dump(),
                          "application/json");
  co_return co_await std::move(op);
}

Task<Result<nlohmann::json>> Client::replace(Resource r, std::optional<std::string> ns,
                                             std::string name, nlohmann::json object,
                                             PostParams params, std::string subresource) {
  // An update addresses one existing object, so an empty name is refused before a path is built.
  if (name.empty()) co_return std::unexpected(build_error("object name is empty"));
  auto path = object_path(r, ns, name, subresource);
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  // PUT replaces the whole object. A resourceVersion inside it lets the API server answer 409 if
  // the stored object has changed since it was read.
  auto op = send_for_json(*impl_, http::verb::put, *path + q.str(), object.dump(),
                          "application/json");
  co_return co_await std::move(op);
}

Task<Result<nlohmann::json>> Client::patch(Resource r, std::optional<std::string> ns,
                                           std::string name, PatchType type, nlohmann::json patch,
                                           PatchParams params, std::string subresource) {
  if (name.empty()) co_return std::unexpected(build_error("object name is empty"));
  // The API server demands a field manager for an apply and rejects force on other patch types.
  // Checking both here gives a clear error without a round trip.
  if (type == PatchType::Apply && params.field_manager.empty())
    co_return std::unexpected(build_error("a server-side apply needs a field manager"));
  if (type != PatchType::Apply && params.force)
    co_return std::unexpected(build_error("force is only allowed with server-side apply"));
  auto path = object_path(r, ns, name, subresource);
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  // The patch types share verb and path, so the content type is what tells the server how to read
  // the body.
  auto op = send_for_json(*impl_, http::verb::patch, *path + q.str(), patch.dump(),
                          std::string(patch_content_type(type)));
  co_return co_await std::move(op);
}

Task<Result<nlohmann::json>> Client::delete_object(Resource r, std::optional<std::string> ns,
                                                   std::string name, DeleteParams params) {
  // This check matters most here: a DELETE on the path without a name would address the whole
  // collection.
  if (name.empty()) co_return std::unexpected(build_error("object name is empty"));
  auto path = object_path(r, ns, name);
  if (!path) co_return std::unexpected(build_error(path.error()));
  std::string body = params.body();
  // Without delete options there is no body, and then no content type is named either.
  std::string type = body.empty() ? std::string() : std::string("application/json");
  auto op = send_for_json(*impl_, http::verb::delete_, std::move(*path), std::move(body),
                          std::move(type));
  co_return co_await std::move(op);
}

Task<Result<RawResponse>> Client::request(std::string method, std::string path, std::string body,
                                          std::string content_type) {
  // The lookup is case-sensitive: "GET" is a verb, "get" is unknown and refused.
  http::verb verb = http::string_to_verb(method);
  if (verb == http::verb::unknown)
    co_return std::unexpected(build_error(fmt::format("unknown method '{}'", method)));
  // A space or line break in the path would end the target early in the HTTP request line.
  if (path.empty() || path.front() != '/' || path.find_first_of(" \r\n\t") != std::string::npos)
    co_return std::unexpected(build_error(fmt::format("'{}' is not an absolute API path", path)));
  std::string accept = "*/*";
  auto resp = co_await impl_->send(verb, path, std::move(body), std::move(content_type), accept);
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  // An answer with any status is a success here, 404 included; just transport failures and refused
  // arguments are errors. Callers check the status themselves, as get_raw does.
  co_return RawResponse{resp->status, std::move(resp->content_type), std::move(resp->body)};
}

Task<Result<std::string>> Client::get_raw(std::string path) {
  // `none` stands for both the body and the content type, so it is passed by copy and not moved.
  std::string method = "GET", none;
  auto r = co_await request(method, std::move(path), none, none);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (r->status < 200 || r->status >= 300)
    co_return std::unexpected(error_from_response(r->status, r->body));
  co_return std::move(r->body);
}

Task<Result<nlohmann::json>> Client::get_json(std::string path) {
  // get_raw accepts any media type, so the server picks the format. An answer that is no JSON ends
  // as a decode error.
  auto body = co_await get_raw(std::move(path));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return parse_json(*body);
}

Task<Result<std::string>> Client::logs(std::string ns, std::string pod, LogParams params) {
  // send_checked waits for the complete body, and a followed log does not end while the container
  // runs. log_stream is the way to follow one.
  params.follow = false;
  auto path = object_path(resources::pods(), ns, pod, "log");
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  // Logs are plain text, so the request does not insist on JSON.
  auto op = send_checked(*impl_, http::verb::get, *path + q.str(), {}, {}, "*/*");
  co_return co_await std::move(op);
}

// ---------------------------------------------------------------------------
// Streams

namespace detail {
// Feeds a response body that is still arriving to its reader, as lines or as raw chunks. Both ways
// share one buffer and the `ended_` flag, and after the end no further read is made. A call
// suspends while it uses these members, so calls on one stream must not overlap.
class StreamImpl {
 public:
  StreamImpl(BodyReader reader, std::size_t max_line)
      : reader_(std::move(reader)), lines_(max_line) {}
  asio::awaitable<Result<std::optional<std::string>>> next_line() {
    for (;;) {
      // Buffered lines go out before the network is read again: a read that brings three lines
      // serves three calls.
      auto line = lines_.line();
      if (!line) co_return std::unexpected(std::move(line.error()));
      if (*line) co_return std::move(*line);
      // Reached when no whole line is left and the body has ended, so an unfinished last line is
      // not held back while more could follow.
      if (ended_) co_return lines_.rest();
      auto more = co_await reader_.read_some(lines_.input());
      if (!more) co_return std::unexpected(std::move(more.error()));
      // The loop goes on instead of returning, because the buffer may still hold lines.
      if (!*more) ended_ = true;
    }
  }

  asio::awaitable<Result<std::optional<std::string>>> next_chunk() {
    // Bytes already buffered are returned without a read. Chunks follow the network and not the
    // text, so one may end inside a line or a UTF-8 character.
    while (lines_.input().empty()) {
      // Tested after the buffer, so bytes still held at the end of the body are delivered before
      // the stream reports its end.
      if (ended_) co_return std::nullopt;
      auto more = co_await reader_.read_some(lines_.input());
      if (!more) co_return std::unexpected(std::move(more.error()));
      if (!*more) ended_ = true;
    }
    co_return lines_.take();
  }

 private:
  BodyReader reader_;
  StreamLines lines_;
  bool ended_ = false;
};
}  // namespace detail

WatchStream::WatchStream() = default;
WatchStream::WatchStream(std::shared_ptr<detail::StreamImpl> impl) : impl_(std::move(impl)) {}
WatchStream::WatchStream(WatchStream&&) noexcept = default;
WatchStream& WatchStream::operator=(WatchStream&&) noexcept = default;
WatchStream::~WatchStream() = default;

Task<Result<std::optional<WatchEvent>>> WatchStream::next() {
  // A default-constructed or moved-from stream has no implementation and reads as already ended.
  if (!impl_) co_return std::nullopt;
  for (;;) {
    auto line = co_await impl_->next_line();
    if (!line) co_return std::unexpected(std::move(line.error()));
    // An empty result means the server closed the watch in the regular way; a broken connection is
    // an error instead.
    if (!*line) co_return std::nullopt;
    auto ev = read_watch_event(**line);
    if (!ev) co_return std::unexpected(std::move(ev.error()));
    // A line that yields neither an event nor an error is passed over, and the next one is read.
    if (*ev) co_return std::move(**ev);
  }
}

LineStream::LineStream() = default;
LineStream::LineStream(std::shared_ptr<detail::StreamImpl> impl) : impl_(std::move(impl)) {}
LineStream::LineStream(LineStream&&) noexcept = default;
LineStream& LineStream::operator=(LineStream&&) noexcept = default;
LineStream::~LineStream() = default;

Task<Result<std::optional<std::string>>> LineStream::next_line() {
  if (!impl_) co_return std::nullopt;
  co_return co_await impl_->next_line();
}

Task<Result<std::optional<std::string>>> LineStream::next_chunk() {
  if (!impl_) co_return std::nullopt;
  co_return co_await impl_->next_chunk();
}

Task<Result<WatchStream>> Client::watch(Resource r, std::optional<std::string> ns,
                                        WatchParams params) {
  auto path = object_path(r, ns);
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  std::string target = *path + q.str();
  // Returns once the stream is open, without waiting for an event. Connection and parser then move
  // into the stream, which keeps reading from them.
  auto start = co_await impl_->open_stream(target);
  if (!start) co_return std::unexpected(std::move(start.error()));
  // A watch has no natural total size, so max_answer_bytes bounds a single line here and not the
  // whole answer.
  co_return WatchStream(std::make_shared<detail::StreamImpl>(
      detail::BodyReader(std::move(start->conn), std::move(start->parser)),
      impl_->config().max_answer_bytes));
}

Task<Result<LineStream>> Client::log_stream(std::string ns, std::string pod, LogParams params) {
  // Unlike logs(), this leaves `follow` as the caller set it. Without it the stream ends once the
  // present log has been read.
  auto path = object_path(resources::pods(), ns, pod, "log");
  if (!path) co_return std::unexpected(build_error(path.error()));
  Query q;
  params.append_to(q);
  std::string target = *path + q.str();
  auto start = co_await impl_->open_stream(target);
  if (!start) co_return std::unexpected(std::move(start.error()));
  co_return LineStream(std::make_shared<detail::StreamImpl>(
      detail::BodyReader(std::move(start->conn), std::move(start->parser)),
      impl_->config().max_answer_bytes));
}

// ---------------------------------------------------------------------------
// Watcher

Watcher::Watcher(Client client, Resource r, std::optional<std::string> ns, ListParams selectors)
    : client_(std::move(client)),
      resource_(std::move(r)),
      ns_(std::move(ns)),
      selectors_(std::move(selectors)) {}

namespace {
// Empty when the version is missing or not a string; next() then keeps the version it has.
std::string object_rv(const nlohmann::json& o) {
  if (auto md = o.find("metadata"); md != o.end() && md->is_object())
    if (auto rv = md->find("resourceVersion"); rv != md->end() && rv->is_string()) return *rv;
  return {};
}
}  // namespace

// Each call yields one event or one error. `need_list_` asks for a full list, an empty `stream_`
// for a new watch, and `resource_version_` is where that watch begins. After an error the state is
// left so that calling again resumes. Calls must not overlap, since this state is used across
// suspensions.
Task<Result<Watcher::Event>> Watcher::next() {
  for (;;) {
    if (need_list_) {
      // The old watch belongs to the state before the list and is closed first.
      stream_.reset();
      Event ev;
      // Carries the complete set, to replace what the receiver holds. Objects deleted while no
      // watch ran show up by their absence, not as Deleted events.
      ev.type = EventType::Restarted;
      ListParams p = selectors_;
      // Set on a copy, so the caller's selectors stay as they are while their limit and token are
      // ignored. With pages of 500, 1200 objects take three requests.
      p.limit = 500;
      p.continue_token.clear();
      std::string rv;
      for (;;) {
        auto page = co_await client_.list(resource_, ns_, p);
        // The pages collected so far are discarded. `need_list_` is still true, so the next call
        // starts again from the first page.
        if (!page) co_return std::unexpected(std::move(page.error()));
        for (auto& item : page->items) ev.items.push_back(std::move(item));
        // The first page's version is kept, so that the watch also reports changes made while
        // later pages were being read.
        if (rv.empty()) rv = page->resource_version;
        if (page->continue_token.empty()) break;
        p.continue_token = page->continue_token;
      }
      // The state changes after the last page and not before, so a half-read list is never taken
      // for a complete one.
      resource_version_ = rv;
      need_list_ = false;
      // Counts the very first list as well.
      ++relists_;
      co_return ev;
    }
    if (!stream_) {
      WatchParams wp;
      wp.label_selector = selectors_.label_selector;
      wp.field_selector = selectors_.field_selector;
      // The watch begins right after the listed or last seen version, leaving no gap between the
      // two.
      wp.resource_version = resource_version_;
      // Bookmarks bring newer versions even when no matching object changes, which makes a 410 on
      // reconnect less likely.
      wp.bookmarks = true;
      auto s = co_await client_.watch(resource_, ns_, wp);
      if (!s) {
        // 410 Gone means the server no longer keeps history back to this version. The call lists
        // again and returns Restarted instead of an error.
        if (s.error().code() == 410) {
          need_list_ = true;
          continue;
        }
        // No stream is set and the version is kept, so the next call tries the same watch again.
        co_return std::unexpected(std::move(s.error()));
      }
      stream_ = std::move(*s);
    }
    auto ev = co_await stream_->next();
    if (!ev) {
      // The broken stream is dropped but the version stays; the next call opens a new watch from
      // there without a new list.
      stream_.reset();
      co_return std::unexpected(std::move(ev.error()));
    }
    if (!*ev) {  // the server ended the watch: resume from where we are
      stream_.reset();
      continue;
    }
    WatchEvent& we = **ev;
    if (we.type == WatchEventType::Error) {
      // The server ends a watch with such an event, so the stream is of no more use whatever the
      // code.
      stream_.reset();
      auto st = Status::from_json(we.object);
      // An expired version can also be reported inside a watch that opened with 200, so 410 is
      // handled here as well as at the opening.
      if (st && st->code == 410) {
        need_list_ = true;
        continue;
      }
      co_return std::unexpected(st ? Error::api(*st)
                                   : Error::decode("a watch ERROR event without a Status"));
    }
    // Read before the object is moved out below. Bookmarks pass through here too, which is how
    // they advance the version.
    std::string rv = object_rv(we.object);
    // Advanced before the event is returned, so a watch reopened after a break does not repeat it.
    if (!rv.empty()) resource_version_ = rv;
    Event out;
    out.object = std::move(we.object);
    switch (we.type) {
      case WatchEventType::Added:
        out.type = EventType::Added;
        break;
      case WatchEventType::Modified:
        out.type = EventType::Modified;
        break;
      case WatchEventType::Deleted:
        out.type = EventType::Deleted;
        break;
      // Error events have been dealt with above and do not get here.
      default:
        out.type = EventType::Bookmark;
        break;
    }
    co_return out;
  }
}

}  // namespace quillfen::kube
