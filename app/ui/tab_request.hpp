#pragma once
// The tabs an object's row or details window can ask for, with their codes
// (kept stable: views pass them around as numbers).
//
// `tab_request`: `ObjectTabRequest` (the tabs an object's row or details window can ask for,
// with stable codes) and `TabRequest` (the kind and its object), below every view that asks for
// a tab.
#include <cstdint>

#include "core/resources/types.hpp"

namespace quillfen::tab_request {

enum class ObjectTabRequest : std::uint8_t {
  Logs = 0,
  Terminal = 1,
  Metrics = 2,
  StartupBreakdown = 3,
  AskAi = 4,
  Yaml = 5,
  Events = 6,
};

struct TabRequest {
  ObjectTabRequest kind = ObjectTabRequest::Yaml;
  ObjectTarget target;
};

}  // namespace quillfen::tab_request
