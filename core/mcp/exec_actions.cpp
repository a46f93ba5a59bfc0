// The three tools that change the cluster: delete one object, scale a
// Deployment, restart a workload. Each goes through the workload operations
// the object browser's row actions use, and answers one sentence that names
// the object back.
#include <fmt/format.h>

#include "core/mcp/exec_tools.hpp"
#include "core/workloads/ops.hpp"

namespace quillfen::mcp_exec {

std::expected<std::optional<std::string>, std::string> namespace_for_kind(
    const mcp_resolve::KindInfo& kind, const std::optional<std::string>& ns) {
  if (!kind.namespaced) return std::optional<std::string>();
  if (!ns) return std::unexpected(fmt::format("{} is namespaced: pass `namespace`.", kind.kind));
  return ns;
}

std::string namespaced_name_text(const std::optional<std::string>& ns, std::string_view name) {
  return ns ? fmt::format("{}/{}", *ns, name) : std::string(name);
}

kube::Task<ToolOutcome> delete_object(mcp_tools::DeleteObject args, std::string context) {
  auto kind_op = resolve_kind_for_context(context, args.kind);
  auto kind = co_await std::move(kind_op);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  auto ns = namespace_for_kind(*kind, args.namespace_);
  if (!ns) co_return std::unexpected(std::move(ns.error()));
  auto op = workloads::delete_object(context, kind->kind, args.name, kind->group, kind->version,
                                     kind->plural, *ns);
  auto done = co_await std::move(op);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return fmt::format("Deleted {} {} in context {}.", kind->kind,
                        namespaced_name_text(*ns, args.name), context);
}

kube::Task<ToolOutcome> scale_deployment(mcp_tools::ScaleDeployment args, std::string context) {
  auto op = workloads::scale_deployment(context, args.namespace_, args.name,
                                        static_cast<std::int32_t>(args.replicas));
  auto done = co_await std::move(op);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return fmt::format("Deployment {}/{} scaled to {} replicas in context {}.", args.namespace_,
                        args.name, args.replicas, context);
}

kube::Task<ToolOutcome> restart_workload(mcp_tools::RestartWorkload args, std::string context) {
  auto op = workloads::restart_workload(context, args.namespace_, args.kind, args.name);
  auto done = co_await std::move(op);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return fmt::format(
      "{} {}/{} is restarting in context {}: its controller replaces the pods following its "
      "rollout strategy.",
      args.kind, args.namespace_, args.name, context);
}

}  // namespace quillfen::mcp_exec
