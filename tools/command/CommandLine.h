// The command framework of `quavertell`: tables of git-style subcommands, option parsing, --help
// and the usage errors, so each subcommand is only a table entry and a function.
#ifndef TOOLS_COMMAND_COMMANDLINE_H
#define TOOLS_COMMAND_COMMANDLINE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "host/core/NearestNames.h"

// Exit statuses of every subcommand.
enum ExitStatus {
    EXIT_OK = 0,       // the job was done
    EXIT_REFUSED = 1,  // the job ran, but something was refused or failed
    EXIT_USAGE = 2,    // bad usage or set-up: nothing was done
};

class Arguments;

// One long option, typed as --name, --name VALUE or --name=VALUE.
struct OptionDefinition {
    const char* name;       // without the dashes, as in "force"
    const char* valueName;  // placeholder of its value for the help, as in "FILE"; null for a flag
    const char* help;       // one line
    char shortName = 0;     // the one-letter form, as in 'q' for -q; 0 for none
    // For an option that is a job of its own, as --list-devices: it runs in place of the command,
    // as --help does. Null for the others.
    int (*action)(const Arguments& args) = nullptr;
};

// One example a --help ends with: what it does, then the command line as typed.
struct HelpExample {
    const char* what;  // as in "play the entry named chime"
    const char* line;  // as in "quavertell play chime"
};

// Runs a parsed subcommand and returns its ExitStatus.
typedef int (*CommandFunction)(const Arguments& args);

const uint32_t ANY_NUMBER_OF_OPERANDS = UINT32_MAX;

// A subcommand, or a group of them (run is null and subcommands lists them). Tables of these are
// the whole description of the command line: dispatch, parsing, help and errors come from them.
struct Command {
    const char* name;     // as typed, as in "pack"
    const char* summary;  // one line for the command listings
    CommandFunction run = nullptr;
    const char* operands = "";                   // the usage line after [options], as in "OUT.oda FILE..."
    const char* description = "";                // paragraphs that --help shows under the usage line
    std::vector<OptionDefinition> options = {};  // --help comes with every command
    uint32_t minOperands = 0;
    uint32_t maxOperands = 0;  // or ANY_NUMBER_OF_OPERANDS
    std::vector<Command> subcommands = {};
    const char* version = nullptr;  // a group that --version answers for, as in "0.1.0"
    std::vector<HelpExample> examples = {};
};

// A group of subcommands, such as `oda` or the whole command.
Command CommandGroup(const char* name, const char* summary, const char* description, std::vector<Command> subcommands);

// `command` with the examples its --help ends with.
Command WithExamples(Command command, std::vector<HelpExample> examples);

// What a subcommand was given, and its voice on standard error.
class Arguments {
public:
    Arguments(std::string commandPath, std::vector<std::string> operands,
              std::vector<std::pair<std::string, std::string>> options);

    // The command as typed, as in "quavertell oda pack"; every message starts with it.
    const std::string& CommandPath() const { return commandPath; }

    const std::vector<std::string>& Operands() const { return operands; }

    bool Has(const char* option) const;

    // The value of the option's last occurrence, or `fallback` when it was not given.
    std::string Value(const char* option, const std::string& fallback = std::string()) const;

    // The values of every occurrence of a repeatable option, in the order given.
    std::vector<std::string> Values(const char* option) const;

    // "<command>: <message>" on standard error, then where to find the usage; returns EXIT_USAGE.
    int UsageError(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // "<command>: <message>" and "<command>: warning: <message>" on standard error.
    void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // "<command>: <message>" for what is neither: a closing summary.
    void Note(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::string commandPath;
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;  // (name, value) in the order given
};

// Finds the subcommand that argv[1...] names in `root`, parses its options and operands and runs
// it. Returns the exit status: the subcommand's, EXIT_OK after --help, EXIT_USAGE on bad usage.
int RunCommand(const Command& root, int argc, char** argv);

// Flushes and closes standard output at the end of the command `name`. Output that could not be
// written is a failure, however well the rest went: it is reported on standard error and turns
// EXIT_OK into EXIT_REFUSED. Returns the status to exit with.
int CloseStandardOutput(const char* name, int status);

#endif
