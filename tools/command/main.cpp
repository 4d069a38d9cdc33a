// The `quavertell` command: its composition root, the one table of its subcommands.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "tools/command/CommandFiles.h"
#include "tools/command/CommandLine.h"
#include "tools/command/Commands.h"
#include "tools/toolkit/StopSignals.h"

namespace {

// A standard descriptor the shell closed (`>&-`) would be the number the next file opened gets,
// and what is printed would go into that file: a recording or an archive. Each closed one is
// held by /dev/null opened the other way round, so that using it still fails as a closed
// descriptor does (EBADF) and the failure is said as before.
void HoldClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            // A lower one is still closed: it came first and failed to open.
            close(held);
        }
    }
}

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
    HoldClosedStandardDescriptors();
    const int status = RunQuavertell(argc, argv);
    // A command stopped by a signal ends by it, once it has kept what it did.
    RaiseStopSignal();
    return CloseStandardOutput("quavertell", status);
}
