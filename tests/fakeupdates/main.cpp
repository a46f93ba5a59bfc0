// quillfen-fakeupdates: the fake release feed and telemetry receiver as a
// program, for the test build's trial by hand (docs/TESTING.md). It keeps
// everything the test build reads in one folder:
//
//   ca.pem, minisign.pub   the test authority and the feed's signing key
//   bin/                   recording pkexec, apt-get, dpkg, tar and open: each
//                          appends its arguments to installs.log and exits 0
//   dpkg-info/quillfen.list  makes a program named quillfen a Debian install
//   Downloads/             the Downloads folder of a saved package
//   mode                   what latest.json offers, read again every 200 ms:
//                          good, tampered (a byte changed after signing),
//                          wrong-version (signed for another version),
//                          uptodate, missing (404)
//   feed.log, telemetry.log  one line per request the feed and the receiver got
//
// The feed serves https://127.0.0.1:PORT/latest.json and its packages (paced,
// so a download can be watched and cancelled); the receiver takes telemetry
// posts on http://127.0.0.1:TELEMETRY_PORT (loopback, so plain http).
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/fakeupdates/fake_feed.hpp"
#include "tests/fakeupdates/feed_kit.hpp"

namespace fu = quillfen::fakeupdates;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

volatile std::sig_atomic_t g_stop = 0;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "quillfen-fakeupdates: %s\n", why.c_str());
  std::exit(1);
}

template <class T>
T need(std::expected<T, std::string> got) {
  if (!got) die(got.error());
  return std::move(*got);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + p.string());
}

// A copy of the package in `dir`, signed with `comment`; its signature.
std::string publish(const fu::MinisignKey& key, const fs::path& package, const fs::path& dir,
                    const std::string& comment) {
  fs::create_directories(dir);
  const fs::path copy = dir / package.filename();
  fs::copy_file(package, copy, fs::copy_options::overwrite_existing);
  return need(fu::sign(key, copy, {comment, false}));
}

// The request lines not yet written, as JSON lines.
void append_requests(const fu::FakeFeed& feed, std::size_t& written, const fs::path& log) {
  const auto all = feed.requests();
  if (all.size() == written) return;
  std::ofstream out(log, std::ios::app);
  for (; written < all.size(); ++written) {
    const auto& r = all[written];
    json headers = json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    out << json{{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}}
               .dump(-1, ' ', false, json::error_handler_t::replace)
        << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::uint16_t port = 18443, telemetry_port = 18444;
  std::string version = "9.9.9";
  std::uint64_t package_mib = 40, rate_kib = 8192;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--dir") dir = value();
    else if (a == "--port") port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (a == "--telemetry-port") telemetry_port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (a == "--version") version = value();
    else if (a == "--package-mib") package_mib = std::stoull(value());
    else if (a == "--rate-kib") rate_kib = std::stoull(value());
    else
      die("usage: quillfen-fakeupdates --dir DIR [--port N] [--telemetry-port N] [--version V] "
          "[--package-mib N] [--rate-kib N]");
  }
  if (dir.empty()) die("--dir is needed");
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  for (const char* sub : {"bin", "dpkg-info", "Downloads", "packages"}) fs::create_directories(dir / sub);

  fs::copy_file(need(fu::FakeFeed::ca_file()), dir / "ca.pem", fs::copy_options::overwrite_existing);
  const fu::MinisignKey key = need(fu::make_key(dir / "key"));
  fs::copy_file(key.public_file, dir / "minisign.pub", fs::copy_options::overwrite_existing);
  for (const char* program : {"pkexec", "apt-get", "dpkg", "tar", "open"})
    if (auto ok = fu::write_recording_program(dir / "bin" / program, dir / "installs.log", 0); !ok)
      die(ok.error());
  write_text(dir / "dpkg-info" / "quillfen.list", "");
  if (!fs::exists(dir / "mode")) write_text(dir / "mode", "good\n");

  const fs::path deb = need(fu::make_deb(dir / "packages", version, package_mib << 20));
  struct Published {
    std::string signature;
    fs::path file;
  };
  std::map<std::string, Published> packages;
  packages["good"] = {publish(key, deb, dir / "packages/good", "version:" + version),
                      dir / "packages/good" / deb.filename()};
  packages["wrong-version"] = {publish(key, deb, dir / "packages/wrong-version", "version:0.0.2"),
                               dir / "packages/wrong-version" / deb.filename()};
  packages["tampered"] = {publish(key, deb, dir / "packages/tampered", "version:" + version),
                          dir / "packages/tampered" / deb.filename()};
  {
    std::fstream f(packages["tampered"].file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(packages["tampered"].file) / 2));
    f.put('\x5a');
  }

  fu::FeedOptions feed_options;
  feed_options.port = port;
  auto feed = need(fu::FakeFeed::start(feed_options));
  fu::FeedOptions receiver_options;
  receiver_options.tls = false;
  receiver_options.port = telemetry_port;
  auto receiver = need(fu::FakeFeed::start(receiver_options));
  receiver->route("/api/v1/telemetry", fu::answer("", 204));
  receiver->route("/api/v1/geo", fu::answer(R"({"country_code":"ZZ"})"));

  for (const auto& [mode, p] : packages) {
    auto route = fu::serve_file(p.file);
    route.bytes_per_second = rate_kib * 1024;
    feed->route("/packages/" + mode + "/" + deb.filename().string(), route);
  }
  const auto manifest = [&](const std::string& mode) {
    json m = {{"version", mode == "uptodate" ? std::string("0.0.1") : version},
              {"notes", "Faster maps.\nThe log viewer finds words across wrapped lines."},
              {"pub_date", "2026-12-01T10:00:00Z"}};
    if (auto it = packages.find(mode); it != packages.end())
      m["platforms"] = {{"linux-x86_64-deb",
                         {{"url", feed->base_url() + "/packages/" + mode + "/" + deb.filename().string()},
                          {"signature", it->second.signature}}}};
    else
      m["platforms"] = json::object();
    return m.dump();
  };

  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::cout << "feed " << feed->base_url() << "/latest.json\n"
            << "telemetry " << receiver->base_url() << "\n"
            << "folder " << dir.string() << std::endl;
  write_text(dir / "ready", feed->base_url() + "\n");

  std::string mode_now;
  std::size_t feed_written = 0, receiver_written = 0;
  while (!g_stop) {
    std::string mode = read_text(dir / "mode");
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
    if (mode != mode_now) {
      mode_now = mode;
      if (mode == "missing")
        feed->route("/latest.json", fu::answer("not found", 404));
      else
        feed->route("/latest.json", fu::answer(manifest(mode)));
      std::cout << "mode " << mode << std::endl;
    }
    append_requests(*feed, feed_written, dir / "feed.log");
    append_requests(*receiver, receiver_written, dir / "telemetry.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  append_requests(*feed, feed_written, dir / "feed.log");
  append_requests(*receiver, receiver_written, dir / "telemetry.log");
  return 0;
}
