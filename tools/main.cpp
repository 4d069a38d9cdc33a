// The `quavertell` command: its composition root, the one table of its subcommands.
#include "CommandLine.h"
#include "Commands.h"

int main(int argc, char** argv)
{
    // A subcommand is one line here and a declaration in Commands.h. `play` and `inspect`, when
    // they come, go here: PlayCommand(), InspectCommand().
    const Command quavertell = CommandGroup(
        "quavertell", "the Quavertell sound agent's command",
        "Builds, lists, checks and extracts the sound archives of the Quavertell sound agent.",
        {
            OdaCommands(),
        });
    return RunCommand(quavertell, argc, argv);
}
