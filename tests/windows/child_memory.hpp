// A child process's memory and its command lines as the 64-bit helpers read them, for a child of
// either width.
//
// A 64-bit child has one command line, in the process parameters its PEB names. A 32-bit child on
// 64-bit Windows (and in wine's 64-bit prefix) has two: the one in its own 32-bit PEB's process
// parameters, which its code and GetCommandLineW read, and a copy in the 64-bit process parameters
// of its 64-bit PEB, the one ProcessBasicInformation names to a 64-bit reader. The layouts are
// fixed: the parameters at 0x20 of a 64-bit PEB and 0x10 of a 32-bit one, the command line's
// UNICODE_STRING at 0x70 and 0x40 of the parameters.
//
// Under wine on a host that runs 32-bit programs through qemu-user, wine reads and writes the
// memory of the emulator's process, where the child's address 0 lies at QEMU_GUEST_BASE; the check
// sets it, and the child inherits it from the helper. Addresses given to and returned by the
// system (the PEB, VirtualQueryEx, debug events) are the child's own, and this class adds the
// offset to them where it touches memory. Elsewhere the offset is 0.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pwmill::windows_helpers {

// Where one command line is described: the UNICODE_STRING in some process parameters, and what
// it held when read.
struct CommandLineCopy {
    std::string name; // "process parameters", or "64-bit process parameters" for the copy
    std::uint64_t field = 0;
    bool wide_pointers = true; // the 64-bit layout
    std::uint16_t length = 0;
    std::uint16_t maximum_length = 0;
    std::uint64_t buffer = 0;
};

class ChildMemory {
public:
    explicit ChildMemory(HANDLE process) : process_(process) {
        BOOL wow64 = FALSE;
        // Narrower than the helper: a 32-bit child of a 64-bit helper.
        is_32_bit_ = sizeof(void*) == 8 && IsWow64Process(process, &wow64) && wow64;
        const char* base = std::getenv("QEMU_GUEST_BASE");
        host_offset_ = is_32_bit_ && base != nullptr ? std::strtoull(base, nullptr, 0) : 0;
    }

    bool is_32_bit() const { return is_32_bit_; }
    HANDLE process() const { return process_; }

    bool read(std::uint64_t address, void* into, std::size_t size) const {
        SIZE_T done = 0;
        return ReadProcessMemory(process_, host(address), into, size, &done) && done == size;
    }
    template <typename T> bool read(std::uint64_t address, T& into) const {
        return read(address, &into, sizeof into);
    }
    bool write(std::uint64_t address, const void* from, std::size_t size) const {
        SIZE_T done = 0;
        return WriteProcessMemory(process_, host(address), from, size, &done) && done == size;
    }

    // The PEB ProcessBasicInformation names: the child's only PEB, or a 32-bit child's 64-bit one.
    std::optional<std::uint64_t> native_peb() const {
        PROCESS_BASIC_INFORMATION basic{};
        ULONG size = 0;
        if (NtQueryInformationProcess(process_, ProcessBasicInformation, &basic, sizeof basic,
                                      &size) != 0 ||
            basic.PebBaseAddress == nullptr) {
            return std::nullopt;
        }
        return reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress);
    }

    // A 32-bit child's own PEB. ProcessWow64Information names it on Windows; wine 8 answers only
    // 1 there, and keeps it a page after the 64-bit PEB, where later wines say it is.
    std::optional<std::uint64_t> peb32() const {
        ULONG_PTR named = 0;
        ULONG size = 0;
        if (NtQueryInformationProcess(process_, ProcessWow64Information, &named, sizeof named,
                                      &size) != 0 ||
            named == 0) {
            return std::nullopt;
        }
        if (named >= page) {
            return named;
        }
        const std::optional<std::uint64_t> native = native_peb();
        return native ? std::optional<std::uint64_t>(*native + page) : std::nullopt;
    }

    // The command line the child's own code reads; for a 32-bit child also the 64-bit copy.
    // A copy that cannot be read (yet) is left out.
    std::vector<CommandLineCopy> command_lines() const {
        std::vector<CommandLineCopy> copies;
        if (is_32_bit_) {
            add_copy(copies, "process parameters", peb32(), false);
            add_copy(copies, "64-bit process parameters", native_peb(), true);
        } else {
            add_copy(copies, "process parameters", native_peb(), true);
        }
        return copies;
    }

    // The copy's text as it stands now, `length` bytes of it, or nothing when unreadable.
    std::optional<std::wstring> text(const CommandLineCopy& copy) const {
        CommandLineCopy now = copy;
        if (!read_string(copy.field, copy.wide_pointers, now)) {
            return std::nullopt;
        }
        std::wstring text(now.length / sizeof(wchar_t), L'\0');
        if (!read(now.buffer, text.data(), text.size() * sizeof(wchar_t))) {
            return std::nullopt;
        }
        return text;
    }

private:
    static constexpr std::uint64_t page = 0x1000;

    void* host(std::uint64_t address) const {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address + host_offset_));
    }

    // Reads the UNICODE_STRING at `field`, of 64-bit or 32-bit layout.
    bool read_string(std::uint64_t field, bool wide_pointers, CommandLineCopy& into) const {
        if (wide_pointers) {
            struct {
                USHORT length;
                USHORT maximum_length;
                ULONG padding;
                ULONG64 buffer;
            } string{};
            if (!read(field, string)) {
                return false;
            }
            into.length = string.length;
            into.maximum_length = string.maximum_length;
            into.buffer = string.buffer;
        } else {
            struct {
                USHORT length;
                USHORT maximum_length;
                ULONG buffer;
            } string{};
            if (!read(field, string)) {
                return false;
            }
            into.length = string.length;
            into.maximum_length = string.maximum_length;
            into.buffer = string.buffer;
        }
        return into.buffer != 0;
    }

    void add_copy(std::vector<CommandLineCopy>& copies, const char* name,
                  std::optional<std::uint64_t> peb, bool wide_pointers) const {
        if (!peb) {
            return;
        }
        std::uint64_t parameters = 0;
        if (wide_pointers) {
            if (!read(*peb + 0x20, parameters)) {
                return;
            }
        } else {
            ULONG narrow = 0;
            if (!read(*peb + 0x10, narrow)) {
                return;
            }
            parameters = narrow;
        }
        CommandLineCopy copy;
        copy.name = name;
        copy.field = parameters + (wide_pointers ? 0x70 : 0x40);
        copy.wide_pointers = wide_pointers;
        if (parameters != 0 && read_string(copy.field, wide_pointers, copy)) {
            copies.push_back(copy);
        }
    }

    HANDLE process_;
    bool is_32_bit_ = false;
    std::uint64_t host_offset_ = 0;
};

} // namespace pwmill::windows_helpers
