// The command framework: dispatch through the subcommand tables, option parsing, help text and
// usage errors.
#include "tools/command/CommandLine.h"

#include <errno.h>
#include <signal.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tools/command/HelpLayout.h"
#include "tools/command/JsonWriter.h"
#include "tools/toolkit/StopSignals.h"

namespace {

bool IsHelp(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// "-1" is an operand (indices may be negative), and so is "-": it names a file called "-".
bool LooksLikeOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9'); }

const OptionDefinition* FindOption(const Command& command, const std::string& name)
{
    for (const OptionDefinition& option : command.options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

const OptionDefinition* FindShortOption(const Command& command, char letter)
{
    for (const OptionDefinition& option : command.options) {
        if (option.shortName != 0 && option.shortName == letter) {
            return &option;
        }
    }
    return nullptr;
}

std::string Suggestion(const std::string& typed, const std::vector<std::string>& names, const char* prefix)
{
    const std::vector<std::string> meant = NearestNames(typed, names, 1);
    return meant.size() == 1 ? std::string(" (did you mean '") + prefix + meant[0] + "'?)" : "";
}

std::string OptionSuggestion(const Command& command, const std::string& typed)
{
    std::vector<std::string> names = {"help"};
    for (const OptionDefinition& option : command.options) {
        names.push_back(option.name);
    }
    return Suggestion(typed, names, "--");
}

std::string CommandSuggestion(const Command& group, const std::string& typed)
{
    std::vector<std::string> names;
    for (const Command& command : group.subcommands) {
        names.push_back(command.name);
    }
    return Suggestion(typed, names, "");
}

const Command* FindSubcommand(const Command& group, const char* name)
{
    for (const Command& command : group.subcommands) {
        if (strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

std::string UsageLine(const Command& command, const std::string& path)
{
    if (command.run == nullptr) {
        return "Usage: " + path + " COMMAND [options] ...";
    }
    std::string line = "Usage: " + path + " [options]";
    if (command.operands[0] != '\0') {
        line += std::string(" ") + command.operands;
    }
    return line;
}

// Every runnable command under `group`, with its path below the group ("oda pack").
void CollectCommands(const Command& group, const std::string& prefix,
                     std::vector<std::pair<std::string, const Command*>>& out)
{
    for (const Command& command : group.subcommands) {
        const std::string path = prefix.empty() ? command.name : prefix + " " + command.name;
        if (command.run != nullptr) {
            out.emplace_back(path, &command);
        } else {
            CollectCommands(command, path, out);
        }
    }
}

// The one rule every subcommand's exit status follows; each command's description says what, for
// it, counts as failing or finding problems.
const char* const EXIT_STATUS_ROWS[][2] = {
    {"0", "the job was done"},
    {"1", "the job ran, but failed or found problems: a sound refused, an archive with problems, a file that could not "
          "be written, standard output that could not be written"},
    {"2",
     "bad usage or set-up, and nothing was done: an unknown option, an input that cannot be read or is not what it "
     "should be, an output that cannot be made, an agent that cannot start"},
};
const char* const STOP_SIGNAL_HELP =
    "A command stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE keeps what it finished, removes what it had not, and "
    "ends by that signal (a shell shows 128 plus its number: 130 for SIGINT). A reader that closes the pipe to "
    "standard output, as head does, ends the command quietly.\n";

// The help of `command`, laid out for `width` columns: usage, description, commands or options,
// examples, exit status. The headings are the ones the manual pages are made from.
std::string HelpText(const Command& command, const std::string& path, size_t width)
{
    std::string text = UsageLine(command, path) + "\n\n";
    text += FillText(command.description[0] != '\0' ? command.description : command.summary, width);

    std::vector<std::pair<std::string, std::string>> rows;
    if (command.run == nullptr) {
        std::vector<std::pair<std::string, const Command*>> commands;
        CollectCommands(command, "", commands);
        for (const auto& entry : commands) {
            rows.emplace_back(entry.first, entry.second->summary);
        }
        text += "\nCommands:\n" + ColumnText(rows, width);
        rows.clear();
        if (command.version != nullptr) {
            rows.emplace_back("--version", "print the version and exit");
        }
    } else {
        for (const OptionDefinition& option : command.options) {
            std::string form = option.shortName != 0 ? std::string("-") + option.shortName + ", --" + option.name
                                                     : std::string("--") + option.name;
            if (option.valueName != nullptr) {
                form += std::string(" ") + option.valueName;
            }
            rows.emplace_back(form, option.help);
        }
    }
    rows.emplace_back("-h, --help", "show this help and exit");
    text += "\nOptions:\n" + ColumnText(rows, width);
    if (command.run == nullptr) {
        text += "\n" + FillText("Run '" + path + " help COMMAND' or '" + path +
                                    " COMMAND --help' for the options of a command; one-letter options combine, as "
                                    "in -qh.",
                                width);
    }
    if (!command.examples.empty()) {
        text += "\nExamples:\n";
        for (const HelpExample& example : command.examples) {
            text += FillText(std::string("  ") + example.what + ":", width) + "    $ " + example.line + "\n";
        }
    }
    rows.clear();
    for (const auto& row : EXIT_STATUS_ROWS) {
        rows.emplace_back(row[0], row[1]);
    }
    text += "\nExit status:\n" + ColumnText(rows, width) + FillText(STOP_SIGNAL_HELP, width);
    return text;
}

void PrintHelp(const Command& command, const std::string& path)
{
    fputs(HelpText(command, path, HelpWidth()).c_str(), stdout);
}

// What a command run with --json says on standard error, kept for the one JSON object it ends
// with there; null when the command was not given --json.
struct JsonMessages {
    std::vector<std::string> errors, warnings, notes;
};
JsonMessages* jsonMessages = nullptr;

// Set once a failure to write standard output has been said, so that it is said once.
bool standardOutputFailureSaid = false;

// Says that standard output could not be written, with errno's reason when there is one.
std::string StandardOutputFailure()
{
    return std::string("error writing standard output") + (errno != 0 ? ": " : "") +
           (errno != 0 ? strerror(errno) : "");
}

// The kinds of message, as their text begins.
const char ERROR_KIND[] = "";
const char WARNING_KIND[] = "warning: ";
const char NOTE_KIND[] = "";  // a closing summary: neither error nor warning

void PrintMessage(const std::string& path, const char* kind, const char* format, va_list args)
{
    if (jsonMessages != nullptr) {
        char text[4096];
        vsnprintf(text, sizeof(text), format, args);
        std::vector<std::string>& list = kind == WARNING_KIND ? jsonMessages->warnings
                                         : kind == NOTE_KIND  ? jsonMessages->notes
                                                              : jsonMessages->errors;
        list.push_back(text);
        return;
    }
    // A reader that closed standard output's pipe wanted no more; like the standard tools, the
    // command then ends quietly by the signal.
    if (StopSignal() == SIGPIPE) {
        return;
    }
    fprintf(stderr, "%s: %s", path.c_str(), kind);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void PrintRunHelp(const std::string& path) { fprintf(stderr, "Run '%s --help' for usage.\n", path.c_str()); }

// Reads the one-letter options of argv[i], alone or combined as in -qh; the last of them may
// take a value, written on after it (-Ddefault) or as the next word, which moves `i` on. Returns
// -1 to go on, or the status to end with: EXIT_OK once -h has shown the help, EXIT_USAGE.
int ReadShortOptions(const Command& command, const std::string& path, const char* arg, int argc, char** argv, int& i,
                     std::vector<std::pair<std::string, std::string>>& options)
{
    const Arguments noArguments(path, {}, {});
    for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        const OptionDefinition* option = FindShortOption(command, *letter);
        if (option == nullptr && *letter == 'h') {
            PrintHelp(command, path);
            return EXIT_OK;
        }
        if (option == nullptr) {
            // An unknown first letter is more likely a long option typed with one dash.
            if (letter == arg + 1) {
                return noArguments.UsageError("unknown option '%s'%s", arg, OptionSuggestion(command, arg + 1).c_str());
            }
            return noArguments.UsageError("unknown option '-%c' in '%s'", *letter, arg);
        }
        if (option->valueName == nullptr) {
            options.emplace_back(option->name, "");
        } else if (letter[1] != '\0') {
            options.emplace_back(option->name, letter + 1);
            break;
        } else if (i + 1 < argc) {
            options.emplace_back(option->name, argv[++i]);
        } else {
            return noArguments.UsageError("option '-%c' needs a value (%s)", *letter, option->valueName);
        }
    }
    return -1;
}

int ParseAndRunLeaf(const Command& command, const std::string& path, int argc, char** argv);

// True when `command` takes --json and argv, before any "--", gives it.
bool GivesJson(const Command& command, int argc, char** argv)
{
    if (FindOption(command, "json") == nullptr) {
        return false;
    }
    for (int i = 0; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

// Runs the subcommand; with --json, what it says on standard error (errors, warnings, the
// closing notes) comes as one JSON object there at its end, always, with the exit status, so
// that a script reads both streams as JSON.
int RunLeaf(const Command& command, const std::string& path, int argc, char** argv)
{
    if (!GivesJson(command, argc, argv)) {
        return ParseAndRunLeaf(command, path, argc, argv);
    }
    JsonMessages messages;
    jsonMessages = &messages;
    int status = ParseAndRunLeaf(command, path, argc, argv);
    jsonMessages = nullptr;
    // The closing object says the exit status the command ends with: output that could not be
    // written is known only once it is flushed. A reader that closed the pipe ends it quietly.
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && StopSignal() != SIGPIPE) {
        messages.errors.push_back(StandardOutputFailure());
        standardOutputFailureSaid = true;
        status = status == EXIT_OK ? EXIT_REFUSED : status;
    }
    {
        JsonWriter json;
        json.BeginObject().Key("command").String(path).Key("exitStatus").Integer(status);
        for (const auto& [key, list] :
             {std::pair<const char*, const std::vector<std::string>*>{"errors", &messages.errors},
              {"warnings", &messages.warnings},
              {"notes", &messages.notes}}) {
            json.Key(key).BeginArray();
            for (const std::string& text : *list) {
                json.String(text);
            }
            json.EndArray();
        }
        json.EndObject().PrintLine(stderr);
    }
    return status;
}

int ParseAndRunLeaf(const Command& command, const std::string& path, int argc, char** argv)
{
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;
    const Arguments noArguments(path, {}, {});

    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded || !LooksLikeOption(arg)) {
            operands.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (IsHelp(arg)) {
            PrintHelp(command, path);
            return EXIT_OK;
        }
        if (arg[1] != '-') {
            const int status = ReadShortOptions(command, path, arg, argc, argv, i, options);
            if (status >= 0) return status;
            continue;
        }
        const char* equals = strchr(arg, '=');
        const OptionDefinition* option = nullptr;
        const std::string name = equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
        option = FindOption(command, name);
        if (option == nullptr && name == "help") {
            return noArguments.UsageError("option '--help' takes no value");  // only --help=... gets here
        }
        if (option == nullptr) {
            return noArguments.UsageError("unknown option '--%s'%s", name.c_str(),
                                          OptionSuggestion(command, name).c_str());
        }
        if (option->valueName == nullptr) {
            if (equals != nullptr) {
                return noArguments.UsageError("option '--%s' takes no value", name.c_str());
            }
            options.emplace_back(name, "");
        } else if (equals != nullptr) {
            options.emplace_back(name, equals + 1);
        } else if (i + 1 < argc) {
            options.emplace_back(name, argv[++i]);
        } else {
            return noArguments.UsageError("option '--%s' needs a value (%s)", name.c_str(), option->valueName);
        }
    }

    for (const auto& given : options) {
        const OptionDefinition* option = FindOption(command, given.first);
        if (option->action != nullptr) {
            return option->action(Arguments(path, operands, options));
        }
    }
    if (operands.size() < command.minOperands || operands.size() > command.maxOperands) {
        const char* problem = operands.size() < command.minOperands ? "missing operand" : "too many operands";
        if (jsonMessages != nullptr) {
            return noArguments.UsageError("%s; %s", problem, UsageLine(command, path).c_str());
        }
        fprintf(stderr, "%s: %s\n%s\n", path.c_str(), problem, UsageLine(command, path).c_str());
        PrintRunHelp(path);
        return EXIT_USAGE;
    }
    return command.run(Arguments(path, operands, options));
}

// `help [COMMAND...]`: the help of the command those words name below `group`.
int PrintHelpOf(const Command& group, const std::string& path, int argc, char** argv)
{
    const Command* command = &group;
    std::string commandPath = path;
    for (int i = 0; i < argc; ++i) {
        const Command* named = command->run == nullptr ? FindSubcommand(*command, argv[i]) : nullptr;
        if (named == nullptr) {
            const Arguments noArguments(commandPath, {}, {});
            if (command->run != nullptr) {
                return noArguments.UsageError("has no command '%s'", argv[i]);
            }
            return noArguments.UsageError("unknown command '%s'%s", argv[i],
                                          CommandSuggestion(*command, argv[i]).c_str());
        }
        command = named;
        commandPath += std::string(" ") + named->name;
    }
    PrintHelp(*command, commandPath);
    return EXIT_OK;
}

int RunGroup(const Command& group, const std::string& path, int argc, char** argv)
{
    const Arguments noArguments(path, {}, {});
    if (argc == 0) {
        std::string names;
        for (const Command& command : group.subcommands) {
            names += (names.empty() ? "" : ", ") + std::string(command.name);
        }
        return noArguments.UsageError("missing command (one of: %s)", names.c_str());
    }
    if (IsHelp(argv[0])) {
        PrintHelp(group, path);
        return EXIT_OK;
    }
    if (group.version != nullptr && strcmp(argv[0], "--version") == 0) {
        printf("%s %s\n", path.c_str(), group.version);
        return EXIT_OK;
    }
    if (LooksLikeOption(argv[0])) {
        return noArguments.UsageError("unknown option '%s'", argv[0]);
    }
    if (strcmp(argv[0], "help") == 0 && FindSubcommand(group, "help") == nullptr) {
        return PrintHelpOf(group, path, argc - 1, argv + 1);
    }
    const Command* command = FindSubcommand(group, argv[0]);
    if (command == nullptr) {
        return noArguments.UsageError("unknown command '%s'%s", argv[0], CommandSuggestion(group, argv[0]).c_str());
    }
    const std::string commandPath = path + " " + command->name;
    if (command->run == nullptr) {
        return RunGroup(*command, commandPath, argc - 1, argv + 1);
    }
    return RunLeaf(*command, commandPath, argc - 1, argv + 1);
}

}  // namespace

Command CommandGroup(const char* name, const char* summary, const char* description, std::vector<Command> subcommands)
{
    Command group{name, summary};
    group.description = description;
    group.subcommands = std::move(subcommands);
    return group;
}

Command WithExamples(Command command, std::vector<HelpExample> examples)
{
    command.examples = std::move(examples);
    return command;
}

Arguments::Arguments(std::string commandPath, std::vector<std::string> operands,
                     std::vector<std::pair<std::string, std::string>> options)
    : commandPath(std::move(commandPath)), operands(std::move(operands)), options(std::move(options))
{
}

bool Arguments::Has(const char* option) const
{
    return std::any_of(options.begin(), options.end(), [option](const auto& given) { return given.first == option; });
}

std::string Arguments::Value(const char* option, const std::string& fallback) const
{
    // The last one given wins.
    for (auto given = options.rbegin(); given != options.rend(); ++given) {
        if (given->first == option) return given->second;
    }
    return fallback;
}

std::vector<std::string> Arguments::Values(const char* option) const
{
    std::vector<std::string> values;
    for (const auto& given : options) {
        if (given.first == option) {
            values.push_back(given.second);
        }
    }
    return values;
}

int Arguments::UsageError(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintMessage(commandPath, ERROR_KIND, format, args);
    va_end(args);
    if (jsonMessages == nullptr) {
        PrintRunHelp(commandPath);
    }
    return EXIT_USAGE;
}

void Arguments::Error(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintMessage(commandPath, ERROR_KIND, format, args);
    va_end(args);
}

void Arguments::Note(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintMessage(commandPath, NOTE_KIND, format, args);
    va_end(args);
}

void Arguments::Warning(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    PrintMessage(commandPath, WARNING_KIND, format, args);
    va_end(args);
}

int RunCommand(const Command& root, int argc, char** argv) { return RunGroup(root, root.name, argc - 1, argv + 1); }

int CloseStandardOutput(const char* name, int status)
{
    // A descriptor closed before the command ran is no failure while nothing was to be written
    // to it; anything else that fails is, as in the standard utilities.
    errno = 0;
    const bool failedBefore = ferror(stdout) != 0;
    const bool flushed = fflush(stdout) == 0;
    const bool closed = fclose(stdout) == 0 || (flushed && errno == EBADF);
    if ((!failedBefore && flushed && closed) || standardOutputFailureSaid) {
        return status;
    }
    fprintf(stderr, "%s: %s\n", name, StandardOutputFailure().c_str());
    return status == EXIT_OK ? EXIT_REFUSED : status;
}
