#pragma once
// The rows of one collection pass, gathered piece by piece (a page of pods
// makes its restarts, its pod moments and its pods' states; a page of
// Warning events its event rows; a run of the usage reading its samples),
// each piece under its place in the pass's lists. While they are few they
// are held here; once they would hold more than a bound, every piece held
// and every piece to come is set aside in the store's staging
// (store::stage_*), each as a short store task in the order the pieces
// came, and the pass's one write reads them back there. Either way the
// store is handed the same rows in the same order: the order of their
// places, each piece's rows in their order.
//
// Pieces may come from several threads at once (two namespaces' reads).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/history_store/store.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::collector {

// The lists of a pass, in the order a context's rows go into them. Samples
// and pod states have lists of their own; observations are a context's
// restarts, then its Warning events, then its pod moments, then its
// rollouts.
enum class RowGroup : std::uint8_t { Samples, Restarts, Events, Moments, Rollouts, States };

// Where a piece goes: its context's place in the scope, its group, the part
// of the read that made it (a namespace's read, or 0) and its place there.
struct PiecePlace {
  std::size_t context = 0;
  RowGroup group = RowGroup::Samples;
  std::size_t part = 0;
  std::size_t page = 0;
  auto operator<=>(const PiecePlace&) const = default;
};

// The place as the staging keeps it (in the same order), when it fits.
std::optional<store::StagePlace> stage_place(const PiecePlace& place);

struct PassLists {
  std::vector<MetricSample> samples;
  std::vector<Observation> observations;
  std::vector<PodStateSample> pod_states;
};

class PassRows {
 public:
  // What a pass holds before it stages: a first pass over 100,000 pods
  // made some 550,000 observations, held until its write.
  static constexpr std::size_t kHoldLimit = 8u << 20;

  // `hold_limit`: the bytes held before staging begins (see kHoldLimit);
  // `store`: where staging tasks run, one after the other.
  PassRows(std::size_t hold_limit, boost::asio::any_io_executor store);

  void add(const PiecePlace& place, std::vector<MetricSample>&& rows);
  void add(const PiecePlace& place, std::vector<Observation>&& rows);
  void add(const PiecePlace& place, std::vector<PodStateSample>&& rows);
  // A context that failed: none of its rows go to the store.
  void drop_context(std::size_t context);
  // The pieces of `group` in `context` whose part is not among `parts` (a
  // part that failed after some pages) are dropped.
  void keep_parts(std::size_t context, RowGroup group, const std::vector<std::size_t>& parts);

  bool empty() const;
  // Whether the pieces went to the staging (then only write_staged writes them).
  bool staged() const;
  // The held rows as the three lists, in the order of their places (when
  // nothing was staged).
  PassLists take();

  // The pass's write of its staged rows, for the store's strand (after every
  // piece has been added): drops the pieces dropped since they were staged,
  // then store::record_staged_pass. A staging task that failed fails it.
  std::expected<store::PassCounts, std::string> write_staged(
      std::int64_t max_gap, const store::WrittenObservations& written);
  // The strand the staging tasks run on: the write must follow them there.
  boost::asio::any_io_executor strand() const { return strand_; }

 private:
  template <typename Row>
  void add_piece(std::map<PiecePlace, std::vector<Row>>& held, const PiecePlace& place,
                 std::vector<Row>&& rows);
  void start_staging();  // under the lock
  template <typename Row>
  void post_stage(const PiecePlace& place, std::vector<Row>&& rows);  // under the lock
  void drop_if(const std::function<bool(const PiecePlace&)>& gone);

  mutable std::mutex mutex_;
  std::size_t hold_limit_;
  std::size_t held_bytes_ = 0;
  bool staged_ = false;
  std::map<PiecePlace, std::vector<MetricSample>> samples_;
  std::map<PiecePlace, std::vector<Observation>> observations_;
  std::map<PiecePlace, std::vector<PodStateSample>> states_;
  std::vector<PiecePlace> places_;   // of every piece staged
  std::vector<PiecePlace> dropped_;  // staged pieces dropped since
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<std::optional<std::string>> stage_error_;  // the first staging failure
};

}  // namespace quillfen::collector
