// Every way the program can get a block from operator new and give it back, as a table for the
// tests of the clearing allocator (lib/secret_guard/src/clearing_allocator.cpp): each replaceable
// operator new and operator delete, called directly and paired so that all of them appear, and
// the new-expressions that pick them by type (over-aligned, array, nothrow).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <vector>

namespace pwmill::allocation_testing {

struct Form {
    const char* name;
    // The alignment the block is promised: the one asked for, or the default new alignment.
    std::size_t alignment;
    // Fails with a null pointer rather than std::bad_alloc.
    bool nothrow;
    // The bytes obtained for a request of `size`; a new-expression of a fixed type may obtain a
    // size of its own.
    std::span<unsigned char> (*allocate)(std::size_t size);
    void (*release)(std::span<unsigned char> bytes);
};

inline std::span<unsigned char> bytes_at(void* memory, std::size_t size) {
    return {static_cast<unsigned char*>(memory), memory == nullptr ? 0 : size};
}

inline constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// The operator functions with no alignment argument.
inline std::vector<Form> default_aligned_operator_forms() {
    using Bytes = std::span<unsigned char>;
    constexpr std::size_t a = default_alignment;
    return {
        {"new / delete", a, false, [](std::size_t n) { return bytes_at(::operator new(n), n); },
         [](Bytes b) { ::operator delete(b.data()); }},
        {"new / sized delete", a, false,
         [](std::size_t n) { return bytes_at(::operator new(n), n); },
         [](Bytes b) { ::operator delete(b.data(), b.size()); }},
        {"nothrow new / delete", a, true,
         [](std::size_t n) { return bytes_at(::operator new(n, std::nothrow), n); },
         [](Bytes b) { ::operator delete(b.data()); }},
        {"nothrow new / nothrow delete", a, true,
         [](std::size_t n) { return bytes_at(::operator new(n, std::nothrow), n); },
         [](Bytes b) { ::operator delete(b.data(), std::nothrow); }},
        {"new[] / delete[]", a, false,
         [](std::size_t n) { return bytes_at(::operator new[](n), n); },
         [](Bytes b) { ::operator delete[](b.data()); }},
        {"new[] / sized delete[]", a, false,
         [](std::size_t n) { return bytes_at(::operator new[](n), n); },
         [](Bytes b) { ::operator delete[](b.data(), b.size()); }},
        {"nothrow new[] / nothrow delete[]", a, true,
         [](std::size_t n) { return bytes_at(::operator new[](n, std::nothrow), n); },
         [](Bytes b) { ::operator delete[](b.data(), std::nothrow); }},
    };
}

// The operator functions that take an alignment, asking for A.
template <std::size_t A> std::vector<Form> over_aligned_operator_forms() {
    using Bytes = std::span<unsigned char>;
    return {
        {"aligned new / aligned delete", A, false,
         [](std::size_t n) { return bytes_at(::operator new (n, std::align_val_t{A}), n); },
         [](Bytes b) { ::operator delete (b.data(), std::align_val_t{A}); }},
        {"aligned new / aligned sized delete", A, false,
         [](std::size_t n) { return bytes_at(::operator new (n, std::align_val_t{A}), n); },
         [](Bytes b) { ::operator delete (b.data(), b.size(), std::align_val_t{A}); }},
        {"aligned nothrow new / aligned delete", A, true,
         [](std::size_t n) {
             return bytes_at(::operator new (n, std::align_val_t{A}, std::nothrow), n);
         },
         [](Bytes b) { ::operator delete (b.data(), std::align_val_t{A}); }},
        {"aligned nothrow new / aligned nothrow delete", A, true,
         [](std::size_t n) {
             return bytes_at(::operator new (n, std::align_val_t{A}, std::nothrow), n);
         },
         [](Bytes b) { ::operator delete (b.data(), std::align_val_t{A}, std::nothrow); }},
        {"aligned new[] / aligned delete[]", A, false,
         [](std::size_t n) { return bytes_at(::operator new[](n, std::align_val_t{A}), n); },
         [](Bytes b) { ::operator delete[](b.data(), std::align_val_t{A}); }},
        {"aligned new[] / aligned sized delete[]", A, false,
         [](std::size_t n) { return bytes_at(::operator new[](n, std::align_val_t{A}), n); },
         [](Bytes b) { ::operator delete[](b.data(), b.size(), std::align_val_t{A}); }},
        {"aligned nothrow new[] / aligned nothrow delete[]", A, true,
         [](std::size_t n) {
             return bytes_at(::operator new[](n, std::align_val_t{A}, std::nothrow), n);
         },
         [](Bytes b) { ::operator delete[](b.data(), std::align_val_t{A}, std::nothrow); }},
    };
}

template <std::size_t A> struct alignas(A) Block { unsigned char bytes[A]; };

// New-expressions of a type aligned to A, which pick the aligned forms themselves (the sized
// delete where the compiler knows the size). The array form asks for enough blocks to hold
// `size` bytes; Block needs no destructor, so no array cookie moves the pointer.
template <std::size_t A> std::vector<Form> over_aligned_expression_forms() {
    using Bytes = std::span<unsigned char>;
    return {
        {"new Block / delete", A, false,
         [](std::size_t) { return bytes_at(new Block<A>{}, sizeof(Block<A>)); },
         [](Bytes b) { delete reinterpret_cast<Block<A>*>(b.data()); }},
        {"nothrow new Block / delete", A, true,
         [](std::size_t) { return bytes_at(new (std::nothrow) Block<A>{}, sizeof(Block<A>)); },
         [](Bytes b) { delete reinterpret_cast<Block<A>*>(b.data()); }},
        {"new Block[] / delete[]", A, false,
         [](std::size_t n) {
             const std::size_t count = (n + A - 1) / A;
             return bytes_at(
                 new Block<A>[count] {}, count * A);
         },
         [](Bytes b) { delete[] reinterpret_cast<Block<A>*>(b.data()); }},
    };
}

// The operator functions, each with every alignment the tests ask for.
inline std::vector<Form> operator_forms() {
    std::vector<Form> forms = default_aligned_operator_forms();
    for (const auto& more : {over_aligned_operator_forms<64>(), over_aligned_operator_forms<256>(),
                             over_aligned_operator_forms<4096>()}) {
        forms.insert(forms.end(), more.begin(), more.end());
    }
    return forms;
}

// Every form, new-expressions included.
inline std::vector<Form> all_forms() {
    std::vector<Form> forms = operator_forms();
    for (const auto& more :
         {over_aligned_expression_forms<64>(), over_aligned_expression_forms<256>(),
          over_aligned_expression_forms<4096>()}) {
        forms.insert(forms.end(), more.begin(), more.end());
    }
    forms.push_back(
        {"nothrow new char[] / delete[]", default_alignment, true,
         [](std::size_t n) { return bytes_at(new (std::nothrow) char[n], n); },
         [](std::span<unsigned char> b) { delete[] reinterpret_cast<char*>(b.data()); }});
    return forms;
}

} // namespace pwmill::allocation_testing
