// The pure helpers of the workload operations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/workloads/patches.hpp"

using namespace quillfen;
using nlohmann::json;

TEST(Workloads, ValidateObjectName) {
  using workloads::validate_object_name;
  EXPECT_EQ(validate_object_name("namespace", "").error(),
            "Invalid namespace name '': must be between 1 and 253 characters");
  EXPECT_FALSE(validate_object_name("Deployment", std::string(254, 'a')));
  EXPECT_TRUE(validate_object_name("Deployment", std::string(253, 'a')));
  EXPECT_TRUE(validate_object_name("Deployment", "my.app-1"));
  EXPECT_TRUE(validate_object_name("Deployment", "-x."));
  EXPECT_EQ(validate_object_name("Deployment", "App").error(),
            "Invalid Deployment name 'App': only lowercase alphanumerics, '-' and '.' are allowed");
  EXPECT_FALSE(validate_object_name("Deployment", "my_app"));
  EXPECT_FALSE(validate_object_name("Deployment", "a/b"));
  // As path segments these would address the collection or its parent.
  EXPECT_EQ(validate_object_name("Pod", "..").error(),
            "Invalid Pod name '..': '.' and '..' are not names");
  EXPECT_FALSE(validate_object_name("namespace", "."));
  EXPECT_TRUE(validate_object_name("Pod", "..."));
}

TEST(Workloads, QualifiedName) {
  EXPECT_EQ(workloads::qualified_name("", "v1"), "v1");
  EXPECT_EQ(workloads::qualified_name("apps", "v1"), "apps/v1");
  EXPECT_EQ(workloads::qualified_name("apps", "apps/v1"), "apps/v1");
}

TEST(Workloads, Patches) {
  using namespace std::chrono;
  const auto base = sys_days{year{2024} / 5 / 1} + hours{10};
  auto at = [](json p) {
    return p["spec"]["template"]["metadata"]["annotations"]["kubectl.kubernetes.io/restartedAt"]
        .get<std::string>();
  };
  EXPECT_EQ(at(workloads::restart_patch(base)), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(at(workloads::restart_patch(base + milliseconds{250})),
            "2024-05-01T10:00:00.250+00:00");
  EXPECT_EQ(at(workloads::restart_patch(base + microseconds{250125})),
            "2024-05-01T10:00:00.250125+00:00");
  EXPECT_EQ(at(workloads::restart_patch(
                time_point_cast<system_clock::duration>(base + nanoseconds{250125001}))),
            "2024-05-01T10:00:00.250125001+00:00");
  EXPECT_EQ(workloads::scale_patch(0).dump(), R"({"spec":{"replicas":0}})");
  EXPECT_EQ(workloads::scale_patch(-2).dump(), R"({"spec":{"replicas":-2}})");
  EXPECT_EQ(workloads::restart_plural("DaemonSet"), "daemonsets");
  EXPECT_FALSE(workloads::restart_plural("deployment"));
  EXPECT_FALSE(workloads::restart_plural("Pod"));
}
