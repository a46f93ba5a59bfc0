/*
 * Keeps one small state machine per context: a check, install, certificate patch or wait starts as
 * a background job, and polling moves it on until it rests in Known or Failed. A successful
 * install or patch leads to a wait, whose result becomes the known status. A change takes two
 * steps: asking fills the confirmation and the pending change together, and a confirmed answer
 * turns the pending change into a job. Storing a new job drops the old one with its receivers and
 * cancel guard, so read what is still needed from it first.
 */
#include "app/metrics_server/assistant.hpp"

#include <algorithm>

#include "app/ui/memory.hpp"
#include "app/ui/repaint.hpp"
#include "core/config.hpp"
#include "core/metrics_server/diagnosis.hpp"
#include "core/metrics_server/install.hpp"

namespace quillfen::metrics_tab {

using metrics_server::NotReady;
using State = AssistantJob::State;

namespace {

// The key under which open_assistant leaves its request and take_open_request finds it; both must
// use the same one.
constexpr std::string_view kOpenId = "metrics-server-open";

// An empty context asks for the assistant without naming a context.
struct OpenRequest {
  std::optional<std::string> context;
};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// Builds a fresh job, so assigning the result also clears the old receivers, the cancel guard and
// any failure note.
AssistantJob known(MetricsServerStatus status) {
  AssistantJob j;
  j.state = State::Known;
  j.status = std::move(status);
  return j;
}

// Keeps the status from before the change beside the failure, so last_status can still offer it as
// the start of another try.
AssistantJob failed(MetricsServerStatus last, Failure f) {
  AssistantJob j;
  j.state = State::Failed;
  j.status = std::move(last);
  j.failure = std::move(f);
  return j;
}

}  // namespace

// With kubeconfig {a, b, c} and in_use {c, x, c} the result is c (in use), a, b: x is not in the
// kubeconfig and the second c is already taken.
std::vector<ListedContext> listed_contexts(const std::optional<std::vector<std::string>>& kubeconfig,
                                           const std::vector<std::string>& in_use) {
  std::vector<ListedContext> out;
  if (!kubeconfig) return out;
  auto has = [](const std::vector<std::string>& list, const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  std::vector<std::string> taken;
  for (const auto& c : in_use)
    if (has(*kubeconfig, c) && !has(taken, c)) {
      taken.push_back(c);
      out.push_back({c, true});
    }
  // `taken` also holds the names of the first loop, so a context in use is not listed twice.
  for (const auto& c : *kubeconfig)
    if (!has(taken, c)) {
      taken.push_back(c);
      out.push_back({c, false});
    }
  return out;
}

// Replaces the whole job: the status falls back to the default Missing and an earlier failure note
// is gone until a caller sets it again.
void start_check(MetricsServerAssistant& s, const std::string& context) {
  AssistantJob j;
  j.state = State::Checking;
  j.status_rx = s.starters.check(context);
  s.jobs[context] = std::move(j);
}

// Keeps the start time so that the elapsed wait can be shown; poll_jobs comes here after an
// install or a patch has succeeded.
void start_wait(MetricsServerAssistant& s, const std::string& context, Clock::time_point now) {
  AssistantJob j;
  j.state = State::AwaitingReady;
  j.status_rx = s.starters.wait(context);
  j.started = now;
  s.jobs[context] = std::move(j);
}

void refresh_contexts(MetricsServerAssistant& s, const std::vector<ListedContext>& listed) {
  for (const auto& c : listed) {
    auto it = s.jobs.find(c.name);
    // A running job is left alone: replacing an Installing one would drop its CancelOnDrop and end
    // the program midway.
    if (it != s.jobs.end() && it->second.running()) continue;
    // The last wait's verdict belongs to the status that is now being checked anew.
    s.wait_results.erase(c.name);
    start_check(s, c.name);
  }
}

// Looks at the listed contexts only; a job still running for a context that left the list does not
// count.
bool any_running(const MetricsServerAssistant& s, const std::vector<ListedContext>& listed) {
  return std::any_of(listed.begin(), listed.end(), [&](const ListedContext& c) {
    auto it = s.jobs.find(c.name);
    return it != s.jobs.end() && it->second.running();
  });
}

// Takes whatever has arrived without blocking. For each receiver there are three outcomes: a
// result, Disconnected (the job ended without one) or still pending, which leaves the state as it
// is for the next frame.
void poll_jobs(MetricsServerAssistant& s, Clock::time_point now) {
  if (s.detection) {
    auto got = s.detection->try_recv();
    if (got) {
      s.kubectl_usable = got->first;
      s.helm_usable = got->second;
      s.detection.reset();
    } else if (got.error() == bg::Pending::Disconnected) {
      // Both answers stay empty after a lost detection, so frame_step starts another one.
      s.detection.reset();
    }
  }
  // The names are copied first because the cases below write to s.jobs through start_check and
  // start_wait.
  std::vector<std::string> names;
  for (const auto& [name, job] : s.jobs) names.push_back(name);
  for (const auto& name : names) {
    AssistantJob& j = s.jobs[name];
    switch (j.state) {
      case State::Checking: {
        auto got = j.status_rx.try_recv();
        // Why an install was left out stays beside the status it found.
        auto note = j.failure;
        if (got)
          j = known(std::move(*got));
        else if (got.error() == bg::Pending::Disconnected)
          j = known(metrics_server::Unknown{""});
        // known() carries no failure, so the note is put back once the check has ended. Until then
        // the job is untouched and still holds it.
        if (!j.running()) j.failure = note;
        break;
      }
      case State::Installing: {
        auto got = j.install_rx.try_recv();
        if (got) {
          if (*got) {
            // Replaces the job that `j` refers to; the reference stays valid, since a std::map
            // keeps its nodes in place on assignment.
            start_wait(s, name, now);
          } else {
            const InstallError& e = got->error();
            MetricsServerStatus last = j.status;
            if (const auto* t = std::get_if<metrics_server::install_error::ToolAbsent>(&e)) {
              j = failed(std::move(last), {Failure::Kind::ToolAbsent, t->program});
            } else if (const auto* f = std::get_if<metrics_server::install_error::Failed>(&e)) {
              j = failed(std::move(last), {Failure::Kind::InstallFailed, f->message});
            } else {
              // One runs already: show it, and say why nothing was installed.
              const auto& p = std::get<metrics_server::install_error::AlreadyPresent>(e);
              // The order matters: start_check replaces the job and would wipe a note set before
              // it. `p` points into the local `got`, not into the job, so it outlives the
              // replacement.
              start_check(s, name);
              s.jobs[name].failure = Failure{Failure::Kind::AlreadyPresent, p.namespace_ + "/" + p.name};
            }
          }
        } else if (got.error() == bg::Pending::Disconnected) {
          // With no result to report, the card goes back to the status it had when the install was
          // confirmed.
          j = known(j.status);
        }
        break;
      }
      case State::AwaitingReady: {
        auto got = j.status_rx.try_recv();
        if (got) {
          const auto* n = std::get_if<NotReady>(&*got);
          // Both reads of *got must come before the move in the next step. The entry is true only
          // for a NotReady that is not the kubelet certificate case; a lost wait writes no entry
          // at all.
          s.wait_results[name] = n && !metrics_server::is_kubelet_certificate(*got);
          j = known(std::move(*got));
        } else if (got.error() == bg::Pending::Disconnected) {
          j = known(metrics_server::Unknown{""});
        } else {
          // Nothing else need trigger a frame while the cluster is awaited, so one is asked for
          // every second to keep the elapsed time moving.
          ui::request_repaint_after(std::chrono::seconds(1), "metrics-server wait elapsed time");
        }
        break;
      }
      case State::Patching: {
        auto got = j.patch_rx.try_recv();
        if (got) {
          if (*got)
            start_wait(s, name, now);
          else
            j = failed(j.status, {Failure::Kind::PatchFailed, got->error()});
        } else if (got.error() == bg::Pending::Disconnected) {
          j = known(j.status);
        }
        break;
      }
      // Resting states have no receiver to poll; they change only through a new check or a
      // confirmed change.
      case State::Known:
      case State::Failed:
        break;
    }
  }
}

// Polling comes first, so a job that ended since the last frame no longer counts as running when
// the contexts are refreshed.
std::vector<ListedContext> frame_step(MetricsServerAssistant& s, std::uint64_t frame,
                                      const std::optional<std::vector<std::string>>& kubeconfig,
                                      const std::vector<std::string>& in_use, Clock::time_point now) {
  poll_jobs(s, now);
  auto listed = listed_contexts(kubeconfig, in_use);
  // A gap in the frame numbers means the section was not drawn in between: after frame 10, frame
  // 11 is a continuation and frame 12 a re-opening. The first draw counts as a re-opening too.
  const bool reopened = !s.last_drawn || *s.last_drawn + 1 < frame;
  if (reopened && kubeconfig) refresh_contexts(s, listed);
  s.last_drawn = frame;
  // Catches contexts that appeared while the section stayed open, or whose kubeconfig was read
  // only after the first frame. Those just refreshed already have a job and are skipped.
  for (const auto& c : listed)
    if (!s.jobs.contains(c.name)) start_check(s, c.name);
  // Both tool answers arrive together, so testing the kubectl one is enough to know whether
  // detection has finished.
  if (!s.kubectl_usable && !s.detection) s.detection = s.starters.detect_tools();
  return listed;
}

const char* method_program(InstallMethod method) {
  return method == InstallMethod::Helm ? "helm" : "kubectl";
}

// An answer not yet known counts as usable, so no absent-tool warning shows while detection is
// under way.
bool program_usable(const MetricsServerAssistant& s) {
  const auto& answer = s.method == InstallMethod::Helm ? s.helm_usable : s.kubectl_usable;
  return answer.value_or(true);
}

// A running job gives Missing, even if it holds an older status, so callers must not expect to
// find a Deployment while a check is under way.
MetricsServerStatus last_status(const MetricsServerAssistant& s, const std::string& context) {
  auto it = s.jobs.find(context);
  if (it == s.jobs.end() || it->second.running()) return metrics_server::Missing{};
  return it->second.status;
}

// Only prepares the question. The method and the Deployment to repair are fixed in the pending
// change here, so choosing another method afterwards does not alter what a confirmation starts.
void ask_install(MetricsServerAssistant& s, i18n::Language l, const std::string& context) {
  PendingConfirmation p;
  p.kind = PendingConfirmation::Kind::Install;
  p.context = context;
  p.method = s.method;
  // "Install again" repairs the Deployment the status found.
  // The status is kept for as long as the pointer into it is read.
  const MetricsServerStatus status = last_status(s, context);
  // Without a found Deployment ns and name stay empty, which act_on_answer reads as a plain
  // install.
  if (const auto* found = metrics_server::found_of(status)) {
    p.ns = found->namespace_;
    p.name = found->name;
  }
  // When the method has no release label, the text shows the translated word for the latest
  // version instead.
  const std::string release = metrics_server::release_label(s.method).value_or(
      std::string(i18n::tr(l, "msVersionLatest")));
  const std::string source =
      s.method == InstallMethod::Helm
          ? i18n::tr_args(l, "msSourceHelm",
                          {{"chart", std::string(metrics_server::kChartVersion)}, {"version", release}})
          : i18n::tr_args(l, "msSourceManifest",
                          {{"version", release}, {"url", config::metrics_server_manifest_url()}});
  widgets::ConfirmRequest r;
  r.title = i18n::tr_args(l, "msInstallTitle", {{"context", context}});
  r.message = i18n::tr_args(l, "msInstallBody",
                            {{"context", context},
                             {"source", source},
                             {"command", metrics_server::install_command_preview(s.method, context)},
                             {"namespace", "kube-system"}});
  r.confirm_label = i18n::tr_args(l, "msInstallConfirm", {{"context", context}});
  r.cancel_label = std::string(i18n::tr(l, "cancel"));
  r.danger = false;
  r.id = "settings-metrics-server";
  // The question and the change it stands for are set together; a later question replaces both, so
  // an answer cannot apply to an earlier change.
  s.confirmation = std::move(r);
  s.pending = std::move(p);
}

// Targets one named Deployment, passed in by the caller, and marks the question as dangerous,
// unlike an install.
void ask_skip_check(MetricsServerAssistant& s, i18n::Language l, const std::string& context,
                    const std::string& ns, const std::string& name, bool helm) {
  const std::string flag(metrics_server::kInsecureFlag);
  widgets::ConfirmRequest r;
  r.title = i18n::tr_args(l, "msInsecureTitle", {{"context", context}});
  r.message = i18n::tr_args(l, "msInsecureBody", {{"namespace", ns}, {"name", name}, {"flag", flag}});
  // A Deployment managed by helm gets an extra paragraph below the normal message.
  if (helm) r.message += "\n\n" + i18n::tr_args(l, "msInsecureHelm", {{"flag", flag}});
  r.confirm_label = std::string(i18n::tr(l, "msInsecureConfirm"));
  r.cancel_label = std::string(i18n::tr(l, "cancel"));
  r.danger = true;
  r.id = "settings-metrics-server";
  s.confirmation = std::move(r);
  s.pending = PendingConfirmation{PendingConfirmation::Kind::SkipKubeletCheck, context,
                                  s.method, ns, name};
}

void act_on_answer(MetricsServerAssistant& s, widgets::ConfirmOutcome outcome, Clock::time_point) {
  if (outcome == widgets::ConfirmOutcome::Pending) return;
  // Emptied for a cancelled answer as well as a confirmed one, so one question can start at most
  // one change.
  auto pending = std::exchange(s.pending, std::nullopt);
  if (!pending || outcome == widgets::ConfirmOutcome::Cancelled) return;
  const std::string& ctx = pending->context;
  AssistantJob j;
  // Must be read before the new job is stored at the end, which discards the old status. It is
  // what the card falls back to if the change fails or is cancelled.
  j.status = last_status(s, ctx);
  s.wait_results.erase(ctx);
  if (pending->kind == PendingConfirmation::Kind::Install) {
    j.state = State::Installing;
    // The job state holds the guard while the program gets only its flag, so dropping the state
    // raises the flag.
    j.cancel = std::make_shared<CancelOnDrop>();
    std::optional<std::pair<std::string, std::string>> over;
    // A name taken from the status makes this a repair of that Deployment; otherwise `over` stays
    // empty.
    if (!pending->name.empty()) over = std::pair{pending->ns, pending->name};
    j.install_rx = s.starters.install(ctx, pending->method, j.cancel->flag(), std::move(over));
  } else {
    j.state = State::Patching;
    j.patch_rx = s.starters.patch(ctx, pending->ns, pending->name);
  }
  s.jobs[ctx] = std::move(j);
}

// Does nothing in other states: a check, a patch or a wait is not ended from here.
void cancel_install(MetricsServerAssistant& s, const std::string& context) {
  auto it = s.jobs.find(context);
  if (it == s.jobs.end() || it->second.state != State::Installing) return;
  // Dropping the state drops its CancelOnDrop: the program is ended.
  it->second = known(it->second.status);
}

// "install:dev" and "skip:dev" both give the context "dev", after prefixes of 8 and 5 characters.
// An unknown prefix and a prefix with nothing after it both leave the context empty and give none.
std::optional<AskPreset> parse_ask_preset(std::string_view ask, std::string_view answer) {
  AskPreset p;
  if (ask.starts_with("install:"))
    p.context = ask.substr(8);
  else if (ask.starts_with("skip:")) {
    p.skip_check = true;
    p.context = ask.substr(5);
  }
  if (p.context.empty()) return std::nullopt;
  p.confirm = answer == "confirm";
  return p;
}

// Called every frame; the preset stays in place until its context reaches Known, so a Failed job
// also keeps it waiting.
void apply_ask_preset(MetricsServerAssistant& s, i18n::Language l, Clock::time_point now) {
  if (!s.ask_preset) return;
  auto it = s.jobs.find(s.ask_preset->context);
  if (it == s.jobs.end() || it->second.state != State::Known) return;
  // Taken out before it is used, so it acts once, and is spent even when the status does not offer
  // the certificate switch.
  const AskPreset p = *std::exchange(s.ask_preset, std::nullopt);
  const MetricsServerStatus& status = it->second.status;
  if (!p.skip_check) {
    ask_install(s, l, p.context);
  } else if (const auto* n = std::get_if<NotReady>(&status);
             n && metrics_server::is_kubelet_certificate(status) && !n->found.name.empty()) {
    ask_skip_check(s, l, p.context, n->found.namespace_, n->found.name, n->found.helm);
  } else {
    return;
  }
  if (p.confirm) {
    // The question is removed so that no modal is drawn for it, while the pending change stays,
    // since act_on_answer needs it to start the job.
    s.confirmation.reset();
    act_on_answer(s, widgets::ConfirmOutcome::Confirmed, now);
  }
}

// Shows at most two units and cuts off the rest: 3'725'000 ms gives 1 hour and 2 minutes without
// the 5 seconds, 125'000 ms gives 2 minutes and 5 seconds, and 60'000 ms gives 1 minute alone.
std::string duration_text(i18n::Language l, std::uint64_t ms) {
  auto part = [&](std::string_view key, std::uint64_t n) {
    return i18n::tr_args(l, key, {{"count", std::to_string(n)}});
  };
  if (ms >= 3'600'000) {
    std::string out = part("diagAgeHours", ms / 3'600'000);
    if (auto m = (ms % 3'600'000) / 60'000) out += " " + part("diagAgeMinutes", m);
    return out;
  }
  if (ms >= 60'000) {
    std::string out = part("diagAgeMinutes", ms / 60'000);
    if (auto sec = (ms % 60'000) / 1000) out += " " + part("diagAgeSeconds", sec);
    return out;
  }
  if (ms >= 1000) return part("diagAgeSeconds", ms / 1000);
  return i18n::tr_args(l, "durationMs", {{"value", std::to_string(ms)}});
}

// Keeps the order of the defaults and drops repeats. The current context is used only if no
// default is in the kubeconfig; the result is empty if none is marked current either.
std::vector<std::string> auto_install_targets(const std::vector<std::string>& defaults,
                                              const std::vector<KubeContextInfo>& kubeconfig) {
  std::vector<std::string> out;
  for (const auto& d : defaults)
    if (std::any_of(kubeconfig.begin(), kubeconfig.end(), [&](const auto& c) { return c.name == d; }) &&
        std::find(out.begin(), out.end(), d) == out.end())
      out.push_back(d);
  if (!out.empty()) return out;
  for (const auto& c : kubeconfig)
    if (c.current) out.push_back(c.name);
  return out;
}

std::string auto_install_targets_text(i18n::Language l, const std::vector<std::string>& defaults,
                                      const std::optional<std::vector<KubeContextInfo>>& kubeconfig) {
  if (!kubeconfig) return std::string(i18n::tr(l, "msAutoDescription"));
  auto targets = auto_install_targets(defaults, *kubeconfig);
  if (targets.empty()) return std::string(i18n::tr(l, "msAutoNone"));
  // Tells which of the two sources was used: the fallback runs only when no default is in the
  // kubeconfig, so a fallback target can never be among the defaults.
  const bool from_defaults = std::any_of(targets.begin(), targets.end(), [&](const auto& t) {
    return std::find(defaults.begin(), defaults.end(), t) != defaults.end();
  });
  return i18n::tr_args(l, from_defaults ? "msAutoTargetsDefaults" : "msAutoTargetsCurrent",
                       {{"contexts", join(targets, ", ")}});
}

void open_assistant(std::optional<std::string> context) {
  ui::memory().insert(kOpenId, OpenRequest{std::move(context)});
  ui::request_repaint("metrics-server assistant asked for");
}

// The outer optional says whether a request was left, the inner one whether it named a context.
// Taking removes the request, so it is acted on once.
std::optional<std::optional<std::string>> take_open_request() {
  auto r = ui::memory().take<OpenRequest>(kOpenId);
  if (!r) return std::nullopt;
  return std::optional<std::optional<std::string>>(std::move(r->context));
}

}  // namespace quillfen::metrics_tab
