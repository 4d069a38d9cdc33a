// Parsing the steps of a `play` script.
#include "tools/command/PlayScript.h"

#include "host/core/DecimalNumber.h"
#include "host/core/NearestNames.h"
#include "host/core/WordLines.h"
#include "tools/command/ArchiveFile.h"

namespace {

// Keeps the product with MILLISECOND near 2.1e12 microseconds, far inside the int64_t duration.
const long long WAIT_MS_MAX = INT32_MAX;  // about 24 days
const int64_t MILLISECOND = 1000;         // runtime microseconds

// One line's step; false with what is wrong in `problem`.
bool ParseStep(const std::vector<std::string>& words, const TivenAgentCommand& defaults, ScriptStep& step,
               std::string& problem)
{
    // Read unchecked, so the caller must pass at least one word.
    const std::string& name = words[0];
    if (name == "play") {
        step.kind = ScriptStep::PLAY;
        // Copied before the options are read, so --agent-id or --tag overrides only its own field,
        // on either side of the ENTRY.
        step.command = defaults;
        bool haveIndex = false;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (word == "--no-wait") {
                step.wait = false;
            } else if (word == "--agent-id" || word == "--tag") {
                int32_t* field = word == "--tag" ? &step.command.bufferTag : &step.command.agentID;
                if (i + 1 >= words.size() || !ParseWord(words[i + 1], field)) {
                    problem = word + " needs a 32-bit decimal number";
                    return false;
                }
                // Steps over the option's value, so in "play --tag 7 3" the 7 becomes the tag and
                // 3 is still free to be the ENTRY.
                ++i;
            } else if (!haveIndex && word.compare(0, 2, "--") != 0) {
                // A number is an index; any other word an entry's name, looked up once the archive
                // is open.
                if (!ParseWord(word, &step.command.soundIndex)) {
                    step.named = true;
                    step.entryName = word;
                }
                haveIndex = true;
            } else {
                // Reached by an unknown "--" word or by a second ENTRY; haveIndex picks which
                // words the message says were still possible.
                problem = "'" + NameText(word.c_str()) + "' is not " +
                          (haveIndex ? "--agent-id N, --tag N or --no-wait" : "an ENTRY (an index or a name)");
                return false;
            }
        }
        if (!haveIndex) {
            problem = "play needs an ENTRY (an index or a name)";
            return false;
        }
        return true;
    }
    if (name == "wait") {
        if (words.size() == 1) {
            step.kind = ScriptStep::WAIT;
            return true;
        }
        long long ms = 0;
        // "wait 0" is a WAIT_FOR of no duration, unlike a bare "wait", which holds until the
        // commands are settled.
        if (words.size() == 2 && ParseInteger(words[1], 0, WAIT_MS_MAX, &ms)) {
            step.kind = ScriptStep::WAIT_FOR;
            step.duration = ms * MILLISECOND;
            return true;
        }
        problem = "wait takes nothing or a number of milliseconds from 0 to " + std::to_string(WAIT_MS_MAX);
        return false;
    }
    if (name == "stop" || name == "start") {
        if (words.size() != 1) {
            problem = name + " takes nothing after it";  // name is "stop" or "start"
            return false;
        }
        step.kind = name == "stop" ? ScriptStep::STOP : ScriptStep::START;
        return true;
    }
    const std::vector<std::string> nearest = NearestNames(name, {"play", "wait", "stop", "start"}, 1);
    problem = "unknown step '" + NameText(name.c_str()) + "' (" +
              (nearest.empty() ? std::string() : "did you mean '" + nearest[0] + "'? ") +
              "the steps are play, wait, stop and start)";
    return false;
}

}  // namespace

// Both spellings of a bit pattern give the same word: 4294967295 and -1 both store -1. On failure
// `word` keeps its old value, which lets callers pass a field already holding its default.
bool ParseWord(const std::string& text, int32_t* word)
{
    long long value = 0;
    if (!ParseInteger(text, INT32_MIN, UINT32_MAX, &value)) {
        return false;
    }
    *word = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Steps are appended as lines parse, so after a failure `steps` still holds those before the bad
// line; ReadRequest gives up on the whole request then.
bool ParsePlayScript(const char* text, size_t length, const TivenAgentCommand& defaults, std::vector<ScriptStep>& steps,
                     std::string& error)
{
    WordLines lines(text, length);
    while (lines.Next()) {
        const int line = lines.Number();
        // Checked before parsing because the messages pass words on as C strings, which end at the
        // first NUL.
        if (lines.HoldsNul()) {
            error = "line " + std::to_string(line) + ": the line holds a NUL byte";
            return false;
        }
        const std::vector<std::string>& words = lines.Words();
        ScriptStep step = {};
        // A placeholder: ParseStep sets the kind on every path that returns true.
        step.kind = ScriptStep::WAIT;
        step.wait = true;
        // Kept for errors found after parsing: ResolveEntryNames names this line when an entry's
        // name is not found.
        step.line = line;
        std::string problem;
        if (!ParseStep(words, defaults, step, problem)) {
            error = "line " + std::to_string(line) + ": " + problem;
            return false;
        }
        steps.push_back(step);
    }
    return true;
}
