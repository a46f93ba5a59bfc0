// The exec and port-forward channel readers on the messages a server sends,
// hostile ones included: what an error quotes of a message is valid UTF-8
// and bounded, whatever the message held.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/api_client/channels.hpp"
#include "core/bounded_text.hpp"

using namespace quillfen;
using namespace quillfen::kube;

namespace {

bool valid_utf8(const std::string& s) { return bounded_text::valid_utf8(s) == s; }

std::string msg(char channel, std::string payload) { return std::string(1, channel) + payload; }

}  // namespace

TEST(KubeChannels, ExecChannelsByTheirByte) {
  auto out = channels::read_exec_message(msg(1, "hello"));
  ASSERT_TRUE(out.output);
  EXPECT_EQ(out.output->channel, ExecChannel::Stdout);
  EXPECT_EQ(out.output->data, "hello");
  auto err = channels::read_exec_message(msg(2, std::string("a\0b", 3)));
  ASSERT_TRUE(err.output);
  EXPECT_EQ(err.output->channel, ExecChannel::Stderr);
  EXPECT_EQ(err.output->data, std::string("a\0b", 3));

  auto st = channels::read_exec_message(
      msg(3, R"({"status":"Failure","reason":"NonZeroExitCode","details":{"causes":[]}})"));
  ASSERT_TRUE(st.status);
  EXPECT_EQ(st.status->reason, "NonZeroExitCode");
  EXPECT_FALSE(st.error);

  for (const std::string& nothing : {std::string(), msg(1, ""), msg(2, ""), msg(3, ""),
                                     msg(0, "stdin?"), msg(4, "{}"), msg('\xff', "")}) {
    auto m = channels::read_exec_message(nothing);
    EXPECT_FALSE(m.output || m.status || m.error) << nothing.size();
  }
}

// The exit code a failed command's Status carries in its causes. The causes
// are the server's: one that is no object, or a reason or message of
// another type, is no exit code, and the cause after it may still be one.
TEST(KubeChannels, ExitCodeFromTheStatusCauses) {
  struct Case {
    const char* causes;
    std::optional<int> code;
  };
  const Case cases[] = {
      {R"([{"message":"3","reason":"ExitCode"}])", 3},
      {R"([7,{"message":"4","reason":"ExitCode"}])", 4},
      {R"([{"reason":5,"message":"3"},{"reason":"ExitCode","message":"6"}])", 6},
      {R"([{"reason":"ExitCode","message":9}])", std::nullopt},
      {R"([{"reason":"ExitCode","message":"none"}])", std::nullopt},
      {R"([null,"ExitCode",[]])", std::nullopt},
  };
  for (const auto& c : cases) {
    Status st;
    st.status = "Failure";
    st.reason = "NonZeroExitCode";
    st.details = {{"causes", nlohmann::json::parse(c.causes)}};
    std::optional<int> code;
    EXPECT_NO_THROW(code = channels::exit_code_of(st)) << c.causes;
    EXPECT_EQ(code, c.code) << c.causes;
  }
}

TEST(KubeChannels, ExecErrorChannelTextIsValidAndShort) {
  // "é" astride the 200th byte of what the error quotes, then bytes that
  // are no UTF-8 at all: the text was cut inside the character and kept
  // the raw bytes.
  const std::string astride = std::string(199, 'x') + "\xC3\xA9" + "tail";
  const std::string broken = "not json \xFF\xFE\xC3";
  for (const std::string& payload : {astride, broken}) {
    auto m = channels::read_exec_message(msg(3, payload));
    ASSERT_TRUE(m.error);
    EXPECT_FALSE(m.status);
    const std::string text = m.error->to_string();
    EXPECT_TRUE(valid_utf8(text)) << text;
    EXPECT_NE(text.find("the error channel carried no Status: "), std::string::npos);
    EXPECT_LT(text.size(), 300u);
  }
}

TEST(KubeChannels, PortForwardStripsEachChannelsPortOnce) {
  const std::string port("\x50\x00", 2);
  channels::PortForwardReader r;
  EXPECT_TRUE(r.read(msg(0, port)).data.empty());
  // Only the first message: later bytes that look like a port are data.
  EXPECT_EQ(r.read(msg(0, port + "data")).data, port + "data");
  // The error channel's first message carries its port too.
  auto first = r.read(msg(1, port + "refused"));
  ASSERT_TRUE(first.error);
  EXPECT_NE(first.error->to_string().find("port-forward: refused"), std::string::npos);
  EXPECT_FALSE(r.read(msg(2, "other")).error);
  EXPECT_TRUE(r.read(msg(2, "other")).data.empty());

  channels::PortForwardReader short_first;
  EXPECT_TRUE(short_first.read(msg(0, "x")).data.empty());
  EXPECT_EQ(short_first.read(msg(0, "xy")).data, "xy");
}

TEST(KubeChannels, PortForwardErrorTextIsValidAndBounded) {
  // A server may put anything on the error channel, megabytes of it.
  const std::string port("\x50\x00", 2);
  const std::string huge(1 << 20, 'e');
  const std::string broken = "refused \xC3(\xFF";
  for (const std::string& payload : {huge, broken}) {
    channels::PortForwardReader r;
    auto m = r.read(msg(1, port + payload));
    ASSERT_TRUE(m.error);
    const std::string text = m.error->to_string();
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_LE(text.size(), bounded_text::kMaxLineBytes);
  }
}
