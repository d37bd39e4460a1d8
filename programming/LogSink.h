#pragma once
// Where the tasks report progress: the log pane of the dialog, or the
// terminal of the command line.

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
