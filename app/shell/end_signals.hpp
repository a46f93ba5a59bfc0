#pragma once
// The signals that ask a program to end: SIGTERM (a logout, `kill`), SIGINT
// (Ctrl-C in its terminal) and SIGHUP (its terminal closed). Left to their
// default, they end the process where it stands: the local history's
// write-ahead log stays beside history.sqlite, and a copy of the file alone
// holds nothing recorded since the last checkpoint. Caught, they only ask:
// the window's loop ends as Quillfen > Exit ends it, `quillfen mcp` stops
// reading as at the end of its input, and each closes what it opened.
//
// The handler does what a handler may: it stores the signal's number and
// writes one byte to a pipe. The pipe's reading end stays readable from then
// on, so every waiter sees it, however late it looks. A second signal of the
// same kind takes the default action again: a program whose ending hangs is
// still ended by it.
//
// `end_signals`: SIGTERM, SIGINT and SIGHUP caught into a flag and a pipe (`install`,
// `requested`, `wait_fd`), and `Waker`, which wakes the window's loop from a thread of its own.
//
// Threads: End-signal waker ("quillfen-end"): one thread per `Waker` (the window has one while
// its loop runs), blocked in poll on the signal pipe and its own stop pipe; joined when the
// `Waker` goes.
#include <functional>
#include <string_view>
#include <thread>

namespace quillfen::end_signals {

// Catches the three signals, each one that is not ignored: a signal the
// program was started with ignored (nohup, a background job of a shell
// without job control) stays ignored, as the starter asked. Later calls do
// nothing. False when the pipe could not be made (the signals then keep
// their default action).
bool install();

// The signal that asked the program to end, 0 while none has.
int requested();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for another number.
std::string_view signal_name(int signal);

// A descriptor that becomes readable once a signal asked the program to end
// and stays readable; -1 before install.
int wait_fd();

// Calls `wake` once, on a thread of its own, when a signal asks the program
// to end while the Waker lives (at once when one did before it was made).
// Made without a thread when the system refuses one: the request is then
// seen when something else wakes the waiter.
class Waker {
 public:
  explicit Waker(std::function<void()> wake);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool running() const { return thread_.joinable(); }

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace quillfen::end_signals
