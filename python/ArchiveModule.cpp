// The archive half of the Python module: sound archives read through the agent's own reader and
// judged as `oda check` judges them, and archives built through the code `oda pack` uses.
#include "python/ModuleParts.h"

#include <errno.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/os/RegularFile.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/FileKind.h"
#include "tools/toolkit/OdaWriter.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/SoundFormatText.h"
#include "tools/toolkit/SoundPacking.h"

namespace py = pybind11;

namespace {

// The archive's bytes, shared by the archive and the entries taken from it, so that an entry
// stays valid after its archive object is gone.
struct ArchiveBytes {
    std::vector<uint8_t> bytes;
    SoundArchive reader;
};

class PyEntry {
public:
    PyEntry(std::shared_ptr<const ArchiveBytes> archive, uint32_t index)
        : archive_(std::move(archive)), index_(index), verdict_(JudgeEntry(archive_->reader, index))
    {
    }

    uint32_t Index() const { return index_; }
    py::str Name() const { return DecodeName(archive_->reader.GetName(index_)); }
    py::bytes NameBytes() const
    {
        const char* name = archive_->reader.GetName(index_);
        return name != nullptr ? py::bytes(name) : py::bytes();
    }
    std::string Type() const { return TypeCodeText(archive_->reader.GetType(index_)); }
    // Bytes of the entry's data, or None when they lie outside the archive.
    py::object Size() const
    {
        if (archive_->reader.GetData(index_) == nullptr) return py::none();
        return py::int_(static_cast<uint32_t>(archive_->reader.GetSize(index_)));
    }
    py::object Data() const
    {
        const void* data = archive_->reader.GetData(index_);
        if (data == nullptr) return py::none();
        return py::bytes(static_cast<const char*>(data), static_cast<uint32_t>(archive_->reader.GetSize(index_)));
    }
    // The samples of a sound the agent plays, as the agent's reader finds them: int16 for
    // 16-bit sounds, uint8 for 8-bit ones (WAV's unsigned 8-bit samples).
    py::object Samples() const
    {
        const void* data = archive_->reader.GetData(index_);
        if (data == nullptr) {
            throw py::value_error(Label() + ": data outside the archive");
        }
        if (verdict_.status != STATUS_COMPLETED) {
            throw py::value_error(Label() + ": the agent does not play it: " + verdict_.refusal);
        }
        WavSound sound;
        WavDiagnostic diagnostic;
        sound.Load(data, static_cast<uint32_t>(archive_->reader.GetSize(index_)), &diagnostic);
        const uint8_t* samples = static_cast<const uint8_t*>(data) + diagnostic.offset + WAV_CHUNK_HEADER_SIZE;
        py::module_ numpy = ImportNumpy();
        py::bytes raw(reinterpret_cast<const char*>(samples), diagnostic.value);
        if (sound.Info().bitsPerSample == 16) {
            return numpy.attr("frombuffer")(raw, numpy.attr("dtype")("<i2")).attr("astype")("int16");
        }
        return numpy.attr("frombuffer")(raw, numpy.attr("uint8")).attr("copy")();
    }
    int32_t Status() const { return verdict_.status; }
    std::string StatusName() const { return TivenAgentStatusName(verdict_.status); }
    py::object Reason() const { return verdict_.refusal.empty() ? py::object(py::none()) : py::str(verdict_.refusal); }
    py::object Format() const { return verdict_.format.empty() ? py::object(py::none()) : py::str(verdict_.format); }
    py::object Duration() const { return verdict_.seconds < 0 ? py::object(py::none()) : py::float_(verdict_.seconds); }

    std::string Repr() const
    {
        return "<quavertell.Entry " + std::to_string(index_) + " " + std::string(py::repr(Name())) + " " + Type() +
               " " + StatusName() + ">";
    }

private:
    std::string Label() const { return "entry " + std::to_string(index_); }

    std::shared_ptr<const ArchiveBytes> archive_;
    uint32_t index_;
    PlayVerdict verdict_;
};

// The bytes of any object that offers them (bytes, bytearray, memoryview, an array), copied into
// `bytes`; TypeError for one that does not.
void CopyBytesLike(const py::handle& object, std::vector<uint8_t>& bytes)
{
    Py_buffer view;
    if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    const uint8_t* data = static_cast<const uint8_t*>(view.buf);
    bytes.assign(data, data + view.len);
    PyBuffer_Release(&view);
}

class PyArchive {
public:
    // From a path (str or os.PathLike) or from the archive's bytes.
    explicit PyArchive(const py::object& source) : bytes_(std::make_shared<ArchiveBytes>())
    {
        if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
            py::isinstance<py::memoryview>(source)) {
            CopyBytesLike(source, bytes_->bytes);
            name_ = "<bytes>";
        } else {
            name_ = PathBytes(source);
            std::string error;
            if (!ReadWholeFile(name_, bytes_->bytes, error)) {
                throw OSErrorFor("cannot read '" + name_ + "': " + error);
            }
        }
        const std::string problem = ArchiveProblem(bytes_->bytes.data(), bytes_->bytes.size());
        if (!problem.empty()) {
            throw ErrorFor(PyExc_ValueError, name_ + ": " + problem);
        }
        bytes_->reader.Attach(bytes_->bytes.data(), bytes_->bytes.size());
        count_ = static_cast<uint32_t>(bytes_->reader.GetCount());
        const uint64_t fit = (bytes_->bytes.size() - ODA_HEADER_SIZE) / ODA_ENTRY_SIZE;
        inFile_ = fit < count_ ? static_cast<uint32_t>(fit) : count_;
    }

    // Entries whose directory record lies inside the file; a header that declares more says so
    // through `missing`, never through memory that grows with its claim.
    size_t Length() const { return inFile_; }
    uint32_t Declared() const { return count_; }
    PyEntry At(int64_t index) const
    {
        if (index < 0) index += inFile_;
        if (index < 0 || index >= static_cast<int64_t>(inFile_)) {
            throw py::index_error("archive index out of range");
        }
        return PyEntry(bytes_, static_cast<uint32_t>(index));
    }
    std::vector<PyEntry> Entries() const
    {
        std::vector<PyEntry> entries;
        for (uint32_t i = 0; i < inFile_; ++i) entries.emplace_back(bytes_, i);
        return entries;
    }
    // The entry a play command by this name would want: the first of that name, as the
    // archive's search by name finds it; KeyError when there is none.
    PyEntry Find(const std::string& name) const
    {
        const int32_t index = bytes_->reader.FindByName(name.c_str());
        if (index < 0 || static_cast<uint32_t>(index) >= inFile_) {
            throw ErrorFor(PyExc_KeyError, "no entry named '" + name + "' in " + name_);
        }
        return PyEntry(bytes_, static_cast<uint32_t>(index));
    }
    py::object Missing() const
    {
        if (inFile_ == count_) return py::none();
        const std::string first = std::to_string(inFile_);
        const std::string which = inFile_ + 1 == count_
                                      ? "entry " + first + " lies"
                                      : "entries " + first + " to " + std::to_string(count_ - 1) + " lie";
        return py::str(which + " past the end of the archive (" + std::to_string(bytes_->bytes.size()) + " bytes)");
    }
    py::bytes Bytes() const
    {
        return py::bytes(reinterpret_cast<const char*>(bytes_->bytes.data()), bytes_->bytes.size());
    }
    py::str Repr() const
    {
        return ShownText("<quavertell.Archive " + name_ + ": " + std::to_string(inFile_) + " entr" +
                         (inFile_ == 1 ? "y" : "ies") + ">");
    }

private:
    std::shared_ptr<ArchiveBytes> bytes_;
    std::string name_;
    uint32_t count_ = 0;
    uint32_t inFile_ = 0;
};

// One input of pack(): a path, or a (name, bytes) pair.
struct PackInput {
    std::string label;  // for messages: the path, or the name given
    std::string name;   // the entry's name
    std::vector<uint8_t> bytes;
};

// An entry name given as bytes, or as text whose surrogates stand for bytes that are not UTF-8.
std::string NameBytes(const py::handle& name)
{
    if (py::isinstance<py::bytes>(name)) return py::bytes(py::reinterpret_borrow<py::bytes>(name));
    PyObject* encoded = PyUnicode_AsEncodedString(py::str(name).ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    return py::bytes(py::reinterpret_steal<py::bytes>(encoded));
}

PackInput ReadPackInput(const py::handle& item)
{
    PackInput input;
    if (py::isinstance<py::tuple>(item) || py::isinstance<py::list>(item)) {
        py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
        if (py::len(pair) != 2) {
            throw py::type_error("a sound to pack is a path or a (name, bytes) pair");
        }
        input.name = NameBytes(pair[0]);
        // The label goes into messages as C text: a NUL byte in it would end them there.
        for (const char c : input.name) input.label += c == '\0' ? std::string("\\x00") : std::string(1, c);
        CopyBytesLike(pair[1], input.bytes);
        return input;
    }
    input.label = PathBytes(item);
    input.name = EntryNameForPath(input.label);
    std::string error;
    if (!ReadWholeFile(input.label, input.bytes, error)) {
        throw OSErrorFor("cannot read '" + input.label + "': " + error);
    }
    return input;
}

// Builds the archive at `path` from `sounds`, as `oda pack` does; the conversions made, one line
// each, as `oda pack` prints them.
std::vector<std::string> Pack(const py::object& path, const py::iterable& sounds, bool convert,
                              const std::string& quality, const std::string& format, bool force)
{
    // A path is iterable too, and would be packed a character at a time.
    if (py::isinstance<py::str>(sounds) || py::isinstance<py::bytes>(sounds)) {
        throw py::type_error("sounds is a list of paths or (name, bytes) pairs, not one path: give [path]");
    }
    PackOptions options;
    options.convert = convert;
    if (format == "8k8") {
        options.conversion.format = PLAYABLE_8000_HZ_8_BIT;
    } else if (format != "16k16") {
        throw py::value_error("unknown format '" + format + "' (16k16 or 8k8)");
    }
    if (!ParseConvertQuality(quality, &options.conversion.quality)) {
        throw py::value_error("unknown quality '" + quality + "' (best, medium or fast)");
    }
    const std::string out = PathBytes(path);
    // What `oda pack` keeps without --force: a file that is not an archive, and an archive under
    // a sound's name (the path and a sound swapped).
    if (!force && HoldsSomethingElse(out, FILE_KIND_ODA)) {
        throw ErrorFor(PyExc_FileExistsError,
                       "'" + out + "' exists and is not an ODA archive; not replaced (force=True replaces it)");
    }
    const std::string misnamed = OutputNameMismatch(out, FILE_KIND_ODA);
    if (!force && !misnamed.empty()) {
        throw ErrorFor(PyExc_ValueError,
                       "the archive to write, '" + out + "': " + misnamed + " (force=True writes it all the same)");
    }
    std::vector<OdaEntry> entries;
    std::vector<std::string> conversions;
    for (const py::handle& item : sounds) {
        PackInput input = ReadPackInput(item);
        PackedFile packed;
        std::string refusal;
        if (!MakeEntry(input.name, std::move(input.bytes), options, packed, refusal)) {
            throw ErrorFor(PyExc_ValueError, input.label + ": refused: " + refusal);
        }
        if (!packed.conversion.empty()) {
            conversions.push_back(input.label + ": converted from " + packed.conversion);
        }
        // What `oda pack` warns of, as Python warnings.
        std::vector<std::string> cautions;
        if (!packed.caution.empty()) cautions.push_back(input.label + ": " + packed.caution);
        const int64_t earlier = EarlierEntryNamed(entries, packed.entry.name);
        if (earlier >= 0) {
            cautions.push_back(input.label + ": entry " + std::to_string(entries.size()) + " is named '" +
                               packed.entry.name + "' as entry " + std::to_string(earlier) +
                               " is: a search by name finds entry " + std::to_string(earlier));
        }
        for (const std::string& caution : cautions) {
            // A name's bytes need not be UTF-8: shown escaped, as the command shows them.
            PyObject* text =
                PyUnicode_DecodeUTF8(caution.data(), static_cast<Py_ssize_t>(caution.size()), "backslashreplace");
            if (text == nullptr) throw py::error_already_set();
            py::module_::import("warnings")
                .attr("warn")(py::reinterpret_steal<py::str>(text), py::handle(PyExc_UserWarning), 2);
        }
        entries.push_back(std::move(packed.entry));
    }
    if (ArchiveSize(entries) > ODA_MAX_ARCHIVE_SIZE) {
        throw py::value_error("the archive would be larger than the 4 GiB its offsets can describe");
    }
    std::string error;
    if (!WriteOutputFile(out, BuildArchive(entries), error)) {
        throw OSErrorFor("cannot write '" + out + "': " + error);
    }
    return conversions;
}

}  // namespace

py::str DecodeName(const char* name)
{
    if (name == nullptr) return py::str("");
    // Names that are not UTF-8 keep their bytes as surrogates, so name_bytes is not the only way back.
    PyObject* text = PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(strlen(name)), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::string ArchiveProblem(const uint8_t* bytes, size_t size)
{
    const bool magic = size >= 4 && ReadLE32(bytes) == ODA_MAGIC;
    if (size == 0) return "not an ODA archive: it is empty";
    if (!magic) return "not an ODA archive: bad magic";
    if (size < ODA_HEADER_SIZE) return "not an ODA archive: shorter than its 64-byte header";
    return "";
}

py::module_ ImportNumpy()
{
    try {
        return py::module_::import("numpy");
    } catch (py::error_already_set&) {
        throw py::import_error("this needs NumPy (Debian's python3-numpy)");
    }
}

std::string PathBytes(const py::handle& path) { return py::bytes(py::module_::import("os").attr("fsencode")(path)); }

py::str ShownText(const std::string& text)
{
    PyObject* shown = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (shown == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(shown);
}

py::error_already_set ErrorFor(PyObject* kind, const std::string& message)
{
    PyErr_SetObject(kind, ShownText(message).ptr());
    return py::error_already_set();
}

py::error_already_set OSErrorFor(const std::string& message) { return ErrorFor(PyExc_OSError, message); }

void AddArchiveParts(py::module_& module)
{
    py::class_<PyEntry>(module, "Entry", "One entry of a sound archive, with what a play command for it gets.")
        .def_property_readonly("index", &PyEntry::Index, "The entry's index: what a play command names.")
        .def_property_readonly("name", &PyEntry::Name,
                               "The entry's name; bytes that are not UTF-8 are kept as surrogates.")
        .def_property_readonly("name_bytes", &PyEntry::NameBytes, "The entry's name as the archive holds it.")
        .def_property_readonly("type", &PyEntry::Type, "The type code: 'WAVE' or 'MIDI' (or what the file holds).")
        .def_property_readonly("size", &PyEntry::Size, "Bytes of its data; None when they lie outside the archive.")
        .def_property_readonly("data", &PyEntry::Data, "Its data (a whole WAV file, say) as bytes; None when outside.")
        .def_property_readonly("samples", &PyEntry::Samples,
                               "Its samples as a NumPy array (int16 for 16-bit sounds, uint8 for 8-bit); "
                               "ValueError for a sound the agent does not play.")
        .def_property_readonly("status", &PyEntry::Status, "The status a play command for this index gets.")
        .def_property_readonly("status_name", &PyEntry::StatusName, "That status's name, as in 'STATUS_COMPLETED'.")
        .def_property_readonly("reason", &PyEntry::Reason, "Why the agent refuses it, in words; None when it plays.")
        .def_property_readonly("format", &PyEntry::Format, "As in '16000 Hz 16-bit mono'; None when unknown.")
        .def_property_readonly("duration", &PyEntry::Duration, "Seconds of sound; None when unknown.")
        .def("__repr__", &PyEntry::Repr);

    py::class_<PyArchive>(module, "Archive",
                          "A sound archive, read from a path or from bytes, through the agent's own reader.")
        .def(py::init<const py::object&>(), py::arg("source"),
             "Reads the archive at a path (str or os.PathLike) or in bytes. OSError when the file cannot be "
             "read, ValueError when it is not an archive.")
        .def("__len__", &PyArchive::Length, "Entries whose directory record lies inside the file.")
        .def("__getitem__", &PyArchive::At, py::arg("index"))
        .def(
            "__iter__", [](const PyArchive& archive) { return py::iter(py::cast(archive.Entries())); },
            "The entries in index order.")
        .def_property_readonly("entries", &PyArchive::Entries, "The entries, as a list.")
        .def_property_readonly("declared", &PyArchive::Declared, "The entry count its header declares.")
        .def_property_readonly("missing", &PyArchive::Missing,
                               "What of the declared directory lies past the end of the file; None when nothing.")
        .def("find", &PyArchive::Find, py::arg("name"),
             "The first entry of that name, as a play command by name finds it; KeyError when none.")
        .def("bytes", &PyArchive::Bytes, "The archive's bytes.")
        .def("__repr__", &PyArchive::Repr);

    module.def("pack", &Pack, py::arg("path"), py::arg("sounds"), py::arg("convert") = false,
               py::arg("quality") = "medium", py::arg("format") = "16k16", py::arg("force") = false,
               "Builds the archive at `path` from `sounds` (paths, or (name, bytes) pairs), as `oda pack` does: "
               "WAV files the agent plays and MIDI data as they are; with convert=True any audio file "
               "converted (quality 'best', 'medium' or 'fast'; format '16k16' or '8k8'). Returns the "
               "conversions made, one line each. ValueError names the sound refused and why; nothing is "
               "written then. Without force=True a file at `path` that is not an archive is kept "
               "(FileExistsError), as is a path named for another kind of file (ValueError). A UserWarning says what "
               "`oda pack` warns of: a sound cut short, a second "
               "entry of one name.");
}
