#pragma once
// The road to a cluster: one Kubernetes API client per kubeconfig context,
// kept in one process-wide cache that empties itself when the kubeconfig
// file changes on disk, and the program's one way of reading the kubeconfig
// off the calling thread.
//
// `k8s_client`: the per-context client cache (`client_for_context`), `kubeconfig_fingerprint`,
// `read_kubeconfig`.
//
// Threads: Client cache (`k8s_client`): one process-wide map of context name to client behind
// one mutex, emptied when the kubeconfig's modification time changes; the lock is held only for
// map work. Kubeconfig reads and client builds run on the cluster code's own blocking pool (two
// threads, made on first use, never stopped); the caller resumes on its own executor.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::k8s_client {

// The watched kubeconfig's last-modification time: the first entry of
// KUBECONFIG when it is set and not empty, else ~/.kube/config. Absent when
// there is no such entry or home folder, or the file cannot be stat'ed.
using Fingerprint = std::filesystem::file_time_type;
std::optional<Fingerprint> kubeconfig_fingerprint();

// Reads and merges the kubeconfig files (every entry of KUBECONFIG, else
// ~/.kube/config) on a blocking worker. Errors: "kubeconfig read task
// failed: {}", "Failed to read kubeconfig: {}".
kube::Task<std::expected<kube::Kubeconfig, std::string>> read_kubeconfig();

// The client of a context, from the cache when the kubeconfig has not
// changed. "" and "in-cluster" give the environment's own client (never
// cached). Errors are complete sentences:
//   "Failed to create a client from the environment: {}",
//   "kubeconfig read task failed: {}", "Failed to read kubeconfig: {}",
//   "Failed to load config for context '{}': {}",
//   "Failed to create client for context '{}': {}".
kube::Task<std::expected<kube::Client, std::string>> client_for_context(std::string context);

// The contexts whose client the cache holds now: those the program has
// already connected to.
std::vector<std::string> cached_contexts();

namespace testing {
// Kubeconfig reads made by read_kubeconfig since the process started.
std::size_t kubeconfig_reads();
// Number of clients held by the cache now.
std::size_t cached_clients();
}  // namespace testing

}  // namespace quillfen::k8s_client
