// Changes made to a copy of a good object image's bytes, to try the loader and the command with
// images that are corrupted in one place. Each finds what it changes by the image's own tables.
#ifndef TESTS_HOST_OS_ELFPATCHING_H
#define TESTS_HOST_OS_ELFPATCHING_H

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace elfpatch {

inline Elf64_Ehdr& Header(std::vector<uint8_t>& image) { return *reinterpret_cast<Elf64_Ehdr*>(image.data()); }

// The first program header of `type` with all of `flags`.
inline Elf64_Phdr& Segment(std::vector<uint8_t>& image, uint32_t type, uint32_t flags = 0)
{
    auto* segments = reinterpret_cast<Elf64_Phdr*>(image.data() + Header(image).e_phoff);
    for (int i = 0; i < Header(image).e_phnum; ++i) {
        if (segments[i].p_type == type && (segments[i].p_flags & flags) == flags) return segments[i];
    }
    throw std::runtime_error("no such segment");
}

inline Elf64_Shdr& Section(std::vector<uint8_t>& image, const char* name)
{
    auto* sections = reinterpret_cast<Elf64_Shdr*>(image.data() + Header(image).e_shoff);
    const char* names = reinterpret_cast<const char*>(image.data() + sections[Header(image).e_shstrndx].sh_offset);
    for (int i = 0; i < Header(image).e_shnum; ++i) {
        if (strcmp(names + sections[i].sh_name, name) == 0) return sections[i];
    }
    throw std::runtime_error(std::string("no section ") + name);
}

inline Elf64_Dyn* Dynamic(std::vector<uint8_t>& image)
{
    return reinterpret_cast<Elf64_Dyn*>(image.data() + Segment(image, PT_DYNAMIC).p_offset);
}

inline Elf64_Dyn& DynamicEntry(std::vector<uint8_t>& image, int64_t tag)
{
    for (Elf64_Dyn* entry = Dynamic(image); entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == tag) return *entry;
    }
    throw std::runtime_error("no such dynamic entry");
}

// The dynamic symbol called `name`.
inline Elf64_Sym& Symbol(std::vector<uint8_t>& image, const char* name)
{
    const Elf64_Shdr& symbols = Section(image, ".dynsym");
    const char* names = reinterpret_cast<const char*>(image.data() + Section(image, ".dynstr").sh_offset);
    auto* symbol = reinterpret_cast<Elf64_Sym*>(image.data() + symbols.sh_offset);
    for (size_t i = 0; i < symbols.sh_size / sizeof(Elf64_Sym); ++i) {
        if (strcmp(names + symbol[i].st_name, name) == 0) return symbol[i];
    }
    throw std::runtime_error(std::string("no symbol ") + name);
}

// The dynamic relocations (not the jump slots').
inline Elf64_Rela* Relocations(std::vector<uint8_t>& image)
{
    return reinterpret_cast<Elf64_Rela*>(image.data() + Section(image, ".rela.dyn").sh_offset);
}

// The first relocation of the dynamic relocations that names a symbol now names one far past
// the end of the symbol table.
inline void RelocationSymbolPastTheTable(std::vector<uint8_t>& image)
{
    Elf64_Rela* relocation = Relocations(image);
    while (ELF64_R_SYM(relocation->r_info) == 0) ++relocation;
    relocation->r_info = ELF64_R_INFO(0x7fffff, ELF64_R_TYPE(relocation->r_info));
}

// One byte of the symbol hash table's header: the size of its filter, which must be a power of two.
inline void HashTableByteChanged(std::vector<uint8_t>& image)
{
    image[Section(image, ".gnu.hash").sh_offset + 8] ^= 0xff;
}

// One byte of the dynamic section: the finalizer's address now points into the ELF header, which is
// not mapped executable.
inline void DynamicSectionByteChanged(std::vector<uint8_t>& image)
{
    DynamicEntry(image, DT_FINI).d_un.d_ptr &= ~uint64_t(0xff00);
}

// One byte of the dynamic string table, in the name of the C++ runtime's call that takes an
// image's exit handlers back when it is unloaded: they are left to run at exit, after the image
// is gone.
inline void FinalizerNameChanged(std::vector<uint8_t>& image)
{
    const Elf64_Shdr& strings = Section(image, ".dynstr");
    const char* names = reinterpret_cast<const char*>(image.data() + strings.sh_offset);
    const char* const name = "__cxa_finalize";
    for (size_t at = 0; at < strings.sh_size; at += strlen(names + at) + 1) {
        if (strcmp(names + at, name) == 0) {
            image[strings.sh_offset + at + strlen(name) - 1] ^= 0xff;
            return;
        }
    }
    throw std::runtime_error("no finalizer name");
}

}  // namespace elfpatch

#endif
