#pragma once
// The cluster reads' records, shared by every caller of the read road
// (core/cluster/read.hpp): a job (one kind in one context), its reading
// plan over namespaces, the result with its failed and refused reads, the
// refusal test on the API's Status, and the fingerprints that tell a changed
// result from an unchanged one.
//
// Light header: no Asio.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/object_summary.hpp"
#include "core/resources/discovery.hpp"
#include "core/siphash.hpp"

namespace quillfen::k8s_read {

// One resource kind in one context.
struct Job {
  std::string context;
  ApiResourceInfoWithContexts api;
  std::optional<std::vector<std::string>> namespaces;  // absent: every namespace
  std::vector<std::string> known_namespaces;           // fallback when a cluster list is refused
  bool operator==(const Job&) const = default;
};

// A cluster-wide list the API refused, and the namespaces read in its
// place (the chosen ones, the context's known ones, or its kubeconfig
// namespace).
struct RefusedRead {
  std::string context;
  std::string kind;
  std::vector<std::string> read_instead;
  bool operator==(const RefusedRead&) const = default;
};

// A run of a pass's rows, in the pass's order: `count` rows made by this
// pass (the next ones of the result's `rows`), or, `kept`, the `count` rows
// the last pass's result held from `from` on, which read as they did then.
struct RowRun {
  bool kept = false;
  std::size_t from = 0;
  std::size_t count = 0;
  bool operator==(const RowRun&) const = default;
};

// Rows and the reads that failed. Both can be present: a partial list.
// `refused` names the lists read namespace by namespace because the
// cluster-wide one was refused; their rows are complete for what the user
// may read.
struct ListResult {
  std::vector<ObjectSummary> rows;
  std::vector<std::string> errors;
  std::vector<RefusedRead> refused;
  // Set only by a pass read with a PageMemory whose every list answered the
  // very items of the last pass: the rows are those of the last pass (not
  // made again: `rows` is empty), and so is the fingerprint.
  bool as_before = false;
  // Of a pass of one list across the cluster read with a PageMemory: the
  // fingerprint of its rows made of its pages' own (paged_fingerprint),
  // each page's hashed as it arrived, or taken from the last pass for a
  // page that read as then. Equal for equal rows read this way; another
  // hash than result_fingerprint's.
  std::optional<std::uint64_t> fingerprint;
  // Set only by such a pass when some of its pages answered as in the last
  // pass but not all: the pass's rows as runs, `rows` holding only those of
  // the runs not kept.
  std::vector<RowRun> runs{};
};

// What a load keeps of its last pass: for each job read as one list across
// the cluster, the hashes of its pages' items (resources::page_digest), in
// page order; empty when that read failed, or was made another way.
struct PageMemory {
  std::vector<std::vector<std::uint64_t>> jobs;
  // For a pass of one list across the cluster, each page's row count and
  // its rows' fingerprint, in the same order as `jobs`' hashes.
  std::vector<std::vector<std::uint32_t>> counts;
  std::vector<std::vector<std::uint64_t>> page_rows;
  // The bytes of the pages the last pass held unread (packed, when the
  // server packed them), all lists together.
  std::size_t held_bytes = 0;
};

using NamespaceEntry = std::pair<std::string, std::string>;  // name, phase

// Pages of a list.
inline constexpr std::int64_t kPageLimit = 500;
// Namespace lists of one job in flight at once.
inline constexpr std::size_t kNamespaceBatch = 4;
// Up to this many chosen namespaces are read one by one.
inline constexpr std::size_t kPerNamespaceLimit = 6;

// The reading plan of one job.
struct NoNamespaces {};
struct AllNamespaces {};
struct NamespaceSet {
  std::set<std::string> names;
};
struct NamespaceList {
  std::vector<std::string> names;
};
using NamespaceScope = std::variant<NoNamespaces, AllNamespaces, NamespaceSet, NamespaceList>;
NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& namespaces);

// The API refused the request: its Status says 403 or reason Forbidden.
// The message text takes no part.
bool refused(const kube::Error& error);

// SipHash-1-3 (keys zero) of the text's bytes followed by 0xFF.
std::uint64_t text_hash(std::string_view text);
// The fingerprint of a result: its rows, failed reads and refused lists.
// Every change test of a list goes through this one function.
std::uint64_t result_fingerprint(const ListResult& result);

// result_fingerprint fed in steps: the rows in their order, in runs of any
// length, then the failed and refused reads.
class RowsFingerprint {
 public:
  void add(const std::vector<ObjectSummary>& rows);
  std::uint64_t finish(const std::vector<std::string>& errors,
                       const std::vector<RefusedRead>& refused) const;

 private:
  siphash::SipHash13 hash_;
  std::string text_;  // one row's text at a time
  bool any_ = false;
};
// The fingerprint of a list read page by page from each page's rows'
// fingerprint (a RowsFingerprint of the page alone, finished with no
// errors), then the failed and refused reads: equal for equal pages.
std::uint64_t paged_fingerprint(const std::vector<std::uint64_t>& pages,
                                const std::vector<std::string>& errors,
                                const std::vector<RefusedRead>& refused);
// The fingerprint of a job list: the key under which results are compared.
std::uint64_t jobs_key(const std::vector<Job>& jobs);

}  // namespace quillfen::k8s_read
