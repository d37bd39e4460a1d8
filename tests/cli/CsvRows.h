#pragma once
// A CSV reader as RFC 4180 has it, for reading back what a command wrote:
// records end in CRLF (a bare LF is taken too), fields are separated by
// commas, a quoted field may hold commas, quotes (doubled) and line ends.
// Nothing for text that is no CSV (a quote inside an unquoted field, a
// quoted field left open, text after a closing quote).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::cli {

using CsvRecord = std::vector<std::string>;

inline std::optional<std::vector<CsvRecord>> CsvRows(std::string_view text) {
  std::vector<CsvRecord> rows;
  CsvRecord row;
  std::string field;
  bool quoted = false, wasQuoted = false, fieldStarted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == ',' || c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      row.push_back(field);
      field.clear();
      wasQuoted = fieldStarted = false;
      if (c == '\r') ++i;
      if (c != ',') rows.push_back(std::move(row)), row.clear();
      continue;
    }
    if (c == '"') {
      if (fieldStarted) return std::nullopt;
      quoted = wasQuoted = fieldStarted = true;
      continue;
    }
    if (wasQuoted) return std::nullopt;
    field += c;
    fieldStarted = true;
  }
  if (quoted) return std::nullopt;
  if (fieldStarted || !row.empty()) row.push_back(field), rows.push_back(std::move(row));
  return rows;
}

}  // namespace vexa::cli
