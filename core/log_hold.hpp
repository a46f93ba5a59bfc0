#pragma once
// For log sinks: keeps the registered sink in place (it cannot be swapped)
// while a hold lives; records the holding thread writes meanwhile need no
// second hold. A sink that holds a lock of its own around work that logs (a
// log file's rotation) takes a hold first, so that every thread takes the
// two in one order: the hold, then the sink's lock.
namespace quillfen::log {

class SinkHold {
 public:
  SinkHold();
  ~SinkHold();
  SinkHold(const SinkHold&) = delete;
  SinkHold& operator=(const SinkHold&) = delete;
};

}  // namespace quillfen::log
