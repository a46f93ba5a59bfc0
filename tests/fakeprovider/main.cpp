// quillfen-fakeprovider: serves the fake AI provider on 127.0.0.1 until it
// is killed. Prints its base URL (and, over TLS, the test authority's file)
// on the first line, and writes the requests it received to --record FILE
// (one JSON object a line) as they arrive.
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/fakeprovider/fake_provider.hpp"

int main(int argc, char** argv) {
  using namespace quillfen::fakeprovider;
  Options options;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plain") {
      options.tls = false;
    } else if (a == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (a == "--piece-ms" && i + 1 < argc) {
      options.demo_piece_ms = std::stoi(argv[++i]);
    } else if (a == "--record" && i + 1 < argc) {
      record = argv[++i];
    } else {
      std::cerr
          << "usage: quillfen-fakeprovider [--plain] [--port N] [--piece-ms N] [--record FILE]\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto provider = FakeProvider::start(options);
  if (!provider) {
    std::cerr << provider.error() << "\n";
    return 1;
  }
  std::string line = (*provider)->base_url();
  if (options.tls) line += " " + FakeProvider::ca_file().value_or("").string();
  std::cout << line << std::endl;
  std::size_t written = 0;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (record.empty()) continue;
    auto requests = (*provider)->requests();
    if (requests.size() == written) continue;
    std::ofstream out(record, std::ios::app);
    for (; written < requests.size(); ++written) {
      const auto& r = requests[written];
      out << nlohmann::json{{"method", r.method},
                            {"target", r.target},
                            {"headers", r.headers},
                            {"body", r.body}}
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          << "\n";
    }
  }
}
