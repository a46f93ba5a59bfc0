// The fields a real API server fills in on objects it is given (its
// scheme's defaulting and the admission plugins every cluster runs), so
// that what a client reads back looks as it would on a real cluster.
#pragma once

#include "tests/fakecluster/resources.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

// Fills what `object` leaves out; never changes what it says.
void apply_defaults(const ResourceType& type, json& object);

}  // namespace quillfen::fakecluster
