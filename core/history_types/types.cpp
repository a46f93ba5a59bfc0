/*
 * Maps each vocabulary enumerator to the exact word that store records carry as text; a value that
 * is no enumerator leaves the switch and gets the first word, Ready or info.
 */
#include "core/history_types/types.hpp"

namespace quillfen {

std::string_view pod_state_word(PodState s) {
  switch (s) {
    case PodState::Ready:
      return "Ready";
    case PodState::NotReady:
      return "NotReady";
    case PodState::Pending:
      return "Pending";
    case PodState::Waiting:
      return "Waiting";
    case PodState::Succeeded:
      return "Succeeded";
    case PodState::Failed:
      return "Failed";
  }
  return "Ready";
}

std::string_view severity_word(Severity s) {
  switch (s) {
    case Severity::Info:
      return "info";
    case Severity::Warning:
      return "warning";
    case Severity::Critical:
      return "critical";
  }
  return "info";
}

}  // namespace quillfen
