// The updater against a fake feed over HTTPS with a test authority: the
// manifest fetch and its address and redirect rules, TLS refusals, the
// streamed download with its checks (nothing named or installed before the
// signature and the version pass), cancelling a stalled body, the folder
// rules, and the check and download threads end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/api_client/sync.hpp"
#include "core/updates/threads.hpp"
#include "tests/fakeupdates/fake_feed.hpp"
#include "tests/fakeupdates/feed_kit.hpp"
#include "tests/scoped_env.hpp"

namespace updater = quillfen::updater;
namespace fakeupdates = quillfen::fakeupdates;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string instead of
// an error, so a missing file shows up as a failed comparison.
std::string feed_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The key and the two packages are made once for the suite and only read by the tests. The server,
// the client options and the folders belong to one test: gtest builds a new fixture object for
// each, so a test may change its options or routes without affecting the next.
class Feed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    kit_ = fs::temp_directory_path() / ("quillfen-feed-kit-" + std::to_string(::getpid()));
    fs::create_directories(kit_);
    auto k = fakeupdates::make_key(kit_ / "key");
    ASSERT_TRUE(k) << k.error();
    key_ = *k;
    auto deb = fakeupdates::make_deb(kit_, "0.6.0");
    ASSERT_TRUE(deb) << deb.error();
    deb_ = *deb;
    auto exe = fakeupdates::make_mz(kit_);
    ASSERT_TRUE(exe) << exe.error();
    exe_ = *exe;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(kit_, ec);
  }

  // A fatal failure in here makes gtest skip the test body, so the tests may use the feed without
  // checking that it started.
  void SetUp() override {
    auto f = fakeupdates::FakeFeed::start();
    ASSERT_TRUE(f) << f.error();
    feed = std::move(*f);
    auto ca = fakeupdates::FakeFeed::ca_file();
    ASSERT_TRUE(ca) << ca.error();
    // The client must be told of the test authority, or each HTTPS fetch from the fake feed would
    // fail its certificate check.
    options.extra_authority = *ca;
    dir = fs::temp_directory_path() /
          ("quillfen-feed-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left behind when it ended before
    // TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Only the path is set; the folder is not created. One test expects the download to make it
    // with the right mode, and another puts a symbolic link there first.
    updates = dir / "updates";
  }
  void TearDown() override {
    // The server goes before the folder, since a route may serve a file from inside it, as the
    // tampered package does.
    feed.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string url(const std::string& path) const { return feed->base_url() + path; }

  // Blocks until the fetch has ended. The options are read at each call, so a test can change them
  // between two fetches; `whole` limits the entire fetch, not a single read.
  std::expected<updater::UpdateManifest, std::string> fetch(const std::string& address,
                                                            std::chrono::milliseconds whole = 20s) {
    return quillfen::kube::run_sync(updater::fetch_manifest_from(address, options, whole));
  }

  // Publishes `file` at `path`, signed with `comment`.
  updater::Asset publish(const std::string& path, const fs::path& file,
                         const std::string& comment = "version:0.6.0", bool legacy = false) {
    // The signature covers the file as it is now. A test that later routes other bytes to the same
    // path therefore gets a mismatch, which is how tampering is simulated.
    auto sig = fakeupdates::sign(key_, file, {comment, legacy});
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed signing is
    // recorded here and the test goes on with an empty signature.
    EXPECT_TRUE(sig) << sig.error();
    feed->route(path, fakeupdates::serve_file(file));
    return {url(path), sig.value_or("")};
  }

  // How the download ended, with a copy of the state at each repaint it asked for, in order.
  struct Outcome {
    std::expected<updater::VerifiedPackage, updater::UpdateFailure> result;
    std::vector<updater::UpdateState> reports;
  };
  Outcome download(const updater::Asset& asset, updater::InstallKind kind,
                   std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false),
                   std::string version = "0.6.0") {
    auto slot = std::make_shared<updater::StateSlot>();
    // A default std::expected would hold a value and so look like a success. Starting from an
    // error means that only the download itself can make the result good.
    Outcome out{std::unexpected(updater::UpdateFailure{}), {}};
    // The callback writes into `out` by reference, so the reporter must not be used after this
    // function returns. It reads the slot at once, because the next report replaces the state
    // there.
    updater::ProgressReporter reporter{slot, [&] { out.reports.push_back(slot->get()); },
                                       updater::UpdateOffer{version, {}, asset}, std::nullopt};
    // The same version goes into the offer and the input, so a version mismatch in these tests can
    // only come from the comment a package was signed with.
    updater::DownloadInput input{asset, key_.public_base64, updates, version, kind, options};
    out.result = quillfen::kube::run_sync(updater::download_package(input, reporter, cancel));
    return out;
  }

  // True when the updates folder is empty or does not exist: with an error code, an iterator that
  // cannot open the folder equals the end. A leftover .part file counts as an entry too, so this
  // also proves that failed downloads are cleaned up.
  bool nothing_named() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(updates, ec)) {
      (void)e;
      return false;
    }
    return true;
  }

  // Static because SetUpTestSuite runs before there is any fixture object; inline so that no
  // definition outside the class is needed.
  static inline fs::path kit_, deb_, exe_;
  static inline fakeupdates::MinisignKey key_;
  std::unique_ptr<fakeupdates::FakeFeed> feed;
  quillfen::web::ClientOptions options;
  fs::path dir, updates;
};

// The path is never written to here. It matters in the end to end test, where it has to come back
// as the program to restart.
const updater::InstallKind kDeb{updater::InstallKind::Kind::Deb, "/usr/bin/quillfen"};

}  // namespace

TEST_F(Feed, ManifestInBothFormsAndItsFailures) {
  feed->route("/latest.json", fakeupdates::answer(R"({"version":"0.6.0","notes":"n","platforms":{}})"));
  // The form for a single package has its address and signature at the top level and names no
  // platform. The parser files it under the empty key, which the count below looks up.
  feed->route("/single.json", fakeupdates::answer(R"({"version":"v0.6.0","url":"https://x/p","signature":"s"})"));
  feed->route("/page.html", fakeupdates::answer("<html>not a manifest</html>"));
  // Ten bytes over the limit. Blanks are no manifest either, so the error text has to be checked
  // to tell the size refusal from a parse failure.
  feed->route("/big.json", fakeupdates::answer(std::string(updater::kMaxManifestBytes + 10, ' ')));
  auto m = fetch(url("/latest.json"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(fetch(url("/single.json"))->packages.count(""), 1u);
  // The first recorded request is the one for /latest.json, so the header check below applies to a
  // manifest fetch.
  const auto recorded = feed->requests();
  ASSERT_FALSE(recorded.empty());
  bool no_cache = false;
  for (const auto& [k, v] : recorded.front().headers)
    if (k == "cache-control" && v == "no-cache") no_cache = true;
  EXPECT_TRUE(no_cache);

  // The whole message is compared, so both the status text and the full address are fixed parts of
  // what the user may be shown.
  EXPECT_EQ(fetch(url("/missing.json")).error(),
            "HTTP status client error (404 Not Found) for url (" + url("/missing.json") + ")");
  EXPECT_TRUE(fetch(url("/page.html")).error().starts_with("latest.json: ")) << fetch(url("/page.html")).error();
  EXPECT_NE(fetch(url("/big.json")).error().find("larger than"), std::string::npos);

  // Refused before any connection is made.
  const std::size_t before = feed->request_count();
  // The message is the word and the address as given, so an empty address leaves nothing after the
  // space.
  EXPECT_EQ(fetch("").error(), "refusing ");
  const std::string plain = "http://127.0.0.1:" + std::to_string(feed->port()) + "/latest.json";
  EXPECT_EQ(fetch(plain).error(), "refusing " + plain);
  // The scheme is matched by case: HTTPS in capitals is refused like plain HTTP, and the address
  // is repeated unchanged in the message.
  const std::string caps = "HTTPS://127.0.0.1:" + std::to_string(feed->port()) + "/latest.json";
  EXPECT_EQ(fetch(caps).error(), "refusing " + caps);
  EXPECT_EQ(feed->request_count(), before);
}

// Counts hops at the exact limit, one past it, and then a redirect that leaves HTTPS.
TEST_F(Feed, RedirectsAreHttpsOnlyAndAtMostNine) {
  feed->route("/latest.json", fakeupdates::answer(R"({"version":"0.6.0","platforms":{}})"));
  // /r9 -> /r8 -> ... -> /r1 -> /latest.json: nine redirects.
  for (int i = 1; i <= 10; ++i)
    feed->route("/r" + std::to_string(i),
                fakeupdates::redirect_to(i == 1 ? std::string("/latest.json")
                                                : "/r" + std::to_string(i - 1)));
  // /r9 to /r8 is the first hop, /r2 to /r1 the eighth and /r1 to /latest.json the ninth, which is
  // still allowed. Starting at /r10 adds one more and must fail.
  auto nine = fetch(url("/r9"));
  EXPECT_TRUE(nine) << nine.error();
  auto ten = fetch(url("/r10"));
  ASSERT_FALSE(ten);
  EXPECT_NE(ten.error().find("too many redirects"), std::string::npos) << ten.error();

  const std::string plain = "http://127.0.0.1:" + std::to_string(feed->port()) + "/latest.json";
  feed->route("/down", fakeupdates::redirect_to(plain));
  auto down = fetch(url("/down"));
  ASSERT_FALSE(down);
  // The first address is HTTPS and passes the address rule, so this refusal comes from checking
  // the redirect's target. The message names the target, not the address that was asked for.
  EXPECT_NE(down.error().find("refusing redirect to " + plain), std::string::npos) << down.error();
}

TEST_F(Feed, CertificatesAreAlwaysVerified) {
  feed->route("/latest.json", fakeupdates::answer(R"({"version":"0.6.0","platforms":{}})"));
  options.extra_authority.reset();  // an authority nobody trusts
  auto unknown = fetch(url("/latest.json"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("could not be verified"), std::string::npos) << unknown.error();

  // The authority is put back so that the host name is the only thing wrong in the second half;
  // otherwise both halves would test the same refusal.
  options.extra_authority = *fakeupdates::FakeFeed::ca_file();
  // 127.1 reaches the same server, but the certificate names 127.0.0.1.
  auto wrong_host = fetch("https://127.1:" + std::to_string(feed->port()) + "/latest.json");
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().find("could not be verified"), std::string::npos) << wrong_host.error();
}

TEST_F(Feed, ASilentServerFailsTheFetchAtItsLimit) {
  feed->route("/latest.json", fakeupdates::silence());
  // The short limit replaces the default of 20 seconds, so the test ends soon and shows that the
  // limit passed in is the one that applies.
  auto m = fetch(url("/latest.json"), 300ms);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("timed out"), std::string::npos) << m.error();
}

TEST_F(Feed, AVerifiedPackageGetsItsNameAndProgress) {
  const auto asset = publish("/dl/quillfen_0.6.0_amd64.deb", deb_);
  auto out = download(asset, kDeb);
  ASSERT_TRUE(out.result) << out.result.error().message;
  // The package takes its name from the last part of the address, inside the updates folder.
  EXPECT_EQ(out.result->path, updates / "quillfen_0.6.0_amd64.deb");
  EXPECT_EQ(feed_bytes(out.result->path), feed_bytes(deb_));
  // The bytes are collected under the .part name, and the final name appears only after the
  // checks. Once it does, the .part file must be gone.
  EXPECT_FALSE(fs::exists(updates / "quillfen_0.6.0_amd64.deb.part"));
  struct stat st {};
  ASSERT_EQ(::stat(updates.c_str(), &st), 0);
  // The download created this folder, as SetUp did not, so the mode shows that it is made for its
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Two reports are the least that can show both a start at zero and an end at the full size.
  ASSERT_GE(out.reports.size(), 2u);
  const auto& last = std::get<updater::Downloading>(out.reports.back());
  EXPECT_EQ(last.total, fs::file_size(deb_));
  EXPECT_EQ(last.done, fs::file_size(deb_));
  EXPECT_EQ(std::get<updater::Downloading>(out.reports.front()).done, 0u);

  // Without a content length the total is unknown.
  feed->route("/dl/chunked.deb", fakeupdates::serve_file(deb_, false));
  // The signature of the first asset still fits, because it covers the bytes and not the address,
  // and both routes serve the same package.
  auto chunked = download({url("/dl/chunked.deb"), asset.signature}, kDeb);
  ASSERT_TRUE(chunked.result) << chunked.result.error().message;
  EXPECT_FALSE(std::get<updater::Downloading>(chunked.reports.back()).total.has_value());
}

// The failures run one after another against the same updates folder, so each emptiness check also
// covers the cases before it.
TEST_F(Feed, NothingIsNamedBeforeEveryCheckPasses) {
  using K = updater::UpdateFailure::Kind;
  const auto asset = publish("/dl/quillfen_0.6.0_amd64.deb", deb_);

  // A tampered package downloads fully and then fails.
  const fs::path tampered = dir / "tampered.deb";
  std::string bytes = feed_bytes(deb_);
  // Flips one bit in the middle. The size stays the same, so only a check of the content can
  // notice.
  bytes[bytes.size() / 2] ^= 0x20;
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is served.
  std::ofstream(tampered, std::ios::binary) << bytes;
  // The new route takes the place of the one from publish, while `asset` keeps the signature of
  // the untouched package.
  feed->route("/dl/quillfen_0.6.0_amd64.deb", fakeupdates::serve_file(tampered));
  auto bad = download(asset, kDeb);
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().kind, K::SignatureInvalid);
  EXPECT_EQ(bad.result.error().message, "Signature verification failed");
  EXPECT_TRUE(nothing_named());

  // Signed for another version.
  auto old = download(publish("/dl/old.deb", deb_, "version:0.5.0"), kDeb);
  ASSERT_FALSE(old.result);
  // The signature itself is good here. What fails is the version in its signed comment, 0.5.0,
  // against the 0.6.0 being installed, so an old signed package cannot pass as a new one.
  EXPECT_EQ(old.result.error().message, "signed for 0.5.0, announced 0.6.0");
  EXPECT_TRUE(nothing_named());

  // A well signed installer is not what an AppImage copy installs.
  auto exe = download(publish("/dl/setup.exe", exe_),
                      {updater::InstallKind::Kind::AppImage, "/opt/q.AppImage"});
  ASSERT_FALSE(exe.result);
  EXPECT_EQ(exe.result.error().kind, K::WrongPackage);
  EXPECT_TRUE(nothing_named());

  // The legacy kind is refused before anything is fetched.
  const std::size_t before = feed->request_count();
  auto legacy = download(publish("/dl/legacy.deb", deb_, "version:0.6.0", true), kDeb);
  ASSERT_FALSE(legacy.result);
  EXPECT_EQ(legacy.result.error().kind, K::SignatureInvalid);
  // Signing and routing make no request, so an unchanged count means the signature's kind was
  // judged before any connection.
  EXPECT_EQ(feed->request_count(), before);

  // Address and HTTP failures are reported as InstallFailed, apart from SignatureInvalid, although
  // the signature passed in is a real one.
  auto refused = download({"http://127.0.0.1/p.deb", asset.signature}, kDeb);
  EXPECT_EQ(refused.result.error().kind, K::InstallFailed);
  EXPECT_EQ(refused.result.error().message, "refusing http://127.0.0.1/p.deb");
  auto missing = download({url("/dl/none.deb"), asset.signature}, kDeb);
  EXPECT_EQ(missing.result.error().kind, K::InstallFailed);
  EXPECT_NE(missing.result.error().message.find("404"), std::string::npos);
  EXPECT_TRUE(nothing_named());
}

TEST_F(Feed, CancelEndsAStalledDownload) {
  const auto asset = publish("/dl/quillfen_0.6.0_amd64.deb", deb_);
  feed->route("/dl/quillfen_0.6.0_amd64.deb", fakeupdates::stalled(deb_, 100));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([cancel] {
    // The pause gives the download time to reach the stalled body, so the flag is raised while a
    // read is waiting and not before the start.
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  auto out = download(asset, kDeb, cancel);
  // Joined before the first ASSERT: a fatal check returns from the test, and destroying a thread
  // that is still joinable ends the process.
  setter.join();
  ASSERT_FALSE(out.result);
  // Without the watch on the flag the stalled read would end at the read
  // timeout, as a failed install.
  EXPECT_EQ(out.result.error().kind, updater::UpdateFailure::Kind::Cancelled);
  EXPECT_TRUE(nothing_named());
}

TEST_F(Feed, TheUpdatesFolderIsTheUsersAlone) {
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", updates);
  auto linked = updater::ensure_private_dir(updates);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), updates.string() + ": the folder is a symbolic link");
  // Removes only the link; the folder it points to stays.
  fs::remove(updates);
  fs::create_directories(updates);
  ::chmod(updates.c_str(), 0770);
  // Mode 0770 gives write access to the group alone, and that is already enough for a refusal.
  EXPECT_EQ(updater::ensure_private_dir(updates).error(),
            updates.string() + ": the folder may be written by other users");
  ::chmod(updates.c_str(), 0700);
  EXPECT_TRUE(updater::ensure_private_dir(updates));
  // Another user's folder (only a process allowed to give files away can
  // make one here).
  if (::chown(updates.c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(updater::ensure_private_dir(updates).error(),
              updates.string() + ": the folder belongs to another user");
    // Given back so that the remaining steps meet the folder as its owner, and the next refusal is
    // about the mode only.
    ASSERT_EQ(::chown(updates.c_str(), ::geteuid(), ::getegid()), 0);
  }
  // The download reports the folder's refusal as an I/O failure.
  ::chmod(updates.c_str(), 0777);
  auto out = download(publish("/dl/q.deb", deb_), kDeb);
  // The package and its signature are good, so the folder's mode is the only reason left for the
  // failure.
  EXPECT_EQ(out.result.error().kind, updater::UpdateFailure::Kind::IoFailed);

  // Without a local data folder there is nowhere to download to: no shared
  // temporary folder takes its place.
  quillfen::testing::ScopedEnv no_home("HOME", std::nullopt), no_data("XDG_DATA_HOME", std::nullopt);
  ASSERT_FALSE(updater::updates_dir());
  auto slot = std::make_shared<updater::StateSlot>();
  // No folder is set in the endpoints, so the thread has to ask updates_dir(), which has nothing
  // to give without the two variables.
  updater::Endpoints endpoints;
  endpoints.public_key = key_.public_base64;
  endpoints.client = options;
  // Called directly instead of on a thread of its own, so the final state is in the slot when it
  // returns and no waiting is needed.
  updater::download_thread({"0.6.0", {}, updater::Asset{url("/dl/q.deb"), "c2ln"}}, kDeb, {},
                           std::make_shared<std::atomic<bool>>(false), slot, endpoints);
  // Kept in a local variable because get_if returns a pointer into it.
  const updater::UpdateState left = slot->get();
  const auto* failed = std::get_if<updater::Failed>(&left);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.kind, updater::UpdateFailure::Kind::IoFailed);
}

// A package may not be larger than 1 GiB: one that says so is refused by
// the client at its head, before a byte of it is written.
TEST_F(Feed, APackageAnnouncedPastTheCapIsRefused) {
  auto asset = publish("/dl/quillfen_0.6.0_amd64.deb", deb_);
  auto route = fakeupdates::serve_file(deb_);
  // Only the announced length is too large; the body is still the small package. The refusal must
  // therefore come from the header and not from counting bytes.
  route.announced_length = updater::kMaxPackageBytes + 1;
  feed->route("/dl/quillfen_0.6.0_amd64.deb", route);
  auto out = download(asset, kDeb);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, updater::UpdateFailure::Kind::InstallFailed);
  EXPECT_NE(out.result.error().message.find("body limit exceeded"), std::string::npos)
      << out.result.error().message;
  EXPECT_TRUE(nothing_named());
}

TEST_F(Feed, CheckAndDownloadThreadsEndToEnd) {
  const auto asset = publish("/dl/quillfen_0.6.0_amd64.deb", deb_);
  // The manifest carries the address and signature from publish, so the download thread works on
  // what the check thread parsed and not on values handed over by the test.
  feed->route("/latest.json",
              fakeupdates::answer(R"({"version":"0.6.0","notes":"Faster","platforms":{"linux-x86_64-deb":{"url":")" +
                                  asset.url + R"(","signature":")" + asset.signature + R"("}}})"));
  const fs::path log = dir / "pkexec.log";
  ASSERT_TRUE(fakeupdates::write_recording_program(dir / "pkexec", log, 0));
  // The program has to exist even though pkexec is a recorder: without an apt-get the installer
  // uses dpkg, and the recorded command would differ.
  ASSERT_TRUE(fakeupdates::write_recording_program(dir / "apt-get", dir / "apt.log", 0));

  updater::Updater u;
  u.install_kind = kDeb;
  auto endpoints = std::make_shared<updater::Endpoints>();
  endpoints->manifest_url = url("/latest.json");
  endpoints->public_key = key_.public_base64;
  endpoints->client = options;
  endpoints->folder = updates;
  // Lower than the 0.6.0 in the manifest, so the check has something to offer.
  endpoints->running_version = "0.5.1";
  updater::InstallEnv env;
  env.pkexec = dir / "pkexec";
  env.apt_get = dir / "apt-get";
  env.arguments = {"--flag"};
  endpoints->install = env;
  u.endpoints = endpoints;
  // Atomic because the worker threads call repaint while the test thread reads the count.
  std::atomic<int> repaints = 0;
  const auto repaint = [&] { ++repaints; };
  // Polls for at most 600 times 50 ms, about 30 seconds, then tests the state once more for the
  // result. It suits only states that last, since a brief one could fall between two looks.
  const auto wait_for = [&](auto pred) {
    for (int i = 0; i < 600 && !pred(updater::state_snapshot(u)); ++i) std::this_thread::sleep_for(50ms);
    return pred(updater::state_snapshot(u));
  };

  u.dismissed = true;
  updater::start_check(u, repaint, true);
  // start_check sets both flags before it returns, so they can be read without waiting for the
  // thread.
  EXPECT_TRUE(u.report_check_errors);
  EXPECT_FALSE(u.dismissed);
  ASSERT_TRUE(wait_for([](const auto& s) { return std::holds_alternative<updater::Available>(s); }));
  EXPECT_EQ(std::get<updater::Available>(updater::state_snapshot(u)).offer.notes, "Faster");

  updater::start_download(u, repaint);
  // No check while a download runs.
  updater::start_check(u, repaint, true);
  // The download may already have moved on to a later state, so the test asks only that the
  // refused check did not put Checking in its place.
  EXPECT_FALSE(std::holds_alternative<updater::Checking>(updater::state_snapshot(u)));
  ASSERT_TRUE(wait_for([](const auto& s) { return std::holds_alternative<updater::Restarting>(s); }));
  // A copy, because its offer is used again further down after the state has changed.
  const auto restart = std::get<updater::Restarting>(updater::state_snapshot(u));
  EXPECT_EQ(restart.program, kDeb.path);
  EXPECT_EQ(restart.arguments, std::vector<std::string>{"--flag"});
  // A record holds the program and its arguments separated by 0x1f and ends with a newline.
  // Comparing the whole log also proves that pkexec ran exactly once.
  EXPECT_EQ(feed_bytes(log), (dir / "pkexec").string() + "\x1f" + (dir / "apt-get").string() +
                            "\x1finstall\x1f-y\x1f--no-install-recommends\x1f" +
                            (updates / "quillfen_0.6.0_amd64.deb").string() + "\n");
  EXPECT_FALSE(fs::exists(updates / "quillfen_0.6.0_amd64.deb")) << "deleted after the install";
  EXPECT_GT(repaints.load(), 2);
  // Nor while the program restarts into the new version, nor while a
  // package is being installed.
  updater::start_check(u, repaint, true);
  EXPECT_TRUE(std::holds_alternative<updater::Restarting>(updater::state_snapshot(u)));
  // Set by hand, as no thread is working at this point and a real install would pass through this
  // state too quickly to test.
  updater::set_state(u, updater::Installing{restart.offer});
  updater::start_check(u, repaint, true);
  EXPECT_TRUE(std::holds_alternative<updater::Installing>(updater::state_snapshot(u)));

  // A failed check is a state with its text.
  updater::set_state(u, updater::Idle{});
  // The updater shares this object, so the new address reaches the next check. It is changed only
  // while no check or download is running.
  endpoints->manifest_url = url("/none.json");
  // With false the failure still becomes a state; only the flag that asks for errors to be
  // reported is off.
  updater::start_check(u, repaint, false);
  EXPECT_FALSE(u.report_check_errors);
  ASSERT_TRUE(wait_for([](const auto& s) { return std::holds_alternative<updater::CheckFailed>(s); }));

  // An offer without a package does not download.
  updater::set_state(u, updater::Available{{"0.6.0", {}, {}}});
  // Returns without starting a thread, so the offer is still there right after the call.
  updater::start_download(u, repaint);
  EXPECT_TRUE(std::holds_alternative<updater::Available>(updater::state_snapshot(u)));
}
