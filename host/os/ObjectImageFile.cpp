// ELF64 reading for object images: sections, the identity header, the segments and dynamic
// section the dynamic loader follows, dynamic symbols, relocations.
#include "host/os/ObjectImageFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "host/os/RegularFile.h"

namespace {

// ELF constants the reader needs.
const uint8_t ELF_MAGIC[4] = {0x7f, 'E', 'L', 'F'};
const uint8_t ELFCLASS64 = 2;
const uint8_t ELFDATA2LSB = 1;
const uint16_t ET_DYN = 3;
const size_t ELF_HEADER_SIZE = 64;
const size_t PROGRAM_HEADER_SIZE = 56;
const size_t SECTION_HEADER_SIZE = 64;
const size_t DYNAMIC_ENTRY_SIZE = 16;
const size_t SYMBOL_SIZE = 24;
const size_t RELA_SIZE = 24;
const size_t REL_SIZE = 16;
const uint32_t SHT_RELA = 4;
const uint32_t SHT_NOBITS = 8;
const uint32_t SHT_DYNSYM = 11;
const uint64_t SHF_WRITE = 1;
const uint64_t SHF_ALLOC = 2;
const uint64_t SHF_EXECINSTR = 4;
const uint64_t SHF_TLS = 0x400;
const uint32_t PT_NULL = 0;
const uint32_t PT_LOAD = 1;
const uint32_t PT_DYNAMIC = 2;
const uint32_t PT_TLS = 7;
const uint32_t PT_GNU_STACK = 0x6474e551;
const uint32_t PT_GNU_RELRO = 0x6474e552;
const uint32_t PF_X = 1;
const uint32_t PF_W = 2;
const uint32_t PF_R = 4;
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
// Bytes of address space the loadable segments may span: far more than any image needs, and
// small enough that no address sum overflows.
const uint64_t LOAD_SPAN_MAX = uint64_t(1) << 32;

// Dynamic section tags the dynamic loader follows.
const int64_t DT_NULL = 0;
const int64_t DT_NEEDED = 1;
const int64_t DT_PLTRELSZ = 2;
const int64_t DT_PLTGOT = 3;
const int64_t DT_HASH = 4;
const int64_t DT_STRTAB = 5;
const int64_t DT_SYMTAB = 6;
const int64_t DT_RELA = 7;
const int64_t DT_RELASZ = 8;
const int64_t DT_RELAENT = 9;
const int64_t DT_STRSZ = 10;
const int64_t DT_SYMENT = 11;
const int64_t DT_INIT = 12;
const int64_t DT_FINI = 13;
const int64_t DT_SONAME = 14;
const int64_t DT_RPATH = 15;
const int64_t DT_REL = 17;
const int64_t DT_RELSZ = 18;
const int64_t DT_RELENT = 19;
const int64_t DT_PLTREL = 20;
const int64_t DT_JMPREL = 23;
const int64_t DT_INIT_ARRAY = 25;
const int64_t DT_FINI_ARRAY = 26;
const int64_t DT_INIT_ARRAYSZ = 27;
const int64_t DT_FINI_ARRAYSZ = 28;
const int64_t DT_RUNPATH = 29;
const int64_t DT_PREINIT_ARRAY = 32;
const int64_t DT_PREINIT_ARRAYSZ = 33;
const int64_t DT_RELRSZ = 35;
const int64_t DT_RELR = 36;
const int64_t DT_GNU_HASH = 0x6ffffef5;
const int64_t DT_VERSYM = 0x6ffffff0;
const int64_t DT_RELACOUNT = 0x6ffffff9;
const int64_t DT_VERDEF = 0x6ffffffc;
const int64_t DT_VERDEFNUM = 0x6ffffffd;
const int64_t DT_VERNEED = 0x6ffffffe;
const int64_t DT_VERNEEDNUM = 0x6fffffff;

// A table the dynamic loader reads at an address the dynamic section gives, with the tag of its
// size where it has one, else the bytes it reads at least.
struct DynamicTable {
    int64_t addressTag;
    int64_t sizeTag;
    uint64_t minimumSize;  // or, for a table with a size, the size of its entries
    bool code;             // run, so it must lie in an executable segment
    uint32_t sectionType;  // the type of the section the linker starts it with; 0: none
    const char* name;
};
const uint32_t SHT_STRTAB = 3;
const uint32_t SHT_HASH = 5;
const uint32_t SHT_REL = 9;
const uint32_t SHT_INIT_ARRAY = 14;
const uint32_t SHT_FINI_ARRAY = 15;
const uint32_t SHT_PREINIT_ARRAY = 16;
const uint32_t SHT_RELR = 19;
const uint32_t SHT_GNU_HASH = 0x6ffffff6;
const uint32_t SHT_GNU_VERDEF = 0x6ffffffd;
const uint32_t SHT_GNU_VERNEED = 0x6ffffffe;
const uint32_t SHT_GNU_VERSYM = 0x6fffffff;
const DynamicTable DYNAMIC_TABLES[] = {
    {DT_STRTAB, DT_STRSZ, 1, false, SHT_STRTAB, "DT_STRTAB"},
    {DT_SYMTAB, 0, SYMBOL_SIZE, false, SHT_DYNSYM, "DT_SYMTAB"},
    {DT_HASH, 0, 8, false, SHT_HASH, "DT_HASH"},
    {DT_GNU_HASH, 0, 16, false, SHT_GNU_HASH, "DT_GNU_HASH"},
    {DT_RELA, DT_RELASZ, RELA_SIZE, false, SHT_RELA, "DT_RELA"},
    {DT_REL, DT_RELSZ, REL_SIZE, false, SHT_REL, "DT_REL"},
    {DT_JMPREL, DT_PLTRELSZ, 8, false, 0, "DT_JMPREL"},
    {DT_RELR, DT_RELRSZ, 8, false, SHT_RELR, "DT_RELR"},
    {DT_PLTGOT, 0, 8, false, 0, "DT_PLTGOT"},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 8, false, SHT_INIT_ARRAY, "DT_INIT_ARRAY"},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 8, false, SHT_FINI_ARRAY, "DT_FINI_ARRAY"},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, 8, false, SHT_PREINIT_ARRAY, "DT_PREINIT_ARRAY"},
    {DT_INIT, 0, 1, true, 0, "DT_INIT"},
    {DT_FINI, 0, 1, true, 0, "DT_FINI"},
    {DT_VERSYM, 0, 2, false, SHT_GNU_VERSYM, "DT_VERSYM"},
    {DT_VERDEF, 0, 20, false, SHT_GNU_VERDEF, "DT_VERDEF"},
    {DT_VERNEED, 0, 16, false, SHT_GNU_VERNEED, "DT_VERNEED"},
};
// The entries the reader looks at besides the tables' addresses and sizes.
const int64_t DYNAMIC_COUNT_TAGS[] = {DT_SYMENT, DT_RELAENT,  DT_RELENT,    DT_RELACOUNT,
                                      DT_PLTREL, DT_VERDEFNUM, DT_VERNEEDNUM};

bool LookedUp(int64_t tag)
{
    for (const DynamicTable& table : DYNAMIC_TABLES) {
        if (tag == table.addressTag || tag == table.sizeTag) return tag != 0;
    }
    for (int64_t counted : DYNAMIC_COUNT_TAGS) {
        if (tag == counted) return true;
    }
    return false;
}
// Entries holding an offset into the string table.
const int64_t DYNAMIC_STRING_TAGS[] = {DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH};

// Bounds-checked little-endian reads over the file's bytes.
class FileBytes {
public:
    FileBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Has(uint64_t offset, uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }
    uint64_t Size() const { return size_; }
    const uint8_t* At(uint64_t offset) const { return data_ + offset; }  // after Has
    uint64_t Read(uint64_t offset, int width) const                     // after Has
    {
        uint64_t value = 0;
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

struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t flags;
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint32_t info;
};

struct Segment {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t address;
    uint64_t fileSize;
    uint64_t memorySize;
    uint64_t align;
};

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Whether [start, start + length) lies inside [outer, outer + outerLength), without overflow.
bool Within(uint64_t start, uint64_t length, uint64_t outer, uint64_t outerLength)
{
    return start >= outer && length <= outerLength && start - outer <= outerLength - length;
}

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

class ImageReader {
public:
    ImageReader(const uint8_t* data, size_t size, ObjectImageInfo* info, std::string* error)
        : bytes_(data, size), info_(info), error_(error)
    {
    }

    bool Read()
    {
        if (!ReadElfHeader() || !ReadSections() || !ReadHeader() || !ReadDependency() ||
            !ReadSegments() || !CheckSectionsLoaded() || !ReadDynamic()) {
            return false;
        }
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
        if (tableOffset == 0) return Fail("no section headers");
        if (entrySize != SECTION_HEADER_SIZE) {
            return Fail("section header size " + std::to_string(entrySize) + ", expected 64");
        }
        // Files with very many sections keep the real count and name index in section 0.
        if (!bytes_.Has(tableOffset, SECTION_HEADER_SIZE)) {
            return Fail("section header table lies outside the file");
        }
        if (count == 0) count = bytes_.U64(tableOffset + 32);
        if (namesIndex == SHN_XINDEX) namesIndex = bytes_.U32(tableOffset + 40);
        if (count > bytes_.Size() / SECTION_HEADER_SIZE ||
            !bytes_.Has(tableOffset, count * SECTION_HEADER_SIZE)) {
            return Fail("section header table lies outside the file");
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = tableOffset + i * SECTION_HEADER_SIZE;
            sections_.push_back(Section{bytes_.U32(at), bytes_.U32(at + 4), bytes_.U64(at + 8),
                                        bytes_.U64(at + 16),
                                        bytes_.U64(at + 24), bytes_.U64(at + 32),
                                        bytes_.U32(at + 40), bytes_.U32(at + 44)});
        }
        if (namesIndex >= sections_.size()) return Fail("section name table index out of range");
        names_ = &sections_[namesIndex];
        if (!InFile(*names_)) return Fail("section name table lies outside the file");
        return true;
    }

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
        if (!section) return Fail(std::string("no ") + name + " section");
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
        if (!memchr(text, '\0', size) || strcmp(text, OBJECT_IMAGE_DEPENDENCY) != 0) {
            return Fail("dependency \"" + info_->dependency + "\", expected \"" +
                        OBJECT_IMAGE_DEPENDENCY + "\"");
        }
        return true;
    }


    // The program headers as the dynamic loader maps them: every loadable segment's bytes inside
    // the file, aligned as a file mapping must be, above the one before it without sharing its
    // pages; every other segment the loader reads inside a loadable one; one dynamic segment.
    bool ReadSegments()
    {
        const uint64_t tableOffset = bytes_.U64(32);
        const uint16_t entrySize = bytes_.U16(54);
        const uint64_t count = bytes_.U16(56);
        if (count == 0) return Fail("no program headers");
        if (entrySize != PROGRAM_HEADER_SIZE) {
            return Fail("program header size " + std::to_string(entrySize) + ", expected 56");
        }
        if (!bytes_.Has(tableOffset, count * PROGRAM_HEADER_SIZE)) {
            return Fail("the program header table lies outside the file");
        }
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = tableOffset + i * PROGRAM_HEADER_SIZE;
            segments_.push_back(Segment{bytes_.U32(at), bytes_.U32(at + 4), bytes_.U64(at + 8),
                                        bytes_.U64(at + 16), bytes_.U64(at + 32),
                                        bytes_.U64(at + 40), bytes_.U64(at + 48)});
        }

        const Segment* first = nullptr;
        const Segment* previous = nullptr;
        for (size_t i = 0; i < segments_.size(); ++i) {
            const Segment& segment = segments_[i];
            const std::string which = "segment " + std::to_string(i) + " ";
            if (segment.fileSize > segment.memorySize) {
                return Fail(which + "has more bytes in the file (" + Hex(segment.fileSize) +
                                ") than in memory (" + Hex(segment.memorySize) + ")");
            }
            if (segment.align > 1 && !IsPowerOfTwo(segment.align)) {
                return Fail(which + "has alignment " + Hex(segment.align) +
                                ", not a power of two");
            }
            if (segment.type != PT_LOAD) continue;
            if (!bytes_.Has(segment.offset, segment.fileSize)) {
                return Fail(which + "(loadable) lies outside the file");
            }
            if (segment.align < pageSize_ || segment.align > LOAD_SPAN_MAX ||
                (segment.address - segment.offset) % segment.align != 0) {
                return Fail(which + "(loadable) cannot be mapped: alignment " +
                                Hex(segment.align) + ", address " + Hex(segment.address) +
                                ", file offset " + Hex(segment.offset));
            }
            // Far enough below the top that page rounding cannot wrap.
            if (segment.address > UINT64_MAX - 2 * LOAD_SPAN_MAX ||
                segment.memorySize > LOAD_SPAN_MAX) {
                return Fail(which + "(loadable) lies beyond the address space");
            }
            if (previous && RoundDown(segment.address) <
                                RoundUp(previous->address + previous->memorySize)) {
                return Fail(which + "(loadable) does not lie above the pages of the one before");
            }
            if (!first) first = &segment;
            if (segment.address + segment.memorySize - RoundDown(first->address) > LOAD_SPAN_MAX) {
                return Fail("the loadable segments span more than " + Hex(LOAD_SPAN_MAX) +
                                " bytes");
            }
            previous = &segment;
        }
        if (!first) return Fail("no loadable segment");

        int dynamics = 0;
        for (size_t i = 0; i < segments_.size(); ++i) {
            const Segment& segment = segments_[i];
            if (segment.type == PT_LOAD || segment.type == PT_NULL || segment.type == PT_GNU_STACK) {
                continue;
            }
            if (segment.type == PT_DYNAMIC) {
                ++dynamics;
                dynamic_ = &segment;
            }
            // Only the initial image of thread-local data is read from the segment's memory.
            const uint64_t memoryBytes = segment.type == PT_TLS ? segment.fileSize : segment.memorySize;
            if (segment.fileSize == 0 && memoryBytes == 0) continue;
            const Segment* load =
                LoadHolding(segment.offset, segment.address, segment.fileSize, memoryBytes);
            if (!load) {
                return Fail("segment " + std::to_string(i) + " (type " + Hex(segment.type) +
                                ") does not lie inside a loadable segment, in the file and in "
                                "memory alike");
            }
            // The dynamic loader writes the relocated addresses into a writable dynamic section.
            if (segment.type == PT_DYNAMIC && (segment.flags & PF_W) && !(load->flags & PF_W)) {
                return Fail("the dynamic segment is writable, the loadable segment holding it is not");
            }
        }
        if (dynamics != 1) {
            return Fail(dynamics == 0 ? "no dynamic segment" : "more than one dynamic segment");
        }
        return true;
    }

    uint64_t RoundDown(uint64_t address) const { return address & ~(pageSize_ - 1); }
    uint64_t RoundUp(uint64_t address) const { return RoundDown(address + pageSize_ - 1); }

    // The loadable segment whose memory holds [address, address + memoryBytes) and, when
    // `fileBytes` is not 0, maps those first bytes from [offset, offset + fileBytes) of the file.
    const Segment* LoadHolding(uint64_t offset, uint64_t address, uint64_t fileBytes,
                               uint64_t memoryBytes) const
    {
        for (const Segment& load : segments_) {
            if (load.type != PT_LOAD || !Within(address, memoryBytes, load.address, load.memorySize)) {
                continue;
            }
            if (fileBytes == 0 || (offset - load.offset == address - load.address &&
                                   Within(offset, fileBytes, load.offset, load.fileSize))) {
                return &load;
            }
        }
        return nullptr;
    }

    // Every section the image needs in memory where the segments put it, with the access it is
    // used with: the dynamic loader and the image's code find them by address only.
    bool CheckSectionsLoaded()
    {
        for (const Section& section : sections_) {
            if (!LoadedSection(section)) continue;
            const bool noBits = section.type == SHT_NOBITS;
            const uint32_t needs = (section.flags & SHF_EXECINSTR ? PF_X : PF_R) |
                                   (section.flags & SHF_WRITE ? PF_W : 0);
            const Segment* load =
                LoadHolding(section.offset, section.address, noBits ? 0 : section.size, section.size);
            if (!load || (load->flags & needs) != needs) {
                return Fail("section " + StringAt(*names_, section.name) +
                                " is not loaded from the file at its address with the access it needs");
            }
        }
        // The pages made read-only after relocation must hold no writable section the segment
        // leaves out. (A section it covers in part, as the reserved words at the start of the
        // jump slots, is the linker's choice.)
        for (const Segment& relro : segments_) {
            if (relro.type != PT_GNU_RELRO || relro.memorySize == 0) continue;
            const uint64_t start = RoundDown(relro.address);
            const uint64_t end = RoundDown(relro.address + relro.memorySize);
            for (const Section& section : sections_) {
                if (!LoadedSection(section) || !(section.flags & SHF_WRITE)) continue;
                const uint64_t sectionEnd = section.address + section.size;
                const bool outside = sectionEnd <= relro.address ||
                                     section.address >= relro.address + relro.memorySize;
                if (outside && section.address < end && sectionEnd > start) {
                    return Fail("the pages made read-only after relocation hold section " +
                                    StringAt(*names_, section.name) + ", which stays writable");
                }
            }
        }
        return true;
    }

    // Whether the section occupies memory of a loadable segment. Thread-local zero-filled data
    // has its address in the segment but no memory there.
    static bool LoadedSection(const Section& section)
    {
        return (section.flags & SHF_ALLOC) && section.size > 0 &&
               !(section.type == SHT_NOBITS && (section.flags & SHF_TLS));
    }

    // The dynamic section's entries up to DT_NULL, and the tables they point to inside the
    // loaded memory, so that the dynamic loader, which trusts them, reads nothing outside it.
    bool ReadDynamic()
    {
        const uint64_t capacity = dynamic_->fileSize / DYNAMIC_ENTRY_SIZE;
        dynamicCount_ = 0;
        while (dynamicCount_ < capacity && DynamicTag(dynamicCount_) != DT_NULL) ++dynamicCount_;
        if (dynamicCount_ == capacity) return Fail("the dynamic section has no DT_NULL entry");
        // The last value of each tag, as the dynamic loader takes it; looked up often below.
        for (uint64_t i = 0; i < dynamicCount_; ++i) {
            const int64_t tag = DynamicTag(i);
            bool known = false;
            for (std::pair<int64_t, uint64_t>& entry : dynamicValues_) {
                if (entry.first == tag) {
                    entry.second = DynamicValue(i);
                    known = true;
                }
            }
            if (!known && LookedUp(tag)) dynamicValues_.emplace_back(tag, DynamicValue(i));
        }

        uint64_t value = 0;
        const int64_t required[] = {DT_STRTAB, DT_STRSZ, DT_SYMTAB};
        const char* const requiredNames[] = {"DT_STRTAB", "DT_STRSZ", "DT_SYMTAB"};
        for (size_t i = 0; i < sizeof(required) / sizeof(required[0]); ++i) {
            if (!Dynamic(required[i], &value)) {
                return Fail(std::string("the dynamic section has no ") + requiredNames[i]);
            }
        }
        const struct {
            int64_t tag;
            int64_t tableTag;  // the table whose entries it sizes
            uint64_t size;
            const char* name;
        } entrySizes[] = {{DT_SYMENT, DT_SYMTAB, SYMBOL_SIZE, "DT_SYMENT"},
                          {DT_RELAENT, DT_RELA, RELA_SIZE, "DT_RELAENT"},
                          {DT_RELENT, DT_REL, REL_SIZE, "DT_RELENT"}};
        for (const auto& entrySize : entrySizes) {
            if (!Dynamic(entrySize.tag, &value)) {
                // The dynamic loader reads the entry size of each table it walks.
                if (Dynamic(entrySize.tableTag, &value)) {
                    return Fail(std::string("the dynamic section has no ") + entrySize.name);
                }
            } else if (value != entrySize.size) {
                return Fail(std::string(entrySize.name) + " is " + std::to_string(value) +
                                ", expected " + std::to_string(entrySize.size));
            }
        }
        for (const DynamicTable& table : DYNAMIC_TABLES) {
            uint64_t address = 0;
            if (!Dynamic(table.addressTag, &address)) continue;
            uint64_t size = table.minimumSize;
            if (table.sizeTag != 0 && !Dynamic(table.sizeTag, &size)) {
                return Fail(std::string(table.name) + " comes without its size");
            }
            if (table.sizeTag != 0 && size % table.minimumSize != 0) {
                return Fail(std::string(table.name) + " is " + std::to_string(size) +
                                " bytes, not whole entries of " + std::to_string(table.minimumSize));
            }
            const Segment* load = LoadHolding(0, address, 0, size);
            if (!load || !(load->flags & (table.code ? PF_X : PF_R))) {
                return Fail(std::string(table.name) + " (address " + Hex(address) + ", " +
                                std::to_string(size) + " bytes) lies outside the loaded " +
                                (table.code ? "code" : "memory"));
            }
            // The tables are the sections the linker made, which the reader checked are loaded
            // where they lie; an address elsewhere would have the loader read other bytes as one.
            if ((table.sectionType != 0 || table.addressTag == DT_JMPREL) &&
                !MadeOfSections(table, address, size)) {
                return Fail(std::string(table.name) + " (address " + Hex(address) + ", " +
                                std::to_string(size) + " bytes) is not the sections of its kind");
            }
        }

        if (!CheckSectionsNamed()) return false;

        // The relative relocations counted first are applied without their type being looked at.
        uint64_t relativeCount = 0;
        uint64_t relocationsSize = 0;
        if (Dynamic(DT_RELACOUNT, &relativeCount) &&
            (!Dynamic(DT_RELASZ, &relocationsSize) || relativeCount > relocationsSize / RELA_SIZE)) {
            return Fail("DT_RELACOUNT counts more relocations than DT_RELASZ holds");
        }
        // The jump slot relocations are read as the kind DT_PLTREL says.
        uint64_t jumpSlots = 0;
        if (Dynamic(DT_JMPREL, &jumpSlots)) {
            uint64_t kind = 0;
            const uint32_t sectionType = Dynamic(DT_PLTREL, &kind) && kind == DT_RELA ? SHT_RELA
                                         : kind == DT_REL                          ? SHT_REL
                                                                                   : 0;
            bool matches = false;
            for (const Section& section : sections_) {
                matches = matches || (LoadedSection(section) && section.address == jumpSlots &&
                                      section.type == sectionType);
            }
            if (!matches) return Fail("DT_PLTREL does not give the kind of the DT_JMPREL relocations");
        }

        // The names of the libraries needed and the like, read as strings from the file's bytes.
        uint64_t strings = 0;
        uint64_t stringsSize = 0;
        Dynamic(DT_STRTAB, &strings);
        Dynamic(DT_STRSZ, &stringsSize);
        const Segment* load = nullptr;
        for (const Segment& segment : segments_) {
            if (segment.type == PT_LOAD && Within(strings, stringsSize, segment.address, segment.fileSize)) {
                load = &segment;
            }
        }
        if (!load) return Fail("DT_STRTAB does not lie in the file");
        const uint64_t stringsAt = load->offset + (strings - load->address);
        for (uint64_t i = 0; i < dynamicCount_; ++i) {
            for (int64_t tag : DYNAMIC_STRING_TAGS) {
                const uint64_t offset = DynamicValue(i);
                if (DynamicTag(i) == tag &&
                    (offset >= stringsSize ||
                     !memchr(bytes_.At(stringsAt + offset), '\0', stringsSize - offset))) {
                    return Fail("dynamic entry " + std::to_string(i) + " (tag " +
                                    std::to_string(tag) + ") names no string of DT_STRTAB");
                }
            }
        }
        return true;
    }

    // Every loaded section the linker made for the dynamic loader lies in the table the dynamic
    // section names for it: a table left out or cut short leaves relocations undone or
    // constructors not run, and the image fails in ways no error reports.
    bool CheckSectionsNamed()
    {
        for (const Section& section : sections_) {
            if (!LoadedSection(section)) continue;
            bool dynamicKind = false;
            bool named = false;
            for (const DynamicTable& table : DYNAMIC_TABLES) {
                if (!OfKind(table, section)) continue;
                dynamicKind = true;
                uint64_t address = 0;
                uint64_t size = 0;
                if (!Dynamic(table.addressTag, &address)) continue;
                if (table.sizeTag == 0 || !Dynamic(table.sizeTag, &size)) {
                    named = named || address == section.address;
                } else {
                    named = named || Within(section.address, section.size, address, size);
                }
            }
            if (dynamicKind && !named) {
                return Fail("section " + StringAt(*names_, section.name) +
                                " is not named by the dynamic section");
            }
            // The version tables are walked by their count.
            const int64_t countTag = section.type == SHT_GNU_VERNEED ? DT_VERNEEDNUM
                                     : section.type == SHT_GNU_VERDEF ? DT_VERDEFNUM
                                                                       : DT_NULL;
            uint64_t count = 0;
            if (countTag != DT_NULL && Dynamic(countTag, &count) && count != section.info) {
                return Fail("section " + StringAt(*names_, section.name) + " holds " +
                                std::to_string(section.info) + " entries, the dynamic section says " +
                                std::to_string(count));
            }
        }
        return true;
    }

    static bool OfKind(const DynamicTable& table, const Section& section)
    {
        return table.sectionType == section.type ||
               (table.addressTag == DT_JMPREL && (section.type == SHT_RELA || section.type == SHT_REL));
    }

    // Whether a section of the table's kind starts at `address` and, for a table with a size,
    // the table's `size` bytes are such sections, one after the other.
    bool MadeOfSections(const DynamicTable& table, uint64_t address, uint64_t size) const
    {
        const bool sized = table.sizeTag != 0;
        if (sized && size == 0) return true;  // nothing is read
        uint64_t at = address;
        for (;;) {
            const Section* next = nullptr;
            for (const Section& section : sections_) {
                if (LoadedSection(section) && OfKind(table, section) && section.address == at) next = &section;
            }
            if (!next) return false;
            if (!sized) return true;
            if (next->size > address + size - at) return false;
            at += next->size;
            if (at == address + size) return true;
        }
    }

    int64_t DynamicTag(uint64_t index) const
    {
        return static_cast<int64_t>(bytes_.U64(dynamic_->offset + index * DYNAMIC_ENTRY_SIZE));
    }
    uint64_t DynamicValue(uint64_t index) const
    {
        return bytes_.U64(dynamic_->offset + index * DYNAMIC_ENTRY_SIZE + 8);
    }
    // The value of the last entry with `tag` before DT_NULL.
    bool Dynamic(int64_t tag, uint64_t* value) const
    {
        for (const std::pair<int64_t, uint64_t>& entry : dynamicValues_) {
            if (entry.first == tag) {
                *value = entry.second;
                return true;
            }
        }
        return false;
    }

    // Exports, the start routine and the entry table. None of this makes the file unusable:
    // the loader finds the symbols again when it loads the image.
    void ReadSymbols()
    {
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
        if (info_->entryTable == ENTRY_TABLE_UNREADABLE) ReadEntryTable(tableAt, tableSize, tableSection);
    }

    void ReadEntryTable(uint64_t address, uint64_t size, uint16_t sectionIndex)
    {
        if (sectionIndex >= SHN_LORESERVE || sectionIndex >= sections_.size()) {
            info_->entryTableNote = "the entry table symbol names no section";
            return;
        }
        const Section& section = sections_[sectionIndex];
        if (address < section.address || size > section.size ||
            address - section.address > section.size - size) {
            info_->entryTableNote = "the entry table lies outside its section";
            return;
        }
        if (section.type == SHT_NOBITS) {
            info_->entryTable = ENTRY_TABLE_AT_START_UP;
            return;
        }
        uint64_t at = section.offset + (address - section.address);
        if (size == 0 || size % ENTRY_PAIR_SIZE != 0 || !bytes_.Has(at, size)) {
            info_->entryTableNote = "the entry table is " + std::to_string(size) +
                                    " bytes, not whole 16-byte pairs inside the file";
            return;
        }
        for (uint64_t pair = 0; pair < size; pair += ENTRY_PAIR_SIZE) {
            info_->entries.push_back(ObjectImageEntry{static_cast<int32_t>(bytes_.U32(at + pair)),
                                                      bytes_.U64(at + pair + 8), false});
        }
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
                if (target < address || target - address >= size ||
                    (target - address) % ENTRY_PAIR_SIZE != 8) {
                    continue;
                }
                uint64_t relocation = bytes_.U64(at + 8);
                uint32_t type = static_cast<uint32_t>(relocation);
                uint64_t addend = bytes_.U64(at + 16);
                uint64_t value = 0;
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
    std::vector<Segment> segments_;
    const Segment* dynamic_ = nullptr;
    uint64_t dynamicCount_ = 0;  // entries before DT_NULL
    std::vector<std::pair<int64_t, uint64_t>> dynamicValues_;  // tag, last value
    const uint64_t pageSize_ = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
};

}  // namespace

OStatus ParseObjectImage(const uint8_t* data, size_t size, ObjectImageInfo* info,
                         std::string* error)
{
    *info = ObjectImageInfo();
    error->clear();
    if (!data) size = 0;
    ImageReader reader(data, size, info, error);
    return reader.Read() ? oSUCCESS : oPARAM_ERROR;
}

OStatus ReadObjectImageFile(const char* path, ObjectImageInfo* info, std::string* error)
{
    *info = ObjectImageInfo();
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path, &bytes, OBJECT_IMAGE_FILE_MAX)) {
        if (errno == EFBIG) {
            *error = "the file is too large for an object image";
            return oPARAM_ERROR;
        }
        *error = RegularFileError(errno);
        return oNOT_FOUND;
    }
    return ParseObjectImage(bytes.data(), bytes.size(), info, error);
}
