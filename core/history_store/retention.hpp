#pragma once
// Retention and size cap of the local history: rows older than a cutoff go,
// then the oldest metric samples go in passes while the file is over the cap.
#include <cstdint>
#include <expected>
#include <string>

#include "core/history_store/db.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::store {

inline constexpr std::int64_t kHistoryCapBytes = 536870912;  // 512 MiB
inline constexpr int kMaxCapPasses = 64;
inline constexpr std::int64_t kMaxPassOffset = 50000;

std::expected<PruneReport, std::string> history_db_prune(Connection& conn, std::int64_t cutoff,
                                                         std::int64_t cap_bytes);
// page_count times page_size.
std::expected<std::int64_t, std::string> history_db_size(Connection& conn);

}  // namespace quillfen::store
