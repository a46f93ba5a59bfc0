// The HTTP/1.1 side of a bridge request: the request text, the answer
// reader (framing, limit, broken streams) and the texts of failed answers.
#include <gtest/gtest.h>

#include "core/history_bridge/bridge_http.hpp"

namespace quillfen::bridge_client {
namespace {

TEST(HistoryBridgeHttp, RequestCarriesTheThreeHeadersOnly) {
  auto text = request_text("/v1/logs?namespace=a&pod=b", "quillfen_s3cret");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "GET /v1/logs?namespace=a&pod=b HTTP/1.1\r\nHost: quillfen-collector\r\n"
            "Authorization: Bearer quillfen_s3cret\r\nConnection: close\r\n\r\n");
}

TEST(HistoryBridgeHttp, BadTokensAndTargetsFailWithoutQuotingTheToken) {
  for (const std::string& token :
       std::vector<std::string>{"s3cr\nXY", "s3cr\rXY", std::string("s3cr\0XY", 7)}) {
    auto text = request_text("/v1/metrics?kind=Pod", token);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().find("s3cr"), std::string::npos) << text.error();
    EXPECT_EQ(text.error().find("XY"), std::string::npos) << text.error();
  }
  for (const std::string target : {"", "v1/metrics", "/v1/metrics x", "/v1/\r\nX: y"})
    EXPECT_FALSE(request_text(target, "token").has_value()) << target;
}

struct Read {
  bool done = false;
  std::optional<ResponseReader::Stage> failed;
  std::string failure;
  int status = 0;
  std::string body;
};

// Feeds the pieces one after the other, then ends the stream when asked.
Read read(const std::vector<std::string>& pieces, bool eof = true,
          std::size_t limit = kBodyLimit) {
  ResponseReader r(limit);
  for (const auto& p : pieces) r.feed(p);
  if (eof) r.finish();
  Read out;
  out.done = r.done();
  if (r.failure()) {
    out.failed = r.failure()->stage;
    out.failure = r.failure()->text;
  }
  out.status = r.status();
  out.body = r.body();
  return out;
}

TEST(HistoryBridgeHttp, ReaderFramesTheBody) {
  using Pieces = std::vector<std::string>;
  struct Case {
    const char* what;
    Pieces pieces;
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {"content length", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}, 200, "{}"},
           {"split anywhere", {"HTTP/1.1 20", "0 OK\r\nconTent-length:", " 5\r\n\r", "\nab", "cde"},
            200, "abcde"},
           {"bytes after the body are left", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}xyz"},
            200, "{}"},
           {"until the end", {"HTTP/1.1 404 Not Found\r\n\r\nnot ", "found\n"}, 404, "not found\n"},
           {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
                        "2;x=y\r\nde\r", "\n0\r\nTrailer: t\r\n\r\n"},
            200, "abcde"},
           {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, ""},
           {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                     "Content-Length: 1\r\n\r\nx"},
            200, "x"},
       }) {
    SCOPED_TRACE(c.what);
    auto r = read(c.pieces);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.failed) << r.failure;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(HistoryBridgeHttp, ReaderFailuresNameTheirStage) {
  using Stage = ResponseReader::Stage;
  using Pieces = std::vector<std::string>;
  struct Case {
    const char* what;
    Pieces pieces;
    Stage stage;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"closed before the head", {"HTTP/1.1 200 OK\r\nContent-"}, Stage::Head,
            "the connection closed before the answer's head"},
           {"nothing at all", {}, Stage::Head, "the connection closed before the answer's head"},
           {"not http", {"SSH-2.0-OpenSSH\r\n\r\n"}, Stage::Head,
            "the answer does not start with an HTTP/1 status line"},
           {"bad length", {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"}, Stage::Head,
            "the answer's Content-Length is not one number"},
           {"cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, Stage::Body,
            "the connection closed before the whole answer arrived"},
           {"bad chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
            Stage::Body, "a chunk size of the answer is not a hexadecimal number"},
       }) {
    SCOPED_TRACE(c.what);
    auto r = read(c.pieces);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(*r.failed, c.stage);
    EXPECT_EQ(r.failure, c.text);
  }
}

TEST(HistoryBridgeHttp, BodyLimitHoldsForEveryFramingAndStatus) {
  const std::size_t limit = 16;
  const std::string exact(limit, 'x');
  const std::string over(limit + 1, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{
           {"exact length", {"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + exact}, true},
           {"declared over", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 17\r\n\r\n"},
            false},
           {"until close over", {"HTTP/1.1 404 Not Found\r\n\r\n" + exact, "y"}, false},
           {"until close exact", {"HTTP/1.1 404 Not Found\r\n\r\n" + exact}, true},
           {"chunks over", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + exact +
                            "\r\n1\r\ny\r\n0\r\n\r\n"},
            false},
       }) {
    SCOPED_TRACE(c.what);
    auto r = read(c.pieces, true, limit);
    if (c.accepted) {
      EXPECT_TRUE(r.done);
      EXPECT_EQ(r.body.size(), limit);
    } else {
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(*r.failed, ResponseReader::Stage::Body);
      EXPECT_EQ(r.failure, "length limit exceeded");
    }
  }
}

TEST(HistoryBridgeHttp, FailedAnswersAreTrimmedAndCut) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(answered_text(500, " \t\r\n"), "The history bridge answered 500 Internal Server Error");
  EXPECT_EQ(answered_text(404, "not found\n"), "The history bridge answered 404 Not Found: not found");
  EXPECT_EQ(answered_text(401, "\xC2\xA0 nope \xE3\x80\x80"),
            "The history bridge answered 401 Unauthorized: nope");
  EXPECT_EQ(answered_text(502, "bad \xFF byte"),
            "The history bridge answered 502 Bad Gateway: bad \xEF\xBF\xBD byte");
  // A long body is quoted only up to 512 bytes, with the mark of what was cut.
  const std::string text = answered_text(500, std::string(5000, 'e'));
  EXPECT_TRUE(text.starts_with("The history bridge answered 500 Internal Server Error: " +
                               std::string(512, 'e')))
      << text.substr(0, 80);
  EXPECT_LT(text.size(), 700u);
  EXPECT_NE(text.find("4488 bytes cut"), std::string::npos) << text.substr(text.size() - 40);
}

}  // namespace
}  // namespace quillfen::bridge_client
