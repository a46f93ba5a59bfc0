// A pass's rows, held or staged piece by piece.
#include "core/collector/pass_rows.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <functional>
#include <iterator>
#include <span>
#include <utility>

#include "core/history_store/access.hpp"

namespace quillfen::collector {

namespace {

// The staging's place: the context in 12 bits, the group in 3, the part and
// the page in 24 each (63 bits in all, so the order of the numbers is the
// order of the places).
constexpr int kPageBits = 24, kPartBits = 24, kGroupBits = 3, kContextBits = 12;

// Counts capacity, not size, since a string keeps its whole block however short its text. The
// extra byte is the terminator: a capacity of 31 counts as 32, one of 15 as 0.
std::size_t text_bytes(const std::string& s) {
  // A short text lies inside the string itself.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// The row_bytes overloads add the heap blocks of a row's strings to sizeof, which already covers
// what lies inside the row. A string field left out of its overload would let a pass hold more
// than its bound.
std::size_t row_bytes(const MetricSample& s) {
  return sizeof s + text_bytes(s.context) + text_bytes(s.namespace_) + text_bytes(s.kind) +
         text_bytes(s.name);
}
std::size_t row_bytes(const Observation& o) {
  std::size_t n = sizeof o;
  for (const std::string* t : {&o.dedup_key, &o.context, &o.namespace_, &o.lane, &o.severity,
                               &o.object, &o.title, &o.detail})
    n += text_bytes(*t);
  return n;
}
std::size_t row_bytes(const PodStateSample& r) {
  return sizeof r + text_bytes(r.context) + text_bytes(r.namespace_) + text_bytes(r.pod) +
         text_bytes(r.state) + text_bytes(r.reason);
}

// An estimate for the bound: spare capacity of the vector and the map's own nodes are not counted.
template <typename Row>
std::size_t bytes_of(const std::vector<Row>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += row_bytes(r);
  return n;
}

// The stage_rows overloads pick the store call by row type, so that post_stage can be written once
// for the three lists.
std::expected<void, std::string> stage_rows(store::Connection& c, store::StagePlace place,
                                            std::span<const MetricSample> rows) {
  return store::stage_samples(c, place, rows);
}
std::expected<void, std::string> stage_rows(store::Connection& c, store::StagePlace place,
                                            std::span<const Observation> rows) {
  return store::stage_observations(c, place, rows);
}
std::expected<void, std::string> stage_rows(store::Connection& c, store::StagePlace place,
                                            std::span<const PodStateSample> rows) {
  return store::stage_pod_states(c, place, rows);
}

// Moves every list of `held`, in the order of their places, to the end of `out`.
template <typename Row>
void join(std::map<PiecePlace, std::vector<Row>>& held, std::vector<Row>& out) {
  // The total is counted first so that `out` grows once, not list by list.
  std::size_t n = 0;
  for (const auto& [place, rows] : held) n += rows.size();
  out.reserve(out.size() + n);
  for (auto& [place, rows] : held) {
    out.insert(out.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
    // Swapping with an empty vector frees this list's block at once, before the next list is
    // moved, so the peak stays lower than if all waited for the clear below.
    std::vector<Row>().swap(rows);
  }
  held.clear();
}

}  // namespace

// Packs the fields from the highest bits down. Context 1, group Events (2), part 3, page 4 gives 1
// * 8 + 2 = 10, then 10 * 2^48 + 3 * 2^24 + 4.
std::optional<store::StagePlace> stage_place(const PiecePlace& place) {
  const auto group = static_cast<std::size_t>(place.group);
  // Any bit left after the shift means the field is too wide: context 4095 fits, 4096 leaves 1.
  // Packed anyway, it would run into its neighbour's bits and could equal another place.
  if (place.context >> kContextBits || group >> kGroupBits || place.part >> kPartBits ||
      place.page >> kPageBits)
    return std::nullopt;
  return static_cast<store::StagePlace>(
      (((((static_cast<std::uint64_t>(place.context) << kGroupBits) | group) << kPartBits) |
        place.part)
       << kPageBits) |
      place.page);
}

PassRows::PassRows(std::size_t hold_limit, boost::asio::any_io_executor store)
    : hold_limit_(hold_limit),
      strand_(boost::asio::make_strand(std::move(store))),
      stage_error_(std::make_shared<std::optional<std::string>>()) {}

// Notes the place at once, under the caller's lock, and leaves the store work to the strand. A
// place in places_ is therefore posted, not necessarily stored yet.
template <typename Row>
void PassRows::post_stage(const PiecePlace& place, std::vector<Row>&& rows) {
  const auto at = stage_place(place);
  places_.push_back(place);
  // The task owns its rows and a share of the error slot and does not capture `this`, so it may
  // run after the PassRows is gone.
  boost::asio::post(strand_, [at, rows = std::move(rows), error = stage_error_]() mutable {
    // The strand runs these one after the other, and the write after them.
    if (*error) return;
    // A place that does not fit is reported here, not when posting, so that the error slot is
    // written only on the strand.
    if (!at) {
      *error = "The pass has more parts than its staging can keep apart";
      return;
    }
    auto done = store::with_history_db(
        [&](store::Connection& c) { return stage_rows(c, *at, std::span<const Row>(rows)); });
    // The first failure stays, because later tasks return at the check above without touching the
    // store.
    if (!done) *error = done.error();
  });
}

// Switches for good from holding to staging: nothing sets staged_ back. Held pieces are posted
// list by list, not in the order of places; the place passed with each piece carries the order.
void PassRows::start_staging() {
  staged_ = true;
  held_bytes_ = 0;
  for (auto& [place, rows] : samples_) post_stage(place, std::move(rows));
  for (auto& [place, rows] : observations_) post_stage(place, std::move(rows));
  for (auto& [place, rows] : states_) post_stage(place, std::move(rows));
  // Moving the lists out leaves their keys in the maps, so the maps are cleared to hold nothing
  // that is already staged.
  samples_.clear();
  observations_.clear();
  states_.clear();
}

template <typename Row>
void PassRows::add_piece(std::map<PiecePlace, std::vector<Row>>& held, const PiecePlace& place,
                         std::vector<Row>&& rows) {
  // An empty piece leaves no key behind, so a pass that was given only empty pieces still counts
  // as empty.
  if (rows.empty()) return;
  // Measured before the lock is taken, so that walking a long list does not keep other threads
  // waiting. It must also come before the rows are moved away.
  const std::size_t bytes = bytes_of(rows);
  std::lock_guard lock(mutex_);
  if (staged_) {
    post_stage(place, std::move(rows));
    return;
  }
  // A second piece at the same place is appended to the first, in the order the calls got the
  // lock.
  auto& piece = held[place];
  if (piece.empty())
    piece = std::move(rows);
  else
    piece.insert(piece.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  held_bytes_ += bytes;
  // The new piece is already in the map, so the one that crosses the bound is staged with the
  // rest. With a limit of 100, 60 and then 40 bytes are still held; one more byte starts the
  // staging.
  if (held_bytes_ > hold_limit_) start_staging();
}

void PassRows::add(const PiecePlace& place, std::vector<MetricSample>&& rows) {
  add_piece(samples_, place, std::move(rows));
}
void PassRows::add(const PiecePlace& place, std::vector<Observation>&& rows) {
  add_piece(observations_, place, std::move(rows));
}
void PassRows::add(const PiecePlace& place, std::vector<PodStateSample>&& rows) {
  add_piece(states_, place, std::move(rows));
}

// Held pieces can be erased on the spot. Staged ones may still be waiting on the strand, so their
// places are only noted for write_staged to remove.
void PassRows::drop_if(const std::function<bool(const PiecePlace&)>& gone) {
  std::lock_guard lock(mutex_);
  const auto drop_held = [&](auto& held) {
    std::erase_if(held, [&](auto& p) { return gone(p.first); });
  };
  drop_held(samples_);
  drop_held(observations_);
  drop_held(states_);
  for (const auto& place : places_)
    if (gone(place)) dropped_.push_back(place);
  // Comes after the loop, which still needs these places to fill dropped_.
  std::erase_if(places_, gone);
}

void PassRows::drop_context(std::size_t context) {
  drop_if([&](const PiecePlace& p) { return p.context == context; });
}

// With parts 0 and 2 given, the pages of part 1 go, while other groups and contexts stay. An empty
// `parts` drops the whole group.
void PassRows::keep_parts(std::size_t context, RowGroup group,
                          const std::vector<std::size_t>& parts) {
  drop_if([&](const PiecePlace& p) {
    return p.context == context && p.group == group &&
           std::find(parts.begin(), parts.end(), p.part) == parts.end();
  });
}

// places_ stands for the staged pieces, as the three maps are empty once staging has begun.
bool PassRows::empty() const {
  std::lock_guard lock(mutex_);
  return samples_.empty() && observations_.empty() && states_.empty() && places_.empty();
}

bool PassRows::staged() const {
  std::lock_guard lock(mutex_);
  return staged_;
}

// Moves the rows out, so a second call gives empty lists, as does a call after staging began.
PassLists PassRows::take() {
  std::lock_guard lock(mutex_);
  PassLists out;
  join(samples_, out.samples);
  join(observations_, out.observations);
  join(states_, out.pod_states);
  held_bytes_ = 0;
  return out;
}

std::expected<store::PassCounts, std::string> PassRows::write_staged(
    std::int64_t max_gap, const store::WrittenObservations& written) {
  // Taken under the lock in a block of its own, so that the lock is not held during the store's
  // work.
  std::vector<PiecePlace> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(dropped_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    dropped_.clear();
  }
  return store::with_history_db(
      [&](store::Connection& c) -> std::expected<store::PassCounts, std::string> {
        // Read without the mutex: running on the strand after the staging tasks is what orders
        // this read behind their writes.
        if (*stage_error_) {
          (void)store::clear_staged(c);
          return std::unexpected(**stage_error_);
        }
        for (const auto& place : dropped)
          if (auto at = stage_place(place))
            if (auto gone = store::unstage(c, *at); !gone) {
              (void)store::clear_staged(c);
              return std::unexpected(gone.error());
            }
        // Reached only when no staging task failed and every dropped place was unstaged, since
        // either failure returns earlier with its own error.
        return store::record_staged_pass(c, max_gap, written);
      });
}

}  // namespace quillfen::collector
