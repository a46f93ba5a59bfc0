// A worker thread that the system refuses to start leaves a failed state of
// its own (the update check, the download, the about feed, the data worker)
// and the program runs on: nothing aborts.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/data_worker.hpp"
#include "core/about_feed/live_feed.hpp"
#include "core/updates/threads.hpp"
#include "tests/thread_limit.hpp"

namespace updater = quillfen::updater;
using quillfen::testing::ThreadlessOutcome;

namespace {

// A check hands back a bare bool, so the reason goes to stderr here. Passing ok through lets
// checks be chained with &&: the chain stops at the first failure and prints that one reason.
bool says(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "%s\n", what.c_str());
  return ok;
}

// Either of two wordings will do. If neither is found, the whole text is printed, so the log shows
// what the state held instead.
bool thread_failure_text(const std::string& text) {
  return says(text.find("could not start") != std::string::npos ||
                  text.find("cannot start a thread") != std::string::npos,
              "no word of the thread in: " + text);
}

updater::UpdateOffer offer_with_package() {
  updater::UpdateOffer offer;
  offer.version = "0.6.0";
  offer.package = updater::Asset{"https://127.0.0.1:1/p.deb", "c2ln"};
  return offer;
}

}  // namespace

TEST(ShellThreads, EachThreadThatCannotStartLeavesAFailedState) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps its own memory as it goes: no address-space cap here";
#endif
  struct Case {
    const char* what;
    std::function<bool()> check;
  };
  const std::vector<Case> cases = {
      {"update check",
       [] {
         // The snapshot is taken straight after the call, with no wait, so CheckFailed has to be
         // in place by the time start_check returns.
         updater::Updater u;
         updater::start_check(u, {}, true);
         const auto s = updater::state_snapshot(u);
         const auto* failed = std::get_if<updater::CheckFailed>(&s);
         // The null test must come first: && keeps failed->message from being read when the state
         // is another one.
         return says(failed != nullptr, "not CheckFailed") && thread_failure_text(failed->message);
       }},
      {"download",
       [] {
         updater::Updater u;
         // The offer is put into the state by hand, so this case needs no check before it. Its
         // version 0.6.0 must turn up again inside Failed.
         updater::set_state(u, updater::Available{offer_with_package()});
         updater::start_download(u, {});
         const auto s = updater::state_snapshot(u);
         const auto* failed = std::get_if<updater::Failed>(&s);
         return says(failed != nullptr, "not Failed") &&
                says(failed->failure.kind == updater::UpdateFailure::Kind::InstallFailed,
                     "not InstallFailed") &&
                says(failed->offer.version == "0.6.0", "the offer was lost") &&
                thread_failure_text(failed->failure.message);
       }},
      {"about feed",
       [] {
         auto feed = quillfen::about_feed::start_feed("demo", {});
         auto messages = feed->drain();
         // The size is tested before messages[0] is touched, and the string alternative before
         // std::get, which would throw on any other.
         return says(messages.size() == 1, "not one message") &&
                says(std::holds_alternative<std::string>(messages[0].body), "not Unavailable") &&
                thread_failure_text(std::get<std::string>(messages[0].body));
       }},
      {"data worker",
       [] {
         auto worker = quillfen::data::spawn_data_worker(
             [](const std::optional<std::string>&) { return quillfen::data::DataAnswer{}; });
         const auto* answer = quillfen::data::drain_answers(worker);
         // answer was taken before this call and is read after it, so a request to a worker
         // without a thread must leave that answer in place.
         quillfen::data::request_context(worker, "demo");  // goes nowhere, quietly
         return says(answer != nullptr, "no answer") && says(!answer->context, "names a context") &&
                says(!answer->objects, "holds rows") && thread_failure_text(answer->objects.error());
       }},
  };
  // EXPECT, not ASSERT, lets the later cases run after one fails; c.what says which it was.
  for (const auto& c : cases) {
    const auto outcome = quillfen::testing::run_without_threads(c.check);
    EXPECT_EQ(outcome, ThreadlessOutcome::Passed) << c.what << ": " << outcome_text(outcome);
  }
}
