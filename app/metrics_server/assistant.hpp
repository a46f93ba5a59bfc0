#pragma once
// The metrics-server assistant: for every context of the kubeconfig whether
// metrics-server is ready and why not, the install with kubectl or helm
// after a confirmation that names the exact command, the kubelet
// certificate switch after its own confirmation, and the wait until ready.
// All cluster work runs as background jobs; this state only starts them,
// keeps one job state per context and polls the receivers each frame.
//
// This header is the model (no toolkit calls): the views are in
// assistant_view.cpp and card.cpp, the jobs in jobs.cpp.
//
// `metrics_tab`: the metrics-server assistant in the Settings tab's Metrics Server section:
// `MetricsServerAssistant` (one `AssistantJob` per context, driven by `frame_step`; jobs through
// replaceable `JobStarters`, the shell runtime's in jobs.cpp; an install's `CancelOnDrop` ends
// its program when its state is dropped or Cancel is clicked), `card_model` (what a context's
// card shows) and its drawing, the confirmations, `usage_unavailable_hint` (the object list's
// way to the assistant), the open request under "metrics-server-open" (`open_assistant`,
// `take_open_request`, taken by `metrics_server_step` in tab_dispatch.cpp each frame), the
// palette entry "metrics-server" and the View menu's entry, and the start-up auto-install
// (`start_auto_install`).
//
// Threads: Metrics-server assistant (`metrics_tab`, UI thread): status checks, installs, the
// certificate switch and waits are shell-runtime jobs polled while the section is drawn; an
// install program runs on a thread of its own (never a pool) and ends with its process group
// when its state is dropped. The start-up auto-install is one detached shell-runtime job.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/shell/bg.hpp"
#include "app/ui/confirm.hpp"
#include "core/metrics_server/types.hpp"
#include "core/resources/types.hpp"

namespace quillfen::metrics_tab {

using Clock = std::chrono::steady_clock;
using metrics_server::InstallError;
using metrics_server::InstallMethod;
using metrics_server::MetricsServerStatus;

inline constexpr std::chrono::seconds kWaitLimit{180};
inline constexpr std::chrono::seconds kWaitInterval{5};

using InstallResult = std::expected<std::string, InstallError>;
using PatchResult = std::expected<void, std::string>;
using ToolAnswers = std::pair<bool, bool>;  // kubectl usable, helm usable

// Sets the flag that ends an install program when the state that started
// it is dropped (replaced, cancelled, or the assistant gone).
class CancelOnDrop {
 public:
  CancelOnDrop() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  ~CancelOnDrop() { flag_->store(true); }
  CancelOnDrop(const CancelOnDrop&) = delete;
  CancelOnDrop& operator=(const CancelOnDrop&) = delete;
  std::shared_ptr<std::atomic<bool>> flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The assistant's background work, replaceable in tests.
struct JobStarters {
  std::function<bg::Receiver<ToolAnswers>()> detect_tools;
  std::function<bg::Receiver<MetricsServerStatus>(const std::string& context)> check;
  std::function<bg::Receiver<InstallResult>(const std::string& context, InstallMethod method,
                                            std::shared_ptr<std::atomic<bool>> cancel,
                                            std::optional<std::pair<std::string, std::string>> over)>
      install;
  std::function<bg::Receiver<PatchResult>(const std::string& context, const std::string& ns,
                                          const std::string& name)>
      patch;
  std::function<bg::Receiver<MetricsServerStatus>(const std::string& context)> wait;
};
// The jobs on the shell runtime (jobs.cpp).
JobStarters shell_jobs();

struct Failure {
  enum class Kind { ToolAbsent, InstallFailed, PatchFailed, AlreadyPresent } kind;
  std::string text;  // the program, the error text, or namespace/name
  bool operator==(const Failure&) const = default;
};

struct AssistantJob {
  enum class State { Checking, Known, Installing, AwaitingReady, Patching, Failed };
  State state = State::Known;
  // Known: the status; Installing, Patching, Failed: the status it had when
  // the change was confirmed.
  MetricsServerStatus status = metrics_server::Missing{};
  bg::Receiver<MetricsServerStatus> status_rx;  // Checking, AwaitingReady
  bg::Receiver<InstallResult> install_rx;       // Installing
  bg::Receiver<PatchResult> patch_rx;           // Patching
  std::shared_ptr<CancelOnDrop> cancel;         // Installing
  std::optional<Failure> failure;               // Failed
  Clock::time_point started{};                  // AwaitingReady

  bool running() const {
    return state == State::Checking || state == State::Installing ||
           state == State::AwaitingReady || state == State::Patching;
  }
};

struct PendingConfirmation {
  enum class Kind { Install, SkipKubeletCheck } kind = Kind::Install;
  std::string context;
  InstallMethod method = InstallMethod::Manifest;
  std::string ns, name;  // SkipKubeletCheck; for Install the Deployment it repairs
};

struct ListedContext {
  std::string name;
  bool in_use = false;
  bool operator==(const ListedContext&) const = default;
};

// A capture preset: ask for the install or the certificate switch of a
// context once its status is known, and answer the confirmation.
struct AskPreset {
  bool skip_check = false;
  std::string context;
  bool confirm = false;
  bool operator==(const AskPreset&) const = default;
};

struct MetricsServerAssistant {
  std::optional<std::uint64_t> last_drawn;
  std::optional<bg::Receiver<ToolAnswers>> detection;
  std::optional<std::string> command_context;
  std::optional<widgets::ConfirmRequest> confirmation;
  std::optional<PendingConfirmation> pending;
  std::map<std::string, AssistantJob> jobs;
  std::map<std::string, bool> wait_results;  // true: the last wait ended not ready
  InstallMethod method = InstallMethod::Manifest;
  bool show_command = false;
  bool scroll_to_command_context = false;
  std::optional<bool> kubectl_usable, helm_usable;
  std::optional<AskPreset> ask_preset;
  JobStarters starters = shell_jobs();
};

// ---- steps of a frame -----------------------------------------------------

// Contexts in use that the kubeconfig has (in-use order, no repeats), then
// the other kubeconfig contexts in kubeconfig order; none while unread.
std::vector<ListedContext> listed_contexts(const std::optional<std::vector<std::string>>& kubeconfig,
                                           const std::vector<std::string>& in_use);

// Tool answers and job results (steps 1 and 2 of a frame).
void poll_jobs(MetricsServerAssistant& state, Clock::time_point now);

// The frame's model steps: polls, the listed contexts, checks on re-opening
// and for new contexts, the tool detection. Returns the listed contexts.
std::vector<ListedContext> frame_step(MetricsServerAssistant& state, std::uint64_t frame,
                                      const std::optional<std::vector<std::string>>& kubeconfig,
                                      const std::vector<std::string>& in_use, Clock::time_point now);

void start_check(MetricsServerAssistant& state, const std::string& context);
void start_wait(MetricsServerAssistant& state, const std::string& context, Clock::time_point now);
void refresh_contexts(MetricsServerAssistant& state, const std::vector<ListedContext>& listed);
bool any_running(const MetricsServerAssistant& state, const std::vector<ListedContext>& listed);

// False only when the chosen method's program is known to be absent.
bool program_usable(const MetricsServerAssistant& state);
const char* method_program(InstallMethod method);

// The status a change starts from: Known's status, the last status of a
// failure, else Missing.
MetricsServerStatus last_status(const MetricsServerAssistant& state, const std::string& context);

// The card's actions fill the confirmation and the pending change.
void ask_install(MetricsServerAssistant& state, i18n::Language language, const std::string& context);
void ask_skip_check(MetricsServerAssistant& state, i18n::Language language,
                    const std::string& context, const std::string& ns, const std::string& name,
                    bool helm);
// Acts on the confirmation's answer: a confirmed change starts its job.
void act_on_answer(MetricsServerAssistant& state, widgets::ConfirmOutcome outcome,
                   Clock::time_point now);
// Ends a running install: the program is stopped and the card falls back
// to the status it had.
void cancel_install(MetricsServerAssistant& state, const std::string& context);

// QUILLFEN_METRICS_SERVER_ASK "install:CONTEXT" or "skip:CONTEXT", with
// QUILLFEN_METRICS_SERVER_ANSWER "confirm"; anything else gives none.
std::optional<AskPreset> parse_ask_preset(std::string_view ask, std::string_view answer);
// Acts on the preset once the context's status offers the action.
void apply_ask_preset(MetricsServerAssistant& state, i18n::Language language, Clock::time_point now);

// ---- texts ----------------------------------------------------------------

// Milliseconds as hours, minutes, seconds (or milliseconds below one).
std::string duration_text(i18n::Language language, std::uint64_t ms);

// The default contexts that the kubeconfig has, else its current context.
std::vector<std::string> auto_install_targets(const std::vector<std::string>& defaults,
                                              const std::vector<KubeContextInfo>& kubeconfig);
std::string auto_install_targets_text(
    i18n::Language language, const std::vector<std::string>& defaults,
    const std::optional<std::vector<KubeContextInfo>>& kubeconfig);

// ---- the open request -------------------------------------------------------

// Leaves a request under "metrics-server-open" (a later one replaces it)
// and asks for a repaint; the window's update takes it every frame.
void open_assistant(std::optional<std::string> context);
// The request left since the last call: none, or the optional context.
std::optional<std::optional<std::string>> take_open_request();

}  // namespace quillfen::metrics_tab
