#pragma once
// The pod tools' own runtime (two threads "podtools", made on first use,
// never stopped), so their streams neither block the window nor wait
// behind the shell's jobs; and the kubeconfig's current context as the pod
// tools know it.
//
// `podtools`: the pod tools' runtime (two threads "podtools") and the kubeconfig's current
// context (read again after a failed read).
#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>

namespace quillfen::podtools {

boost::asio::any_io_executor podtools_runtime();

// The kubeconfig's current context; none until a background read has found
// it. The first call starts that read; a failed read is tried again by a
// later call (at most every two seconds), so a kubeconfig that becomes
// readable is used.
std::optional<std::string> kube_current_context();

}  // namespace quillfen::podtools
