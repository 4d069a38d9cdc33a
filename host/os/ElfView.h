// A bounds-checked view of an ELF file held in memory: its header, section and program headers,
// string tables, table sections and dynamic entries. The host loads only images built for its
// own CPU, so the view takes files of the host's own ELF class and byte order and reads them in
// place in <elf.h>'s types for that class. Every read is checked against the bytes first, so any
// bytes at all can be looked at.
#ifndef HOST_OS_ELFVIEW_H
#define HOST_OS_ELFVIEW_H

#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

// The host's own ELF class, in <elf.h>'s types.
#if UINTPTR_MAX == UINT64_MAX
typedef Elf64_Ehdr ElfHeader;
typedef Elf64_Shdr ElfSection;
typedef Elf64_Phdr ElfSegment;
typedef Elf64_Dyn ElfDynamic;
typedef Elf64_Sym ElfSymbol;
typedef Elf64_Rel ElfRel;    // a relocation whose addend is the word it writes
typedef Elf64_Rela ElfRela;  // a relocation with its addend
const unsigned char HOST_ELF_CLASS = ELFCLASS64;
inline uint32_t ElfRelocationType(uint64_t info) { return ELF64_R_TYPE(info); }
inline uint32_t ElfRelocationSymbol(uint64_t info) { return ELF64_R_SYM(info); }
inline uint64_t ElfRelocationInfo(uint32_t symbol, uint32_t type) { return ELF64_R_INFO(symbol, type); }
#else
typedef Elf32_Ehdr ElfHeader;
typedef Elf32_Shdr ElfSection;
typedef Elf32_Phdr ElfSegment;
typedef Elf32_Dyn ElfDynamic;
typedef Elf32_Sym ElfSymbol;
typedef Elf32_Rel ElfRel;
typedef Elf32_Rela ElfRela;
const unsigned char HOST_ELF_CLASS = ELFCLASS32;
inline uint32_t ElfRelocationType(uint32_t info) { return ELF32_R_TYPE(info); }
inline uint32_t ElfRelocationSymbol(uint32_t info) { return ELF32_R_SYM(info); }
inline uint32_t ElfRelocationInfo(uint32_t symbol, uint32_t type) { return ELF32_R_INFO(symbol, type); }
#endif
// Whether the host's shared libraries carry each relocation's addend (ElfRela) or leave it in
// the word the relocation writes (ElfRel: 32-bit x86 and ARM).
#if defined(__i386__) || defined(__arm__)
const bool HOST_ELF_RELOCATIONS_WITH_ADDENDS = false;
#else
const bool HOST_ELF_RELOCATIONS_WITH_ADDENDS = true;
#endif
// The host's own byte order and machine (EM_NONE for a CPU this list does not name yet).
const unsigned char HOST_ELF_DATA = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
const uint16_t HOST_ELF_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
const uint16_t HOST_ELF_MACHINE = EM_AARCH64;
#elif defined(__i386__)
const uint16_t HOST_ELF_MACHINE = EM_386;
#elif defined(__arm__)
const uint16_t HOST_ELF_MACHINE = EM_ARM;
#elif defined(__s390x__)
const uint16_t HOST_ELF_MACHINE = EM_S390;
#elif defined(__powerpc64__)
const uint16_t HOST_ELF_MACHINE = EM_PPC64;
#elif defined(__powerpc__)
const uint16_t HOST_ELF_MACHINE = EM_PPC;
#elif defined(__riscv)
const uint16_t HOST_ELF_MACHINE = EM_RISCV;
#else
const uint16_t HOST_ELF_MACHINE = EM_NONE;
#endif

// "64-bit little-endian" and the like, for messages; numbers for values <elf.h> does not name.
std::string ElfClassAndOrder(unsigned char elfClass, unsigned char data);
// "x86-64 (62)" and the like; the number alone for a machine this list does not name.
std::string ElfMachineName(uint16_t machine);

class ElfView {
public:
    // Checks the identification (the host's own class and byte order) and that the section and
    // program header tables lie in the bytes, which must outlive the view; false with `error`
    // saying what is wrong.
    bool Open(const uint8_t* data, size_t size, std::string* error);

    const ElfHeader& Header() const { return header_; }
    const std::vector<ElfSection>& Sections() const { return sections_; }
    const std::vector<ElfSegment>& Segments() const { return segments_; }

    bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    const uint8_t* At(uint64_t offset) const { return data_ + offset; }  // after Has

    // The section called `name`; null when there is none.
    const ElfSection* FindSection(const char* name) const;
    // The section's name; "" when the name table does not hold it.
    std::string NameOf(const ElfSection& section) const;
    // Whether the section's bytes lie in the file (a zero-filled section has none).
    bool InFile(const ElfSection& section) const
    {
        return section.sh_type != SHT_NOBITS && Has(section.sh_offset, section.sh_size);
    }
    // The NUL-terminated string at `offset` of the string table section with index `table`;
    // null when it does not end inside the table.
    const char* StringAt(uint32_t table, uint64_t offset) const;

    // The number of whole entries of type T in a table section in the file, and entry `index`.
    template <typename T>
    uint64_t Count(const ElfSection& section) const
    {
        return InFile(section) ? section.sh_size / sizeof(T) : 0;
    }
    template <typename T>
    T Entry(const ElfSection& section, uint64_t index) const  // index < Count<T>
    {
        T entry;
        memcpy(&entry, At(section.sh_offset + index * sizeof(T)), sizeof(T));
        return entry;
    }

    // The dynamic segment's entries before DT_NULL; false when it has none or no DT_NULL.
    bool DynamicEntries(std::vector<ElfDynamic>* entries) const;

    // Whether [start, start + length) lies inside [outer, outer + outerLength), without overflow.
    static bool Within(uint64_t start, uint64_t length, uint64_t outer, uint64_t outerLength)
    {
        return start >= outer && length <= outerLength && start - outer <= outerLength - length;
    }
    // Whether the memory of a loadable segment with all of `flags` (PF_X, ...) holds
    // [address, address + size).
    bool Loaded(uint64_t address, uint64_t size, uint32_t flags = 0) const;
    // The file bytes that a loadable segment maps at [address, address + size); null when no
    // segment maps all of them from the file.
    const uint8_t* MappedFromFile(uint64_t address, uint64_t size) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    ElfHeader header_ = {};
    std::vector<ElfSection> sections_;
    std::vector<ElfSegment> segments_;
    uint32_t names_ = 0;  // index of the section name table
};

#endif
