// Authorization from each user's rule table, answered as the real server
// words its denials, and the self-reviews built from the same table.
#pragma once

#include <functional>
#include <string>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

struct Attributes {
  std::string verb;
  std::string group;
  std::string resource;
  std::string subresource;
  std::string ns;
  std::string name;
};

bool allowed(const User& user, const Attributes& a);
ApiError forbidden(const User& user, const Attributes& a);
// An access review: fills status.allowed (and reason) into `review`, as
// `allow` decides.
json access_review(const std::function<bool(const Attributes&)>& allow, json review);
json rules_review(const User& user, json review);
json self_subject_review(const User& user);

}  // namespace quillfen::fakecluster
