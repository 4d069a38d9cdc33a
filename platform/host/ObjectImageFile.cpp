// ELF64 reading for object images: sections, the identity header, dynamic symbols, relocations.
#include "ObjectImageFile.h"

#include <errno.h>
#include <string.h>

#include "RegularFile.h"

namespace {

// ELF constants the reader needs.
const uint8_t ELF_MAGIC[4] = {0x7f, 'E', 'L', 'F'};
const uint8_t ELFCLASS64 = 2;
const uint8_t ELFDATA2LSB = 1;
const uint16_t ET_DYN = 3;
const uint16_t EM_X86_64 = 62;
const uint16_t EM_AARCH64 = 183;
const size_t ELF_HEADER_SIZE = 64;
const size_t SECTION_HEADER_SIZE = 64;
const size_t SYMBOL_SIZE = 24;
const size_t RELA_SIZE = 24;
const uint32_t SHT_RELA = 4;
const uint32_t SHT_NOBITS = 8;
const uint32_t SHT_DYNSYM = 11;
const uint16_t SHN_UNDEF = 0;
const uint16_t SHN_LORESERVE = 0xff00;
const uint16_t SHN_XINDEX = 0xffff;
const uint8_t STB_GLOBAL = 1;
const uint8_t STB_WEAK = 2;
const uint8_t STV_DEFAULT = 0;
const uint8_t STV_PROTECTED = 3;
const uint32_t R_X86_64_64 = 1;
const uint32_t R_X86_64_RELATIVE = 8;
const uint32_t R_AARCH64_ABS64 = 257;
const uint32_t R_AARCH64_RELATIVE = 1027;
const size_t ENTRY_PAIR_SIZE = 16;  // int32 selector, padding, 64-bit function pointer

// Bounds-checked little-endian reads over the file's bytes.
class FileBytes {
public:
    FileBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Neither test adds offset and length, since the sum could wrap for values read from the file.
    // With 100 bytes, offset 90 and length 20 fail because 20 > 10; an offset past the end fails
    // first, so the subtraction cannot underflow.
    bool Has(uint64_t offset, uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    uint64_t Size() const { return size_; }
    const uint8_t* At(uint64_t offset) const { return data_ + offset; }  // after Has
    uint64_t Read(uint64_t offset, int width) const                     // after Has
    {
        uint64_t value = 0;
        // Starts at the highest byte, so the host's byte order and alignment do not matter: bytes
        // 34 12 with width 2 give 0x12, then 0x1234.
        for (int i = width - 1; i >= 0; --i) value = value << 8 | data_[offset + i];
        return value;
    }
    uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Read(offset, 2)); }
    uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Read(offset, 4)); }
    uint64_t U64(uint64_t offset) const { return Read(offset, 8); }

private:
    const uint8_t* data_;
    size_t size_;
};

// The section header fields the reader uses. `offset` is a place in the file, `address` a place in
// the loaded image, and `link` the index of a related section, such as a symbol table's string
// table.
struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

// Text of a fixed-size field up to its NUL, with bytes that do not print shown as '?'.
std::string Printable(const char* text, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return out;
}

// Reads one image in a fixed order, writing into the caller's info and error as it goes, so after
// a failure info still holds whatever was read before it. The data is not copied and must outlive
// the reader.
class ImageReader {
public:
    ImageReader(const uint8_t* data, size_t size, ObjectImageInfo* info, std::string* error)
        : bytes_(data, size), info_(info), error_(error)
    {
    }

    bool Read()
    {
        // The order matters: ReadElfHeader proves that the 64 header bytes exist, which
        // ReadSections then reads unchecked, and the two later steps look up sections by name. The
        // first failure stops the chain, so error holds that step's message.
        if (!ReadElfHeader() || !ReadSections() || !ReadHeader() || !ReadDependency()) return false;
        ReadSymbols();
        return true;
    }

private:
    bool Fail(const std::string& message)
    {
        *error_ = message;
        return false;
    }

    bool ReadElfHeader()
    {
        if (!bytes_.Has(0, sizeof(ELF_MAGIC)) || memcmp(bytes_.At(0), ELF_MAGIC, 4) != 0) {
            return Fail("not an ELF file");
        }
        if (!bytes_.Has(0, ELF_HEADER_SIZE)) return Fail("truncated ELF header");
        if (bytes_.At(0)[4] != ELFCLASS64 || bytes_.At(0)[5] != ELFDATA2LSB) {
            return Fail("not a 64-bit little-endian ELF file");
        }
        uint16_t type = bytes_.U16(16);
        if (type != ET_DYN) return Fail("not a shared library (ELF type " + std::to_string(type) + ")");
        info_->machine = bytes_.U16(18);
        return true;
    }

    bool ReadSections()
    {
        uint64_t tableOffset = bytes_.U64(40);
        uint16_t entrySize = bytes_.U16(58);
        uint64_t count = bytes_.U16(60);
        uint32_t namesIndex = bytes_.U16(62);
        if (tableOffset == 0) return Fail("no section headers: not an object image");
        if (entrySize != SECTION_HEADER_SIZE) {
            return Fail("section header size " + std::to_string(entrySize) + ", expected 64");
        }
        // Files with very many sections keep the real count and name index in section 0.
        if (!bytes_.Has(tableOffset, SECTION_HEADER_SIZE)) {
            return Fail("section header table lies outside the file");
        }
        // A count of 0 means the real one is in section 0's size field; a names index of 0xffff
        // means the real one is in its link field.
        if (count == 0) count = bytes_.U64(tableOffset + 32);
        if (namesIndex == SHN_XINDEX) namesIndex = bytes_.U32(tableOffset + 40);
        // Limiting the count by the file size first keeps the multiplication from wrapping: a
        // 6400-byte file can hold at most 100 headers, so a count of 101 is refused before it is
        // multiplied.
        if (count > bytes_.Size() / SECTION_HEADER_SIZE ||
            !bytes_.Has(tableOffset, count * SECTION_HEADER_SIZE)) {
            return Fail("section header table lies outside the file");
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = tableOffset + i * SECTION_HEADER_SIZE;
            sections_.push_back(Section{bytes_.U32(at), bytes_.U32(at + 4), bytes_.U64(at + 16),
                                        bytes_.U64(at + 24), bytes_.U64(at + 32),
                                        bytes_.U32(at + 40)});
        }
        if (namesIndex >= sections_.size()) return Fail("section name table index out of range");
        // Points into sections_, so nothing may be added to that vector after this.
        names_ = &sections_[namesIndex];
        if (!InFile(*names_)) return Fail("section name table lies outside the file");
        return true;
    }

    // A SHT_NOBITS section takes no room in the file and passes whatever its offset and size say.
    // Code about to read a section's bytes must therefore rule out that type as well.
    bool InFile(const Section& section) const
    {
        return section.type == SHT_NOBITS || bytes_.Has(section.offset, section.size);
    }

    // The NUL-terminated string at `offset` of string table `table`; "" when it does not end
    // inside the table.
    std::string StringAt(const Section& table, uint64_t offset) const
    {
        if (table.type == SHT_NOBITS || !bytes_.Has(table.offset, table.size) ||
            offset >= table.size) {
            return "";
        }
        const char* start = reinterpret_cast<const char*>(bytes_.At(table.offset + offset));
        size_t room = static_cast<size_t>(table.size - offset);
        size_t length = strnlen(start, room);
        // strnlen returns the whole room when it meets no NUL; such a name counts as empty rather
        // than being cut at the table's end.
        return length < room ? std::string(start, length) : "";
    }

    const Section* FindSection(const char* name) const
    {
        for (const Section& section : sections_) {
            if (StringAt(*names_, section.name) == name) return &section;
        }
        return nullptr;
    }

    // The bytes of the named section, at least `minimum` of them.
    bool SectionBytes(const char* name, uint64_t minimum, const Section** found)
    {
        const Section* section = FindSection(name);
        if (!section) return Fail(std::string("no ") + name + " section: not an object image");
        if (section->type == SHT_NOBITS || !InFile(*section)) {
            return Fail(std::string("section ") + name + " lies outside the file");
        }
        if (section->size < minimum) {
            return Fail(std::string("section ") + name + " is " + std::to_string(section->size) +
                        " bytes, expected " + std::to_string(minimum));
        }
        *found = section;
        return true;
    }

    bool ReadHeader()
    {
        const Section* section = nullptr;
        if (!SectionBytes(OBJECT_HEADER_SECTION, OBJECT_HEADER_SIZE, &section)) return false;
        ObjectImageHeader& header = info_->header;
        memcpy(&header, bytes_.At(section->offset), sizeof(header));
        if (header.objectName[0] == '\0') return Fail("the object name is empty");
        // Must come before objectName is assigned below, which reads up to the NUL and would
        // otherwise run past the field.
        if (!memchr(header.objectName, '\0', OBJECT_NAME_SIZE)) {
            return Fail("the object name is not terminated within its 64 bytes");
        }
        info_->objectName = header.objectName;
        info_->metaspace = Printable(header.metaspace, OBJECT_NAME_SIZE);
        if (!memchr(header.metaspace, '\0', OBJECT_NAME_SIZE) ||
            strcmp(header.metaspace, OBJECT_IMAGE_METASPACE) != 0) {
            return Fail("metaspace \"" + info_->metaspace + "\", expected \"" +
                        OBJECT_IMAGE_METASPACE + "\"");
        }
        return true;
    }

    bool ReadDependency()
    {
        const Section* section = nullptr;
        if (!SectionBytes(OBJECT_DEPENDENCY_SECTION, 1, &section)) return false;
        const char* text = reinterpret_cast<const char*>(bytes_.At(section->offset));
        size_t size = static_cast<size_t>(section->size);
        info_->dependency = Printable(text, size);
        // strcmp runs only once a NUL is known to lie inside the section. Bytes after that NUL are
        // not compared, so padding is accepted.
        if (!memchr(text, '\0', size) || strcmp(text, OBJECT_IMAGE_DEPENDENCY) != 0) {
            return Fail("dependency \"" + info_->dependency + "\", expected \"" +
                        OBJECT_IMAGE_DEPENDENCY + "\"");
        }
        return true;
    }

    // Exports, the start routine and the entry table. None of this makes the file unusable:
    // the loader finds the symbols again when it loads the image.
    void ReadSymbols()
    {
        // The state moves on as more is learned: not exported until the symbol turns up, then
        // unreadable until ReadEntryTable settles it. A failed check there leaves it unreadable,
        // with a note saying why.
        info_->entryTable = ENTRY_TABLE_NOT_EXPORTED;
        const Section* symbols = nullptr;
        for (const Section& section : sections_) {
            if (section.type == SHT_DYNSYM) symbols = &section;
        }
        if (!symbols || !InFile(*symbols) || symbols->link >= sections_.size()) return;
        const Section& strings = sections_[symbols->link];

        uint64_t tableAt = 0;
        uint64_t tableSize = 0;
        uint16_t tableSection = SHN_UNDEF;
        for (uint64_t at = symbols->offset; at + SYMBOL_SIZE <= symbols->offset + symbols->size;
             at += SYMBOL_SIZE) {
            // The info byte holds the binding in its upper four bits and the symbol type in the
            // lower four: 0x12 is a global function.
            uint8_t binding = bytes_.At(at + 4)[0] >> 4;
            uint8_t visibility = bytes_.At(at + 5)[0] & 3;
            uint16_t sectionIndex = bytes_.U16(at + 6);
            if (sectionIndex == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
                continue;
            }
            std::string name = StringAt(strings, bytes_.U32(at));
            if (name.empty()) continue;
            info_->exports.push_back(name);
            if (name == OBJECT_START_SYMBOL) {
                info_->hasStartRoutine = true;
                info_->startAddress = bytes_.U64(at + 8);
            } else if (name == OBJECT_ENTRY_TABLE_SYMBOL) {
                tableAt = bytes_.U64(at + 8);
                tableSize = bytes_.U64(at + 16);
                tableSection = sectionIndex;
                info_->entryTable = ENTRY_TABLE_UNREADABLE;
            }
        }
        // Waits for the end of the loop because the start routine's symbol may come after the
        // table's, and ReadEntryTable compares each pair with its address.
        if (info_->entryTable == ENTRY_TABLE_UNREADABLE) ReadEntryTable(tableAt, tableSize, tableSection);
    }

    void ReadEntryTable(uint64_t address, uint64_t size, uint16_t sectionIndex)
    {
        if (sectionIndex >= SHN_LORESERVE || sectionIndex >= sections_.size()) {
            info_->entryTableNote = "the entry table symbol names no section";
            return;
        }
        const Section& section = sections_[sectionIndex];
        // Each subtraction is covered by the test before it, so nothing wraps. For a section at
        // 0x4000 of 0x100 bytes, a table at 0x40c0 may be 0x40 bytes long, as 0xc0 <= 0xc0, but
        // not 0x50, as 0xc0 > 0xb0.
        if (address < section.address || size > section.size ||
            address - section.address > section.size - size) {
            info_->entryTableNote = "the entry table lies outside its section";
            return;
        }
        if (section.type == SHT_NOBITS) {
            info_->entryTable = ENTRY_TABLE_AT_START_UP;
            return;
        }
        // Turns the load address into a file offset: with the section at address 0x4000 and offset
        // 0x3000, a table at 0x4040 starts at 0x3040.
        uint64_t at = section.offset + (address - section.address);
        if (size == 0 || size % ENTRY_PAIR_SIZE != 0 || !bytes_.Has(at, size)) {
            info_->entryTableNote = "the entry table is " + std::to_string(size) +
                                    " bytes, not whole 16-byte pairs inside the file";
            return;
        }
        for (uint64_t pair = 0; pair < size; pair += ENTRY_PAIR_SIZE) {
            // The padding between selector and pointer is skipped. Every pair is kept, a closing
            // one with selector -1 included, so an index in `entries` equals the pair's position
            // in the table, which ApplyRelocations depends on.
            info_->entries.push_back(ObjectImageEntry{static_cast<int32_t>(bytes_.U32(at + pair)),
                                                      bytes_.U64(at + pair + 8), false});
        }
        // Must run before the start routine is looked for: until the relocations are applied, a
        // pair's pointer word may be 0 or otherwise not the function's address.
        ApplyRelocations(address, size);
        for (ObjectImageEntry& entry : info_->entries) {
            entry.isStartRoutine =
                info_->hasStartRoutine && entry.function != 0 && entry.function == info_->startAddress;
        }
        info_->entryTable = ENTRY_TABLE_READ;
    }

    // Function pointers in a position-independent image are written by the dynamic linker; the
    // relocations that write them say which function each pair holds.
    void ApplyRelocations(uint64_t address, uint64_t size)
    {
        uint32_t absolute;
        uint32_t relative;
        if (info_->machine == EM_X86_64) {
            absolute = R_X86_64_64;
            relative = R_X86_64_RELATIVE;
        } else if (info_->machine == EM_AARCH64) {
            absolute = R_AARCH64_ABS64;
            relative = R_AARCH64_RELATIVE;
        } else {
            return;  // the raw pointer words are all the file says
        }
        for (const Section& section : sections_) {
            if (section.type != SHT_RELA || !InFile(section)) continue;
            for (uint64_t at = section.offset; at + RELA_SIZE <= section.offset + section.size;
                 at += RELA_SIZE) {
                uint64_t target = bytes_.U64(at);
                // Accepts just the pointer slots inside the table. For a table at 0x4000 of 0x40
                // bytes, target 0x4018 is 0x18 in, which leaves 8 modulo 16 and belongs to pair 1;
                // 0x4010 leaves 0, a selector.
                if (target < address || target - address >= size ||
                    (target - address) % ENTRY_PAIR_SIZE != 8) {
                    continue;
                }
                uint64_t relocation = bytes_.U64(at + 8);
                uint32_t type = static_cast<uint32_t>(relocation);
                uint64_t addend = bytes_.U64(at + 16);
                uint64_t value = 0;
                // A relative relocation's addend is already the function's address within the
                // image; an absolute one adds its addend to the symbol's value. Either result can
                // be compared with startAddress. Other types and unresolved symbols leave the word
                // read from the file.
                if (type == relative) {
                    value = addend;
                } else if (type == absolute && SymbolValue(section.link, relocation >> 32, &value)) {
                    value += addend;
                } else {
                    continue;
                }
                info_->entries[(target - address) / ENTRY_PAIR_SIZE].function = value;
            }
        }
    }

    // The value of a defined symbol of a symbol table section.
    bool SymbolValue(uint32_t tableIndex, uint64_t symbol, uint64_t* value) const
    {
        if (tableIndex >= sections_.size()) return false;
        const Section& table = sections_[tableIndex];
        // The type test is needed because InFile lets SHT_NOBITS through. Dividing by the record
        // size bounds the index without multiplying: 240 bytes hold symbols 0 to 9.
        if (!InFile(table) || table.type == SHT_NOBITS || symbol >= table.size / SYMBOL_SIZE) return false;
        uint64_t at = table.offset + symbol * SYMBOL_SIZE;
        if (bytes_.U16(at + 6) == SHN_UNDEF) return false;
        *value = bytes_.U64(at + 8);
        return true;
    }

    FileBytes bytes_;
    ObjectImageInfo* info_;
    std::string* error_;
    std::vector<Section> sections_;
    const Section* names_ = nullptr;
};

}  // namespace

// Clears both outputs first, so nothing from an earlier parse remains. Success does not mean the
// entry table was read: that is told by info's entryTable and entryTableNote, while `error` stays
// empty.
OStatus ParseObjectImage(const uint8_t* data, size_t size, ObjectImageInfo* info,
                         std::string* error)
{
    *info = ObjectImageInfo();
    error->clear();
    // Null data is treated as an empty file, which ReadElfHeader refuses before touching a byte.
    if (!data) size = 0;
    ImageReader reader(data, size, info, error);
    return reader.Read() ? oSUCCESS : oPARAM_ERROR;
}

// A file that is too large is a bad image, oPARAM_ERROR; other read failures, a path that is not a
// regular file included, are oNOT_FOUND.
OStatus ReadObjectImageFile(const char* path, ObjectImageInfo* info, std::string* error)
{
    *info = ObjectImageInfo();
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path, &bytes, OBJECT_IMAGE_FILE_MAX)) {
        if (errno == EFBIG) {
            *error = "the file is too large for an object image";
            return oPARAM_ERROR;
        }
        *error = std::string("cannot open: ") +
                 (errno == EINVAL ? "not a regular file" : strerror(errno));
        return oNOT_FOUND;
    }
    return ParseObjectImage(bytes.data(), bytes.size(), info, error);
}
