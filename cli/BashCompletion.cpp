/*
 * Builds the completion script as one string: it sets up the command line in a CLI::App that never
 * parses anything and reads the options back out of it. Collect keeps the names to offer per
 * command, but pools the options that take a value over the whole program. In the script the
 * pooled ones become tests on the previous word, which run before the command's own words are
 * offered.
 */
#include "cli/BashCompletion.h"

#include <CLI/CLI.hpp>

#include <set>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace vexa::cli {
namespace {

// What completion needs to know of a command's (or the program's) options.
struct OptionWords {
  std::set<std::string> names;      // "-h", "--help", ...
  std::set<std::string> takeFile;   // options whose value is a FILE
  std::set<std::string> takeValue;  // options with any other value
  bool filesAfter = false;          // its own arguments are FILEs (report's logs)
};

// Adds to `everyCommand` rather than replacing, so an option that takes a value in one command is
// treated so after every command. A positional has no short or long names, so it adds no word and
// can only set filesAfter.
void Collect(const CLI::App& app, OptionWords& words, OptionWords& everyCommand) {
  for (const CLI::Option* option : app.get_options()) {
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    const bool takesValue = option->get_items_expected_min() > 0;
    // A prefix match, so a type name that goes on after FILE still counts. Flags expect no items
    // and are left out.
    const bool takesFile = takesValue && option->get_type_name().rfind("FILE", 0) == 0;
    if (!option->nonpositional() && takesFile) words.filesAfter = true;
    for (const std::string& name : names) {
      words.names.insert(name);
      if (takesFile)
        everyCommand.takeFile.insert(name);
      else if (takesValue)
        everyCommand.takeValue.insert(name);
    }
  }
}

std::string Joined(const std::set<std::string>& words, const char* separator) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

}  // namespace

std::string BashCompletion() {
  CLI::App app;
  Options options;
  bool simulateFlag = false;
  std::vector<CLI::App*> subcommands;
  DescribeCommandLine(app, options, simulateFlag, subcommands);

  OptionWords program, valued;
  Collect(app, program, valued);
  std::set<std::string> commandNames;
  std::string perCommand;
  for (const CLI::App* command : subcommands) {
    OptionWords own;
    Collect(*command, own, valued);
    commandNames.insert(command->get_name());
    // The program's options count after the command too (they fall through).
    own.names.insert(program.names.begin(), program.names.end());
    // A command `report` with -h, --help and file arguments gives `report) words='--help -h';
    // files=1 ;;`, in the set's sorted order.
    perCommand += "    " + command->get_name() + ") words='" + Joined(own.names, " ") + "'" +
                  (own.filesAfter ? "; files=1" : "") + " ;;\n";
  }
  std::set<std::string> first = program.names;
  first.insert(commandNames.begin(), commandNames.end());

  // The loop stops before the word being completed and at the first command name, so a later
  // argument spelled like a command does not change the choice.
  std::string script =
      "# bash completion for vexa-update, written by its build from the program's\n"
      "# own description of its commands and options.\n"
      "\n"
      "_vexa_update() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= words= files= i\n"
      "  [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      " +
      Joined(commandNames, "|") +
      ") command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $prev in\n";
  // Skipped when empty, since a case arm without a pattern is a bash syntax error. It precedes the
  // arm for other values because bash takes the first match: a name in both sets completes file
  // names.
  if (!valued.takeFile.empty()) {
    script += "    " + Joined(valued.takeFile, "|") +
              ")\n"
              "      compopt -o filenames 2>/dev/null\n"
              "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
              "      return ;;\n";
  }
  if (!valued.takeValue.empty()) {
    script += "    " + Joined(valued.takeValue, "|") + ") COMPREPLY=(); return ;;\n";
  }
  // Words starting with a dash still get options where the command takes files.
  script +=
      "  esac\n"
      "  case $command in\n" +
      perCommand + "    *) words='" + Joined(first, " ") +
      "' ;;\n"
      "  esac\n"
      "  if [ -n \"$files\" ] && [[ $cur != -* ]]; then\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _vexa_update vexa-update\n";
  return script;
}

}  // namespace vexa::cli
