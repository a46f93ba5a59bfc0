#pragma once
// A fake API server with a kubeconfig naming it, in a temporary HOME, for
// the cluster tests of the catalogue; and a sink that keeps log records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/sync.hpp"
#include "core/log.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/scoped_env.hpp"

namespace catalogue_test {

struct Line {
  quillfen::log::Level level;
  std::string target;
  std::string message;
};

class CaptureSink : public quillfen::log::Sink {
 public:
  bool enabled(quillfen::log::Level, std::string_view) const override { return true; }
  void write(const quillfen::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  void flush() override {}
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(std::string_view message) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.message == message;
    return n;
  }
  size_t count_prefix(std::string_view prefix, quillfen::log::Level level) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.level == level && l.message.starts_with(prefix);
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A temporary HOME with .kube/config naming the fake cluster; KUBECONFIG unset.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillfen-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    env_.set("HOME", home_.string());
    env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
    env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
    env_.set("KUBECONFIG", std::nullopt);
    std::filesystem::create_directories(home_ / ".kube");
    auto cluster = quillfen::fakecluster::FakeCluster::start(options());
    ASSERT_TRUE(cluster) << cluster.error();
    cluster_ = std::move(*cluster);
    ASSERT_TRUE(cluster_->write_kubeconfig(kubeconfig()));
  }
  void TearDown() override {
    if (cluster_) cluster_->stop();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    env_.restore();
  }
  virtual quillfen::fakecluster::Options options() {
    quillfen::fakecluster::Options o;
    o.controller = false;
    return o;
  }
  std::filesystem::path kubeconfig() const { return home_ / ".kube" / "config"; }

  // Runs a task to its end; the result need not be default-constructible.
  template <class T>
  T run(quillfen::kube::Task<T> task) {
    return std::move(*quillfen::kube::run_sync(wrap(std::move(task))));
  }
  template <class T>
  static quillfen::kube::Task<std::optional<T>> wrap(quillfen::kube::Task<T> task) {
    T value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
  }

  // A running pod "web" in the namespace "shop" with the containers "app"
  // and "side" ("side" restarted `side_restarts` times); a non-empty
  // `default_container` is named by the pod's default-container annotation.
  void put_web_pod(int side_restarts, std::string_view default_container = "") {
    using nlohmann::json;
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}}));
    json metadata = {{"name", "web"}, {"namespace", "shop"}};
    if (!default_container.empty())
      metadata["annotations"] = {{"kubectl.kubernetes.io/default-container", default_container}};
    json running = {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}};
    auto r = cluster_->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", metadata},
         {"spec", {{"containers", {{{"name", "app"}}, {{"name", "side"}}}}}},
         {"status",
          {{"phase", "Running"},
           {"containerStatuses",
            {{{"name", "app"}, {"restartCount", 0}, {"state", running}},
             {{"name", "side"}, {"restartCount", side_restarts}, {"state", running}}}}}}});
    ASSERT_TRUE(r) << r.error();
  }

  // The cluster's Nodes made again as created years ago: their age texts
  // then hold between two reads of a test.
  void make_nodes_old() {
    for (auto node : cluster_->list_objects("v1", "Node")) {
      const std::string name = node["metadata"]["name"];
      ASSERT_TRUE(cluster_->delete_object("v1", "Node", "", name));
      node["metadata"].erase("resourceVersion");
      node["metadata"]["creationTimestamp"] = "2020-01-01T00:00:00Z";
      ASSERT_TRUE(cluster_->put_object(node));
    }
  }

  // Requests the fake received whose path starts with `prefix`.
  std::vector<quillfen::fakecluster::RecordedRequest> requests(std::string_view prefix = "") {
    std::vector<quillfen::fakecluster::RecordedRequest> out;
    for (auto& r : cluster_->requests()) {
      if (r.path.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  quillfen::testing::ScopedEnvSet env_;  // HOME and the rest, put back after the test
  std::filesystem::path home_;
  std::unique_ptr<quillfen::fakecluster::FakeCluster> cluster_;
  CaptureSink sink_;
  quillfen::log::testing::ScopedSink scoped_{&sink_};
};

}  // namespace catalogue_test
