#pragma once
// The shell's data worker: a plain thread with a runtime of its own that keeps
// reading the kubeconfig's contexts and serving one context (the one last
// requested, else the first that can be read), answering at start, on each
// request and at the latest 5 seconds after its last answer. It lists that
// context's pods only while a view says it reads them (`want_pods`);
// otherwise a cycle costs the kubeconfig and one small request. The UI
// thread sends it context names and drains its answers each frame; neither
// side ever waits for the other.
//
// `data`: the shell's data worker: kubeconfig contexts and the served context (`DataWorker`,
// `spawn_data_worker`, `request_context`, `drain_answers`, `DataAnswer`); its pods
// (`k8s_read::list_every_namespace`) only while a view asks for them (`want_pods`), else one
// small Namespace list reaches the context.
//
// Threads: Data worker (`data`): one detached plain thread with its own io_context, started by
// the window's creator; it answers at once, after each request (polled every 100 ms) and at the
// latest 5 s after its last answer, over two unbounded mailboxes; the UI thread owns
// `DataWorker` (latest answer, pending context) and never waits. A repaint is asked for only
// when an answer's fingerprint changed. It ends when the `DataWorker` is dropped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/object_summary.hpp"
#include "core/resources/types.hpp"

namespace quillfen::data {

// One answer of the worker.
struct DataAnswer {
  // The pods of the context read, or the error text of the last failure.
  std::expected<std::vector<ObjectSummary>, std::string> objects;
  // The kubeconfig's contexts as read in that cycle (empty when unreadable).
  std::vector<KubeContextInfo> contexts;
  // The context whose pods are in `objects`; none when none could be read.
  std::optional<std::string> context;
  // The context this cycle was asked to read (none: the first readable one).
  std::optional<std::string> requested;
  // Namespaces whose pods could not be read: the list is partial when > 0.
  std::size_t failed_reads = 0;
  // The pods were listed; when false, `objects` is empty because no view
  // read them, not because the context has none.
  bool pods_read = true;
};

// The names of the contexts, in kubeconfig order.
std::vector<std::string> context_names(const std::vector<KubeContextInfo>& contexts);

// SipHash-1-3 (keys zero) over whether `context` is present, the context and
// every field of the rows (`hash_rows`, no text written) or the error text;
// the contexts list takes no part. Tells the worker whether an answer
// changed.
std::uint64_t answer_fingerprint(const DataAnswer& answer);

namespace detail {
// An unbounded first-in-first-out hand-over between two threads. Either side
// may leave; the other then sees it gone.
template <typename T>
class Mailbox {
 public:
  bool push(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(value));
    return true;
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
};
}  // namespace detail

// The UI side of the worker, held by the central state; UI thread only.
class DataWorker {
 public:
  DataWorker(std::shared_ptr<detail::Mailbox<std::string>> requests,
             std::shared_ptr<detail::Mailbox<DataAnswer>> answers,
             std::shared_ptr<std::atomic<bool>> pods_wanted = {})
      : requests_(std::move(requests)),
        answers_(std::move(answers)),
        pods_wanted_(std::move(pods_wanted)) {}
  DataWorker(DataWorker&&) noexcept = default;
  DataWorker& operator=(DataWorker&&) noexcept = default;
  ~DataWorker();

  const std::optional<DataAnswer>& latest_answer() const { return latest_answer_; }
  const std::optional<std::string>& pending_context() const { return pending_context_; }

 private:
  friend void request_context(DataWorker& worker, std::string name);
  friend const DataAnswer* drain_answers(DataWorker& worker);
  friend void want_pods(DataWorker& worker, bool wanted);

  std::shared_ptr<detail::Mailbox<std::string>> requests_;
  std::shared_ptr<detail::Mailbox<DataAnswer>> answers_;
  std::shared_ptr<std::atomic<bool>> pods_wanted_;
  std::optional<DataAnswer> latest_answer_;
  std::optional<std::string> pending_context_;
};

// How one cycle reads its answer (the real one reads the cluster; tests may
// hand in their own). Called on the worker's thread.
using AnswerLoader = std::function<DataAnswer(const std::optional<std::string>& requested)>;

// Starts the worker thread (detached) and returns its handle with no answer
// and no pending context. When the thread cannot start, the handle's one
// answer is the failure (no context, the reason as its error) and requests
// go nowhere. Without a loader it reads the kubeconfig and the
// cluster. The repaint hook of the shell wakes the UI after a changed answer.
DataWorker spawn_data_worker(AnswerLoader loader = {});

// Records `name` as pending unless the newest answer already names it, and
// sends it to the worker (dropped silently when the worker has ended).
void request_context(DataWorker& worker, std::string name);

// Takes every answer that has arrived and returns the newest held, or none
// before the first. The pending context ends with an answer for it: one that
// read it, or one that tried it alone and failed (so no spinner turns
// forever while a requested context cannot be read).
const DataAnswer* drain_answers(DataWorker& worker);

// Whether a view reads the served context's pods. Off at start; the worker
// lists them from its next cycle on while it is on.
void want_pods(DataWorker& worker, bool wanted);

// One cycle's work: the contexts, then the pods of the requested context, or
// of the first context in kubeconfig order that can be read. With `Skip`
// the context is only reached (one Namespace, a refusal counts as reached)
// and no pod is listed.
enum class PodReads { Read, Skip };
DataAnswer load_answer(const std::optional<std::string>& requested, PodReads pods = PodReads::Read);

}  // namespace quillfen::data
