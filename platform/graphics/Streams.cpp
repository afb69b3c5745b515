/*
 * Byte streams: TStream gives generic helpers built on the virtual Read and the position calls,
 * and TFileStream and TMemoryStream implement them over a POSIX file descriptor or over bytes in
 * memory. A file stream either opens a regular file for reading or creates and truncates one for
 * writing, and its reads go on until the count is met or the file ends. A memory stream either
 * reads a borrowed span and refuses writes, or owns a vector that grows as it is written. Both
 * keep a current position that Read, Write and Seek move; the file stream's ReadAt does not move
 * it.
 */
#include <pixelsheet/graphics/Streams.h>

#include <pixelsheet/rtl/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pixelsheet {

void TStream::ReadBuffer(void* Buffer, std::size_t Count)
{
    // A zero count never calls Read; any shorter result raises EReadError.
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EReadError(rtl::msg::ReadError);
}

std::size_t TStream::ReadPieces(std::uint8_t* First, std::ptrdiff_t Step, std::size_t Count, std::size_t Size)
{
    std::size_t Done = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t Got = Read(First + std::ptrdiff_t(I) * Step, Size);
        Done += Got;
        if (Got < Size)
            break;
    }
    return Done;
}

std::size_t TStream::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count)
{
    // The position is saved so that the caller's place in the stream is unchanged after the read
    // at Offset.
    const std::int64_t Was = Position();
    SetPosition(Offset);
    const std::size_t Got = Read(Buffer, Count);
    SetPosition(Was);
    return Got;
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
{
    if (Mode == TFileMode::fmOpenRead) {
        // Non-blocking, so that opening a pipe never waits for a writer; the flag
        // does not change reads of a regular file, the only kind accepted.
        FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat St {};
        // A failed fstat, or anything but a regular file, closes the handle and sets it to -1, so
        // the check below raises the open error.
        if (FHandle >= 0 && (::fstat(FHandle, &St) != 0 || !S_ISREG(St.st_mode))) {
            ::close(FHandle);
            FHandle = -1;
        }
    } else {
        // Mode 0666 is then reduced by the process umask.
        FHandle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (FHandle < 0)
        throw EFOpenError(rtl::msg::FormatFOpenError(FileName));
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

namespace {

// Count bytes into Out by ReadSome(Into, Bytes, Done), one system read from byte
// Done on, until they are all there or the file ends; an interrupted read is
// made again, a failed one raised.
template <typename TReadSome>
std::size_t ReadFully(void* Out, std::size_t Count, TReadSome&& ReadSome)
{
    // Returns less than Count only when the file ends first, and 0 for a zero count.
    auto* Into = static_cast<char*>(Out);
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t N = ReadSome(Into + Done, Count - Done, Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            throw EReadError(rtl::msg::ReadError);
        if (N == 0)
            break;
        Done += std::size_t(N);
    }
    return Done;
}

}  // namespace

std::size_t TFileStream::Read(void* Buffer, std::size_t Count)
{
    return ReadFully(Buffer, Count,
                     [&](char* Into, std::size_t Bytes, std::size_t) { return ::read(FHandle, Into, Bytes); });
}

std::size_t TFileStream::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count)
{
    return ReadFully(Buffer, Count, [&](char* Into, std::size_t Bytes, std::size_t Done) {
        // pread at Offset + Done leaves the descriptor's own offset untouched, unlike
        // TStream::ReadAt.
        return ::pread(FHandle, Into, Bytes, off_t(Offset) + off_t(Done));
    });
}

std::size_t TFileStream::ReadPieces(std::uint8_t* First, std::ptrdiff_t Step, std::size_t Count, std::size_t Size)
{
    // Up to 1024 pieces a call (the least limit POSIX allows), so that the system
    // copies the file's bytes into their places itself, in one pass. A call that
    // stops inside a piece goes on from that byte.
    constexpr std::size_t Most = 1024;
    iovec Pieces[Most];
    std::size_t Done = 0, Piece = 0, Into = 0;  // Into: bytes of Pieces[Piece] already read
    while (Piece < Count) {
        // Only the first vector of a batch may start partway into a piece.
        const std::size_t N = std::min(Most, Count - Piece);
        for (std::size_t I = 0; I < N; ++I) {
            const std::size_t Skip = I == 0 ? Into : 0;
            Pieces[I].iov_base = First + std::ptrdiff_t(Piece + I) * Step + std::ptrdiff_t(Skip);
            Pieces[I].iov_len = Size - Skip;
        }
        const ssize_t Got = ::readv(FHandle, Pieces, int(N));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            throw EReadError(rtl::msg::ReadError);
        if (Got == 0)
            break;
        Done += std::size_t(Got);
        // A readv that stops partway is resumed from the exact byte. With Size 6, Into 0 and Got
        // 15, Offset is 15, Piece advances by 2 and Into becomes 3, so the next batch's first
        // vector starts 3 bytes into that piece and is 3 bytes long.
        const std::size_t Offset = Into + std::size_t(Got);
        Piece += Offset / Size;
        Into = Offset % Size;
    }
    return Done;
}

void TFileStream::Write(const void* Buffer, std::size_t Count)
{
    auto* In = static_cast<const char*>(Buffer);
    std::size_t Done = 0;
    while (Done < Count) {
        const ssize_t N = ::write(FHandle, In + Done, Count - Done);
        if (N < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as a failure here, so the loop cannot spin without progress.
        if (N <= 0)
            throw EWriteError(rtl::msg::WriteError);
        Done += std::size_t(N);
    }
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t Pos = ::lseek(FHandle, off_t(Offset), Whence);
    // lseek errors are reported as read errors, whatever the origin.
    if (Pos < 0)
        throw EReadError(rtl::msg::ReadError);
    return Pos;
}

std::int64_t TFileStream::Size()
{
    struct stat St {};
    if (::fstat(FHandle, &St) != 0)
        throw EReadError(rtl::msg::ReadError);
    return St.st_size;
}

TMemoryStream::TMemoryStream(std::span<const std::uint8_t> Data) : FExternal(Data), FUsesExternal(true) {}

std::span<const std::uint8_t> TMemoryStream::Data() const
{
    return FUsesExternal ? FExternal : std::span<const std::uint8_t>(FOwned);
}

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count)
{
    const auto Bytes = Data();
    // Seek may leave the position past the end, and a read there returns 0.
    if (FPosition >= std::int64_t(Bytes.size()))
        return 0;
    const std::size_t N = std::min<std::size_t>(Count, Bytes.size() - std::size_t(FPosition));
    if (N != 0)
        std::memcpy(Buffer, Bytes.data() + FPosition, N);
    FPosition += std::int64_t(N);
    return N;
}

std::size_t TMemoryStream::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count)
{
    const auto Bytes = Data();
    if (Offset < 0 || Offset >= std::int64_t(Bytes.size()))
        return 0;
    const std::size_t N = std::min<std::size_t>(Count, Bytes.size() - std::size_t(Offset));
    if (N != 0)
        std::memcpy(Buffer, Bytes.data() + Offset, N);
    return N;
}

void TMemoryStream::Write(const void* Buffer, std::size_t Count)
{
    if (FUsesExternal)
        throw EWriteError(rtl::msg::WriteError);
    const std::size_t End = std::size_t(FPosition) + Count;
    // Writing past the end fills the gap with zeros: with 4 bytes stored and the position at 10,
    // writing 2 bytes grows the vector to 12 and leaves bytes 4 to 9 zero.
    if (End > FOwned.size())
        FOwned.resize(End);
    if (Count != 0)
        std::memcpy(FOwned.data() + FPosition, Buffer, Count);
    FPosition = std::int64_t(End);
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const std::int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                              : Origin == TSeekOrigin::soCurrent ? FPosition
                                                                 : Size();
    const std::int64_t Pos = Base + Offset;
    // Only negative results are refused; a position beyond Size is kept.
    if (Pos < 0)
        throw EReadError(rtl::msg::ReadError);
    FPosition = Pos;
    return Pos;
}

std::int64_t TMemoryStream::Size() { return std::int64_t(Data().size()); }

}  // namespace pixelsheet
