// `quavertell inspect`: what an object image file says about itself, read without loading it.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/os/ObjectImageFile.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/Commands.h"
#include "tools/command/JsonWriter.h"
#include "tools/toolkit/TextTable.h"

namespace {

// A NUL-filled text field of `size` bytes, escaped; "(unterminated)" when it fills the field.
std::string FieldText(const char* field, size_t size)
{
    // The NUL is looked for within the field first because NameText is given no length: a field
    // without one would be read on into the bytes that follow it.
    return memchr(field, '\0', size) != nullptr ? "\"" + NameText(field) + "\"" : NameText(nullptr);
}

// The offsets of the header bytes that no field gives a meaning and that are not 0.
std::string NonZeroReserved(const ObjectImageHeader& header)
{
    // Offsets count from the start of the header, so the same number indexes `bytes` below and is
    // shown to the user.
    struct Span {
        size_t offset;
        size_t size;
    };
    const Span reserved[] = {{offsetof(ObjectImageHeader, reserved0), sizeof(header.reserved0)},
                             {offsetof(ObjectImageHeader, reserved1), sizeof(header.reserved1)}};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&header);
    std::string offsets;
    for (const Span& span : reserved) {
        for (size_t i = span.offset; i < span.offset + span.size; ++i) {
            if (bytes[i] != 0) {
                // Room for the longest text: a space, "0x", 16 digits and the NUL make 20 bytes.
                char text[24];
                snprintf(text, sizeof(text), "%s0x%03zx", offsets.empty() ? "" : " ", i);
                offsets += text;
            }
        }
    }
    // Every byte that is set is listed by itself, not as a range: were bytes 10 and 300 reserved
    // and set, the text would be "not 0 at 0x00a 0x12c".
    return offsets.empty() ? "all 0" : "not 0 at " + offsets;
}

// Without padding, unlike the offsets in NonZeroReserved: 0 gives "0x0" and 4096 gives "0x1000".
// The longest result, 18 characters and the NUL, fits the buffer.
std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%" PRIx64, value);
    return text;
}

// The number is shown in every case, so a machine without a name here can still be looked up.
std::string MachineText(uint16_t machine)
{
    switch (machine) {
        case EM_X86_64:
            return std::to_string(machine) + " (x86-64)";
        case EM_AARCH64:
            return std::to_string(machine) + " (AArch64)";
        default:
            return std::to_string(machine);
    }
}

// One state, one form of output: `entries` is read only when the table was read, and
// `entryTableNote` only when it was unreadable. There is no default, so a state added to the enum
// prints nothing until it has a case here and in EntryTableState.
void PrintEntryTable(const ObjectImageInfo& info)
{
    switch (info.entryTable) {
        case ENTRY_TABLE_READ: {
            printf("\nentry table (%zu pairs, the end pair included):\n", info.entries.size());
            TextTable table({">selector", ">function", "note"});
            for (const ObjectImageEntry& entry : info.entries) {
                // The two notes do not exclude each other: an end pair that also carries the
                // start-up routine reads "end of table, start-up routine".
                std::string note = entry.selector == oEND_OF_ENTRY_TABLE ? "end of table" : "";
                if (entry.isStartRoutine) {
                    note += note.empty() ? "start-up routine" : ", start-up routine";
                }
                // A function of 0 is shown as "-", where PrintJson writes null.
                table.AddRow({std::to_string(entry.selector), entry.function != 0 ? Hex(entry.function) : "-", note});
            }
            table.Print(stdout);
            return;
        }
        case ENTRY_TABLE_NOT_EXPORTED:
            printf("\nentry table: not exported (no %s symbol)\n", OBJECT_ENTRY_TABLE_SYMBOL);
            return;
        case ENTRY_TABLE_AT_START_UP:
            printf("\nentry table: %s lies in zero-filled data; the image fills it at start-up\n",
                   OBJECT_ENTRY_TABLE_SYMBOL);
            return;
        case ENTRY_TABLE_UNREADABLE:
            printf("\nentry table: unreadable: %s\n", info.entryTableNote.c_str());
            return;
    }
}

// Three outcomes come from two fields: a list when `servicesListed` is set; otherwise an empty
// note means the image lists nothing, and a note that is not empty says why its list could not be
// read.
void PrintServices(const ObjectImageInfo& info)
{
    if (!info.servicesListed) {
        // The string joined in the last branch is a temporary that lives until the whole printf
        // statement ends, so its c_str() is valid for the call. Kept in a pointer for a later
        // statement, it would dangle.
        printf("\nservices: %s\n", info.servicesNote.empty()
                                       ? "not listed (the image lists them when declared with OBJECT_IMAGE)"
                                       : ("unreadable: " + info.servicesNote).c_str());
        return;
    }
    printf("\nservices (%zu, registered at init):\n", info.services.size());
    TextTable table({">selector", "name"});
    for (const ObjectImageServiceName& service : info.services) {
        table.AddRow({std::to_string(service.selector), NameText(service.name.c_str())});
    }
    table.Print(stdout);
}

// A NUL-filled text field of `size` bytes for JSON: its bytes up to the NUL, or null when it
// fills the field.
void JsonField(JsonWriter& json, const char* key, const char* field, size_t size)
{
    // The key goes out before the field is looked at, since a value follows it either way. A field
    // that begins with a NUL gives "", which a reader can tell from the null of an unterminated
    // one.
    json.Key(key);
    const char* end = static_cast<const char*>(memchr(field, '\0', size));
    end != nullptr ? json.String(std::string(field, end)) : json.Null();
}

// These words are part of the --json output and are spelled out in the help text of
// InspectCommand, so a change to one has to be made in both.
const char* EntryTableState(ObjectImageEntryTable table)
{
    switch (table) {
        case ENTRY_TABLE_READ:
            return "read";
        case ENTRY_TABLE_NOT_EXPORTED:
            return "not exported";
        case ENTRY_TABLE_AT_START_UP:
            return "filled at start-up";
        case ENTRY_TABLE_UNREADABLE:
            return "unreadable";
    }
    // Reached only when the value is none of the enumerators; the function then still returns a
    // string.
    return "unreadable";
}

// Every key is written for every image, with null or an empty array where there is nothing to
// tell, so a script can rely on the keys being there. The document is gathered in `json` and
// reaches standard output only with PrintLine at the end.
void PrintJson(const std::string& path, const ObjectImageInfo& info)
{
    const ObjectImageHeader& header = info.header;
    JsonWriter json;
    json.BeginObject().Key("path").String(path).Key("machine").Integer(info.machine);
    json.Key("header").BeginObject();
    JsonField(json, "objectName", header.objectName, OBJECT_NAME_SIZE);
    JsonField(json, "objectNameCopy", header.objectNameCopy, OBJECT_NAME_SIZE);
    json.Key("platformValue").Integer(header.platformValue);
    JsonField(json, "metaspace", header.metaspace, OBJECT_NAME_SIZE);
    json.Key("configWords").BeginArray();
    for (uint32_t word : header.configWords) {
        json.Integer(word);
    }
    json.EndArray();
    JsonField(json, "configText", header.configText, sizeof(header.configText));
    json.Key("configAfterText").Integer(header.configAfterText).Key("configLast").Integer(header.configLast);
    json.Key("otherBytes").String(NonZeroReserved(header)).EndObject();
    json.Key("dependency").String(info.dependency).Key("startAddress");
    // The flag decides and not the address, so a start-up routine at offset 0 is written as 0 and
    // not as null.
    info.hasStartRoutine ? json.Integer(static_cast<int64_t>(info.startAddress)) : json.Null();
    json.Key("exports").BeginArray();
    for (const std::string& symbol : info.exports) {
        json.String(symbol);
    }
    json.EndArray().Key("entryTable").BeginObject().Key("state").String(EntryTableState(info.entryTable));
    // Both branches have the type const char*, which picks the String overload that turns a null
    // pointer into JSON null; an empty note is therefore null and not "".
    json.Key("note").String(info.entryTableNote.empty() ? nullptr : info.entryTableNote.c_str());
    json.Key("entries").BeginArray();
    for (const ObjectImageEntry& entry : info.entries) {
        json.BeginObject().Key("selector").Integer(entry.selector).Key("function");
        entry.function != 0 ? json.Integer(static_cast<int64_t>(entry.function)) : json.Null();
        json.Key("startRoutine").Bool(entry.isStartRoutine).EndObject();
    }
    json.EndArray().EndObject().Key("services");
    // An image that lists no services at all gives null, one whose list is empty gives [].
    if (info.servicesListed) {
        json.BeginArray();
        for (const ObjectImageServiceName& service : info.services) {
            json.BeginObject().Key("selector").Integer(service.selector).Key("name").String(service.name).EndObject();
        }
        json.EndArray();
    } else {
        json.Null();
    }
    json.Key("servicesNote").String(info.servicesNote.empty() ? nullptr : info.servicesNote.c_str());
    json.EndObject().PrintLine(stdout);
}

}  // namespace

// Outside the unnamed namespace, so that other source files can link to it. On false the error has
// already been said, and the caller has only to return its exit status.
bool ReadImageFile(const Arguments& args, const std::string& path, ObjectImageInfo& info)
{
    std::string error;
    const OStatus status = ReadObjectImageFile(path.c_str(), MachinePageSize(), &info, &error);
    if (status != oSUCCESS) {
        // Both formats take the path and then the reason, so one argument list serves either.
        args.Error(status == oNOT_FOUND ? "cannot read '%s': %s" : "%s: not an object image: %s", path.c_str(),
                   error.c_str());
        return false;
    }
    return true;
}

namespace {

int RunInspect(const Arguments& args)
{
    const std::string& path = args.Operands()[0];
    ObjectImageInfo info;
    if (!ReadImageFile(args, path, info)) {
        return EXIT_USAGE;
    }
    // The JSON branch returns before anything else is printed, so standard output holds the one
    // object and nothing more.
    if (args.Has("json")) {
        PrintJson(path, info);
        return EXIT_OK;
    }
    const ObjectImageHeader& header = info.header;
    std::string words;
    for (uint32_t word : header.configWords) {
        words += (words.empty() ? "" : " ") + std::to_string(word);
    }
    // Symbol names come from the file, so they are escaped for display here; PrintJson passes them
    // on as they are, because JsonWriter does its own escaping.
    std::string exports;
    for (const std::string& symbol : info.exports) {
        exports += (exports.empty() ? "" : " ") + NameText(symbol.c_str());
    }

    printf("%s: object image, ELF machine %s\n\n", path.c_str(), MachineText(info.machine).c_str());
    TextTable fields({"header field", ">offset", "value"});
    // Name, offset and value follow the order of the table's columns. Callers take the offset from
    // offsetof, so it stays right when the header struct changes.
    auto field = [&](const char* name, size_t offset, const std::string& value) {
        fields.AddRow({name, Hex(offset), value});
    };
    field("object name", offsetof(ObjectImageHeader, objectName), FieldText(header.objectName, OBJECT_NAME_SIZE));
    field("object name copy", offsetof(ObjectImageHeader, objectNameCopy),
          FieldText(header.objectNameCopy, OBJECT_NAME_SIZE));
    field("platform value", offsetof(ObjectImageHeader, platformValue), std::to_string(header.platformValue));
    field("metaspace", offsetof(ObjectImageHeader, metaspace), FieldText(header.metaspace, OBJECT_NAME_SIZE));
    field("configuration words", offsetof(ObjectImageHeader, configWords), words);
    field("configuration text", offsetof(ObjectImageHeader, configText),
          FieldText(header.configText, sizeof(header.configText)));
    field("after the text", offsetof(ObjectImageHeader, configAfterText), std::to_string(header.configAfterText));
    field("last configuration word", offsetof(ObjectImageHeader, configLast), std::to_string(header.configLast));
    fields.AddRow({"other bytes", "", NonZeroReserved(header)});  // in several places: no one offset
    fields.Print(stdout);

    printf("\ndependency: \"%s\"\n", NameText(info.dependency.c_str()).c_str());
    // As in PrintServices, the temporary string lasts until printf has returned.
    printf("start-up routine: %s\n", info.hasStartRoutine
                                         ? (std::string(OBJECT_START_SYMBOL) + " at " + Hex(info.startAddress)).c_str()
                                         : "none exported");
    printf("exported symbols: %s\n", exports.empty() ? "none" : exports.c_str());
    // Both functions begin with a newline of their own, which sets each section off by a blank
    // line.
    PrintEntryTable(info);
    PrintServices(info);
    return EXIT_OK;
}

}  // namespace

// The description repeats by hand the keys that PrintJson writes and the cases where a value is
// null, so the two have to be changed together. RunInspect reads operand 0 without a check and
// relies on the operand counts given here, 1 and 1.
Command InspectCommand()
{
    return WithExamples(
        {
            "inspect",
            "show an object image's header fields, entry table and services",
            RunInspect,
            "IMAGE",
            "Shows what the object image file IMAGE says about itself, read from the file without\n"
            "loading or running it: the fields of its identity header with their offsets, its dependency,\n"
            "its start-up routine and exported symbols, its entry table of (selector, function) pairs\n"
            "when the file holds it, and the services it registers at init (name and selector) when it\n"
            "lists them.\n\n"
            "With --json, one JSON object: \"path\", \"machine\" (the ELF machine number), \"header\"\n"
            "({\"objectName\", \"objectNameCopy\", \"platformValue\", \"metaspace\", \"configWords\",\n"
            "\"configText\", \"configAfterText\", \"configLast\", \"otherBytes\"}; a text field that fills its\n"
            "bytes without a NUL is null), \"dependency\", \"startAddress\" (null when there is no start-up\n"
            "routine), \"exports\", \"entryTable\" ({\"state\": \"read\", \"not exported\", \"filled at\n"
            "start-up\" or \"unreadable\", \"note\", \"entries\": [{\"selector\", \"function\" (null for 0),\n"
            "\"startRoutine\"}]}), \"services\" ([{\"selector\", \"name\"}], null when the image lists none)\n"
            "and \"servicesNote\" (why the list could not be read, or null). Addresses are numbers, offsets\n"
            "in the image.",
            {
                {"json", nullptr, "print one JSON object instead of the tables"},
            },
            1,
            1,
        },
        {
            {"read the agent's image", "quavertell inspect quavertell.image.so"},
            {"the same as JSON, for a script", "quavertell inspect --json quavertell.image.so"},
        });
}
