// The collector history jobs on the diagnostics runtime: one bridge read
// per context, all at once, folded into one record and sent back with the
// request it answers; and the collector's state read of one context.
#include <boost/asio/co_spawn.hpp>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/runtime.hpp"
#include "app/shell/bg.hpp"
#include "core/cluster/join.hpp"
#include "core/collector_install/collector_state.hpp"
#include "core/collector_install/install.hpp"
#include "core/settings/settings.hpp"
#include "core/history_bridge/bridge.hpp"

namespace quillfen::diag_data {

namespace {

namespace asio = boost::asio;

struct Reply {
  std::shared_ptr<MessageQueue> channel;
  std::function<void()> repaint;
  void send(DiagDataMessage m) const {
    channel->send(std::move(m));
    if (repaint) repaint();
  }
};

// One read per context, all at once; outcomes in context order.
template <class T, class Fetch>
asio::awaitable<LoadOutcomes<T>> per_context(const std::vector<std::string>& contexts, Fetch fetch) {
  std::vector<asio::awaitable<bridge_client::Outcome<T>>> reads;
  for (const auto& c : contexts) reads.push_back(fetch(c));
  auto join = k8s_join::join_all(std::move(reads));
  auto outcomes = co_await std::move(join);
  LoadOutcomes<T> out;
  for (std::size_t i = 0; i < contexts.size(); ++i) out.emplace_back(contexts[i], std::move(outcomes[i]));
  co_return out;
}

// A load that failed as a whole: every context fails with the text.
ScanLoad scans_failed(const std::vector<std::string>& contexts, std::string text) {
  return scan_rows(fixture_per_context<ScanHistory>(contexts, std::unexpected(std::move(text))));
}

// Always answers, a failure too: the checks view starts no second load of
// a key while one runs, so a load that never answered would stand for good.
asio::awaitable<void> scans_job(Reply reply, HistoryLoadRequest request) {
  std::unique_ptr<ScanLoad> load;
  try {
    LoadOutcomes<ScanHistory> outcomes;
    if (auto fixture = scans_fixture()) {
      outcomes = fixture_per_context(request.contexts, *fixture);
    } else {
      const auto since = scans_since(request.window_seconds);
      auto op = per_context<ScanHistory>(
          request.contexts, [since](const std::string& c) { return bridge_client::fetch_scans(c, since); });
      outcomes = co_await std::move(op);
    }
    load = std::make_unique<ScanLoad>(scan_rows(std::move(outcomes)));
  } catch (const std::exception& e) {
    load = std::make_unique<ScanLoad>(scans_failed(request.contexts, e.what()));
  }
  reply.send(ScansMessage{std::move(request), std::move(load)});
}

asio::awaitable<void> sizing_job(Reply reply, HistoryLoadRequest request) {
  LoadOutcomes<SizingHistory> outcomes;
  if (auto fixture = sizing_fixture()) {
    outcomes = fixture_per_context(request.contexts, *fixture);
  } else {
    const auto question =
        history_query::scope_request(request.window_seconds, question_namespace(request.namespaces));
    auto op = per_context<SizingHistory>(request.contexts, [question](const std::string& c) {
      return bridge_client::fetch_sizing(c, question);
    });
    outcomes = co_await std::move(op);
  }
  auto load = std::make_unique<SizingLoad>(sizing_rows(request.namespaces, std::move(outcomes)));
  reply.send(SizingMessage{std::move(request), std::move(load)});
}

asio::awaitable<void> trends_job(Reply reply, HistoryLoadRequest request, bool nodes) {
  LoadOutcomes<TrendsHistory> outcomes;
  if (auto fixture = trends_fixture()) {
    if (*fixture) {
      // The fixture holds both kinds; the load asks for one.
      std::erase_if((*fixture)->trends,
                    [nodes](const UsageTrend& t) { return t.kind != (nodes ? "Node" : "Pod"); });
    }
    outcomes = fixture_per_context(request.contexts, *fixture);
  } else {
    const auto question =
        history_query::trends_request(request.window_seconds,
                                      nodes ? history_query::UsageKind::Node : history_query::UsageKind::Pod,
                                      question_namespace(request.namespaces));
    auto op = per_context<TrendsHistory>(request.contexts, [question](const std::string& c) {
      return bridge_client::fetch_trends(c, question);
    });
    outcomes = co_await std::move(op);
  }
  auto load = std::make_unique<TrendsLoad>(trends_rows(request.namespaces, std::move(outcomes)));
  reply.send(TrendsMessage{std::move(request), nodes, std::move(load)});
}

asio::awaitable<void> collector_state_job(Reply reply, std::string context) {
  auto op = collector_install::collector_state(context);
  auto read = co_await std::move(op);
  reply.send(CollectorMessage{std::move(context), status_of_read(std::move(read))});
}

// The install of a history source row: the stored settings (not a settings
// window's working copy) give the image and the options.
asio::awaitable<void> install_collector_task(Reply reply, std::string context) {
  const settings::AppSettings stored = settings::load_settings();
  auto op = collector_install::install_collector(context, settings::chosen_collector_image(stored),
                                                 settings::collector_options(stored));
  auto installed = co_await std::move(op);
  reply.send(CollectorMessage{std::move(context), status_of_install(std::move(installed))});
}

template <class Job>
void spawn(DiagDataState& d, Job job) {
  asio::co_spawn(d.runtime->executor(), std::move(job), [](std::exception_ptr e) {
    // A job that died leaves its slot loading; the slot's period starts it
    // again (see slot_period).
    if (e) bg::report_job_failure(e);
  });
}

}  // namespace

}  // namespace quillfen::diag_data

namespace quillfen::app_diagnostics {

using diag_data::HistoryLoadRequest;
using diag_data::SlotKind;

namespace {

diag_data::Reply reply_of(const diag_data::DiagDataState& d) { return {d.channel, d.repaint}; }

}  // namespace

bool ensure_scans_load(DiagnosticsState& state, const HistoryLoadRequest& request,
                       std::chrono::steady_clock::time_point now) {
  auto& d = state.data;
  // Its job always answers: a load under way is never started twice,
  // however long it takes.
  if (d.scans.loading && d.scans.request == request) return false;
  if (!diag_data::slot_wants_load(d.scans, request, SlotKind::Scans, now)) return false;
  diag_data::slot_start(d.scans, request, now);
  diag_data::spawn(d, diag_data::scans_job(reply_of(d), request));
  return true;
}

bool ensure_sizing_load(DiagnosticsState& state, const HistoryLoadRequest& request,
                        std::chrono::steady_clock::time_point now) {
  auto& d = state.data;
  if (!diag_data::slot_wants_load(d.sizing, request, SlotKind::Sizing, now)) return false;
  diag_data::slot_start(d.sizing, request, now);
  diag_data::spawn(d, diag_data::sizing_job(reply_of(d), request));
  return true;
}

bool ensure_trends_load(DiagnosticsState& state, bool nodes, const HistoryLoadRequest& request,
                        std::chrono::steady_clock::time_point now) {
  auto& d = state.data;
  auto& slot = nodes ? d.node_trends : d.pod_trends;
  const auto kind = nodes ? SlotKind::NodeTrends : SlotKind::PodTrends;
  if (!diag_data::slot_wants_load(slot, request, kind, now)) return false;
  diag_data::slot_start(slot, request, now);
  diag_data::spawn(d, diag_data::trends_job(reply_of(d), request, nodes));
  return true;
}

const diag_data::HistorySlot<diag_data::TrendsLoad>& trends_slot(const DiagnosticsState& state, bool nodes) {
  return nodes ? state.data.node_trends : state.data.pod_trends;
}

void start_collector_check(DiagnosticsState& state, const std::string& context) {
  auto& d = state.data;
  d.collector_statuses.insert_or_assign(context, diag_data::CollectorChecking{});
  diag_data::spawn(d, diag_data::collector_state_job(reply_of(d), context));
}

void start_collector_install(DiagnosticsState& state, const std::string& context) {
  auto& d = state.data;
  d.collector_statuses.insert_or_assign(context, diag_data::CollectorInstalling{});
  diag_data::spawn(d, diag_data::install_collector_task(reply_of(d), context));
}

}  // namespace quillfen::app_diagnostics
