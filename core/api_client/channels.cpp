/*
 * Decodes single WebSocket messages of exec and port-forward sessions by their first byte. Exec
 * messages are read without any state, and exit_code_of then interprets the Status that ends such
 * a session. The port-forward reader remembers which channels have sent their first message, so a
 * session needs its own reader and must feed it messages in order of arrival.
 */
#include "core/api_client/channels.hpp"

#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"

namespace quillfen::kube::channels {

ExecMessage read_exec_message(std::string_view message) {
  ExecMessage out;
  if (message.empty()) return out;
  // Unsigned, so that a channel byte above 127 does not turn negative.
  const auto ch = static_cast<unsigned char>(message[0]);
  const std::string_view payload = message.substr(1);
  if (ch == 1 || ch == 2) {
    if (!payload.empty())
      out.output = ExecOutput{ch == 1 ? ExecChannel::Stdout : ExecChannel::Stderr,
                              std::string(payload)};
  } else if (ch == 3) {
    // Text that is no JSON becomes null here, so it takes the same path as JSON that is no Status.
    auto j = bounded_json::parse(payload).value_or(nlohmann::json());
    if (auto st = Status::from_json(j, false))
      out.status = std::move(*st);
    else if (!payload.empty())
      out.error = Error::protocol("the error channel carried no Status: " +
                                  bounded_text::cut(payload, 200));
  }
  return out;
}

std::optional<int> exit_code_of(const Status& st) {
  if (st.status == "Success") return 0;
  if (st.reason == "NonZeroExitCode" && st.details.is_object()) {
    auto causes = st.details.find("causes");
    if (causes != st.details.end() && causes->is_array())
      for (const auto& c : *causes)
        // A cause is the server's: one that is no object, or whose reason is
        // no text, is no exit code (find() gives end() on a non-object).
        if (auto reason = c.find("reason"); reason != c.end() && *reason == "ExitCode") {
          // The message holds the number as text, "137" for 137. A missing, non-text, non-numeric
          // or overflowing message throws, and all of these mean no exit code.
          try {
            return std::stoi(c.value("message", ""));
          } catch (...) {
            return std::nullopt;
          }
        }
  }
  return std::nullopt;
}

PortForwardReader::Message PortForwardReader::read(std::string_view message) {
  Message out;
  if (message.empty()) return out;
  const auto ch = static_cast<unsigned char>(message[0]);
  std::string_view payload = message.substr(1);
  // Must come before `ch` indexes the two-element array.
  if (ch > 1) return out;
  if (!port_seen_[ch]) {
    // Set even when the message is too short for a port, so the next one is read as plain payload.
    // The payload bytes 0x90 0x1F are port 8080 and yield no data.
    port_seen_[ch] = true;
    if (payload.size() < 2) return out;
    payload.remove_prefix(2);
  }
  if (payload.empty()) return out;
  if (ch == 0)
    out.data = std::string(payload);
  else
    out.error = Error::protocol("port-forward: " + bounded_text::cut(payload));
  return out;
}

}  // namespace quillfen::kube::channels
