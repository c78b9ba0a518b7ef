// A 32-bit process on 64-bit Windows (WOW64) has two PEBs: its own 32-bit one, whose process
// parameters hold the command line it reads, and a 64-bit one with 64-bit process parameters and
// a copy of that line of their own. A 64-bit process listing reads the 64-bit copy, so the
// password has to be blanked there as well.
//
// No documented call hands a 32-bit program its 64-bit PEB. Where ntdll offers the WOW64 query
// (NtWow64QueryInformationProcess64, looked up at run time) it names the PEB; otherwise the known
// layout does: the 32-bit PEB lies one page after the 64-bit one, on Windows as under wine. Both
// are a guess from this program's point of view, so nothing is written until everything checks
// out: the pages are committed and writable, the PEB names this program's own image, the process
// parameters and the command line's string are sane, and the buffer holds exactly the line the
// program read. Any doubt leaves the copy as it is; the run goes on either way.
//
// A 64-bit build has one PEB, and 32-bit Windows has no 64-bit side: nothing to do there.
#include <windows.h>
// after windows.h, which it needs
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "pwmill/secret_guard/secret_guard.hpp"
#include "wow64_command_line.hpp"

namespace pwmill::platform {

#if defined(_WIN64)

void blank_wow64_command_line(std::wstring_view, std::size_t) noexcept {}

#else

namespace {

// The 64-bit structures as a 64-bit reader sees them; only the fields used here are named.
constexpr std::uint64_t image_base_in_peb = 0x10;
constexpr std::uint64_t parameters_in_peb = 0x20;
constexpr std::uint64_t command_line_in_parameters = 0x70;

struct ParametersHead {
    ULONG maximum_length;
    ULONG length;
    ULONG flags;
};
// The strings in the parameters hold addresses, not offsets from the block.
constexpr ULONG parameters_normalized = 0x1;

struct UnicodeString64 {
    USHORT length;
    USHORT maximum_length;
    ULONG padding;
    ULONG64 buffer;
};

struct BasicInformation64 {
    LONG exit_status;
    ULONG padding;
    ULONG64 peb;
    ULONG64 affinity_mask;
    LONG base_priority;
    ULONG padding2;
    ULONG64 process_id;
    ULONG64 parent_process_id;
};

constexpr ULONG process_basic_information = 0;
constexpr ULONG memory_basic_information = 0;
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

using Query64 = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using QueryMemory64 = LONG(NTAPI*)(HANDLE, ULONG64, ULONG, void*, ULONG64, ULONG64*);
using Read64 = LONG(NTAPI*)(HANDLE, ULONG64, void*, ULONG64, ULONG64*);
using Write64 = LONG(NTAPI*)(HANDLE, ULONG64, const void*, ULONG64, ULONG64*);

template <typename Function> Function ntdll_function(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

bool committed_and_writable(DWORD state, DWORD protection) {
    return state == MEM_COMMIT && (protection & PAGE_GUARD) == 0 &&
           (protection & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0;
}

// This process's 64-bit side. Below 4 GiB it is plain memory, checked with VirtualQuery before
// every access. Above, only the WOW64 calls reach it, and all three must be there.
class NativeMemory {
public:
    NativeMemory()
        : query_(ntdll_function<QueryMemory64>("NtWow64QueryVirtualMemory64")),
          read_(ntdll_function<Read64>("NtWow64ReadVirtualMemory64")),
          write_(ntdll_function<Write64>("NtWow64WriteVirtualMemory64")) {}

    // Every byte of [address, address + size) in committed, writable pages.
    bool writable(std::uint64_t address, std::uint64_t size) const {
        if (address == 0 || size == 0 || address + size < address) {
            return false;
        }
        for (std::uint64_t at = address; at < address + size;) {
            std::uint64_t end = 0;
            if (address + size <= four_gib) {
                MEMORY_BASIC_INFORMATION info{};
                if (VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)), &info,
                                 sizeof info) != sizeof info ||
                    !committed_and_writable(info.State, info.Protect)) {
                    return false;
                }
                end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
            } else {
                MEMORY_BASIC_INFORMATION64 info{};
                if (!far_calls() ||
                    query_(GetCurrentProcess(), at, memory_basic_information, &info, sizeof info,
                           nullptr) != 0 ||
                    !committed_and_writable(info.State, info.Protect)) {
                    return false;
                }
                end = info.BaseAddress + info.RegionSize;
            }
            if (end <= at) {
                return false;
            }
            at = end;
        }
        return true;
    }

    bool read(std::uint64_t address, void* into, std::size_t size) const {
        if (!writable(address, size)) {
            return false;
        }
        if (address + size <= four_gib) {
            std::memcpy(into, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                        size);
            return true;
        }
        ULONG64 done = 0;
        return read_(GetCurrentProcess(), address, into, size, &done) == 0 && done == size;
    }

    bool write(std::uint64_t address, const void* from, std::size_t size) const {
        if (!writable(address, size)) {
            return false;
        }
        if (address + size <= four_gib) {
            std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), from, size);
            return true;
        }
        ULONG64 done = 0;
        return write_(GetCurrentProcess(), address, from, size, &done) == 0 && done == size;
    }

private:
    bool far_calls() const { return query_ != nullptr && read_ != nullptr && write_ != nullptr; }

    QueryMemory64 query_;
    Read64 read_;
    Write64 write_;
};

const PEB* own_peb() {
#pragma GCC diagnostic push
    // GCC 12 misreads the segment-relative load inside NtCurrentTeb as an out-of-bounds read.
#pragma GCC diagnostic ignored "-Warray-bounds"
    return NtCurrentTeb()->ProcessEnvironmentBlock;
#pragma GCC diagnostic pop
}

// Where the 64-bit PEB should be: as the WOW64 query names it, else a page before the 32-bit one.
std::uint64_t peb64_address() {
    if (const auto query = ntdll_function<Query64>("NtWow64QueryInformationProcess64")) {
        BasicInformation64 basic{};
        if (query(GetCurrentProcess(), process_basic_information, &basic, sizeof basic, nullptr) ==
                0 &&
            basic.peb != 0) {
            return basic.peb;
        }
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const auto peb32 = reinterpret_cast<std::uintptr_t>(own_peb());
    return peb32 > system.dwPageSize ? peb32 - system.dwPageSize : 0;
}

// The 64-bit copy's string, once the PEB and its process parameters check out.
bool find_copy(const NativeMemory& memory, UnicodeString64& copy) {
    const std::uint64_t peb = peb64_address();
    std::uint64_t image_base = 0;
    std::uint64_t parameters = 0;
    ParametersHead head{};
    // The PEB names this program's own image, so it is this process's and no stray page; where
    // the process lives below 4 GiB (the layout's guess always does), every pointer's high half
    // is zero.
    const bool low = peb < four_gib;
    if (!memory.read(peb + image_base_in_peb, &image_base, sizeof image_base) ||
        image_base != reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)) ||
        !memory.read(peb + parameters_in_peb, &parameters, sizeof parameters) ||
        (low && parameters >= four_gib) || !memory.read(parameters, &head, sizeof head)) {
        return false;
    }
    return (head.flags & parameters_normalized) != 0 && head.length <= head.maximum_length &&
           head.length >= command_line_in_parameters + sizeof copy &&
           memory.read(parameters + command_line_in_parameters, &copy, sizeof copy) &&
           copy.buffer != 0 && !(low && copy.buffer >= four_gib) &&
           copy.length <= copy.maximum_length && copy.length % 2 == 0 &&
           copy.maximum_length % 2 == 0 && memory.writable(copy.buffer, copy.maximum_length);
}

// The copy holds exactly `line`, compared in pieces so that no copy of the line is made.
bool holds(const NativeMemory& memory, std::uint64_t buffer, std::wstring_view line) {
    wchar_t piece[64];
    for (std::size_t at = 0; at < line.size(); at += std::size(piece)) {
        const std::size_t count = std::min(std::size(piece), line.size() - at);
        const bool same =
            memory.read(buffer + at * sizeof(wchar_t), piece, count * sizeof(wchar_t)) &&
            line.compare(at, count, std::wstring_view(piece, count)) == 0;
        secure_clear(piece, sizeof piece);
        if (!same) {
            return false;
        }
    }
    return true;
}

} // namespace

void blank_wow64_command_line(std::wstring_view line, std::size_t from) noexcept {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64 || from >= line.size()) {
        return;
    }
    const NativeMemory memory;
    UnicodeString64 copy{};
    if (!find_copy(memory, copy) || copy.length != line.size() * sizeof(wchar_t) ||
        !holds(memory, copy.buffer, line)) {
        return;
    }
    // Written a piece at a time from a fixed row of blanks: nothing to allocate, out of memory too.
    wchar_t blanks[64];
    std::fill(std::begin(blanks), std::end(blanks), L' ');
    for (std::size_t at = from; at < line.size(); at += std::size(blanks)) {
        const std::size_t count = std::min(std::size(blanks), line.size() - at);
        if (!memory.write(copy.buffer + at * sizeof(wchar_t), blanks, count * sizeof(wchar_t))) {
            return;
        }
    }
}

#endif

} // namespace pwmill::platform
