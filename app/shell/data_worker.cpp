#include "app/shell/data_worker.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/shell/bg.hpp"
#include "core/log.hpp"

namespace quillfen::data {

namespace {

constexpr auto kIdleWait = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(100);

std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

void worker_thread(std::shared_ptr<detail::Mailbox<std::string>> requests,
                   std::shared_ptr<detail::Mailbox<DataAnswer>> answers, AnswerLoader loader) {
  std::optional<std::string> current;
  std::optional<std::uint64_t> previous;
  for (;;) {
    while (auto name = requests->try_pop()) current = std::move(*name);
    DataAnswer answer;
    try {
      answer = loader(current);
    } catch (const std::exception& e) {
      answer.objects = std::unexpected(std::string(e.what()));
      answer.requested = current;
    }
    const std::uint64_t fingerprint = answer_fingerprint(answer);
    const bool changed = !previous || *previous != fingerprint;
    previous = fingerprint;
    if (!answers->push(std::move(answer))) return;  // the window has gone
    if (changed) bg::request_repaint();

    const auto deadline = std::chrono::steady_clock::now() + kIdleWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto name = requests->try_pop()) {
        current = std::move(*name);
        break;
      }
      if (answers->closed()) return;
      std::this_thread::sleep_for(kPollStep);
    }
  }
}

}  // namespace

std::uint64_t siphash13(const std::uint8_t* data, std::size_t size) {
  SipState s;  // keys zero: the initial constants unchanged
  const std::size_t whole = size / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + b];
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  for (std::size_t b = 0; b < size - whole; ++b)
    last |= static_cast<std::uint64_t>(data[whole + b]) << (8 * b);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t answer_fingerprint(const DataAnswer& answer) {
  std::string bytes;
  const std::uint64_t present = answer.context ? 1 : 0;
  for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((present >> (8 * b)) & 0xff));
  if (answer.context) {
    bytes += *answer.context;
    bytes.push_back(static_cast<char>(0xff));
  }
  if (answer.objects) {
    try {
      nlohmann::json rows = nlohmann::json::array();
      for (const auto& row : *answer.objects) rows.push_back(row.serialize());
      bytes += rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
      // an unwritable list counts as empty text
    }
  } else {
    bytes += answer.objects.error();
  }
  bytes.push_back(static_cast<char>(0xff));
  return siphash13(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> context_names(const std::vector<KubeContextInfo>& contexts) {
  std::vector<std::string> names;
  names.reserve(contexts.size());
  for (const auto& c : contexts) names.push_back(c.name);
  return names;
}

DataWorker::~DataWorker() {
  // The worker notices at its next answer (or while it waits) and ends.
  if (answers_) answers_->close();
  if (requests_) requests_->close();
}

DataWorker spawn_data_worker(AnswerLoader loader) {
  auto answers = std::make_shared<detail::Mailbox<DataAnswer>>();
  auto requests = std::make_shared<detail::Mailbox<std::string>>();
  if (!loader) loader = load_answer;
  try {
    std::thread(worker_thread, requests, answers, std::move(loader)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return DataWorker(std::move(requests), std::move(answers));
}

void request_context(DataWorker& worker, std::string name) {
  const auto& latest = worker.latest_answer_;
  if (!(latest && latest->context && *latest->context == name)) worker.pending_context_ = name;
  if (worker.requests_) worker.requests_->push(std::move(name));
}

const DataAnswer* drain_answers(DataWorker& worker) {
  if (worker.answers_) {
    while (auto answer = worker.answers_->try_pop()) {
      auto& pending = worker.pending_context_;
      if (pending) {
        const bool read_it = answer->context && *answer->context == *pending;
        const bool tried_alone_and_failed =
            !answer->context && answer->requested && *answer->requested == *pending;
        if (read_it || tried_alone_and_failed) pending.reset();
      }
      worker.latest_answer_ = std::move(*answer);
    }
  }
  return worker.latest_answer_ ? &*worker.latest_answer_ : nullptr;
}

}  // namespace quillfen::data
