#pragma once
// The channels of exec and port-forward sessions. Every WebSocket message a
// server sends on such a session starts with the byte of its channel; these
// readers turn one received message into what the session hands on. They
// know nothing of the network: the sessions (ws.cpp) feed them the messages
// Beast has read, and so does the fuzz target.
//
// Texts taken from a message into an error are outside text: valid UTF-8
// and bounded (core/bounded_text.hpp), however large or broken the message.
#include <optional>
#include <string>
#include <string_view>

#include "core/api_client/client.hpp"
#include "core/api_client/error.hpp"

namespace quillfen::kube::channels {

// What one message of an exec session carries: output (stdout 1, stderr 2),
// the final Status (channel 3), or, where channel 3 carried something that
// reads as no Status, an error that quotes it. An empty output, an empty
// error channel message and the other channels carry nothing.
struct ExecMessage {
  std::optional<ExecOutput> output;
  std::optional<Status> status;
  std::optional<Error> error;
};
ExecMessage read_exec_message(std::string_view message);

// The command's exit code from its final Status: 0 for Success, the
// ExitCode cause's number for NonZeroExitCode; none otherwise (a number
// that is no int included).
std::optional<int> exit_code_of(const Status& status);

// A port-forward's data (channel 0) and error (channel 1) channels. The
// first message of each channel carries the port (2 bytes, little-endian)
// ahead of anything else; a first message shorter than that carries nothing.
class PortForwardReader {
 public:
  struct Message {
    std::string data;            // for the reader of the stream; may be empty
    std::optional<Error> error;  // the error channel's text
  };
  Message read(std::string_view message);

 private:
  bool port_seen_[2] = {false, false};
};

}  // namespace quillfen::kube::channels
