/*
 * Turns a job's namespace choice into a reading plan, tests an API error for a refusal, and hashes
 * results and job lists so that a change shows as another number. Rows are streamed into a running
 * hash, and one shared ending adds the errors and refused reads and closes the text. Row-wise and
 * page-wise fingerprints both use that ending.
 */
#include "core/cluster/read_jobs.hpp"

#include <nlohmann/json.hpp>

#include "core/siphash.hpp"

namespace quillfen::k8s_read {

// A kind that is not namespaced ignores the choice. Six names stay a list in the given order;
// seven become a set, sorted and without duplicates.
NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& namespaces) {
  if (!namespaced || !namespaces) return AllNamespaces{};
  if (namespaces->empty()) return NoNamespaces{};
  if (namespaces->size() > kPerNamespaceLimit) {
    return NamespaceSet{{namespaces->begin(), namespaces->end()}};
  }
  return NamespaceList{*namespaces};
}

bool refused(const kube::Error& error) {
  return error.code() == 403 || error.reason() == "Forbidden";
}

std::uint64_t text_hash(std::string_view text) {
  siphash::SipHash13 h;
  h.add(text);
  h.add_byte(0xFF);
  return h.finish();
}

std::uint64_t result_fingerprint(const ListResult& result) {
  RowsFingerprint f;
  f.add(result.rows);
  return f.finish(result.errors, result.refused);
}

// The hash of the text "[rows,errors(,refused)]", fed row by row: at
// 50,000 rows the whole text would be tens of megabytes made only to be
// hashed.
void RowsFingerprint::add(const std::vector<ObjectSummary>& rows) {
  for (const auto& row : rows) {
    text_.clear();
    // Two rows and no errors hash as "[[r1,r2],[]]", no rows as "[[],[]]". An empty run leaves
    // `any_` alone, so how the rows are split does not matter.
    text_ += any_ ? "," : "[[";
    any_ = true;
    row.write_json(text_);
    hash_.add(text_);
  }
}

namespace {

// The failed and refused reads after what `h` was fed, and the end.
std::uint64_t finish_with(siphash::SipHash13 h, bool any, const std::vector<std::string>& errors,
                          const std::vector<RefusedRead>& refused) {
  // `h` is a copy, so the caller's running hash stays open for more rows.
  std::string text = any ? "]," : "[[],";
  text += nlohmann::json(errors).dump();
  if (!refused.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : refused) list.push_back({r.context, r.kind, r.read_instead});
    text += ',';
    text += list.dump();
  }
  text += ']';
  h.add(text);
  h.add_byte(0xFF);
  return h.finish();
}

}  // namespace

std::uint64_t RowsFingerprint::finish(const std::vector<std::string>& errors,
                                      const std::vector<RefusedRead>& refused) const {
  return finish_with(hash_, any_, errors, refused);
}

std::uint64_t paged_fingerprint(const std::vector<std::uint64_t>& pages,
                                const std::vector<std::string>& errors,
                                const std::vector<RefusedRead>& refused) {
  siphash::SipHash13 h;
  h.add("pages:");
  // Eight bytes per page, lowest first, need no separator and do not depend on the machine's byte
  // order. The same rows cut into other pages hash differently.
  for (const std::uint64_t page : pages)
    for (int k = 0; k < 8; ++k) h.add_byte(static_cast<std::uint8_t>(page >> (8 * k)));
  return finish_with(h, !pages.empty(), errors, refused);
}

std::uint64_t jobs_key(const std::vector<Job>& jobs) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& job : jobs) {
    // Absent namespaces become null and an empty choice [], so "every" and "none" get different
    // keys. Job order counts too.
    j.push_back({job.context, job.api.group, job.api.version, job.api.kind, job.api.plural,
                 job.api.namespaced, job.api.contexts,
                 job.namespaces ? nlohmann::json(*job.namespaces) : nlohmann::json(),
                 job.known_namespaces});
  }
  return text_hash(j.dump());
}

}  // namespace quillfen::k8s_read
