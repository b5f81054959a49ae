#include "updater/elf_check.h"

#include <elf.h>

#include <array>
#include <cstring>
#include <fstream>

namespace orvane::updater {
namespace {

struct Identity {
    unsigned char elf_class = ELFCLASSNONE;
    unsigned char data = ELFDATANONE;
    std::uint16_t machine = EM_NONE;
};

// Class, byte order and machine of an ELF header, when `head` is one of an
// executable (a program or a position-independent one).
std::optional<Identity> identity_of(std::span<const std::uint8_t> head) {
    if (head.size() < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0 ||
        head[EI_VERSION] != EV_CURRENT) {
        return std::nullopt;
    }
    Identity identity{head[EI_CLASS], head[EI_DATA], EM_NONE};
    std::uint16_t type = ET_NONE;
    if (identity.elf_class == ELFCLASS64 && head.size() >= sizeof(Elf64_Ehdr)) {
        Elf64_Ehdr header;
        std::memcpy(&header, head.data(), sizeof header);
        type = header.e_type;
        identity.machine = header.e_machine;
    } else if (identity.elf_class == ELFCLASS32 && head.size() >= sizeof(Elf32_Ehdr)) {
        Elf32_Ehdr header;
        std::memcpy(&header, head.data(), sizeof header);
        type = header.e_type;
        identity.machine = header.e_machine;
    } else {
        return std::nullopt;
    }
    // The fields are in the file's own byte order: read only when it is ours,
    // which the comparison with this program's identity requires anyway.
    if (type != ET_EXEC && type != ET_DYN) {
        return std::nullopt;
    }
    return identity;
}

// This program's own identity, read once from its executable.
const std::optional<Identity>& own_identity() {
    static const std::optional<Identity> own = [] {
        std::array<std::uint8_t, kElfHeadBytes> head{};
        std::ifstream self("/proc/self/exe", std::ios::binary);
        self.read(reinterpret_cast<char*>(head.data()), head.size());
        return identity_of(std::span(head.data(), static_cast<std::size_t>(self.gcount())));
    }();
    return own;
}

}  // namespace

std::optional<std::string> not_runnable_here(std::span<const std::uint8_t> head) {
    const auto& own = own_identity();
    if (!own) {
        return std::string("this program's own executable cannot be read");
    }
    auto identity = identity_of(head);
    if (!identity) {
        return std::string("it is not an ELF executable");
    }
    if (identity->elf_class != own->elf_class) {
        return std::string("it is a ") + (identity->elf_class == ELFCLASS64 ? "64" : "32") +
               "-bit program";
    }
    if (identity->data != own->data || identity->machine != own->machine) {
        return std::string("it is a program for another architecture");
    }
    return std::nullopt;
}

}  // namespace orvane::updater
