#pragma once
// The parser of what a program in a container prints to its terminal: the
// escape-sequence state machine of the standard (ECMA-48 as DEC's terminals
// parse it): ground, escape, escape intermediate, CSI entry, parameter,
// intermediate and ignore, DCS entry, parameter, intermediate, passthrough
// and ignore, OSC string, and the SOS/PM/APC string. C0 controls are
// executed in the states that execute them and ignored in the others, CAN and
// SUB abort a sequence, ESC starts a new one from any state, DEL is ignored.
//
// It yields printable text (well-formed UTF-8 of characters, an ill-formed
// byte run as U+FFFD, the C1 controls written in UTF-8 left out), the C0
// controls to execute and every complete escape or control sequence parsed
// into its parts, within bounds: at most 16 arguments (the ones past the
// sixteenth are dropped), each at most 65535, at most two intermediates, a
// CSI sequence of at most 512 bytes (a longer one is dropped whole). Strings
// (OSC, DCS, SOS, PM, APC) are parsed to their end and yield nothing: the
// screen model reads none of them.
//
// `encode` writes an escape or control sequence in its one canonical form;
// parsing that form yields the same sequence again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillfen::terminal {

// ESC, its intermediates (0x20-0x2F) and its final byte (0x30-0x7E).
struct EscSequence {
  char intermediates[2] = {};
  std::uint8_t intermediate_count = 0;
  char final = 0;
  bool operator==(const EscSequence&) const = default;
};

// ESC [, a private marker (one of < = > ?) or none, the arguments, the
// intermediates and the final byte (0x40-0x7E).
struct CsiSequence {
  static constexpr int kMaxArgs = 16;
  static constexpr std::int32_t kMissing = -1;
  static constexpr std::int32_t kMaxValue = 65535;
  char leader = 0;
  std::uint8_t count = 1;  // "ESC [ m" has one argument, missing
  std::int32_t args[kMaxArgs] = {kMissing};
  std::uint16_t sub = 0;  // bit i: argument i is followed by ':' (a sub-parameter)
  char intermediates[2] = {};
  std::uint8_t intermediate_count = 0;
  char final = 0;

  // Argument i, or `fallback` when it is missing or absent.
  std::int32_t arg(int i, std::int32_t fallback) const {
    return i < count && args[i] != kMissing ? args[i] : fallback;
  }
  bool plain() const { return leader == 0 && intermediate_count == 0; }
  bool operator==(const CsiSequence&) const;
};

class EscapeParser {
 public:
  static constexpr std::size_t kMaxSequence = 512;

  class Sink {
   public:
    virtual void text(std::string_view utf8) = 0;
    virtual void execute(char control) = 0;
    virtual void esc(const EscSequence& seq) = 0;
    virtual void csi(const CsiSequence& seq) = 0;

   protected:
    ~Sink() = default;
  };

  void feed(std::string_view bytes, Sink& sink);
  // Nothing in progress: no sequence, string or character begun and not ended.
  bool ground() const { return state_ == State::Ground && need_ == 0; }

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    SosPmApcString,
  };

  const char* ground_text(const char* p, const char* end, Sink& sink);
  bool utf8_byte(unsigned char c, Sink& sink);
  void sequence_byte(unsigned char c, Sink& sink);
  void enter_escape();
  void enter_csi();
  void csi_param(unsigned char c);
  bool collect(char* into, std::uint8_t& count, unsigned char c);

  State state_ = State::Ground;
  EscSequence esc_;
  CsiSequence csi_;
  int index_ = 0;           // the CSI argument being read, counting those dropped
  std::size_t length_ = 0;  // bytes of the CSI sequence so far
  // A character of more than one byte in progress.
  char pending_[6] = {};
  std::uint8_t have_ = 0, need_ = 0;
};

// Appends the canonical bytes of a sequence.
void encode(std::string& out, const EscSequence& seq);
void encode(std::string& out, const CsiSequence& seq);

}  // namespace quillfen::terminal
