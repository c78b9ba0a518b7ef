// Runs a program as its debugger, stops it as it exits and searches every committed page of its
// memory for the password it was given on its command line, as the Linux memory test does with
// ptrace: the password as UTF-8 (what bcrypt reads), as UTF-16 (what Windows hands the program),
// in the ANSI code page (what the C runtime's copies hold) and as bcrypt's key words. Any eight
// bytes in a row of one of them count.
//
// Usage: pwmill_memory_scan <program> <report file> <password bytes> <argument>...
//
// "PW" inside an argument stands for a new random password of that many UTF-8 bytes: letters and
// digits, ASCII and Latin-1 (those the ANSI code page has), so that its encodings differ and a
// chance match of eight bytes in a few dozen MiB stays negligible. An argument "WORD" stands for
// another such word of 24 bytes after the password, the rest of a passphrase that was not quoted:
// it is searched as the password is ("word-utf8", "word-utf16", "word-ansi"; pwmill hashes only
// the password, so it has no key words). The command line's program name is a random marker, no
// secret, searched as UTF-16 ("marker-utf16"): pwmill leaves the program name in its command line
// whatever the outcome, so finding the marker there shows that the search reads the child's
// memory as it is.
//
// Where it stops: at the entry of RtlExitUserProcess in the child's own ntdll, where ExitProcess
// ends up once the C runtime has finished: everything of the program has run and its memory is
// whole. The helper starts the child as its debugger only until that ntdll is loaded (the
// load-DLL event names it), writes a small piece of code over the function's entry, and detaches.
// That code stores the exit status it was given and a flag in the unused tail of the PEB's page
// and waits on its own thread, forever; the helper waits for the flag, searches, and ends the
// child with the status. Nothing of the debugger is left while the program runs: under wine a
// 32-bit child's exceptions never reach a 64-bit debugger, and the exit-process event comes once
// the process is gone.
//
// The child runs with _NO_DEBUG_HEAP=1, so that Windows gives a debugged process its ordinary
// heap, which leaves freed blocks as they are instead of filling them. The report gives the
// child's heap flags (NtGlobalFlag in its PEB) so that the check can refuse a run with free
// checking on.
//
// Each place a hit lies in is named by what the system or wine says it is:
//   command-line       the buffer of a command line in the process parameters (a 32-bit
//                      child has two: its own and the 64-bit copy);
//   wine-kernel-stack  the stack wine's Unix side runs a thread's system calls on, named by
//                      wine's thread data in the TEB;
//   wine-signal-stack  the stack wine's signal handlers run on, after each TEB;
//   wine-debug-buffer  wine's buffer of debug strings, between a TEB and its signal stack;
//   wine-msvcrt-argv   an argv block laid out as wine's msvcrt builds one when it loads,
//                      holding the program's arguments, that nothing writable in the process
//                      refers to (read-only pages hold only what their image file holds);
//   elsewhere          anything else (the report says which stack, module or region).
// On Windows a thread's registers are saved in kernel memory at each system call and interrupt,
// no signals are delivered, and msvcrt builds argv once, when __getmainargs asks: none of the
// wine places has a Windows counterpart that another process can read. They are named only
// under the wine release whose layouts they follow (8.x); anywhere else a hit there counts as
// elsewhere.
//
// The report, one line each: "wine <version>", "ansi code page N", "stopped", "scanned ...",
// "heap flags 0x...", "copy <where>" for each command line found at the stop, "place <tag>
// <begin>..<end> <name>" for each place of wine's found, "status N", and for each run of hits
// "found <tag> <what> at <address> (<n> bytes, the secret's bytes a..b) in <place>". Exits 0 when
// the report is written, 125 otherwise.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "child_memory.hpp"
#include "child_start.hpp"
#include "key_words.hpp"
#include "wide_text.hpp"

using pwmill::windows_helpers::ChildMemory;
using pwmill::windows_helpers::CommandLineCopy;
using pwmill::windows_helpers::Failure;
using pwmill::windows_helpers::quoted;
using pwmill::windows_helpers::to_utf16;
using pwmill::windows_helpers::with_own_standard_handles;

namespace {

constexpr std::size_t window = 8;
constexpr std::uint64_t page = 0x1000;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// --- The password and what it looks like in memory ---------------------------------------------

std::string to_ansi(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    std::string ansi(wide.size() * 4, '\0');
    ansi.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                            static_cast<int>(ansi.size()), nullptr, nullptr)));
    return ansi;
}

// True when the ANSI code page has the character, so that the C runtime's copies hold it as is.
bool in_ansi_code_page(const std::wstring& character) {
    if (GetACP() == CP_UTF8) {
        return true;
    }
    BOOL lost = FALSE;
    char bytes[8];
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, character.data(),
                               static_cast<int>(character.size()), bytes, sizeof bytes, nullptr,
                               &lost) > 0 &&
           !lost;
}

std::string random_password(std::size_t bytes) {
    std::vector<std::string> one_byte;
    std::vector<std::string> two_bytes;
    for (const char* range : {"09", "AZ", "az"}) {
        for (char c = range[0]; c <= range[1]; ++c) {
            one_byte.emplace_back(1, c);
        }
    }
    for (unsigned code = 0xc0; code <= 0xff; ++code) { // À to ÿ, less × and ÷
        const std::string utf8{'\xc3', static_cast<char>(0x80 + (code - 0xc0))};
        if (code != 0xd7 && code != 0xf7 && in_ansi_code_page(to_utf16(utf8))) {
            two_bytes.push_back(utf8);
        }
    }
    // At least eight characters, so that every encoding has a window; as many of them Latin-1 as
    // that leaves room for, two in three, so that the encodings differ and few windows look like
    // the ASCII text wine keeps in UTF-16.
    const std::size_t most_two = bytes > window ? bytes - window : 0;
    std::random_device device;
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(device)];
    };
    std::vector<std::string> characters;
    std::size_t size = 0;
    std::size_t two_count = 0;
    while (size < bytes) {
        const bool two = two_count < most_two && bytes - size >= 2 && !two_bytes.empty() &&
                         std::uniform_int_distribution<int>(0, 2)(device) != 0;
        characters.push_back(pick(two ? two_bytes : one_byte));
        size += characters.back().size();
        two_count += two ? 1 : 0;
    }
    std::shuffle(characters.begin(), characters.end(), device);
    std::string password;
    for (const std::string& character : characters) {
        password += character;
    }
    return password;
}

struct Secret {
    std::string name;
    std::string bytes;
};

std::string utf16_bytes(const std::wstring& wide) {
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

// A word of the command line as the process may hold it: "<name>-utf8", "<name>-utf16" and, where
// the ANSI code page is not UTF-8, "<name>-ansi".
void add_encodings(std::vector<Secret>& secrets, const std::string& name, const std::string& word) {
    const std::wstring wide = to_utf16(word);
    secrets.push_back({name + "-utf8", word});
    secrets.push_back({name + "-utf16", utf16_bytes(wide)});
    if (GetACP() != CP_UTF8) {
        secrets.push_back({name + "-ansi", to_ansi(wide)});
    }
}

// Every window of every secret, found in one pass over memory: a bitmap of hashed windows turns
// most positions away before the map is asked.
class Windows {
public:
    struct Hit {
        std::uint64_t address;
        std::size_t secret;
        std::size_t offset;
    };

    explicit Windows(const std::vector<Secret>& secrets) : filter_(filter_bits / 64) {
        for (std::size_t secret = 0; secret < secrets.size(); ++secret) {
            const std::string& bytes = secrets[secret].bytes;
            for (std::size_t offset = 0; offset + window <= bytes.size(); ++offset) {
                std::uint64_t value = 0;
                std::memcpy(&value, bytes.data() + offset, window);
                origins_[value].emplace_back(secret, offset);
                filter_[slot(value) / 64] |= std::uint64_t{1} << (slot(value) % 64);
            }
        }
    }

    void search(const unsigned char* bytes, std::size_t size, std::uint64_t address,
                std::vector<Hit>& hits) const {
        for (std::size_t at = 0; at + window <= size; ++at) {
            std::uint64_t value = 0;
            std::memcpy(&value, bytes + at, window);
            if ((filter_[slot(value) / 64] >> (slot(value) % 64) & 1) == 0) {
                continue;
            }
            if (const auto found = origins_.find(value); found != origins_.end()) {
                for (const auto& [secret, offset] : found->second) {
                    hits.push_back({address + at, secret, offset});
                }
            }
        }
    }

private:
    static constexpr std::size_t filter_bits = std::size_t{1} << 20;
    static std::size_t slot(std::uint64_t value) {
        return static_cast<std::size_t>((value * 0x9e3779b97f4a7c15u) >> 44);
    }

    std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::size_t>>> origins_;
    std::vector<std::uint64_t> filter_;
};

// --- The child's modules, threads and exit --------------------------------------------------

// A zero-terminated text of at most `most` bytes, read a page at a time so that a text near the
// end of a mapping is read all the same.
std::string read_text(const ChildMemory& memory, std::uint64_t address, std::size_t most) {
    std::string text;
    while (text.size() < most) {
        char piece[64] = {};
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>({sizeof piece, most - text.size(), page - address % page}));
        if (!memory.read(address, piece, size)) {
            break;
        }
        const auto length = static_cast<std::size_t>(std::find(piece, piece + size, '\0') - piece);
        text.append(piece, length);
        if (length < size) {
            break;
        }
        address += size;
    }
    return text;
}

struct Module {
    std::uint64_t base;
    std::uint64_t size;
    std::string name;
    WORD machine;
    IMAGE_DATA_DIRECTORY exports;
};

// A module's name (from its export directory, else `fallback`), size, machine and exports, read
// from its headers in the child.
std::optional<Module> module_at(const ChildMemory& memory, std::uint64_t base,
                                const std::string& fallback) {
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    if (!memory.read(base, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !memory.read(base + dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE ||
        !memory.read(base + dos.e_lfanew + sizeof signature, file)) {
        return std::nullopt;
    }
    const std::uint64_t optional = base + dos.e_lfanew + sizeof signature + sizeof file;
    const bool wide = file.Machine == IMAGE_FILE_MACHINE_AMD64;
    Module module{base, 0, fallback, file.Machine, {}};
    DWORD image_size = 0;
    if (!memory.read(optional + (wide ? offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage)
                                      : offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)),
                     image_size) ||
        !memory.read(optional + (wide ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                      : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)),
                     module.exports)) {
        return std::nullopt;
    }
    module.size = image_size;
    IMAGE_EXPORT_DIRECTORY directory{};
    if (module.exports.VirtualAddress != 0 &&
        memory.read(base + module.exports.VirtualAddress, directory)) {
        if (std::string name = read_text(memory, base + directory.Name, 64); !name.empty()) {
            module.name = name;
        }
    }
    return module;
}

// The address of a function the module exports by name, or nothing.
std::optional<std::uint64_t> export_of(const ChildMemory& memory, const Module& module,
                                       const std::string& wanted) {
    IMAGE_EXPORT_DIRECTORY directory{};
    if (module.exports.VirtualAddress == 0 ||
        !memory.read(module.base + module.exports.VirtualAddress, directory)) {
        return std::nullopt;
    }
    for (DWORD index = 0; index < directory.NumberOfNames; ++index) {
        DWORD name_rva = 0;
        if (!memory.read(module.base + directory.AddressOfNames + index * sizeof(DWORD),
                         name_rva)) {
            return std::nullopt;
        }
        WORD ordinal = 0;
        DWORD function_rva = 0;
        if (read_text(memory, module.base + name_rva, wanted.size() + 1) == wanted &&
            memory.read(module.base + directory.AddressOfNameOrdinals + index * sizeof(WORD),
                        ordinal) &&
            memory.read(module.base + directory.AddressOfFunctions + ordinal * sizeof(DWORD),
                        function_rva)) {
            return module.base + function_rva;
        }
    }
    return std::nullopt;
}

// Where the next exported function after `address` starts: the parking code must end before.
std::optional<std::uint64_t> next_export_after(const ChildMemory& memory, const Module& module,
                                               std::uint64_t address) {
    IMAGE_EXPORT_DIRECTORY directory{};
    if (!memory.read(module.base + module.exports.VirtualAddress, directory)) {
        return std::nullopt;
    }
    std::vector<DWORD> functions(directory.NumberOfFunctions);
    if (!memory.read(module.base + directory.AddressOfFunctions, functions.data(),
                     functions.size() * sizeof(DWORD))) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> next;
    for (const DWORD function : functions) {
        if (module.base + function > address) {
            next = std::min(next.value_or(module.base + function), module.base + function);
        }
    }
    return next;
}

bool is_named(const Module& module, const char* name) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, module.name.c_str(), -1, name, -1) ==
           CSTR_EQUAL;
}

// The tail of the page the child's own PEB lies in, which neither Windows nor wine uses: a flag
// and the exit status, written by the parking code.
std::uint64_t mailbox_of(std::uint64_t peb) {
    return (peb & ~(page - 1)) + 0xf00;
}

template <typename Word> void put(std::vector<unsigned char>& code, Word word) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&word);
    code.insert(code.end(), bytes, bytes + sizeof word);
}

// The code written over RtlExitUserProcess: stores its status argument and a flag in the mailbox,
// then waits on its own thread's handle, a wait that never ends (NtWaitForSingleObject, again
// should it return). The thread sits in a system call there, where wine runs the helper's memory
// queries without a signal: a thread suspended by a signal under qemu-i386 crashed the process.
std::vector<unsigned char> parking_code(bool narrow, std::uint64_t mailbox, std::uint64_t wait) {
    std::vector<unsigned char> code;
    if (narrow) {
        code = {0x8b, 0x44, 0x24, 0x04}; // mov eax, [esp+4]
        code.push_back(0xa3);            // mov [mailbox+4], eax
        put(code, static_cast<std::uint32_t>(mailbox + 4));
        code.insert(code.end(), {0xc7, 0x05}); // mov dword [mailbox], 1
        put(code, static_cast<std::uint32_t>(mailbox));
        put(code, std::uint32_t{1});
        const std::size_t loop = code.size();
        code.insert(code.end(), {0x6a, 0x00, 0x6a, 0x00, 0x6a, 0xfe}); // push 0; push 0; push -2
        code.push_back(0xb8); // mov eax, NtWaitForSingleObject
        put(code, static_cast<std::uint32_t>(wait));
        code.insert(code.end(), {0xff, 0xd0}); // call eax
        code.push_back(0xeb);                  // jmp loop
        code.push_back(static_cast<unsigned char>(loop - (code.size() + 1)));
    } else {
        code = {0x48, 0xb8}; // mov rax, mailbox
        put(code, mailbox);
        code.insert(code.end(), {0x89, 0x48, 0x04,                   // mov [rax+4], ecx
                                 0xc7, 0x00, 0x01, 0x00, 0x00, 0x00, // mov dword [rax], 1
                                 0x48, 0x83, 0xe4, 0xf0,             // and rsp, -16
                                 0x48, 0x83, 0xec, 0x20});           // sub rsp, 32
        const std::size_t loop = code.size();
        code.insert(code.end(), {0x48, 0xc7, 0xc1, 0xfe, 0xff, 0xff, 0xff, // mov rcx, -2
                                 0x31, 0xd2,                               // xor edx, edx
                                 0x4d, 0x31, 0xc0,                         // xor r8, r8
                                 0x48, 0xb8});                             // mov rax, ...
        put(code, wait);
        code.insert(code.end(), {0xff, 0xd0}); // call rax
        code.push_back(0xeb);                  // jmp loop
        code.push_back(static_cast<unsigned char>(loop - (code.size() + 1)));
    }
    return code;
}

// Parks the child at its exit: the parking code over RtlExitUserProcess of `ntdll`, the mailbox
// cleared first.
bool install_parking(const ChildMemory& memory, const Module& ntdll, std::uint64_t mailbox) {
    const std::optional<std::uint64_t> exit = export_of(memory, ntdll, "RtlExitUserProcess");
    const std::optional<std::uint64_t> wait = export_of(memory, ntdll, "NtWaitForSingleObject");
    const std::uint64_t cleared[1] = {};
    if (!exit || !wait || !memory.write(mailbox, cleared, sizeof cleared)) {
        return false;
    }
    const std::vector<unsigned char> code =
        parking_code(ntdll.machine == IMAGE_FILE_MACHINE_I386, mailbox, *wait);
    const std::optional<std::uint64_t> next = next_export_after(memory, ntdll, *exit);
    return next && *next - *exit >= code.size() && memory.write(*exit, code.data(), code.size()) &&
           FlushInstructionCache(memory.process(), nullptr, 0);
}

// --- The search ------------------------------------------------------------------------------

struct Region {
    std::uint64_t base;
    std::uint64_t size;
    std::uint64_t allocation_base;
    DWORD type;
    DWORD protection;
};

struct Thread {
    std::uint64_t teb;
    DWORD id;
};

struct Scan {
    std::vector<Region> regions;
    std::vector<Windows::Hit> hits;
    std::vector<Thread> threads;
    std::uint64_t bytes = 0;
    std::uint64_t unreadable = 0;
};

bool narrow_child(const ChildMemory& memory) {
    return memory.is_32_bit() || sizeof(void*) == 4;
}

// Calls `visit(address, bytes, size)` for every committed, accessible region (only the writable
// ones with `writable_only`), read in chunks that overlap by a window less one byte, so that no
// window is cut in two. A chunk that cannot be read whole is read page by page; what cannot be
// read at all is counted.
template <typename Visit>
Scan walk_memory(const ChildMemory& memory, Visit visit, bool writable_only = false) {
    constexpr DWORD writable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    Scan scan;
    const std::uint64_t limit = narrow_child(memory) ? 0x100000000u : 0x800000000000u;
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::vector<unsigned char> bytes(chunk + window);
    MEMORY_BASIC_INFORMATION info{};
    for (std::uint64_t address = 0;
         address < limit &&
         VirtualQueryEx(memory.process(),
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &info,
                        sizeof info) == sizeof info;) {
        const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
        const std::uint64_t end = base + info.RegionSize;
        if (info.RegionSize == 0 || end <= address) {
            break;
        }
        address = end;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 ||
            (writable_only && (info.Protect & writable) == 0)) {
            continue;
        }
        scan.regions.push_back({base, info.RegionSize,
                                reinterpret_cast<std::uintptr_t>(info.AllocationBase), info.Type,
                                info.Protect});
        for (std::uint64_t at = base; at < end; at += chunk) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk + window - 1, end - at));
            if (memory.read(at, bytes.data(), size)) {
                visit(at, bytes.data(), size);
                scan.bytes += std::min<std::uint64_t>(chunk, size);
                continue;
            }
            for (std::uint64_t one = at; one < at + std::min<std::uint64_t>(chunk, size);
                 one += page) {
                if (memory.read(one, bytes.data(), page)) {
                    visit(one, bytes.data(), page);
                    scan.bytes += page;
                } else {
                    scan.unreadable += page;
                }
            }
        }
    }
    return scan;
}

// Searches all of the child's memory for the windows, and finds its threads' TEBs on the way:
// pages whose NT_TIB names the page itself (Self) and whose PEB field names the child's own PEB,
// whether the thread still runs or has ended and wine keeps its TEB for a while.
Scan scan_memory(const ChildMemory& memory, const Windows& windows, std::uint64_t peb) {
    const bool narrow = narrow_child(memory);
    const std::size_t self_field = narrow ? 0x18 : 0x30;
    const std::size_t peb_field = narrow ? 0x30 : 0x60;
    const std::size_t thread_id_field = narrow ? 0x24 : 0x48;
    const std::size_t width = narrow ? 4 : 8;
    std::vector<Windows::Hit> hits;
    std::vector<Thread> threads;
    Scan scan =
        walk_memory(memory, [&](std::uint64_t at, const unsigned char* bytes, std::size_t size) {
            windows.search(bytes, size, at, hits);
            for (std::size_t offset = 0; offset + page <= size; offset += page) {
                std::uint64_t self = 0;
                std::uint64_t named_peb = 0;
                std::uint32_t id = 0;
                std::memcpy(&self, bytes + offset + self_field, width);
                std::memcpy(&named_peb, bytes + offset + peb_field, width);
                std::memcpy(&id, bytes + offset + thread_id_field, sizeof id);
                if (self == at + offset && named_peb == peb) {
                    threads.push_back({self, id});
                }
            }
        });
    std::sort(threads.begin(), threads.end(),
              [](const Thread& a, const Thread& b) { return a.teb < b.teb; });
    threads.erase(std::unique(threads.begin(), threads.end(),
                              [](const Thread& a, const Thread& b) { return a.teb == b.teb; }),
                  threads.end());
    scan.threads = std::move(threads);
    // The overlaps find some windows twice.
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
        return std::tie(a.secret, a.address, a.offset) < std::tie(b.secret, b.address, b.offset);
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const auto& a, const auto& b) {
                               return a.secret == b.secret && a.address == b.address &&
                                      a.offset == b.offset;
                           }),
               hits.end());
    scan.hits = std::move(hits);
    return scan;
}

// Whether any pointer-aligned word of the child's writable memory holds `value`. A block
// allocated at run time can be named only by memory written at run time; read-only pages hold what
// their image file holds, where any eight bytes may spell a heap address by chance: wine's ntdll
// maps its debug information (DWARF location lists, full of small addresses) with its image, and
// with the heap laid out for a larger environment such a chance once named the block searched for.
bool anything_points_to(const ChildMemory& memory, std::uint64_t value) {
    const std::size_t width = narrow_child(memory) ? 4 : 8;
    bool found = false;
    walk_memory(
        memory,
        [&](std::uint64_t at, const unsigned char* bytes, std::size_t size) {
            for (std::size_t offset = (width - at % width) % width; offset + width <= size;
                 offset += width) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + offset, width);
                found |= word == value;
            }
        },
        true);
    return found;
}

// --- Naming the places -----------------------------------------------------------------------

struct NamedPlace {
    std::uint64_t begin;
    std::uint64_t end;
    std::string tag;
    std::string name;
};

std::uint64_t read_pointer(const ChildMemory& memory, std::uint64_t address) {
    std::uint64_t value = 0;
    memory.read(address, &value, narrow_child(memory) ? 4 : 8);
    return value;
}

std::string thread_name(const Thread& thread, DWORD main_thread) {
    return thread.id == main_thread ? "the main thread" : "thread " + std::to_string(thread.id);
}

// Each thread's stack, as the NT_TIB at the start of its TEB gives it.
void add_thread_stacks(const ChildMemory& memory, const std::vector<Thread>& threads,
                       DWORD main_thread, std::vector<NamedPlace>& places) {
    const std::size_t width = narrow_child(memory) ? 4 : 8;
    for (const Thread& thread : threads) {
        const std::uint64_t base = read_pointer(memory, thread.teb + width);
        const std::uint64_t limit = read_pointer(memory, thread.teb + 2 * width);
        if (limit != 0 && limit < base) {
            places.push_back(
                {limit, base, "elsewhere", "the stack of " + thread_name(thread, main_thread)});
        }
    }
}

// The wine release the helper runs under ("" on Windows): the child runs under the same one.
std::string wine_version() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto version = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return version == nullptr ? "" : version();
}

// Wine 8 runs its Unix side in the process, on stacks of its own, and keeps their places in the
// thread's TEB (dlls/ntdll/unix/unix_private.h): wine's thread data fills TEB.GdiTebBatch, 16
// pointers of processor data and then the kernel stack, 1 MiB, on which system calls run; the
// processor data holds the current system call's frame, which lies inside that stack. Each TEB
// starts a 64 KiB block: the 64-bit TEB, two pages in the 32-bit one, then wine's debug string
// buffer (struct debug_info, dlls/ntdll/unix/debug.c, up to 0x3800), and the rest is the stack
// signal handlers run on.
void add_wine_stacks(const ChildMemory& memory, const std::vector<Thread>& threads,
                     DWORD main_thread, std::vector<NamedPlace>& places) {
    const bool narrow = narrow_child(memory);
    const std::uint64_t kernel_stack_field = narrow ? 0x214 : 0x370;
    const std::uint64_t syscall_frame_field = narrow ? 0x1f8 : 0x328;
    constexpr std::uint64_t kernel_stack_size = 0x100000;
    constexpr std::uint64_t teb_block = 0x10000;
    constexpr std::uint64_t debug_info = 0x3000;
    constexpr std::uint64_t teb_size = 0x3800;
    for (const Thread& thread : threads) {
        const std::string name = thread_name(thread, main_thread);
        const std::uint64_t teb = thread.teb;
        const std::uint64_t stack = read_pointer(memory, teb + kernel_stack_field);
        const std::uint64_t frame = read_pointer(memory, teb + syscall_frame_field);
        if (stack != 0 && frame > stack && frame < stack + kernel_stack_size) {
            places.push_back({stack, stack + kernel_stack_size, "wine-kernel-stack",
                              "wine's kernel stack of " + name});
        }
        const std::uint64_t block = narrow ? teb - 2 * page : teb;
        if (block % teb_block == 0) {
            places.push_back({block + debug_info, block + teb_size, "wine-debug-buffer",
                              "wine's debug string buffer after the TEB of " + name});
            places.push_back({block + teb_size, block + teb_block, "wine-signal-stack",
                              "wine's signal stack after the TEB of " + name});
        }
    }
}

// The argv block around the string `inside` lies in, if it is laid out as wine's msvcrt builds
// one (build_argv in dlls/msvcrt/data.c): count + 1 pointers, the last null, followed by the
// strings they point to, one after the other; and holds `arguments`, the program's arguments in
// the ANSI code page (its name left out, as the start-up code may have quoted it). Returns the
// block's start and end.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
argv_block_around(const ChildMemory& memory, const Region& region, std::uint64_t inside,
                  const std::vector<std::string>& arguments) {
    const std::size_t width = narrow_child(memory) ? 4 : 8;
    const std::size_t count = arguments.size() + 1;
    const std::uint64_t table_size = (count + 1) * width;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(region.size));
    if (!memory.read(region.base, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    const auto word = [&](std::uint64_t address) {
        std::uint64_t value = 0;
        if (address >= region.base && address + width <= region.base + region.size) {
            std::memcpy(&value, bytes.data() + (address - region.base), width);
        }
        return value;
    };
    const auto text = [&](std::uint64_t address) {
        std::string value;
        for (; address >= region.base && address < region.base + region.size &&
               bytes[address - region.base] != 0;
             ++address) {
            value.push_back(static_cast<char>(bytes[address - region.base]));
        }
        return value;
    };
    for (std::uint64_t start = region.base + (width - region.base % width) % width;
         start + table_size <= inside; start += width) {
        if (word(start) != start + table_size || word(start + count * width) != 0) {
            continue;
        }
        std::uint64_t next = start + table_size;
        bool laid_out = true;
        for (std::size_t index = 0; index < count && laid_out; ++index) {
            laid_out = word(start + index * width) == next &&
                       (index == 0 || text(next) == arguments[index - 1]);
            next += text(next).size() + 1;
        }
        if (laid_out && inside < next) {
            return std::make_pair(start, next);
        }
    }
    return std::nullopt;
}

class Places {
public:
    Places(std::vector<NamedPlace> named, const std::vector<Module>& modules,
           const std::vector<Region>& regions)
        : named_(std::move(named)), modules_(modules), regions_(regions) {}

    void add(NamedPlace place) { named_.insert(named_.begin(), std::move(place)); }

    const Region* region_of(std::uint64_t address) const {
        for (const Region& region : regions_) {
            if (address >= region.base && address < region.base + region.size) {
                return &region;
            }
        }
        return nullptr;
    }

    // The tag and description of the place `address` lies in; the first named place that holds
    // it wins.
    std::pair<std::string, std::string> of(std::uint64_t address) const {
        for (const NamedPlace& place : named_) {
            if (address >= place.begin && address < place.end) {
                return {place.tag, place.name + " +" + hex(address - place.begin)};
            }
        }
        for (const Module& module : modules_) {
            if (address >= module.base && address < module.base + module.size) {
                return {"elsewhere",
                        "the image of " + module.name + " +" + hex(address - module.base)};
            }
        }
        if (const Region* region = region_of(address)) {
            const char* type = region->type == MEM_PRIVATE  ? "private"
                               : region->type == MEM_MAPPED ? "mapped"
                                                            : "image";
            return {"elsewhere", std::string(type) + " memory allocated at " +
                                     hex(region->allocation_base) + ", region " +
                                     hex(region->base) + " +" + hex(address - region->base) +
                                     ", protection " + hex(region->protection)};
        }
        return {"elsewhere", "memory outside every region"};
    }

private:
    std::vector<NamedPlace> named_;
    std::vector<Module> modules_;
    std::vector<Region> regions_;
};

// One line per run of hits: windows of one secret at consecutive addresses.
void report_hits(std::ostream& report, const std::vector<Windows::Hit>& hits,
                 const std::vector<Secret>& secrets, const Places& places) {
    for (std::size_t first = 0; first < hits.size();) {
        std::size_t last = first;
        std::size_t low = hits[first].offset;
        std::size_t high = hits[first].offset;
        while (last + 1 < hits.size() && hits[last + 1].secret == hits[first].secret &&
               hits[last + 1].address <= hits[last].address + 1) {
            ++last;
            low = std::min(low, hits[last].offset);
            high = std::max(high, hits[last].offset);
        }
        const auto [tag, place] = places.of(hits[first].address);
        report << "found " << tag << ' ' << secrets[hits[first].secret].name << " at "
               << hex(hits[first].address) << " ("
               << hits[last].address - hits[first].address + window << " bytes, the secret's bytes "
               << low << ".." << high + window << ") in " << place << '\n';
        first = last + 1;
    }
}

// --- Running the child -----------------------------------------------------------------------

const Failure fail("memory_scan");

// The modules mapped in the child: every image allocation with PE headers.
std::vector<Module> modules_of(const ChildMemory& memory, const std::vector<Region>& regions) {
    std::vector<Module> modules;
    for (const Region& region : regions) {
        if (region.type == MEM_IMAGE && region.base == region.allocation_base) {
            if (const std::optional<Module> module =
                    module_at(memory, region.base, "the image at " + hex(region.base))) {
                modules.push_back(*module);
            }
        }
    }
    return modules;
}

// Everything known at the stop: searched, named and written to the report.
void search_at_exit(std::ostream& report, const ChildMemory& memory,
                    const std::vector<Secret>& secrets, std::uint64_t peb, DWORD main_thread,
                    const std::vector<std::string>& arguments, bool under_wine_8) {
    const Scan scan = scan_memory(memory, Windows(secrets), peb);
    const std::vector<CommandLineCopy> copies = memory.command_lines();
    ULONG heap_flags = 0;
    const bool flags_read = memory.read(peb + (narrow_child(memory) ? 0x68 : 0xbc), heap_flags);
    report << "stopped\n"
           << "scanned " << scan.regions.size() << " regions, " << scan.bytes << " bytes, "
           << scan.unreadable << " unreadable; " << scan.threads.size() << " threads\n"
           << "heap flags " << (flags_read ? hex(heap_flags) : "unknown") << '\n';

    std::vector<NamedPlace> named;
    for (const CommandLineCopy& copy : copies) {
        report << "copy " << copy.name << '\n';
        named.push_back({copy.buffer, copy.buffer + copy.maximum_length, "command-line",
                         "the command line of the " + copy.name});
    }
    if (under_wine_8) {
        add_wine_stacks(memory, scan.threads, main_thread, named);
        for (const NamedPlace& place : named) {
            if (place.tag.rfind("wine-", 0) == 0) {
                report << "place " << place.tag << ' ' << hex(place.begin) << ".." << hex(place.end)
                       << ' ' << place.name << '\n';
            }
        }
    }
    add_thread_stacks(memory, scan.threads, main_thread, named);
    Places places(std::move(named), modules_of(memory, scan.regions), scan.regions);

    // An argv block of wine's msvcrt holding the arguments, that nothing refers to any longer: a
    // hit of any word in the ANSI code page leads to it.
    std::vector<std::string> ansi_arguments;
    for (const std::string& argument : arguments) {
        ansi_arguments.push_back(to_ansi(to_utf16(argument)));
    }
    for (const Windows::Hit& hit : scan.hits) {
        const Region* region = places.region_of(hit.address);
        const std::string& name = secrets[hit.secret].name;
        const bool ansi = name.size() > 5 && name.compare(name.size() - 5, 5, "-ansi") == 0;
        if (!under_wine_8 || !ansi || region == nullptr ||
            places.of(hit.address).first != "elsewhere") {
            continue;
        }
        if (const auto block = argv_block_around(memory, *region, hit.address, ansi_arguments);
            block && !anything_points_to(memory, block->first)) {
            places.add({block->first, block->second, "wine-msvcrt-argv",
                        "an argv block that nothing refers to, laid out as wine's msvcrt builds "
                        "one when it loads"});
        }
    }
    report_hits(report, scan.hits, secrets, places);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: memory_scan <program> <report> <password bytes> <arg>...\n");
        return 125;
    }
    const std::string password = random_password(std::strtoul(argv[3], nullptr, 10));
    const std::string word = random_password(24);
    // The program name in the command line, which nothing reads it from: the program is named to
    // CreateProcessW apart.
    const std::string marker = random_password(24);
    std::vector<Secret> secrets;
    add_encodings(secrets, "password", password);
    secrets.push_back({"key-words", pwmill::test_support::key_words_in_memory(password)});
    secrets.push_back({"marker-utf16", utf16_bytes(to_utf16(marker))});
    const std::wstring program = to_utf16(argv[1]);
    std::wstring line = quoted(to_utf16(marker));
    std::vector<std::string> arguments;
    for (int index = 4; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "WORD") {
            argument = word;
            add_encodings(secrets, "word", word);
        } else if (const std::size_t at = argument.find("PW"); at != std::string::npos) {
            argument.replace(at, 2, password);
        }
        line += L" " + quoted(to_utf16(argument));
        arguments.push_back(argument);
    }

    STARTUPINFOW startup = with_own_standard_handles();
    SetEnvironmentVariableW(L"_NO_DEBUG_HEAP", L"1");
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &child)) {
        return fail("CreateProcessW");
    }
    const DWORD main_thread = GetThreadId(child.hThread);
    CloseHandle(child.hThread);
    const ChildMemory memory(child.hProcess);
    const WORD machine = narrow_child(memory) ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
    const std::optional<std::uint64_t> own_peb =
        memory.is_32_bit() ? memory.peb32() : memory.native_peb();
    const std::uint64_t mailbox = own_peb ? mailbox_of(*own_peb) : 0;
    const std::string wine = wine_version();
    std::ostringstream report;
    report << "wine " << (wine.empty() ? "none" : wine) << '\n'
           << "ansi code page " << GetACP() << '\n';

    // Debugged until the child's own ntdll is loaded and the parking code is in place.
    bool parked = false;
    bool ended = false;
    std::optional<DWORD> status;
    while (!parked && !ended) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 20 * 60 * 1000)) {
            TerminateProcess(child.hProcess, 125);
            return fail("waiting for the child's ntdll");
        }
        DWORD how = DBG_CONTINUE;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
            // On Windows a 32-bit child also has the 64-bit ntdll: its own is the one of its
            // machine.
            const std::optional<Module> module = module_at(
                memory, reinterpret_cast<std::uintptr_t>(event.u.LoadDll.lpBaseOfDll), "");
            if (module && module->machine == machine && is_named(*module, "ntdll.dll") && own_peb) {
                parked = install_parking(memory, *module, mailbox);
            }
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            how = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            ended = true;
            status = event.u.ExitProcess.dwExitCode;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, how);
    }
    if (parked && !DebugActiveProcessStop(child.dwProcessId)) {
        TerminateProcess(child.hProcess, 125);
        return fail("detaching from the child");
    }

    // The flag, or the end of the child, whichever comes first.
    bool stopped = false;
    for (int waited = 0; parked && !stopped && waited < 20 * 60 * 100; ++waited) {
        std::uint32_t words[2] = {};
        if (memory.read(mailbox, words) && words[0] == 1) {
            stopped = true;
            status = words[1];
        } else if (WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) {
            break;
        }
    }
    if (stopped) {
        search_at_exit(report, memory, secrets, *own_peb, main_thread, arguments,
                       wine.rfind("8.", 0) == 0);
        TerminateProcess(child.hProcess, *status);
    } else {
        report << "never stopped at its exit\n";
        TerminateProcess(child.hProcess, 125);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (!status && GetExitCodeProcess(child.hProcess, &code)) {
        status = code;
    }
    CloseHandle(child.hProcess);
    report << "status " << (status ? std::to_string(*status) : "unknown") << '\n';

    std::ofstream file(argv[2], std::ios::binary);
    file << report.str();
    return file ? 0 : fail("writing the report");
}
