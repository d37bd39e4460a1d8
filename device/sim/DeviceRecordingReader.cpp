/*
 * Parses a recording in one streaming pass and returns the simulated interfaces, or a single
 * refusal. Parser events drive a small state machine that keeps the format and version, builds
 * each entry as a tree and hands it to ReadRecordedEntry when it closes. Two kinds of refusal are
 * kept apart: a structural one stops the parser, while an unreadable entry is remembered and the
 * parse goes on. The version may stand after the interfaces, so format and version are judged only
 * after the parse, ahead of any remembered entry refusal.
 */
#include "device/sim/DeviceRecording.h"

#include <exception>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/sim/DeviceRecordingEntry.h"
#include "device/sim/DeviceRecordingFormat.h"

namespace vexa::sim {
namespace {

using namespace recording;

// Reads the document as it streams by: the top level by hand, each interface
// entry as a small tree of its own that is read and dropped at its end, so
// that memory follows one entry, not the whole document.
class RecordingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool value) { return Value(Json(value)); }
  bool number_integer(number_integer_t value) { return Value(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return Value(Json(value)); }
  // The number's text is dropped; no field takes a fraction, so the value is kept only to be
  // refused by its type.
  bool number_float(number_float_t value, const string_t&) { return Value(Json(value)); }
  bool string(string_t& value) { return Value(Json(std::move(value))); }
  bool binary(binary_t&) { return Stop({}, "is not JSON text"); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(string_t& key);
  // Called by the parser for a syntax error. The position is set nowhere else, so its presence
  // tells a syntax error from a stop by one of the callbacks.
  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    syntaxPosition_ = position;
    syntaxReason_ = error.what();
    return false;
  }

  std::optional<std::size_t> syntaxPosition() const { return syntaxPosition_; }
  const std::string& syntaxReason() const { return syntaxReason_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  const std::optional<Refusal>& entryRefusal() const { return entryRefusal_; }
  const std::optional<Json>& format() const { return format_; }
  const std::optional<Json>& version() const { return version_; }
  bool sawInterfaces() const { return sawInterfaces_; }
  // The first entry read with a port, which a version 1 document cannot hold.
  std::optional<std::size_t> firstPortEntry() const { return firstPortEntry_; }
  // The first entry read with what only version 3 writes.
  std::optional<std::size_t> firstVersion3Entry() const { return firstVersion3Entry_; }
  std::vector<SimInterface>& interfaces() { return interfaces_; }

 private:
  // Moves from Start to Root at the opening brace, to Interfaces at the array, to Entry and back
  // for each entry that is an object or array, then to Root and Done as they close.
  enum class Where { Start, Root, Interfaces, Entry, Done };

  // Returns false so that a callback can return it directly, which makes the parser stop.
  bool Stop(std::string place, std::string problem) {
    refusal_ = Refusal{std::move(place), std::move(problem)};
    return false;
  }
  // Entries read plus entries skipped are the entries finished, which is the index of the current
  // one: two read and one skipped give interfaces[3].
  std::string EntryPlace() const { return Element("interfaces", interfaces_.size() + skipped_); }

  bool Value(Json value);
  bool Open(Json container);
  bool Close();
  bool AddToEntry(Json value, bool container);
  bool BeginEntry(Json value);
  void FinishEntry();

  Where where_ = Where::Start;
  std::string rootKey_;
  std::set<std::string> rootKeys_;
  std::optional<Json> format_;
  std::optional<Json> version_;
  bool sawInterfaces_ = false;

  Json entry_;
  // The open containers of the current entry, outermost first, as pointers into entry_. They stay
  // valid because values are added only to the innermost one, so no container grows while a child
  // of it is open.
  std::vector<Json*> entryStack_;
  std::string entryKey_;
  std::size_t entryValues_ = 0;

  std::vector<SimInterface> interfaces_;
  std::size_t skipped_ = 0;  // entries after the first that could not be read
  std::optional<std::size_t> firstPortEntry_;
  std::optional<std::size_t> firstVersion3Entry_;
  std::set<std::string> recorderPaths_;
  std::optional<Refusal> entryRefusal_;
  std::optional<Refusal> refusal_;
  std::optional<std::size_t> syntaxPosition_;
  std::string syntaxReason_;
};

bool RecordingSax::key(string_t& key) {
  if (where_ == Where::Entry) {
    Json* object = entryStack_.back();
    // Must be caught as the key arrives: the tree holds one value per key, so the second would
    // silently replace the first.
    if (object->contains(key)) return Stop(EntryPlace() + "." + SafeText(key), "appears twice");
    entryKey_ = std::move(key);
    return true;
  }
  if (key != "format" && key != "version" && key != "interfaces") return Stop(SafeText(key), "is not a known field");
  if (!rootKeys_.insert(key).second) return Stop(key, "appears twice");
  rootKey_ = std::move(key);
  return true;
}

bool RecordingSax::Value(Json value) {
  switch (where_) {
    case Where::Start: return Stop({}, "needs a JSON object with format, version and interfaces");
    case Where::Root:
      if (rootKey_ == "interfaces") return Stop(rootKey_, "needs an array");
      (rootKey_ == "format" ? format_ : version_) = std::move(value);
      return true;
    case Where::Interfaces:
      // A plain value in the array, such as 5, counts as an entry too; ReadRecordedEntry then
      // refuses it as no object, under its right index.
      if (!BeginEntry(std::move(value))) return false;
      FinishEntry();
      return true;
    case Where::Entry: return AddToEntry(std::move(value), false);
    case Where::Done: break;
  }
  return Stop({}, "goes on after its end");
}

bool RecordingSax::Open(Json container) {
  switch (where_) {
    case Where::Start:
      if (!container.is_object()) return Stop({}, "needs a JSON object with format, version and interfaces");
      where_ = Where::Root;
      return true;
    case Where::Root:
      // An object or array can be no format name or version number, so the parse ends here without
      // storing it.
      if (rootKey_ != "interfaces") return Stop(rootKey_, "names an unknown format version");
      if (!container.is_array()) return Stop(rootKey_, "needs an array");
      sawInterfaces_ = true;
      where_ = Where::Interfaces;
      return true;
    case Where::Interfaces:
      if (!BeginEntry(std::move(container))) return false;
      entryStack_.push_back(&entry_);
      where_ = Where::Entry;
      return true;
    case Where::Entry: return AddToEntry(std::move(container), true);
    case Where::Done: break;
  }
  return Stop({}, "goes on after its end");
}

bool RecordingSax::Close() {
  switch (where_) {
    case Where::Entry:
      entryStack_.pop_back();
      // An empty stack means the entry itself has closed, not a container inside it; only then is
      // the tree complete enough to read.
      if (entryStack_.empty()) {
        FinishEntry();
        where_ = Where::Interfaces;
      }
      return true;
    case Where::Interfaces: where_ = Where::Root; return true;
    case Where::Root: where_ = Where::Done; return true;
    default: return Stop({}, "is not JSON text");
  }
}

bool RecordingSax::BeginEntry(Json value) {
  // Tested before the entry is stored, so the last index accepted is 65535. Skipped entries count
  // as well.
  if (interfaces_.size() + skipped_ >= kMaxRecordedInterfaces) {
    return Stop("interfaces", "holds more than 65536 interfaces");
  }
  entry_ = std::move(value);
  // The entry itself is the first value counted against the limit.
  entryValues_ = 1;
  return true;
}

// Hangs the value into the innermost open container. Both limits are tested before anything is
// added, so a huge or deep entry stops the parse instead of filling memory.
bool RecordingSax::AddToEntry(Json value, bool container) {
  if (++entryValues_ > kMaxEntryValues) return Stop(EntryPlace(), "holds more than 8192 values");
  // The stack includes the entry, so at the limit of 4 an entry may hold three further levels of
  // containers; plain values inside the deepest are still taken.
  if (container && entryStack_.size() >= kMaxEntryDepth) return Stop(EntryPlace(), "nests deeper than 4 levels");
  Json* parent = entryStack_.back();
  Json* added = nullptr;
  if (parent->is_array()) {
    parent->push_back(std::move(value));
    added = &parent->back();
  } else {
    // entryKey_ is the key just read. A nested object may overwrite it later, which does no harm,
    // as the outer value has been placed by then.
    added = &((*parent)[entryKey_] = std::move(value));
  }
  if (container) entryStack_.push_back(added);
  return true;
}

// After the first entry that cannot be read, the rest are only counted: the
// whole document is still read so that a format it does not know is told first.
void RecordingSax::FinishEntry() {
  if (!entryRefusal_) {
    SimInterface device;
    // Drops whatever serial number a new SimInterface starts with, so that an entry without one
    // does not replay it.
    device.serial.clear();
    bool usesVersion3 = false;
    // No entry has been skipped while this branch runs, so the count of interfaces read is the
    // true index.
    entryRefusal_ = ReadRecordedEntry(entry_, interfaces_.size(), recorderPaths_, device, usesVersion3);
    if (!entryRefusal_) {
      // Whether the version allows these can't be told yet, as it may come later in the document;
      // the first index of each is kept for CheckFormat.
      if (!device.port.empty() && !firstPortEntry_) firstPortEntry_ = interfaces_.size();
      if (usesVersion3 && !firstVersion3Entry_) firstVersion3Entry_ = interfaces_.size();
      interfaces_.push_back(std::move(device));
    }
  }
  // Counts the refused entry itself as well as those after it, which keeps EntryPlace right.
  if (entryRefusal_) ++skipped_;
  entry_ = Json();
}

// --- reading: messages -------------------------------------------------------------

// "line L, column C" of the byte the parser stopped at (it counts the bytes
// read, that byte included).
std::string LineAndColumn(std::string_view document, std::size_t position) {
  const std::size_t at = std::min(position == 0 ? 0 : position - 1, document.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (document[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The parser's own words, without its prefix and without the bytes it read.
std::string SyntaxReason(const std::string& what) {
  // Keeps what follows the first dash, or else the last colon, then cuts from "; last read" on. A
  // message ending in " - invalid literal; last read: '{x'" becomes "is not JSON: invalid
  // literal".
  std::string reason = what;
  const std::size_t dash = reason.find(" - ");
  if (dash != std::string::npos) {
    reason = reason.substr(dash + 3);
  } else if (const std::size_t colon = reason.rfind(": "); colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  }
  const std::size_t lastRead = reason.find("; last read");
  if (lastRead != std::string::npos) reason.resize(lastRead);
  std::string safe = SafeText(reason, 100);
  return safe.empty() ? "is not JSON" : "is not JSON: " + safe;
}

SimSetParse Refused(const std::string& source, const Refusal& refusal) {
  SimSetParse result;
  result.error = source + ": " + (refusal.place.empty() ? "" : refusal.place + ": ") + refusal.problem;
  return result;
}

// Judges format and version before the entries' needs, since a port or a node path means nothing
// in an unknown format. In a version 1 document whose entry 4 is the first with a port, the
// refusal names interfaces[4].port.
std::optional<Refusal> CheckFormat(const RecordingSax& sax) {
  if (!sax.format()) return Refusal{"format", "is missing"};
  if (!IsText(*sax.format(), kFormat)) return Refusal{"format", "names an unknown format version"};
  if (!sax.version()) return Refusal{"version", "is missing"};
  if (!Unsigned(*sax.version(), kOldestVersion, kVersion)) return Refusal{"version", "names an unknown format version"};
  const std::uint64_t version = sax.version()->get<std::uint64_t>();
  if (sax.firstPortEntry() && version < 2) {
    return Refusal{Element("interfaces", *sax.firstPortEntry()) + ".port", "needs format version 2"};
  }
  if (sax.firstVersion3Entry() && version < 3) {
    return Refusal{Element("interfaces", *sax.firstVersion3Entry()), "needs format version 3"};
  }
  if (!sax.sawInterfaces()) return Refusal{"interfaces", "is missing"};
  return std::nullopt;
}

// Tells the most basic trouble first: size, syntax, structure, format and version, and last an
// entry that could not be read. The size is tested before the parser sees a byte.
SimSetParse ReadDocument(std::string_view document, const std::string& source) {
  if (document.size() > kMaxRecordingBytes) return Refused(source, {{}, "is larger than 16 MiB"});
  RecordingSax sax;
  const bool parsed = Json::sax_parse(document, &sax);
  if (sax.syntaxPosition()) {
    return Refused(source, {LineAndColumn(document, *sax.syntaxPosition()), SyntaxReason(sax.syntaxReason())});
  }
  if (sax.refusal()) return Refused(source, *sax.refusal());
  // Catches a parse that failed without leaving either a syntax position or a refusal, so it can't
  // pass as a success.
  if (!parsed) return Refused(source, {{}, "is not JSON"});
  if (auto refusal = CheckFormat(sax)) return Refused(source, *refusal);
  if (sax.entryRefusal()) return Refused(source, *sax.entryRefusal());
  SimSetParse result;
  result.ok = true;
  result.interfaces = std::move(sax.interfaces());
  return result;
}

}  // namespace

// Turns whatever ReadDocument throws into a refusal that names the source, with running out of
// memory told apart from the rest.
SimSetParse ParseRecording(std::string_view document, const std::string& source) {
  try {
    return ReadDocument(document, source);
  } catch (const std::bad_alloc&) {
    return Refused(source, {{}, "could not be read (out of memory)"});
  } catch (...) {
    return Refused(source, {{}, "could not be read"});
  }
}

}  // namespace vexa::sim
