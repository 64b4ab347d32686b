// What the word-at-a-time loops of deflate, implode and shrink share: the
// switch that turns them off for tests, and the one way each of them ends.
// Internal header, not API.
//
// Each method has a byte-exact path that reads through the reader's calls
// and writes through the window's, and a fast loop that decodes the same
// codes from a local bit buffer (reader.h, word at a time) while the input
// buffer holds enough bytes, handing over to the byte-exact path for
// everything else. Both give the same bytes, refills, notices and writes:
// turning the loops off changes only the speed.
#ifndef TORVASK_METHODS_FAST_LOOPS_H
#define TORVASK_METHODS_FAST_LOOPS_H

namespace torvask {

// Turns the fast loops off (and on again), process-wide, so that tests can
// compare them with the byte-exact paths. On unless a test turned it off.
void UseFastDecoding(bool on) noexcept;
bool FastDecoding() noexcept;

// For tests: the fast loops on or off for one scope, and back as they were
// when it ends, also when a failed assertion leaves the scope early.
class FastDecodingScope {
public:
    explicit FastDecodingScope(bool on) noexcept : WasOn(FastDecoding()) { UseFastDecoding(on); }
    FastDecodingScope(const FastDecodingScope &) = delete;
    FastDecodingScope &operator=(const FastDecodingScope &) = delete;
    ~FastDecodingScope() { UseFastDecoding(WasOn); }

private:
    bool WasOn;  // the switch as the scope found it
};

// How a fast loop ends. The reader and the window stand as the byte-exact
// path would have left them after the same codes, whichever the exit.
enum class FastExit {
    HandOver,    // the next step is the byte-exact path's: too little input or room, or a rare case
    EndOfBlock,  // deflate's end-of-block code was read
    BadData,     // an invalid code or string: the entry's result is UZ_BAD_DATA
    WriteError,  // output could not be written: the entry's result is UZ_WRITE_ERROR
};

}  // namespace torvask

#endif
