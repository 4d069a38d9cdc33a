// The object image reader on the ELF view: the identity header and dependency sections, the
// loadable segments, the tables the dynamic section must name, and the exported symbols with the
// entry table.
#include "host/os/ObjectImageFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "host/core/TextEscape.h"
#include "host/os/ElfView.h"
#include "host/os/RegularFile.h"

namespace {

// Pairs as an image for this host holds them: an int32 selector, then the function pointer at
// the host's own alignment (8 bytes a pair on a 32-bit CPU, 16 on a 64-bit one).
const size_t ENTRY_PAIR_SIZE = sizeof(OEntryPair);
const size_t ENTRY_FUNCTION_OFFSET = offsetof(OEntryPair, function);
const size_t POINTER_SIZE = sizeof(uintptr_t);  // what a relocation of an address writes

// The tables the linker made for the dynamic loader that the image cannot do without: each
// loaded section of `sectionType` must lie in the table that a pair of dynamic entries names.
struct NamedTable {
    uint32_t sectionType;
    int64_t addressTag;
    int64_t sizeTag;
};
const NamedTable NAMED_TABLES[] = {
    {SHT_RELA, DT_RELA, DT_RELASZ},
    {SHT_RELA, DT_JMPREL, DT_PLTRELSZ},
    {SHT_REL, DT_REL, DT_RELSZ},
    {SHT_REL, DT_JMPREL, DT_PLTRELSZ},
    {SHT_RELR, DT_RELR, DT_RELRSZ},
    {SHT_INIT_ARRAY, DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
    {SHT_PREINIT_ARRAY, DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ},
    {SHT_FINI_ARRAY, DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
};

// The relocations a machine's shared libraries are made with: every kind, the ones whose addend
// is an address in the image (relative, or a resolver the dynamic loader runs), and the one that
// writes a symbol's address.
struct MachineRelocations {
    uint16_t machine;
    uint32_t types[11];  // the first is the kind that does nothing
    uint32_t relative;
    uint32_t resolver;
    uint32_t absolute;
};
const MachineRelocations MACHINE_RELOCATIONS[] = {
    {EM_X86_64,
     {R_X86_64_NONE, R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT, R_X86_64_RELATIVE, R_X86_64_DTPMOD64,
      R_X86_64_DTPOFF64, R_X86_64_TPOFF64, R_X86_64_TLSDESC, R_X86_64_IRELATIVE},
     R_X86_64_RELATIVE,
     R_X86_64_IRELATIVE,
     R_X86_64_64},
    {EM_AARCH64,
     {R_AARCH64_NONE, R_AARCH64_ABS64, R_AARCH64_GLOB_DAT, R_AARCH64_JUMP_SLOT, R_AARCH64_RELATIVE,
      R_AARCH64_TLS_DTPMOD, R_AARCH64_TLS_DTPREL, R_AARCH64_TLS_TPREL, R_AARCH64_TLSDESC, R_AARCH64_IRELATIVE},
     R_AARCH64_RELATIVE,
     R_AARCH64_IRELATIVE,
     R_AARCH64_ABS64},
    {EM_ARM,
     {R_ARM_NONE, R_ARM_ABS32, R_ARM_GLOB_DAT, R_ARM_JUMP_SLOT, R_ARM_RELATIVE, R_ARM_TLS_DTPMOD32, R_ARM_TLS_DTPOFF32,
      R_ARM_TLS_TPOFF32, R_ARM_TLS_DESC, R_ARM_IRELATIVE},
     R_ARM_RELATIVE,
     R_ARM_IRELATIVE,
     R_ARM_ABS32},
    {EM_S390,
     {R_390_NONE, R_390_64, R_390_GLOB_DAT, R_390_JMP_SLOT, R_390_RELATIVE, R_390_TLS_DTPMOD, R_390_TLS_DTPOFF,
      R_390_TLS_TPOFF, R_390_IRELATIVE},
     R_390_RELATIVE,
     R_390_IRELATIVE,
     R_390_64},
};

std::string Hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The bytes of a fixed-size text field up to its NUL, or all of them when it has none.
std::string FieldText(const char* text, size_t size)
{
    const void* end = memchr(text, '\0', size);
    return std::string(text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : size);
}

class ImageReader {
public:
    ImageReader(uint64_t pageSize, ObjectImageInfo* info, std::string* error)
        : pageSize_(pageSize), info_(info), error_(error)
    {
    }

    bool Read(const uint8_t* data, size_t size)
    {
        if (!elf_.Open(data, size, error_)) return false;
        if (elf_.Header().e_type != ET_DYN) {
            return Fail("not a shared library (ELF type " + std::to_string(elf_.Header().e_type) + ")");
        }
        info_->machine = elf_.Header().e_machine;
        if (info_->machine != HOST_ELF_MACHINE) {
            return Fail("an image for " + ElfMachineName(info_->machine) + "; this host runs " +
                        ElfMachineName(HOST_ELF_MACHINE) + " images");
        }
        for (const MachineRelocations& known : MACHINE_RELOCATIONS) {
            if (known.machine == info_->machine) machine_ = &known;
        }
        // Without them no relocation can be checked, and an image loaded unchecked could write
        // the host's memory.
        if (!machine_) {
            return Fail("the relocation kinds of " + ElfMachineName(info_->machine) + " images are not known here yet");
        }
        if (!ReadHeader() || !ReadDependency() || !CheckSegments() || !CheckTablesNamed() || !CheckRelocations() ||
            !CheckSymbols()) {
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

    // The bytes of the named section, at least `minimum` of them.
    const uint8_t* SectionBytes(const char* name, uint64_t minimum, uint64_t* size)
    {
        const ElfSection* section = elf_.FindSection(name);
        if (!section) {
            Fail(std::string("no ") + name + " section");
            return nullptr;
        }
        if (!elf_.InFile(*section)) {
            Fail(std::string("section ") + name + " lies outside the file");
            return nullptr;
        }
        if (section->sh_size < minimum) {
            Fail(std::string("section ") + name + " is " + std::to_string(section->sh_size) + " bytes, expected " +
                 std::to_string(minimum));
            return nullptr;
        }
        *size = section->sh_size;
        return elf_.At(section->sh_offset);
    }

    bool ReadHeader()
    {
        uint64_t size = 0;
        const uint8_t* bytes = SectionBytes(OBJECT_HEADER_SECTION, OBJECT_HEADER_SIZE, &size);
        if (!bytes) return false;
        ObjectImageHeader& header = info_->header;
        memcpy(&header, bytes, sizeof(header));
        if (header.objectName[0] == '\0') return Fail("the object name is empty");
        if (!memchr(header.objectName, '\0', OBJECT_NAME_SIZE)) {
            return Fail("the object name is not terminated within its 64 bytes");
        }
        info_->objectName = header.objectName;
        info_->metaspace = FieldText(header.metaspace, OBJECT_NAME_SIZE);
        if (!memchr(header.metaspace, '\0', OBJECT_NAME_SIZE) ||
            strcmp(header.metaspace, OBJECT_IMAGE_METASPACE) != 0) {
            return Fail("metaspace \"" + EscapeText(info_->metaspace, TEXT_ASCII) + "\", expected \"" +
                        OBJECT_IMAGE_METASPACE + "\"");
        }
        return true;
    }

    bool ReadDependency()
    {
        uint64_t size = 0;
        const char* text = reinterpret_cast<const char*>(SectionBytes(OBJECT_DEPENDENCY_SECTION, 1, &size));
        if (!text) return false;
        info_->dependency = FieldText(text, static_cast<size_t>(size));
        if (!memchr(text, '\0', static_cast<size_t>(size)) || strcmp(text, OBJECT_IMAGE_DEPENDENCY) != 0) {
            return Fail("dependency \"" + EscapeText(info_->dependency, TEXT_ASCII) + "\", expected \"" +
                        OBJECT_IMAGE_DEPENDENCY + "\"");
        }
        return true;
    }

    // Each loadable segment lies in the file, no larger there than in memory (the dynamic
    // loader would map the bytes that follow it over the memory it zero-fills), and pages of the
    // machine's size can map it: its file offset and address agree modulo a page. Everything else
    // the dynamic loader follows is tried by loading the image in a child process.
    bool CheckSegments()
    {
        bool loadable = false;
        const std::vector<ElfSegment>& segments = elf_.Segments();
        for (size_t i = 0; i < segments.size(); ++i) {
            const ElfSegment& segment = segments[i];
            if (segment.p_type != PT_LOAD) continue;
            loadable = true;
            const std::string which = "segment " + std::to_string(i) + " (loadable) ";
            if (!elf_.Has(segment.p_offset, segment.p_filesz)) return Fail(which + "lies outside the file");
            if (segment.p_filesz > segment.p_memsz) {
                return Fail(which + "has more bytes in the file (" + Hex(segment.p_filesz) + ") than in memory (" +
                            Hex(segment.p_memsz) + ")");
            }
            if (segment.p_align < pageSize_ || segment.p_align % pageSize_ != 0 ||
                (segment.p_vaddr - segment.p_offset) % pageSize_ != 0) {
                return Fail(which + "cannot be mapped with pages of " + std::to_string(pageSize_) +
                            " bytes: alignment " + Hex(segment.p_align) + ", address " + Hex(segment.p_vaddr) +
                            ", file offset " + Hex(segment.p_offset));
            }
        }
        return loadable || Fail("no loadable segment");
    }

    // The value of the last dynamic entry with `tag`, as the dynamic loader takes it.
    bool DynamicValue(int64_t tag, uint64_t* value) const
    {
        for (size_t i = dynamic_.size(); i-- > 0;) {
            if (dynamic_[i].d_tag == tag) {
                *value = dynamic_[i].d_un.d_val;
                return true;
            }
        }
        return false;
    }

    // A relocation table the dynamic section leaves out or cuts short leaves pointers unrelocated
    // and a constructor table left out leaves static objects unmade: the dynamic loader loads
    // such an image without a word, and it fails only later, in the host.
    bool CheckTablesNamed()
    {
        if (!elf_.DynamicEntries(&dynamic_)) return Fail("no dynamic segment that ends with DT_NULL");
        for (const ElfSection& section : elf_.Sections()) {
            if (!(section.sh_flags & SHF_ALLOC) || section.sh_size == 0) continue;
            bool ofKind = false;
            bool named = false;
            for (const NamedTable& table : NAMED_TABLES) {
                if (table.sectionType != section.sh_type) continue;
                ofKind = true;
                uint64_t address = 0;
                uint64_t size = 0;
                named = named || (DynamicValue(table.addressTag, &address) && DynamicValue(table.sizeTag, &size) &&
                                  ElfView::Within(section.sh_addr, section.sh_size, address, size));
            }
            if (ofKind && !named)
                return Fail("section " + elf_.NameOf(section) + " is not named by the dynamic section");
        }
        return true;
    }

    // Each relocation the dynamic loader applies is of a kind the machine's shared libraries
    // have, writes inside the image's memory and, when relative, points inside it: another would
    // write the host's memory or leave a pointer out of the image, which the image follows only
    // later, in the host. The trial load cannot tell: it ends before the image runs.
    bool CheckRelocations()
    {
        uint64_t span = 0;
        for (const ElfSegment& segment : elf_.Segments()) {
            if (segment.p_type == PT_LOAD) span = std::max(span, uint64_t(segment.p_vaddr) + segment.p_memsz);
        }
        const bool rela = HOST_ELF_RELOCATIONS_WITH_ADDENDS;
        const int64_t ownKind = rela ? DT_RELA : DT_REL;
        uint64_t kind = ownKind;
        DynamicValue(DT_PLTREL, &kind);
        const struct {
            int64_t addressTag;
            int64_t sizeTag;
            bool ownKind;
            const char* name;
        } tables[] = {{ownKind, rela ? DT_RELASZ : DT_RELSZ, true, rela ? "DT_RELA" : "DT_REL"},
                      {DT_JMPREL, DT_PLTRELSZ, kind == static_cast<uint64_t>(ownKind), "DT_JMPREL"}};
        const uint64_t entrySize = rela ? sizeof(ElfRela) : sizeof(ElfRel);
        for (const auto& table : tables) {
            uint64_t address = 0;
            uint64_t size = 0;
            if (!DynamicValue(table.addressTag, &address) || !DynamicValue(table.sizeTag, &size) || size == 0) continue;
            if (!table.ownKind) {
                return Fail(std::string(table.name) + " holds relocations " + (rela ? "without" : "with") +
                            " addends, which " + ElfMachineName(machine_->machine) + " images do not use");
            }
            const uint8_t* bytes = elf_.MappedFromFile(address, size);
            if (!bytes || size % entrySize != 0) {
                return Fail(std::string(table.name) + " (address " + Hex(address) + ", " + std::to_string(size) +
                            " bytes) is not whole relocations in the file");
            }
            for (uint64_t at = 0; at < size; at += entrySize) {
                const Relocation relocation = RelocationAt(bytes + at);
                const bool relative = relocation.type == machine_->relative || relocation.type == machine_->resolver;
                // Said only of the one that fails: an image has thousands.
                const auto which = [&] {
                    return std::string("relocation ") + std::to_string(at / entrySize) + " of " + table.name +
                           " (type " + std::to_string(relocation.type) + ", at " + Hex(relocation.offset) + ")";
                };
                if (std::find(std::begin(machine_->types), std::end(machine_->types), relocation.type) ==
                    std::end(machine_->types)) {
                    return Fail(which() + " is of a kind shared libraries do not have");
                }
                const bool writes = relocation.type != machine_->types[0];
                if (writes && !elf_.Loaded(relocation.offset, POINTER_SIZE)) {
                    return Fail(which() + " writes outside the image");
                }
                if (relative && relocation.addend >= span) {
                    return Fail(which() + " points outside the image (" + Hex(relocation.addend) + ")");
                }
            }
        }
        return true;
    }

    // One relocation of the machine's kind at `bytes`, with its addend: its own, or the word it
    // writes as the file holds it (none for a word the file leaves to be zero-filled).
    struct Relocation {
        uint64_t offset;
        uint32_t type;
        uint32_t symbol;
        uint64_t addend;
    };
    Relocation RelocationAt(const uint8_t* bytes) const
    {
        if (HOST_ELF_RELOCATIONS_WITH_ADDENDS) {
            ElfRela relocation;
            memcpy(&relocation, bytes, sizeof(relocation));
            return {relocation.r_offset, ElfRelocationType(relocation.r_info), ElfRelocationSymbol(relocation.r_info),
                    static_cast<uint64_t>(relocation.r_addend)};
        }
        ElfRel relocation;
        memcpy(&relocation, bytes, sizeof(relocation));
        uintptr_t addend = 0;
        if (const uint8_t* word = elf_.MappedFromFile(relocation.r_offset, POINTER_SIZE)) {
            memcpy(&addend, word, sizeof(addend));
        }
        return {relocation.r_offset, ElfRelocationType(relocation.r_info), ElfRelocationSymbol(relocation.r_info),
                addend};
    }

    // Each symbol the image defines lies in its memory, a function in its code: the dynamic
    // loader hands such addresses on unchecked, and the host calls the start-up routine at one.
    bool CheckSymbols()
    {
        for (const ElfSection& symbols : elf_.Sections()) {
            if (symbols.sh_type != SHT_DYNSYM) continue;
            for (uint64_t i = 0; i < elf_.Count<ElfSymbol>(symbols); ++i) {
                const ElfSymbol symbol = elf_.Entry<ElfSymbol>(symbols, i);
                const unsigned type = ELF32_ST_TYPE(symbol.st_info);
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= SHN_LORESERVE || type == STT_TLS) continue;
                const bool code = type == STT_FUNC || type == STT_GNU_IFUNC;
                if (!elf_.Loaded(symbol.st_value, symbol.st_size, code ? PF_X : 0)) {
                    const char* name = elf_.StringAt(symbols.sh_link, symbol.st_name);
                    return Fail("dynamic symbol " + std::to_string(i) + " (" + (name ? name : "") +
                                ") lies outside the image's " + (code ? "code" : "memory"));
                }
            }
        }
        return true;
    }

    // Exports, the start routine and the entry table. None of this makes the file unusable:
    // the loader finds the symbols again when it loads the image.
    void ReadSymbols()
    {
        info_->entryTable = ENTRY_TABLE_NOT_EXPORTED;
        const ElfSection* symbols = nullptr;
        for (const ElfSection& section : elf_.Sections()) {
            if (section.sh_type == SHT_DYNSYM) symbols = &section;
        }
        if (!symbols) return;
        ElfSymbol table = {};
        ElfSymbol services = {};
        for (uint64_t i = 0; i < elf_.Count<ElfSymbol>(*symbols); ++i) {
            const ElfSymbol symbol = elf_.Entry<ElfSymbol>(*symbols, i);
            const unsigned binding = ELF32_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF32_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
                continue;
            }
            const char* name = elf_.StringAt(symbols->sh_link, symbol.st_name);
            if (!name || name[0] == '\0') continue;
            info_->exports.push_back(name);
            if (strcmp(name, OBJECT_START_SYMBOL) == 0) {
                info_->hasStartRoutine = true;
                info_->startAddress = symbol.st_value;
            } else if (strcmp(name, OBJECT_SERVICES_SYMBOL) == 0) {
                services = symbol;
            } else if (strcmp(name, OBJECT_ENTRY_TABLE_SYMBOL) == 0) {
                table = symbol;
                info_->entryTable = ENTRY_TABLE_UNREADABLE;
            }
        }
        if (info_->entryTable == ENTRY_TABLE_UNREADABLE) ReadEntryTable(table);
        if (services.st_name != 0) ReadServices(services);
    }

    // The services' list is plain bytes: read where the file holds it.
    void ReadServices(const ElfSymbol& symbol)
    {
        const size_t size = sizeof(ObjectImageService);
        const ElfSection* section = symbol.st_shndx < SHN_LORESERVE && symbol.st_shndx < elf_.Sections().size()
                                        ? &elf_.Sections()[symbol.st_shndx]
                                        : nullptr;
        if (section == nullptr || section->sh_type == SHT_NOBITS ||
            !ElfView::Within(symbol.st_value, symbol.st_size, section->sh_addr, section->sh_size)) {
            info_->servicesNote = "the list of services lies in no section of the file";
            return;
        }
        const uint64_t at = section->sh_offset + (symbol.st_value - section->sh_addr);
        if (symbol.st_size == 0 || symbol.st_size % size != 0 || !elf_.Has(at, symbol.st_size)) {
            info_->servicesNote = "the list of services is " + std::to_string(symbol.st_size) + " bytes, not whole " +
                                  std::to_string(size) + "-byte services inside the file";
            return;
        }
        std::vector<ObjectImageServiceName> services;
        for (uint64_t offset = 0; offset < symbol.st_size; offset += size) {
            ObjectImageService service;
            memcpy(&service, elf_.At(at + offset), size);
            const char* end = static_cast<const char*>(memchr(service.name, '\0', sizeof(service.name)));
            if (end == nullptr) {
                info_->servicesNote = "service " + std::to_string(offset / size) + "'s name fills its field";
                return;
            }
            services.push_back(ObjectImageServiceName{
                std::string(service.name, static_cast<size_t>(end - service.name)), service.selector});
        }
        info_->services = services;
        info_->servicesListed = true;
    }

    void ReadEntryTable(const ElfSymbol& symbol)
    {
        if (symbol.st_shndx >= SHN_LORESERVE || symbol.st_shndx >= elf_.Sections().size()) {
            info_->entryTableNote = "the entry table symbol names no section";
            return;
        }
        const ElfSection& section = elf_.Sections()[symbol.st_shndx];
        if (!ElfView::Within(symbol.st_value, symbol.st_size, section.sh_addr, section.sh_size)) {
            info_->entryTableNote = "the entry table lies outside its section";
            return;
        }
        if (section.sh_type == SHT_NOBITS) {
            info_->entryTable = ENTRY_TABLE_AT_START_UP;
            return;
        }
        const uint64_t at = section.sh_offset + (symbol.st_value - section.sh_addr);
        if (symbol.st_size == 0 || symbol.st_size % ENTRY_PAIR_SIZE != 0 || !elf_.Has(at, symbol.st_size)) {
            info_->entryTableNote = "the entry table is " + std::to_string(symbol.st_size) + " bytes, not whole " +
                                    std::to_string(ENTRY_PAIR_SIZE) + "-byte pairs inside the file";
            return;
        }
        for (uint64_t pair = 0; pair < symbol.st_size; pair += ENTRY_PAIR_SIZE) {
            int32_t selector;
            uintptr_t function;
            memcpy(&selector, elf_.At(at + pair), sizeof(selector));
            memcpy(&function, elf_.At(at + pair + ENTRY_FUNCTION_OFFSET), sizeof(function));
            info_->entries.push_back(ObjectImageEntry{selector, function, false});
        }
        ApplyRelocations(symbol.st_value, symbol.st_size);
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
        const uint32_t kind = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? SHT_RELA : SHT_REL;
        const uint64_t entrySize = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? sizeof(ElfRela) : sizeof(ElfRel);
        for (const ElfSection& section : elf_.Sections()) {
            if (section.sh_type != kind || !elf_.InFile(section)) continue;
            for (uint64_t i = 0; i < section.sh_size / entrySize; ++i) {
                const Relocation relocation = RelocationAt(elf_.At(section.sh_offset + i * entrySize));
                const uint64_t target = relocation.offset;
                if (target < address || target - address >= size ||
                    (target - address) % ENTRY_PAIR_SIZE != ENTRY_FUNCTION_OFFSET) {
                    continue;
                }
                uint64_t value = 0;
                if (relocation.type == machine_->relative) {
                    value = relocation.addend;
                } else if (relocation.type == machine_->absolute &&
                           SymbolValue(section.sh_link, relocation.symbol, &value)) {
                    value += relocation.addend;
                } else {
                    continue;
                }
                info_->entries[(target - address) / ENTRY_PAIR_SIZE].function = value;
            }
        }
    }

    // The value of a defined symbol of a symbol table section.
    bool SymbolValue(uint32_t tableIndex, uint64_t index, uint64_t* value) const
    {
        if (tableIndex >= elf_.Sections().size()) return false;
        const ElfSection& table = elf_.Sections()[tableIndex];
        if (index >= elf_.Count<ElfSymbol>(table)) return false;
        const ElfSymbol symbol = elf_.Entry<ElfSymbol>(table, index);
        if (symbol.st_shndx == SHN_UNDEF) return false;
        *value = symbol.st_value;
        return true;
    }

    const uint64_t pageSize_;
    ObjectImageInfo* info_;
    std::string* error_;
    ElfView elf_;
    const MachineRelocations* machine_ = nullptr;  // the host's, once the image is known to be for it
    std::vector<ElfDynamic> dynamic_;
};

}  // namespace

OStatus ParseObjectImage(const uint8_t* data, size_t size, uint64_t pageSize, ObjectImageInfo* info, std::string* error)
{
    *info = ObjectImageInfo();
    error->clear();
    ImageReader reader(pageSize, info, error);
    return reader.Read(data, size) ? oSUCCESS : oPARAM_ERROR;
}

OStatus ReadObjectImageFile(const char* path, uint64_t pageSize, ObjectImageInfo* info, std::string* error)
{
    *info = ObjectImageInfo();
    // Read into memory that is not cleared first: the image, debugging sections and all, is
    // read at every start, and clearing it cost more than the reading.
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    if (!ReadRegularFileUncleared(path, &bytes, &size, OBJECT_IMAGE_FILE_MAX)) {
        if (errno == EFBIG) {
            *error = "the file is larger than " + std::to_string(OBJECT_IMAGE_FILE_MAX >> 20) + " MiB";
            return oPARAM_ERROR;
        }
        *error = RegularFileError(errno);
        return oNOT_FOUND;
    }
    return ParseObjectImage(bytes.get(), size, pageSize, info, error);
}

uint64_t MachinePageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }
