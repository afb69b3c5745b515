#pragma once
// The global allocation functions, replaced for a test program that watches or
// fails allocations. Include it in one source file of the program, which defines
// the two functions below; Allocate returns nullptr for an allocation that is to
// fail, and otherwise a block aligned to Align (0: as malloc aligns) that Release
// can free.

#include <cstddef>
#include <new>

namespace testsupport {
void* Allocate(std::size_t Size, std::size_t Align = 0);
void Release(void* P) noexcept;
}  // namespace testsupport

void* operator new(std::size_t Size)
{
    if (void* P = testsupport::Allocate(Size))
        return P;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size) { return ::operator new(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return testsupport::Allocate(Size); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return testsupport::Allocate(Size); }
void operator delete(void* P) noexcept { testsupport::Release(P); }
void operator delete[](void* P) noexcept { testsupport::Release(P); }
void operator delete(void* P, std::size_t) noexcept { testsupport::Release(P); }
void operator delete[](void* P, std::size_t) noexcept { testsupport::Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { testsupport::Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { testsupport::Release(P); }

void* operator new(std::size_t Size, std::align_val_t Align)
{
    if (void* P = testsupport::Allocate(Size, std::size_t(Align)))
        return P;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size, std::align_val_t Align) { return ::operator new(Size, Align); }
void operator delete(void* P, std::align_val_t) noexcept { testsupport::Release(P); }
void operator delete[](void* P, std::align_val_t) noexcept { testsupport::Release(P); }
void operator delete(void* P, std::size_t, std::align_val_t) noexcept { testsupport::Release(P); }
void operator delete[](void* P, std::size_t, std::align_val_t) noexcept { testsupport::Release(P); }
