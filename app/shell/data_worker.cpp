/*
 * Keeps cluster data fresh on a detached thread and hands it to the window through two mailboxes,
 * context names going one way and answers the other. The thread loads, pushes the answer, asks for
 * a repaint if the content changed, then waits for a new request or the next cycle. The window's
 * side drains the answers and tracks which requested context is still awaited. Closing the
 * mailboxes is what ends the thread, as nobody joins it.
 */
#include "app/shell/data_worker.hpp"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/shell/bg.hpp"
#include "core/log.hpp"
#include "core/siphash.hpp"
#include "core/thread_names.hpp"

namespace quillfen::data {

namespace {

constexpr auto kIdleWait = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(100);

void worker_thread(std::shared_ptr<detail::Mailbox<std::string>> requests,
                   std::shared_ptr<detail::Mailbox<DataAnswer>> answers, AnswerLoader loader) {
  thread_names::name_this_thread("quillfen-data");
  std::optional<std::string> current;
  std::optional<std::uint64_t> previous;
  // Requests that piled up during a load collapse into the newest: after "a", "b" and "c" only "c"
  // is loaded. With no request the previous choice stays.
  for (;;) {
    while (auto name = requests->try_pop()) current = std::move(*name);
    DataAnswer answer;
    try {
      answer = loader(current);
    } catch (const std::exception& e) {
      answer.objects = std::unexpected(std::string(e.what()));
      // A throwing loader left the answer blank, so the request is filled in here; `drain_answers`
      // needs it to see that the awaited context failed.
      answer.requested = current;
    }
    // Must be taken before the answer is moved into the mailbox.
    const std::uint64_t fingerprint = answer_fingerprint(answer);
    // The first answer always counts as changed. Unchanged answers are still pushed, just without
    // waking the window.
    const bool changed = !previous || *previous != fingerprint;
    previous = fingerprint;
    if (!answers->push(std::move(answer))) return;  // the window has gone
    if (changed) bg::request_repaint();

    // The pause starts after the load. Sleeping in short steps lets a request or a closed mailbox
    // be noticed within about 100 ms.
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

// Covers the context and the rows or error text; a difference in other fields alone asks for no
// repaint.
std::uint64_t answer_fingerprint(const DataAnswer& answer) {
  siphash::SipHash13 h;
  h.add_byte(answer.context ? 1 : 0);
  if (answer.context) {
    h.add(*answer.context);
    // Ends the name, as this byte never occurs in UTF-8 text. The leading tag bytes likewise keep
    // an absent context or an error distinct from real data.
    h.add_byte(0xff);
  }
  if (answer.objects) {
    h.add_byte(1);
    hash_rows(*answer.objects, h);
  } else {
    h.add_byte(0);
    h.add(answer.objects.error());
  }
  return h.finish();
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
  // Shared with the default loader, so the flag outlives the `DataWorker` while the thread
  // finishes. A loader passed in by the caller doesn't see it.
  auto pods_wanted = std::make_shared<std::atomic<bool>>(false);
  if (!loader) {
    loader = [pods_wanted](const std::optional<std::string>& requested) {
      return load_answer(requested, pods_wanted->load() ? PodReads::Read : PodReads::Skip);
    };
  }
  try {
    std::thread(worker_thread, requests, answers, std::move(loader)).detach();
  } catch (const std::system_error& e) {
    // The window runs on without it: its one answer says why nothing is
    // read, and requests go nowhere.
    DataAnswer failed;
    failed.objects = std::unexpected("The data worker could not start: " + std::string(e.what()));
    failed.pods_read = false;
    answers->push(std::move(failed));
    requests->close();
    log::error("quillfen_app::data", "The data worker could not start: {}", e.what());
  }
  return DataWorker(std::move(requests), std::move(answers), std::move(pods_wanted));
}

// Takes effect at the next load; it doesn't cut the current wait short.
void want_pods(DataWorker& worker, bool wanted) {
  if (worker.pods_wanted_) worker.pods_wanted_->store(wanted);
}

void request_context(DataWorker& worker, std::string name) {
  const auto& latest = worker.latest_answer_;
  // Nothing is marked pending if the latest answer already shows this context. The name is copied
  // here because the push below moves it.
  if (!(latest && latest->context && *latest->context == name)) worker.pending_context_ = name;
  if (worker.requests_) worker.requests_->push(std::move(name));
}

// Takes all waiting answers and keeps the last; null until the first arrives. With "b" pending, a
// late answer for "a" leaves it pending, while one read from "b", or a failed one that requested
// "b", clears it.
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
