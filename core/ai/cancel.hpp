#pragma once
// The process-wide set of cancelled copilot requests, by request key. The
// panel marks a request (cancel control, another target); the running turn
// notices the mark at its next look, at most 200 ms later, and ends quietly.
#include <string>
#include <string_view>

#include "core/api_client/client.hpp"

namespace quillfen::ai {

void cancel_request(std::string_view key);
bool is_cancelled(std::string_view key);
void clear_cancelled(std::string_view key);

// Completes once the key is marked: asks at once, then every 200 ms.
kube::Task<void> wait_cancelled(std::string key);

}  // namespace quillfen::ai
