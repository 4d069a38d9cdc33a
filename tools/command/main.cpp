// The `quavertell` command: its composition root, the one table of its subcommands.
#include <locale.h>
#include <stdio.h>

#include <new>

#include "tools/command/CommandFiles.h"
#include "tools/command/CommandLine.h"
#include "tools/command/Commands.h"
#include "tools/toolkit/StopSignals.h"

namespace {

int RunQuavertell(int argc, char** argv)
try {
    // Only the character set: names from files are shown as they are on a UTF-8 terminal.
    setlocale(LC_CTYPE, "");
    // A subcommand is one line here and a declaration in Commands.h.
    Command quavertell =
        CommandGroup("quavertell", "the Quavertell sound agent's command",
                     "Plays sounds through the Quavertell sound agent as the robot's speaker would get them, runs\n"
                     "objects of your own with it, and builds, lists, checks and extracts the sound archives it\n"
                     "plays them from.",
                     {
                         PlayCommand(),
                         RunCommand(),
                         ReplayCommand(),
                         InspectCommand(),
                         OdaCommands(),
                     });
    quavertell.version = CommandVersion();
    quavertell.examples = {
        {"play the entry named chime of the demo archive", "quavertell play chime"},
        {"see the options of play", "quavertell help play"},
        {"list the entries of an archive", "quavertell oda list demo.oda"},
    };
    return RunCommand(quavertell, argc, argv);
} catch (const std::bad_alloc&) {
    // A file or a run too large for the memory the process may have: a set-up problem to report,
    // not a crash.
    fputs("quavertell: out of memory: the job needs more memory than this process may have\n", stderr);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    const int status = RunQuavertell(argc, argv);
    // A command stopped by a signal ends by it, once it has kept what it did.
    RaiseStopSignal();
    return CloseStandardOutput("quavertell", status);
}
