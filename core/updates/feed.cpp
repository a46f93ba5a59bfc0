/*
 * Fetches the update manifest and downloads the package over HTTPS, in coroutines that return
 * failures as values. Both paths test the address, build a client and use the same
 * redirect-following GET. The manifest is read whole and parsed under one time limit, while the
 * package is streamed: each piece goes to the signature verifier, then to a part file in the
 * private updates folder. That file gets its final name only after the signed version and the
 * package kind are accepted. A shared flag cancels the download between pieces or during a wait,
 * and progress is published through the reporter's slot.
 */
#include "core/updates/feed.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <cstring>

#include "core/config.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace quillfen::updater {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kConnect = std::chrono::seconds(15);
constexpr auto kRead = std::chrono::seconds(60);
constexpr auto kManifestWhole = std::chrono::seconds(20);
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
constexpr auto kReportEvery = std::chrono::milliseconds(100);

web::HttpLimits updater_limits() {
  web::HttpLimits l;
  l.connect = kConnect;
  // The sum gives 15 + 60 = 75 s, so the limit for the head stays above the one for connecting
  // when either constant is changed.
  l.head = kConnect + kRead;
  l.idle = kRead;
  return l;
}

// Other 3xx codes, such as 304, are not followed; get_following hands them back as an ordinary
// answer.
bool redirect_status(unsigned s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The redirect target against the address that answered.
std::string resolve_location(const std::string& base, const std::string& location) {
  auto b = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  // An address that does not parse is returned as it came, so redirect_policy still judges it: a
  // relative one fails there for lack of the https prefix. When both parse, a target such as
  // /v2/latest.json takes its scheme and host from the base.
  if (!b || !ref) return location;
  boost::urls::url out;
  if (auto r = boost::urls::resolve(*b, *ref, out); !r) return location;
  return std::string(out.buffer());
}

std::string status_text(unsigned status, const std::string& reason, const std::string& url) {
  // The caller passes only 400 to 599, so one comparison splits the classes: 404 is a client
  // error, 503 a server error.
  return fmt::format("HTTP status {} error ({} {}) for url ({})",
                     status < 500 ? "client" : "server", status, reason, url);
}

// Raced against every piece of a download and cancelled when the piece
// wins: the cancellation ends it as an error code, since an exception per
// piece cost more than the piece's check.
kube::Task<void> wait_flag(std::shared_ptr<std::atomic<bool>> flag) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!flag->load()) {
    timer.expires_after(kCancelPoll);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // A cancelled wait arrives here as an error code; returning at once lets the race finish
    // instead of starting another 50 ms wait.
    if (ec) co_return;
  }
}

// Cancelling this wait throws, unlike in wait_flag, but it is raced only once per manifest fetch
// and not once per piece.
kube::Task<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

kube::Task<std::expected<UpdateManifest, std::string>> fetch_once(std::string url,
                                                                  web::ClientOptions options) {
  auto client = updater_http_client(options);
  if (!client) co_return std::unexpected(client.error());
  auto op = get_following(*client, url, {{"Cache-Control", "no-cache"}}, updater_limits());
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  // A declared length over the limit is refused before the body is read. A response without a
  // length passes here and is held to the same limit by read_whole.
  if (auto n = answer->content_length(); n && *n > kMaxManifestBytes)
    co_return std::unexpected(
        fmt::format("latest.json: the manifest is larger than {} bytes", kMaxManifestBytes));
  auto read = answer->read_whole(kMaxManifestBytes);
  auto body = co_await std::move(read);
  if (!body)
    co_return std::unexpected(fmt::format("error decoding response body for url ({}): {}", url,
                                          web::error_chain_text(body.error())));
  co_return parse_manifest(*body);
}

// Closes the descriptor once; unlinks the file unless kept.
struct PartFile {
  // -1 means nothing to close. The download sets it back after closing by hand, because the number
  // could by then belong to another open file.
  int fd = -1;
  // Empty means nothing to unlink: after a failed open, and after the rename has given the file
  // its final name.
  fs::path path;
  bool keep = false;
  ~PartFile() {
    // Runs when the download coroutine's frame ends, so a failure or a cancel at any step also
    // removes the partial file.
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::expected<void, std::string> check_address(std::string_view url) {
  if (!url.starts_with("https://")) return std::unexpected(fmt::format("refusing {}", url));
  return {};
}

std::expected<void, std::string> redirect_policy(std::string_view target, std::size_t visited) {
  // The count includes the first address. A redirect from the 9th address is followed to a 10th;
  // if that one redirects too, visited is 10 and the chain ends here.
  if (visited >= 10) return std::unexpected("too many redirects");
  if (!target.starts_with("https://"))
    return std::unexpected(fmt::format("refusing redirect to {}", target));
  return {};
}

std::expected<web::HttpClient, std::string> updater_http_client(const web::ClientOptions& options) {
  return web::HttpClient::build(options);
}

// The client is held by reference across every wait, so the caller must keep it alive until this
// coroutine ends; both callers hold it in their own frame.
kube::Task<std::expected<web::HttpAnswer, std::string>> get_following(
    const web::HttpClient& client, std::string url,
    std::vector<std::pair<std::string, std::string>> headers, web::HttpLimits limits) {
  std::size_t visited = 0;
  std::string current = std::move(url);
  for (;;) {
    ++visited;
    web::Request request;
    request.method = web::Method::Get;
    request.url = current;
    // Copied, not moved: the same headers go out again to the next address after a redirect.
    request.headers = headers;
    auto op = client.send(std::move(request), limits);
    auto answer = co_await std::move(op);
    if (!answer) co_return std::unexpected(web::error_chain_text(answer.error()));
    const unsigned status = answer->status();
    if (redirect_status(status)) {
      if (auto location = answer->header("Location")) {
        // Resolved against the address that sent this redirect, not the first one, so relative
        // targets stay right along a chain. The policy then sees the full address.
        std::string target = resolve_location(current, *location);
        if (auto ok = redirect_policy(target, visited); !ok)
          co_return std::unexpected(
              fmt::format("error following redirect for url ({}): {}", current, ok.error()));
        current = std::move(target);
        continue;
      }
    }
    // A redirect status without a Location header also gets here and, being below 400, is returned
    // as the answer.
    if (status >= 400 && status <= 599)
      co_return std::unexpected(status_text(status, answer->reason(), current));
    co_return std::move(*answer);
  }
}

kube::Task<std::expected<UpdateManifest, std::string>> fetch_manifest_from(
    std::string url, web::ClientOptions options, std::chrono::milliseconds whole) {
  if (auto ok = check_address(url); !ok) co_return std::unexpected(ok.error());
  auto fetch = fetch_once(url, std::move(options));
  auto limit = sleep_for(whole);
  // The first to finish cancels the other. The limit therefore covers the whole fetch together:
  // connecting, all redirects, the body and its parsing.
  auto raced = co_await (std::move(fetch) || std::move(limit));
  // Index 1 is the sleep, so the time ran out; index 0 holds the fetch's own result, which may
  // still be an error.
  if (raced.index() == 1)
    co_return std::unexpected(
        fmt::format("error sending request for url ({}): operation timed out", url));
  co_return std::move(std::get<0>(raced));
}

kube::Task<std::expected<UpdateManifest, std::string>> fetch_manifest() {
  auto op = fetch_manifest_from(manifest_endpoint(), updater_client_options(), kManifestWhole);
  co_return co_await std::move(op);
}

std::optional<fs::path> updates_dir() {
  auto base = settings::local_app_dir();
  if (!base) return std::nullopt;
  return *base / "updates";
}

std::expected<void, std::string> ensure_private_dir(const fs::path& folder) {
  const auto fail = [&](std::string why) {
    return std::unexpected(fmt::format("{}: {}", folder.string(), why));
  };
  std::error_code ec;
  // Only the last folder gets mode 0700 below; missing parents are made with the default
  // permissions.
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // A folder that already exists is accepted here and its mode is not changed, so the checks below
  // decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a symbolic link and describe its target,
  // and the link test below could not succeed.
  if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text(errno));
  if (S_ISLNK(st.st_mode)) return fail("the folder is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  if (st.st_uid != ::geteuid()) return fail("the folder belongs to another user");
  // Read access for others is allowed: 0755 passes, 0775 and 0777 do not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail("the folder may be written by other users");
  return {};
}

void report_progress(ProgressReporter& reporter, std::uint64_t done,
                     std::optional<std::uint64_t> total, bool forced) {
  const auto now = std::chrono::steady_clock::now();
  // The first report finds no earlier time and goes out. After one at 0 ms, a report at 99 ms is
  // dropped and one at 100 ms passes. Forced reports also restart the interval.
  if (!forced && reporter.last && now - *reporter.last < kReportEvery) return;
  reporter.last = now;
  reporter.slot->set(Downloading{reporter.offer, total, done});
  if (reporter.repaint) reporter.repaint();
}

// The input is owned by the coroutine, but the reporter is only referenced and must outlive it.
// Every early return leaves the clean-up of the part file to PartFile.
kube::Task<std::expected<VerifiedPackage, UpdateFailure>> download_package(
    DownloadInput input, ProgressReporter& reporter, std::shared_ptr<std::atomic<bool>> cancel) {
  using K = UpdateFailure::Kind;
  const auto failure = [](K kind, std::string message = {}) {
    return std::unexpected(UpdateFailure{kind, std::move(message)});
  };
  const std::string& url = input.package.url;
  if (auto ok = check_address(url); !ok) co_return failure(K::InstallFailed, ok.error());
  // The key and signature are examined first, so a malformed pair fails before the disk or the
  // network is touched.
  auto parts = verify_signature(input.public_key, input.package.signature);
  if (!parts) co_return failure(K::SignatureInvalid, parts.error());
  auto started = start_verifier(*parts);
  if (!started) co_return failure(K::SignatureInvalid, started.error());
  StreamVerifier& verifier = *started;
  if (auto ok = ensure_private_dir(input.folder); !ok) co_return failure(K::IoFailed, ok.error());

  const std::string name = package_file_name(url);
  PartFile part;
  part.path = input.folder / (name + ".part");
  // Never through a link someone left in the folder.
  part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (part.fd < 0) {
    // Kept at once, since the calls that build the message may change errno.
    const int e = errno;
    part.path.clear();  // not ours to remove
    co_return failure(K::IoFailed, fmt::format("{}: {}", (input.folder / (name + ".part")).string(),
                                               errno_text(e)));
  }

  web::ClientOptions options = input.client;
  // The caller's options are copied so that the package limit can be set. It covers a body sent
  // without a length, which the check on the declared length cannot judge.
  options.body_limit = kMaxPackageBytes;
  auto client = updater_http_client(options);
  if (!client) co_return failure(K::InstallFailed, client.error());
  auto op = get_following(*client, url, {}, updater_limits());
  auto answer = co_await std::move(op);
  if (!answer) co_return failure(K::InstallFailed, answer.error());
  const std::optional<std::uint64_t> total = answer->content_length();
  if (total && *total > kMaxPackageBytes)
    co_return failure(K::InstallFailed,
                      fmt::format("the package is larger than {} bytes", kMaxPackageBytes));
  report_progress(reporter, 0, total, true);

  std::string head;
  std::uint64_t done = 0;
  for (;;) {
    // Read before each piece as well, so a cancel is noticed even when pieces arrive without a
    // wait.
    if (cancel->load()) co_return failure(K::Cancelled);
    auto next = answer->next_chunk();
    auto stop = wait_flag(cancel);
    auto raced = co_await (std::move(next) || std::move(stop));
    if (raced.index() == 1) co_return failure(K::Cancelled);
    auto& piece = std::get<0>(raced);
    if (!piece)
      co_return failure(K::InstallFailed, fmt::format("error decoding response body for url ({}): {}",
                                                      url, web::error_chain_text(piece.error())));
    // An empty optional inside a successful result marks the end of the body; an error was handled
    // above.
    if (!*piece) break;
    const std::string& bytes = **piece;
    verifier.update(bytes.data(), bytes.size());
    // write may take fewer bytes than offered: if 10000 of 16384 are taken, the next round offers
    // the remaining 6384. An interrupted call is repeated from the same offset.
    for (std::size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::write(part.fd, bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        co_return failure(K::IoFailed, errno_text(errno));
      }
      off += static_cast<std::size_t>(n);
    }
    // Gathers the first 32 bytes across pieces: after a piece of 10 bytes, a second of 100 adds
    // just 22. package_kind reads them once the download ends.
    if (head.size() < 32) head.append(bytes.substr(0, 32 - head.size()));
    done += bytes.size();
    report_progress(reporter, done, total, false);
  }
  // Forced, so the final count is shown even when the last report was under 100 ms ago.
  report_progress(reporter, done, total, true);
  // Flushed before the rename, so that the final name does not appear for data still waiting to be
  // written.
  if (::fsync(part.fd) != 0) co_return failure(K::IoFailed, errno_text(errno));
  ::close(part.fd);
  part.fd = -1;

  // Must follow the last update, since it judges all the bytes streamed so far. The digest it
  // yields is what the install step compares the file with.
  auto digest = check_signed_version(verifier, input.offered_version);
  if (!digest) co_return failure(K::SignatureInvalid, digest.error());
  if (!kind_fits(package_kind(head), input.install_kind)) co_return failure(K::WrongPackage);
  const fs::path final_path = input.folder / name;
  if (::rename(part.path.c_str(), final_path.c_str()) != 0)
    co_return failure(K::IoFailed, errno_text(errno));
  // The part name no longer exists; with the path cleared, the destructor has nothing to unlink.
  part.path.clear();
  co_return VerifiedPackage{final_path, *digest};
}

}  // namespace quillfen::updater
