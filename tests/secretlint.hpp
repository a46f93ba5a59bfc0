#pragma once
// secretlint with its recommended preset (tests/secretlint, installed by
// scripts/setup at the versions of its package-lock.json) as the judge of
// what leaves for an AI: texts are written as files into a folder of their
// own and scanned there, and each finding comes back with the bytes it
// found. The AWS rule also looks for access key ids (the preset leaves
// them out unless asked); an account id is no credential
// (tests/secretlint/.secretlintrc.json).
//
// When secretlint is missing the run fails: the setup installs it, and a
// judge that did not run has judged nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/build_paths.hpp"
#include "tests/command_output.hpp"

namespace secretlint {

struct Finding {
  std::size_t file = 0;  // which of the files given
  std::string rule;      // the rule's id without its scope: "secretlint-rule-github"
  std::string message_id;
  std::string text;   // the bytes of its range
  std::string value;  // what it says it found (its message's values), where the range is wider
};

// A file to scan: a name (some rules read only some names: a .npmrc,
// package.json, a .json key file) and its text.
struct File {
  std::string name;
  std::string text;
};

inline std::filesystem::path folder() {
  return std::filesystem::path(quillfen::build_paths::source_dir()) / "tests" / "secretlint";
}

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The byte offset of a UTF-16 offset (what the scanner counts) in UTF-8 text.
inline std::size_t byte_offset(const std::string& text, std::size_t units) {
  std::size_t i = 0;
  while (i < text.size() && units > 0) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    units -= std::min<std::size_t>(units, len == 4 ? 2 : 1);
    i += len;
  }
  return std::min(i, text.size());
}

// Whether the setup installed it; a failure of the case that says so otherwise.
inline bool installed() {
  const bool there = std::filesystem::exists(folder() / "node_modules" / ".bin" / "secretlint") &&
                     std::filesystem::exists(folder() / "node_modules" / "@secretlint" /
                                             "secretlint-rule-preset-recommend");
  if (!there)
    ADD_FAILURE() << "secretlint is not installed in " << folder()
                  << ": scripts/setup installs it (npm ci there)";
  return there;
}

// The ids of the preset's rules, scope left out.
inline std::vector<std::string> preset_rules() {
  std::vector<std::string> out;
  if (!installed()) return out;
  const std::string lines =
      quillfen::testing::run_command("cd " + quoted(folder().string()) + " && node rules.mjs 2>&1");
  std::size_t from = 0;
  for (auto nl = lines.find('\n'); nl != std::string::npos;
       from = nl + 1, nl = lines.find('\n', from)) {
    std::string id = lines.substr(from, nl - from);
    if (id.starts_with("@secretlint/")) out.push_back(id.substr(12));
  }
  EXPECT_FALSE(out.empty()) << lines;
  return out;
}

// Every finding in the files, each file scanned under its own name.
inline std::vector<Finding> scan(const std::vector<File>& files) {
  std::vector<Finding> out;
  if (!installed() || files.empty()) return out;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillfen-secretlint-" + std::to_string(::getpid()) + "-" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(&files)));
  std::filesystem::remove_all(dir);
  std::string command = "cd " + quoted(folder().string()) +
                        " && node_modules/.bin/secretlint --format json --no-color --no-maskSecrets"
                        " --no-gitignore --no-glob --secretlintrc .secretlintrc.json";
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto sub = dir / std::to_string(i);
    std::filesystem::create_directories(sub);
    const auto path = sub / files[i].name;
    std::ofstream(path, std::ios::binary) << files[i].text;
    paths.push_back(path.string());
    command += " " + quoted(path.string());
  }
  const std::string answer = quillfen::testing::run_command(command + " 2>/dev/null");
  std::filesystem::remove_all(dir);
  const auto report = nlohmann::json::parse(answer, nullptr, false);
  if (!report.is_array()) {
    ADD_FAILURE() << "secretlint gave no report: " << answer.substr(0, 2'000);
    return out;
  }
  for (const auto& file : report) {
    const std::string path = file.value("filePath", "");
    const auto at = std::find(paths.begin(), paths.end(), path);
    if (at == paths.end()) {
      ADD_FAILURE() << "secretlint reported a file it was not given: " << path;
      continue;
    }
    const File& given = files[static_cast<std::size_t>(at - paths.begin())];
    for (const auto& m : file.value("messages", nlohmann::json::array())) {
      std::string rule = m.value("ruleId", "");
      if (rule.starts_with("@secretlint/")) rule.erase(0, 12);
      const auto& range = m["range"];
      const std::size_t begin = byte_offset(given.text, range[0].get<std::size_t>());
      const std::size_t end = byte_offset(given.text, range[1].get<std::size_t>());
      std::string value;
      const nlohmann::json data = m.value("data", nlohmann::json::object());
      for (const auto& [key, v] : data.items())
        if (v.is_string() && key != "FILE_NAME") value += v.get<std::string>();
      out.push_back({static_cast<std::size_t>(at - paths.begin()), rule, m.value("messageId", ""),
                     given.text.substr(begin, end - begin), value});
    }
  }
  return out;
}

// The findings of one file's text.
inline std::vector<Finding> scan(const std::string& name, const std::string& text) {
  return scan(std::vector<File>{{name, text}});
}

}  // namespace secretlint
