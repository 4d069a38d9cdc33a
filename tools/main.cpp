// The `quavertell` command: its composition root, the one table of its subcommands.
#include "CommandLine.h"
#include "Commands.h"

int main(int argc, char** argv)
{
    // A subcommand is one line here and a declaration in Commands.h.
    const Command quavertell = CommandGroup(
        "quavertell", "the Quavertell sound agent's command",
        "Plays sounds through the Quavertell sound agent as the robot's speaker would get them, and\n"
        "builds, lists, checks and extracts the sound archives it plays them from.",
        {
            PlayCommand(),
            InspectCommand(),
            OdaCommands(),
        });
    return RunCommand(quavertell, argc, argv);
}
