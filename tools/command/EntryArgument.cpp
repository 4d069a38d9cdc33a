// Resolving entry arguments by index or by name.
#include "tools/command/EntryArgument.h"

#include <stdio.h>

#include "tools/command/ArchiveFile.h"
#include "tools/command/CommandLine.h"
#include "tools/command/PlayScript.h"

namespace {

// Upper limit on the names a failed lookup suggests; fewer appear when fewer are near.
const size_t NEAREST_SHOWN = 3;

// Digits, perhaps after a minus: meant as an index, even when it does not fit.
bool LooksLikeIndex(const std::string& word)
{
    const size_t first = word.compare(0, 1, "-") == 0 ? 1 : 0;
    // The size test rejects an empty word and a lone "-", which have no digits: for "-", first is
    // 1 and so is the size.
    return word.size() > first && word.find_first_not_of("0123456789", first) == std::string::npos;
}

}  // namespace

std::vector<std::string> EntryNames(const SoundArchive& archive, uint32_t count)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = archive.GetName(i);
        // A skipped entry leaves no gap, so a position in the result is not an entry index.
        if (name != nullptr) {
            names.emplace_back(name);
        }
    }
    return names;
}

int PrintEntryNames(const Arguments& args)
{
    // An option's action runs before the parser checks the operand count, so the count has to be
    // checked here.
    if (args.Operands().size() != 1) {
        return args.UsageError("--names lists the entries of one archive: give FILE.oda");
    }
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    for (const std::string& name : EntryNames(file.archive, file.entriesInFile)) {
        printf("%s\n", NameText(name.c_str()).c_str());
    }
    return EXIT_OK;
}

bool ResolveEntry(const std::string& word, const SoundArchive* archive, uint32_t count, const std::string& archiveName,
                  int32_t* index, std::string& error)
{
    // A number wins over a name and is not compared with `count`; it resolves even when `archive`
    // is null.
    if (ParseWord(word, index)) {
        return true;
    }
    const std::string shown = "'" + NameText(word.c_str()) + "'";
    // Only numbers that did not parse get here: "4294967296" is reported as out of range and never
    // looked up as a name.
    if (LooksLikeIndex(word)) {
        error = "index " + shown + " is not a 32-bit decimal number (-2147483648 to 4294967295)";
        return false;
    }
    if (archive == nullptr) {
        error = shown + " is not a 32-bit decimal index, and without an archive no entry has a name";
        return false;
    }
    const int32_t found = archive->FindByName(word.c_str());
    if (found >= 0) {
        *index = found;
        return true;
    }
    error = "no entry named " + shown + " in " + archiveName;
    const std::vector<std::string> nearest = NearestNames(word, EntryNames(*archive, count), NEAREST_SHOWN);
    for (size_t i = 0; i < nearest.size(); ++i) {
        // The first name opens the parenthesis and the line after the loop closes it, as in "
        // (nearest: 'chime', 'chirp')".
        error += (i == 0 ? " (nearest: '" : ", '") + NameText(nearest[i].c_str()) + "'";
    }
    error += nearest.empty() ? " ('quavertell oda list " + archiveName + "' lists them)" : ")";
    return false;
}
