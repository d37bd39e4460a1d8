#pragma once
// Where the dialog's worker tasks report progress: its log pane. (The
// command line prints the same lines through its own sink; see
// programming/ProgrammingRun.h.)

namespace vexa {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Empties the pane before a task's first line.
  virtual void ClearPane() = 0;
  // Appends 8-bit text; callers write their own "\r\n" line ends.
  virtual void AppendText(const char* text) = 0;
};

}  // namespace vexa
