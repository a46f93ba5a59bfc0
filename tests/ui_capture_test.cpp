// The record of what a capture's shot frame drew: texts taken from every draw
// list text call, by view, only where they can be seen.
#include <gtest/gtest.h>
#include <imgui.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ui/capture.hpp"
#include "app/ui/screenshot.hpp"
#include "ui_context.hpp"

using namespace quillfen;

namespace {

nlohmann::json recorded_frame(const std::function<void()>& body) {
  quillfen::testing::HeadlessGui::frame(ImVec2(600, 400), [&] {
    capture::begin_frame();
    body();
  });
  return nlohmann::json::parse(capture::finish_frame());
}

std::vector<std::string> view_lines(const nlohmann::json& record, const std::string& view) {
  if (!record["views"].contains(view)) return {};
  return record["views"][view]["lines"].get<std::vector<std::string>>();
}

bool holds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(CaptureRecord, WidgetAndPaintedTextsByViewWithStates) {
  quillfen::testing::HeadlessGui gui;
  const auto record = recorded_frame([] {
    ImGui::TextUnformatted("outside every tab");
    capture::ViewScope scope("logs");
    ImGui::TextUnformatted("The container stopped");
    ImGui::Button("Reconnect");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(at, IM_COL32_WHITE, "painted label");
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 13, ImVec2(at.x, at.y + 40),
                                        IM_COL32_WHITE, "first\nsecond");
    // A line painted in pieces, the blank at the end of a piece: it reads
    // with the blank.
    const ImVec2 row(at.x, at.y + 80);
    const float get = ImGui::CalcTextSize("\"GET ").x;
    ImGui::GetWindowDrawList()->AddText(row, IM_COL32_WHITE, "\"GET ");
    ImGui::GetWindowDrawList()->AddText(ImVec2(row.x + get, row.y), IM_COL32_WHITE, "/ HTTP\"");
    capture::state("logs", "failed");
    capture::state(capture::here, "failed");  // the scope's view: the same word once
    capture::text("logs", "  inside   a texture ");
  });
  EXPECT_EQ(view_lines(record, "window"), std::vector<std::string>{"outside every tab"});
  const auto lines = view_lines(record, "logs");
  for (const char* t :
       {"The container stopped", "Reconnect", "painted label", "first", "second", "\"GET / HTTP\""})
    EXPECT_TRUE(holds(lines, t)) << t;
  EXPECT_EQ(lines.back(), "inside a texture");
  EXPECT_EQ(record["views"]["logs"]["states"], nlohmann::json::array({"failed"}));
  EXPECT_FALSE(record["truncated"].get<bool>());
}

TEST(CaptureRecord, OnlyWhatCanBeSeenAndOnlyInTheShotFrame) {
  quillfen::testing::HeadlessGui gui;
  // Outside a shot frame nothing is kept, states included.
  quillfen::testing::HeadlessGui::frame(ImVec2(600, 400), [] {
    ImGui::TextUnformatted("an ordinary frame");
    capture::state("pods", "empty");
  });
  const auto record = recorded_frame([] {
    // A long list in a short pane: the rows scrolled out of it, and a label
    // painted outside the window, are not on screen.
    ImGui::BeginChild("rows", ImVec2(300, 100));
    ImGuiListClipper clipper;
    clipper.Begin(1000);
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) ImGui::Text("row %d", i);
    ImGui::EndChild();
    ImGui::GetWindowDrawList()->AddText(ImVec2(50, 900), IM_COL32_WHITE, "below the window");
    ImGui::GetWindowDrawList()->AddText(ImVec2(50, 300), IM_COL32(255, 255, 255, 0), "invisible");
  });
  const auto lines = view_lines(record, "window");
  EXPECT_TRUE(holds(lines, "row 0"));
  EXPECT_FALSE(holds(lines, "row 999"));
  EXPECT_LT(lines.size(), 20u);
  for (const char* t : {"an ordinary frame", "below the window", "invisible"})
    EXPECT_FALSE(holds(lines, t)) << t;
  EXPECT_FALSE(record["views"].contains("pods"));
  // After the shot frame, recording has stopped.
  EXPECT_FALSE(capture::recording());
}

TEST(CaptureRecord, RunsReadAsLines) {
  int a = 0, b = 0;
  const void* list_a = &a;
  const void* list_b = &b;
  auto run = [](const void* list, float x0, float y0, float x1, std::string text) {
    return capture::Run{"v", list, x0, y0, x1, y0 + 14, std::move(text)};
  };
  const std::vector<capture::Run> runs{
      run(list_a, 200, 30, 240, "Ready"),       // a second line, drawn first
      run(list_a, 0, 10, 50, "NAME"),           // a table row, cells out of order
      run(list_a, 100, 11, 160, "STATUS"),
      run(list_b, 0, 10, 30, "other pane"),     // another draw list: its own line
      run(list_a, 10, 30, 40, "web"),
      run(list_a, 40, 30, 52, "-1"),            // touching the run before: no space
      run(list_a, 10.5f, 30.5f, 40, "web"),     // a shadow of "web"
      {"v", nullptr, 0, 0, 0, 0, "from a texture"},
  };
  EXPECT_EQ(capture::assemble_lines(runs),
            (std::vector<std::string>{"NAME STATUS", "web-1 Ready", "other pane", "from a texture"}));

  // A map's column header: its name at 13 points and its count at 11 set on
  // one baseline, their middles a point apart, and a cluster node's label
  // right of the frame a few points higher. The label is the topmost run and
  // its height reaches the name's middle but not the count's: the header
  // still reads as one line.
  auto sized = [](float x0, float y0, float x1, float height, std::string text) {
    return capture::Run{"v", nullptr, x0, y0, x1, y0 + height, std::move(text)};
  };
  std::vector<capture::Run> header{
      sized(629.6f, 683.8f, 657.6f, 13, "shop"),
      sized(809.9f, 685.8f, 863.9f, 11, "7 problems"),
      sized(940.4f, 679.8f, 964.4f, 11, "dem…"),
      sized(629.6f, 703.8f, 657.6f, 13, "cart"),  // the frame's first row
  };
  for (auto& r : header) r.list = list_a;
  EXPECT_EQ(capture::assemble_lines(header),
            (std::vector<std::string>{"shop 7 problems dem…", "cart"}));

  // Labels of neighbouring map layers whose rows are half a row apart, 5
  // points at this zoom, overlap by half their height: only what lies within
  // the topmost label's height joins it, never a chain down the column.
  std::vector<capture::Run> staggered{
      sized(940, 650.0f, 970, 11, "dem…"),  sized(400, 650.5f, 430, 11, "cart"),
      sized(300, 655.6f, 330, 11, "shop"),  sized(500, 655.6f, 530, 11, "leg…"),
      sized(400, 660.6f, 430, 11, "fro…"),
  };
  for (auto& r : staggered) r.list = list_a;
  EXPECT_EQ(capture::assemble_lines(staggered),
            (std::vector<std::string>{"cart dem…", "shop fro… leg…"}));
}

TEST(CaptureRecord, AFrameDrewWhatTheShotAwaitsAsTheCheckReadsIt) {
  quillfen::testing::HeadlessGui gui;
  // A terminal row painted a character at a time, a header label, a state.
  const auto frame_drew = [](const std::string& awaited) {
    const auto list = capture::parse_awaited(awaited);
    bool drew = false;
    quillfen::testing::HeadlessGui::frame(ImVec2(600, 400), [&] {
      capture::begin_frame();
      capture::ViewScope scope("terminal");
      ImGui::TextUnformatted("Connected");
      ImVec2 at = ImGui::GetCursorScreenPos();
      at.y += 20;
      for (const char c : std::string_view("the shell answers 42")) {
        const char cell[2] = {c, 0};
        ImGui::GetWindowDrawList()->AddText(at, IM_COL32_WHITE, cell);
        at.x += ImGui::CalcTextSize(cell).x;
      }
      capture::state("terminal", "connected");
      drew = capture::finish_frame_drew(list);
    });
    return drew;
  };
  const struct {
    const char* awaited;
    bool drew;
  } cases[] = {
      {R"([["text", "terminal", "the shell answers 42"], ["state", "terminal", "connected"],
           ["text", "", "Connected"]])",
       true},
      {"[]", true},
      {R"([["text", "terminal", "the shell answers 42"], ["text", "terminal", "f3.txt"]])", false},
      {R"([["state", "terminal", "ended"]])", false},
      {R"([["text", "logs", "Connected"]])", false},     // another view's text
      {R"([["state", "window", "connected"]])", false},  // another view's state
      {R"([["match", "terminal", "Conn.*"]])", false},   // no kind the program looks for
      {R"({"texts": ["Connected"]})", false},            // not the list: never met
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.awaited);
    EXPECT_EQ(frame_drew(c.awaited), c.drew);
  }
  EXPECT_FALSE(capture::recording());
}

TEST(CaptureRecord, BoundedAndNamedBesideTheScreenshot) {
  capture::begin_frame();
  for (std::size_t i = 0; i <= capture::kMaxRuns; ++i) capture::text("big", "x");
  capture::text("big", std::string(capture::kMaxRunBytes + 10, 'y'));
  const auto record = nlohmann::json::parse(capture::finish_frame());
  EXPECT_TRUE(record["truncated"].get<bool>());
  EXPECT_EQ(record["views"]["big"]["lines"].size(), capture::kMaxRuns);

  capture::begin_frame();
  capture::text("one", std::string(capture::kMaxRunBytes + 10, 'y'));
  const auto cut = nlohmann::json::parse(capture::finish_frame());
  EXPECT_TRUE(cut["truncated"].get<bool>());
  EXPECT_EQ(cut["views"]["one"]["lines"][0].get<std::string>().size(), capture::kMaxRunBytes);

  EXPECT_EQ(capture::record_path("/tmp/a/shot.png"), "/tmp/a/shot.json");
  EXPECT_EQ(capture::record_path("/tmp/a/shot"), "/tmp/a/shot.json");
  EXPECT_EQ(capture::record_path("/tmp/a/shot.json"), "/tmp/a/shot.json.json");
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The screenshot read back as any PNG reader would: chunks with their
// checksums, the header, the inflated rows with their filters undone.
TEST(CaptureScreenshot, PngReadsBackAsTheImage) {
  ui::Rgba image{5, 3, {}};
  for (int i = 0; i < 5 * 3 * 4; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>(i * 37 + (i / 20) * 101));
  const auto path = std::filesystem::temp_directory_path() /
                    ("quillfen-capture-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(ui::write_png(path, image).has_value());
  std::ifstream in(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);

  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::vector<std::string> types;
  std::string header, data;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t size = be32(png, at);
    ASSERT_LE(at + 12 + size, png.size());
    const std::string type = png.substr(at + 4, 4);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), 4 + size);
    EXPECT_EQ(be32(png, at + 8 + size), crc) << type;
    if (type == "IHDR") header = png.substr(at + 8, size);
    if (type == "IDAT") data += png.substr(at + 8, size);
    types.push_back(type);
    at += 12 + size;
  }
  ASSERT_EQ(types.front(), "IHDR");
  ASSERT_EQ(types.back(), "IEND");
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(be32(header, 0), 5u);
  EXPECT_EQ(be32(header, 4), 3u);
  EXPECT_EQ(header.substr(8), std::string("\x08\x06\x00\x00\x00", 5));

  const std::size_t row = 5 * 4;
  std::vector<unsigned char> rows((row + 1) * 3);
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                       data.size()),
            Z_OK);
  ASSERT_EQ(size, rows.size());
  std::vector<std::uint8_t> pixels;
  for (std::size_t y = 0; y < 3; ++y) {
    const unsigned char filter = rows[y * (row + 1)];
    ASSERT_TRUE(filter == 0 || filter == 2) << "filter " << int(filter);
    for (std::size_t x = 0; x < row; ++x) {
      const unsigned char v = rows[y * (row + 1) + 1 + x];
      const std::uint8_t up = y > 0 && filter == 2 ? pixels[(y - 1) * row + x] : 0;
      pixels.push_back(static_cast<std::uint8_t>(v + up));
    }
  }
  EXPECT_EQ(pixels, image.pixels);
}

}  // namespace
