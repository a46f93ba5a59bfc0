// The endpoint-slice controller a real cluster's controller manager runs,
// inside the fake's controller loop: every Service with a selector gets
// discovery.k8s.io/v1 EndpointSlices (owned by it, labelled with its name
// and this controller's), one IPv4 endpoint per selected pod that has an
// address, with ready / serving / terminating from the pod's Ready condition
// and deletion mark, its node, zone and ports; at most 100 endpoints to a
// slice, one empty slice for a Service that selects nothing. Services
// without a selector are left to whoever writes their slices.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

inline constexpr const char* kServiceNameLabel = "kubernetes.io/service-name";
inline constexpr const char* kManagedByLabel = "endpointslice.kubernetes.io/managed-by";
inline constexpr const char* kSliceControllerName = "endpointslice-controller.k8s.io";
inline constexpr std::size_t kMaxEndpointsPerSlice = 100;

// The ports a Service's endpoints on `pod` serve: each Service port whose
// targetPort is a number, or a name one of the pod's containers gives a port
// of the same protocol (ports that do not resolve are left out).
json endpoint_ports(const json& service, const json& pod);

class EndpointSliceController {
 public:
  // Watches the store from now on for changes of Services, pods, nodes and
  // slices; the first sync looks at every namespace.
  explicit EndpointSliceController(FakeCluster::Impl& cluster);
  ~EndpointSliceController();
  EndpointSliceController(const EndpointSliceController&) = delete;
  EndpointSliceController& operator=(const EndpointSliceController&) = delete;

  // Brings the slices of every namespace that changed since the last sync up
  // to date. Slices that already say the right thing are not written.
  void sync();

 private:
  struct Marks;
  void sync_namespace(const std::string& ns, const std::map<std::string, std::string>& zones);
  void sync_service(const json& service, const std::vector<json>& pods, std::vector<json> slices,
                    const std::map<std::string, std::string>& zones);

  FakeCluster::Impl& cluster_;
  std::shared_ptr<Marks> marks_;
  int listener_ = 0;
};

}  // namespace quillfen::fakecluster
