// The ELF view's checks of the file's tables, done once when it is opened, and its lookups.
#include "host/os/ElfView.h"

// Opens an ELF image held in memory and answers lookups by section name, string offset and load
// address. Open must succeed first: it checks the identification, then the header, then copies the
// section and program header tables into vectors. The lookups work from those copies but check
// each range they follow into the image, since Open leaves most sections' and segments' contents
// unchecked. The two naming functions only word messages.
std::string ElfClassAndOrder(unsigned char elfClass, unsigned char data)
{
    // to_string takes the byte as an int, so class 7 gives "class 7" and not a control character.
    const std::string size = elfClass == ELFCLASS64   ? "64-bit"
                             : elfClass == ELFCLASS32 ? "32-bit"
                                                      : "class " + std::to_string(elfClass);
    const std::string order = data == ELFDATA2LSB   ? "little-endian"
                              : data == ELFDATA2MSB ? "big-endian"
                                                    : "byte order " + std::to_string(data);
    return size + " " + order;
}

std::string ElfMachineName(uint16_t machine)
{
    static const struct {
        uint16_t machine;
        const char* name;
    } names[] = {{EM_X86_64, "x86-64"},      {EM_AARCH64, "AArch64"}, {EM_386, "32-bit x86"},
                 {EM_ARM, "32-bit ARM"},     {EM_S390, "s390x"},      {EM_PPC64, "64-bit PowerPC"},
                 {EM_PPC, "32-bit PowerPC"}, {EM_RISCV, "RISC-V"}};
    for (const auto& known : names) {
        if (known.machine == machine) return std::string(known.name) + " (" + std::to_string(machine) + ")";
    }
    return std::to_string(machine);
}

bool ElfView::Open(const uint8_t* data, size_t size, std::string* error)
{
    data_ = data;
    // A null image counts as empty, so the first Has below refuses it before data_ is read.
    size_ = data ? size : 0;
    // Cleared first, so that a view opened again and refused early keeps no tables of the former
    // image.
    sections_.clear();
    segments_.clear();
    if (!Has(0, SELFMAG) || memcmp(data_, ELFMAG, SELFMAG) != 0) {
        *error = "not an ELF file";
        return false;
    }
    // The class and byte order come first: they give the header's size and how to read it.
    if (!Has(0, EI_NIDENT)) {
        *error = "truncated ELF header";
        return false;
    }
    // The header type fits only the host's class and byte order, so anything else is refused
    // before the header is copied.
    if (data_[EI_CLASS] != HOST_ELF_CLASS || data_[EI_DATA] != HOST_ELF_DATA) {
        *error = "a " + ElfClassAndOrder(data_[EI_CLASS], data_[EI_DATA]) + " ELF file; this host reads " +
                 ElfClassAndOrder(HOST_ELF_CLASS, HOST_ELF_DATA) + " ones";
        return false;
    }
    if (!Has(0, sizeof(header_))) {
        *error = "truncated ELF header";
        return false;
    }
    memcpy(&header_, data_, sizeof(header_));

    if (header_.e_shoff == 0) {
        *error = "no section headers";
        return false;
    }
    if (header_.e_shentsize != sizeof(ElfSection)) {
        *error = "section header size " + std::to_string(header_.e_shentsize) + ", expected " +
                 std::to_string(sizeof(ElfSection));
        return false;
    }
    // Files with very many sections keep the real count and name table index in section 0.
    ElfSection first;
    if (!Has(header_.e_shoff, sizeof(first))) {
        *error = "the section header table lies outside the file";
        return false;
    }
    // Copied rather than cast, since e_shoff comes from the file and need not be aligned for the
    // type.
    memcpy(&first, data_ + header_.e_shoff, sizeof(first));
    const uint64_t count = header_.e_shnum != 0 ? header_.e_shnum : first.sh_size;
    names_ = header_.e_shstrndx != SHN_XINDEX ? header_.e_shstrndx : first.sh_link;
    // The division comes first so the product cannot wrap: with 64-byte headers, a count of 2^58
    // would multiply to 0 and pass Has.
    if (count > size_ / sizeof(ElfSection) || !Has(header_.e_shoff, count * sizeof(ElfSection))) {
        *error = "the section header table lies outside the file";
        return false;
    }
    // A name table index past the sections (none at all among them) is refused before the copy:
    // memcpy may not be given an empty table's null.
    const bool namesListed = names_ < count;
    if (namesListed) {
        sections_.resize(count);
        memcpy(sections_.data(), data_ + header_.e_shoff, count * sizeof(ElfSection));
    }
    // The order matters: names_ may index sections_ only once namesListed has shown it is in
    // range.
    if (!namesListed || !InFile(sections_[names_])) {
        *error = "the section name table lies outside the file";
        return false;
    }

    if (header_.e_phnum != 0) {
        if (header_.e_phentsize != sizeof(ElfSegment)) {
            *error = "program header size " + std::to_string(header_.e_phentsize) + ", expected " +
                     std::to_string(sizeof(ElfSegment));
            return false;
        }
        // e_phnum has 16 bits, so this product cannot overflow as the section count's could.
        if (!Has(header_.e_phoff, header_.e_phnum * sizeof(ElfSegment))) {
            *error = "the program header table lies outside the file";
            return false;
        }
        segments_.resize(header_.e_phnum);
        memcpy(segments_.data(), data_ + header_.e_phoff, header_.e_phnum * sizeof(ElfSegment));
    }
    return true;
}

// The first match in table order wins, and sections whose names cannot be read are passed over.
// The pointer leads into sections_, so it is good only until the next Open.
const ElfSection* ElfView::FindSection(const char* name) const
{
    for (const ElfSection& section : sections_) {
        const char* found = StringAt(names_, section.sh_name);
        if (found && strcmp(found, name) == 0) return &section;
    }
    return nullptr;
}

std::string ElfView::NameOf(const ElfSection& section) const
{
    const char* name = StringAt(names_, section.sh_name);
    return name ? name : "";
}

const char* ElfView::StringAt(uint32_t table, uint64_t offset) const
{
    if (table >= sections_.size() || !InFile(sections_[table])) return nullptr;
    const ElfSection& strings = sections_[table];
    // Keeps the subtraction below from wrapping and start inside the table.
    if (offset >= strings.sh_size) return nullptr;
    const char* start = reinterpret_cast<const char*>(At(strings.sh_offset + offset));
    // In a table of 10 bytes, offset 7 leaves 3 to search; without a NUL among them the string
    // would run out of the table.
    return memchr(start, '\0', strings.sh_size - offset) ? start : nullptr;
}

bool ElfView::DynamicEntries(std::vector<ElfDynamic>* entries) const
{
    entries->clear();
    for (const ElfSegment& segment : segments_) {
        // The first dynamic segment whose bytes lie in the file decides the result; later ones are
        // not tried.
        if (segment.p_type != PT_DYNAMIC || !Has(segment.p_offset, segment.p_filesz)) continue;
        // A partial entry at the end is ignored: 40 bytes of 16-byte entries give those at 0 and
        // 16, as 32 + 16 passes 40.
        for (uint64_t at = 0; at + sizeof(ElfDynamic) <= segment.p_filesz; at += sizeof(ElfDynamic)) {
            ElfDynamic entry;
            memcpy(&entry, At(segment.p_offset + at), sizeof(entry));
            if (entry.d_tag == DT_NULL) return true;
            entries->push_back(entry);
        }
        // Without a DT_NULL the entries read so far stay in the vector although the result is
        // false.
        return false;
    }
    return false;
}

bool ElfView::Loaded(uint64_t address, uint64_t size, uint32_t flags) const
{
    for (const ElfSegment& segment : segments_) {
        // With flags 0 each loadable segment qualifies. The size in memory is used, so zero-filled
        // bytes past the file's part count too, but one segment must hold the whole range.
        if (segment.p_type == PT_LOAD && (segment.p_flags & flags) == flags &&
            Within(address, size, segment.p_vaddr, segment.p_memsz)) {
            return true;
        }
    }
    return false;
}

const uint8_t* ElfView::MappedFromFile(uint64_t address, uint64_t size) const
{
    for (const ElfSegment& segment : segments_) {
        // The size in the file is used here, so a range reaching into the zero-filled tail gives
        // null.
        if (segment.p_type == PT_LOAD && Within(address, size, segment.p_vaddr, segment.p_filesz) &&
            Has(segment.p_offset, segment.p_filesz)) {
            // With p_vaddr 0x1000, p_offset 0x200 and p_filesz 0x100, address 0x1010 is found at
            // file offset 0x210.
            return At(segment.p_offset + (address - segment.p_vaddr));
        }
    }
    return nullptr;
}
