// The settings window's jobs on the shell runtime: the namespace listing and
// the Claude Code check are awaitable jobs; the save, the key lookup and the
// log actions are file work on the runtime's blocking workers.
#include <nlohmann/json.hpp>

#include "app/settings/settings_state.hpp"
#include "app/shell/bg_async.hpp"
#include "app/shell/startup_log.hpp"
#include "core/ai/claude_code.hpp"
#include "core/ai/provider.hpp"
#include "core/cluster/cluster_reads.hpp"

namespace quillfen::settings {

namespace {

using NamespaceNames = std::expected<std::vector<std::string>, std::string>;

// Objects whose `metadata` is missing or whose name is not a string are skipped, so the answer can
// hold fewer names than objects were listed. Nothing here sorts the names or drops duplicates.
bg::Receiver<NamespaceNames> list_namespaces_job(std::vector<std::string> contexts) {
  return bg::spawn_background(
      [contexts = std::move(contexts)]() -> boost::asio::awaitable<NamespaceNames> {
        // The coroutine reads `contexts` from the lambda's closure, not from its own frame, so the
        // closure has to live until the coroutine ends.
        auto op = resources::list_namespaces_for_contexts(contexts);
        auto objects = co_await std::move(op);
        std::vector<std::string> names;
        names.reserve(objects.size());
        for (const auto& o : objects) {
          const auto& object = o.object;
          if (!object.is_object()) continue;
          auto meta = object.find("metadata");
          if (meta == object.end() || !meta->is_object()) continue;
          auto name = meta->find("name");
          if (name != meta->end() && name->is_string()) names.push_back(name->get<std::string>());
        }
        co_return names;
      });
}

// The settings file goes first, and the API key is stored only once the file is written.
// `result.key` therefore stays empty both when no key was asked for and when the file failed, and
// `poll_save` looks at `written` before it.
SaveResult save_now(const SaveRequest& request) {
  SaveResult result;
  result.written = settings::save_settings(request.settings);
  if (result.written && request.api_key) result.key = ai::store_api_key(*request.api_key);
  // Read back after the store attempt, so the flag tells what is stored now, whatever became of
  // the new key.
  result.key_stored = ai::load_stored_api_key().has_value();
  return result;
}

// The result has two layers: the outer one carries an error, the inner one is empty when there was
// nothing to rotate. Only when both hold a value is there a path to show.
LogActionStatus rotate_now() {
  using Kind = LogActionStatus::Kind;
  auto rotated = startup::rotate_log_now();
  if (!rotated) return {Kind::Error, rotated.error()};
  if (!*rotated) return {Kind::NothingToRotate, {}};
  return {Kind::Rotated, (*rotated)->string()};
}

// The path is copied for whichever kind came back, while `detail` is filled only for SignedIn and
// Failed and stays empty otherwise.
ClaudeFinding finding_of(const claude_code::ClaudeAuthStatus& status) {
  ClaudeFinding f;
  f.path = status.path ? status.path->string() : std::string();
  switch (status.kind) {
    case claude_code::ClaudeAuthStatus::Kind::NotFound:
      f.kind = ClaudeFinding::Kind::NotFound;
      break;
    case claude_code::ClaudeAuthStatus::Kind::SignedOut:
      f.kind = ClaudeFinding::Kind::SignedOut;
      break;
    case claude_code::ClaudeAuthStatus::Kind::SignedIn:
      f.kind = ClaudeFinding::Kind::SignedIn;
      f.detail = status.text;
      break;
    case claude_code::ClaudeAuthStatus::Kind::Failed:
      f.kind = ClaudeFinding::Kind::Failed;
      f.detail = status.text;
      break;
  }
  return f;
}

}  // namespace

// Each slot starts its work with `bg::spawn_background`, so the drawing code gets a receiver to
// poll and does not wait for disk or cluster. `save_settings` and `look_up_stored_key` test their
// slot before calling it and do nothing when it is empty.
SettingsJobs shell_jobs() {
  SettingsJobs jobs;
  jobs.list_namespaces = list_namespaces_job;
  // The request is moved into the closure because the work runs after this call has returned.
  jobs.save = [](SaveRequest request) {
    return bg::spawn_background([request = std::move(request)] { return save_now(request); });
  };
  jobs.key_stored = [] {
    return bg::spawn_background([] { return ai::load_stored_api_key().has_value(); });
  };
  jobs.rotate_log = [] { return bg::spawn_background(rotate_now); };
  jobs.open_log_folder = [] {
    return bg::spawn_background([] {
      auto opened = startup::open_log_folder();
      return opened ? LogActionStatus{LogActionStatus::Kind::Opened, {}}
                    : LogActionStatus{LogActionStatus::Kind::Error, opened.error()};
    });
  };
  jobs.claude_check = [] {
    return bg::spawn_background([]() -> boost::asio::awaitable<ClaudeFinding> {
      auto op = claude_code::auth_status();
      auto status = co_await std::move(op);
      co_return finding_of(status);
    });
  };
  return jobs;
}

}  // namespace quillfen::settings
