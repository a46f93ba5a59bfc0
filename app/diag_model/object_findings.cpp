// Services without a ready endpoint (with the pods their selector nearly
// matches), claims stuck in Pending, and nodes that are not ready, cordoned
// or under pressure.
#include "app/diag_model/causes.hpp"

namespace quillfen::diag_logic {

namespace {

// Unicode scalar values of UTF-8 text; a byte that starts no valid sequence
// counts as one character of its own.
std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  // Each decoded character uses at least one byte, so the byte count is an upper bound and the
  // vector does not grow again.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte such as 0xA9 fits no case and gets 0, which marks it as stray.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked against the end of the text before the following bytes are read, so a
    // sequence cut off at the end does not read past it.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xDC00u + c);  // a lone surrogate stands for the stray byte
      // Just the one byte is skipped, so bytes after a broken lead are decoded on their own: 0xE2
      // 0x41 gives a stray and then "A".
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For 0xC3 0xA9 it leaves 3, and the loop
    // makes (3 << 6) | 0x29 = 0xE9.
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += len;
  }
  return out;
}

std::string pair_text(const std::string& k, const std::string& v) { return k + "=" + v; }

}  // namespace

// True for texts that differ by a few single-character insertions, deletions or substitutions.
// Identical texts give false, because callers look for typos and not for matches. The distance is
// counted over decoded characters, so an accented letter is one edit, not two.
bool nearly_equal(std::string_view a, std::string_view b) {
  if (a == b) return false;
  const auto ca = chars_of(a);
  const auto cb = chars_of(b);
  const std::size_t shorter = std::min(ca.size(), cb.size());
  // Short names get less tolerance, since one edit already makes a different word. "web" and "wep"
  // (3 characters, 1 allowed, distance 1) pass; "ab" and "ac" (0 allowed) do not.
  const std::size_t allowed = shorter < 3 ? 0 : shorter < 6 ? 1 : 2;
  // The lengths alone bound the distance from below.
  if (std::max(ca.size(), cb.size()) - shorter > allowed) return false;
  // One row of the edit-distance table is enough: after pass i, row[j] is the distance between the
  // first i characters of a and the first j of b. It starts as the distance from an empty prefix,
  // which is j insertions.
  std::vector<std::size_t> row(cb.size() + 1);
  for (std::size_t j = 0; j <= cb.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ca.size(); ++i) {
    // Keeps the value from the previous row one column to the left, which the in-place update
    // would otherwise have overwritten by the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= cb.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = ca[i - 1] == cb[j - 1] ? 0 : 1;
      // Before the assignment row[j] still belongs to the previous row (a deletion), while row[j -
      // 1] is already the current one (an insertion). The third term is a substitution, or free
      // when the characters match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[cb.size()] <= allowed;
}

// A selector reaches pods of its own namespace and cluster context only. Finished pods are left
// out because they cannot become ready endpoints, so neither the match count nor the near misses
// may rest on them.
bool selector_candidate(const ServiceCauseData& service, const PodCauseData& pod) {
  return pod.context == service.context && pod.namespace_ == service.namespace_ &&
         pod.phase != "Failed" && pod.phase != "Succeeded";
}

// Explains a service with no ready endpoint and gives nothing for others. It first counts the
// candidates that carry the whole selector; that count decides between "no pod matches" and "pods
// match but none is ready", and only the first case goes on to look for near misses.
std::optional<CauseEntry> selector_causes(const CauseContext& ctx, const ServiceCauseData& svc) {
  if (svc.ready_endpoints != 0) return std::nullopt;
  const auto l = ctx.language;
  std::vector<const PodCauseData*> candidates;
  for (const auto& p : ctx.data().pod_causes)
    if (selector_candidate(svc, p)) candidates.push_back(&p);
  std::int64_t matching = 0;
  for (const auto* p : candidates) {
    bool all = true;
    for (const auto& [k, v] : svc.selector) {
      auto it = p->labels.find(k);
      if (it == p->labels.end() || it->second != v) {
        all = false;
        break;
      }
    }
    matching += all;
  }
  std::string selector;
  for (const auto& [k, v] : svc.selector) selector += (selector.empty() ? "" : ",") + pair_text(k, v);
  const std::string reason =
      matching == 0 ? i18n::tr_args(l, "diagCauseSelectorNoPod", {{"selector", selector}})
                    : i18n::tr_plural(l, "diagCauseSelectorNoneReady", matching,
                                      {{"selector", selector}});
  CauseEntry e;
  // A service that some route leads to is a full problem, as its hosts have nothing behind them;
  // without routes it is just a warning.
  e.warning = svc.routes.empty();
  if (svc.routes.empty()) {
    e.detail = reason;
  } else {
    std::vector<std::string> hosts;
    for (const auto& [ingress, host] : svc.routes) {
      // A route without a host is shown under its ingress name. A host is compared with the
      // previous entry alone, so repeats collapse when they are neighbours.
      const std::string& h = host.empty() ? ingress : host;
      if (hosts.empty() || hosts.back() != h) hosts.push_back(h);
    }
    e.detail = i18n::tr_args(l, "diagCauseIngressNoPod",
                             {{"host", detail::join(hosts, ", ")}, {"reason", reason}});
  }
  if (matching == 0) {
    struct Miss {
      const PodCauseData* pod;
      std::string text;
    };
    // A near miss is a pod that is exactly one label away from the selector. With
    // app=web,tier=frontend, a pod labelled app=web,tier=fronted gives the text "tier=fronted",
    // the label as the pod has it.
    std::vector<Miss> misses;
    for (const auto* p : candidates) {
      std::vector<std::string> texts;
      bool out = false;
      for (const auto& [k, v] : svc.selector) {
        auto it = p->labels.find(k);
        if (it != p->labels.end()) {
          if (it->second == v) continue;
          if (nearly_equal(v, it->second)) texts.push_back(pair_text(k, it->second));
          else out = true;
        } else {
          // The key is absent, so a misspelt key is tried: the value must then be equal and the
          // key nearly so. Allowing both to differ would link unrelated labels.
          const std::string* found = nullptr;
          for (const auto& [pk, pv] : p->labels)
            if (pv == v && nearly_equal(k, pk)) {
              found = &pk;
              break;
            }
          if (found != nullptr) texts.push_back(pair_text(*found, v));
          else out = true;
        }
        // One hopeless label or a second near miss already rules the pod out, so the remaining
        // selector terms need no check.
        if (out || texts.size() > 1) break;
      }
      if (!out && texts.size() == 1) misses.push_back({p, std::move(texts.front())});
    }
    if (!misses.empty()) {
      // The first miss picks the label text that is told, and just the pods sharing it are
      // counted. At most two are named, but n counts them all: web-1, web-2 and web-3 give "web-1,
      // web-2" with n = 3.
      const std::string text = misses.front().text;
      std::int64_t n = 0;
      std::string names;
      for (const auto& m : misses) {
        if (m.text != text) continue;
        if (n < 2) names += (names.empty() ? "" : ", ") + m.pod->name;
        ++n;
      }
      e.detail += "; " + i18n::tr_plural(l, "diagCauseNearMiss", n,
                                         {{"pods", names}, {"labels", text}});
    }
  }
  e.classes = {ProblemClass::Traffic};
  e.context = svc.context;
  e.name = svc.name;
  e.namespace_ = svc.namespace_;
  e.headline = i18n::tr_owned(l, "diagCauseNoEndpoint");
  e.target = object_key(svc.context, svc.namespace_, "Service", svc.name);
  return e;
}

// Returns the first explanation that holds, with configuration causes ahead of events: an absent
// class, default or provisioner explains the wait whatever the events say. A quote comes only with
// a provisioning failure. The pod analysis uses the same texts through pending_claim_texts.
ClaimExplanation claim_pending_causes(const CauseContext& ctx, const ClaimCauseData& claim) {
  const auto l = ctx.language;
  const std::string cls = claim.storage_class.value_or(std::string());
  if (claim.class_state == 0)
    return {i18n::tr_args(l, "diagCauseClaimNoClass", {{"claim", claim.name}, {"class", cls}}), {}};
  if (claim.default_state == 1)
    return {i18n::tr_args(l, "diagCauseClaimNoDefault", {{"claim", claim.name}}), {}};
  if (claim.provisioner && *claim.provisioner == "kubernetes.io/no-provisioner")
    return {i18n::tr_args(l, "diagCauseClaimNoProvisioner", {{"claim", claim.name}, {"class", cls}}),
            {}};
  const std::string object = "PersistentVolumeClaim/" + claim.name;
  const DiagEventRow* latest = nullptr;
  for (const auto* e : ctx.events_of(claim.context, claim.namespace_, object)) {
    if (e->reason != "ProvisioningFailed") continue;
    // Picks the newest failure. An event without a time does not displace a dated one, a dated one
    // does displace an undated one, and on a tie the later in the list wins.
    if (latest == nullptr || !latest->last_seen || (e->last_seen && *e->last_seen >= *latest->last_seen))
      latest = e;
  }
  if (latest != nullptr)
    return {i18n::tr_args(l, "diagCauseClaimProvisioningFailed", {{"claim", claim.name}}),
            kube_message_cause(l, latest->message)};
  return {i18n::tr_args(l, "diagCauseClaimPending", {{"claim", claim.name}}), {}};
}

// Gives nothing for a claim that is not pending or that waits for its first consumer, which is a
// normal state.
std::optional<CauseEntry> claim_causes(const CauseContext& ctx, const ClaimCauseData& claim) {
  if (claim.phase != "Pending" || claim.waits_for_first_consumer) return std::nullopt;
  // A claim that a pod of the same namespace uses gets no entry of its own, since
  // pending_claim_texts can tell its cause with that pod.
  for (const auto& p : ctx.data().pod_causes)
    if (p.context == claim.context && p.namespace_ == claim.namespace_)
      for (const auto& c : p.claims)
        if (c == claim.name) return std::nullopt;
  auto why = claim_pending_causes(ctx, claim);
  CauseEntry e;
  e.classes = {ProblemClass::Storage};
  e.context = claim.context;
  e.namespace_ = claim.namespace_;
  e.name = claim.name;
  e.headline = i18n::tr_owned(ctx.language, "diagCauseClaimHeadline");
  e.detail = std::move(why.detail);
  e.quote = std::move(why.quote);
  e.target = object_key(claim.context, claim.namespace_, "PersistentVolumeClaim", claim.name);
  e.warning = true;
  e.age_seconds = detail::age_since(claim.created, ctx.inputs.now_ms);
  return e;
}

// Gives nothing for a healthy node. The detail lists all that is wrong, while the headline names
// just the gravest state.
std::optional<CauseEntry> node_causes(i18n::Language l, const DiagNodeRow& node) {
  if (node.ready && !node.cordoned && node.pressure.empty()) return std::nullopt;
  std::vector<std::string> lines;
  if (!node.ready) lines.push_back(i18n::tr_owned(l, "diagNodeKubeletDown"));
  if (node.cordoned) lines.push_back(i18n::tr_owned(l, "diagNodeCordonedDetail"));
  // A condition without a text of its own is still shown, by its raw name, so a new kind of
  // pressure is not lost.
  for (const auto& p : node.pressure) {
    if (p == "MemoryPressure") lines.push_back(i18n::tr_owned(l, "diagNodeMemoryPressure"));
    else if (p == "DiskPressure") lines.push_back(i18n::tr_owned(l, "diagNodeDiskPressure"));
    else if (p == "PIDPressure") lines.push_back(i18n::tr_owned(l, "diagNodePidPressure"));
    else if (p == "NetworkUnavailable") lines.push_back(i18n::tr_owned(l, "diagNodeNetworkUnavailable"));
    else lines.push_back(i18n::tr_args(l, "diagNodeConditionActive", {{"condition", p}}));
  }
  CauseEntry e;
  e.classes = {ProblemClass::Nodes};
  e.context = node.context;
  e.name = node.name;
  // The order matters: a node that is both not ready and cordoned is headed as not ready, and its
  // cordon shows up in the detail.
  e.headline = i18n::tr_owned(l, !node.ready      ? "diagNodeNotReady"
                                 : node.cordoned ? "diagNodeCordonedHeadline"
                                                 : "diagNodeUnderPressure");
  e.detail = detail::join(lines, "; ");
  e.target = NodeTarget{node.context, node.name};
  // A node that is still ready keeps running its pods, so cordon and pressure count as warnings; a
  // node that is not ready is a full problem.
  e.warning = node.ready;
  return e;
}

}  // namespace quillfen::diag_logic
