#pragma once
// Byte streams: a file on disk and a block of memory, behind one interface, so the
// picture readers work the same on both.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pixelsheet {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to Count bytes; returns how many were read (fewer at the end).
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
    // Reads Count pieces of Size bytes, piece I to First + I * Step, as Read would
    // read them one after the other; returns how many bytes were read in all (fewer
    // at the end). A file reads many pieces a call, each straight into its place.
    virtual std::size_t ReadPieces(std::uint8_t* First, std::ptrdiff_t Step, std::size_t Count, std::size_t Size);
    // Writes all Count bytes or raises EWriteError.
    virtual void Write(const void* Buffer, std::size_t Count) = 0;
    // Moves the position and returns the new one. Seeking past the end is allowed;
    // a read there returns nothing.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size() = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }

    // Whether ReadAt reads at an offset without the position, and may be called
    // from several threads at once: a large picture's rows are then read in bands,
    // one a thread. False unless a stream says otherwise.
    virtual bool ReadsAt() const { return false; }
    // Reads up to Count bytes from Offset (from the start of the stream) without
    // moving the position; returns how many were read (fewer at the end). Where
    // ReadsAt() is false it seeks, reads and seeks back, on one thread only.
    virtual std::size_t ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count);

    // Reads exactly Count bytes or raises EReadError ("Stream read error").
    void ReadBuffer(void* Buffer, std::size_t Count);
    void WriteBuffer(const void* Buffer, std::size_t Count) { Write(Buffer, Count); }
};

enum class TFileMode { fmOpenRead, fmCreate };

// A regular file. Opening anything else (a directory, a device, a pipe) or a file
// that cannot be opened raises EFOpenError "Cannot open file <name>".
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    std::size_t ReadPieces(std::uint8_t* First, std::ptrdiff_t Step, std::size_t Count, std::size_t Size) override;
    bool ReadsAt() const override { return true; }
    std::size_t ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) override;
    void Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;

private:
    int FHandle = -1;
};

// Bytes in memory: reads from a caller's block (not copied, must outlive the
// stream), or grows its own buffer as it is written.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::span<const std::uint8_t> Data);

    std::size_t Read(void* Buffer, std::size_t Count) override;
    // Reading at offsets only reads the bytes; a write meanwhile is the caller's race.
    bool ReadsAt() const override { return true; }
    std::size_t ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count) override;
    void Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;

    // The bytes the stream holds.
    std::span<const std::uint8_t> Data() const;

private:
    std::span<const std::uint8_t> FExternal;
    std::vector<std::uint8_t> FOwned;
    bool FUsesExternal = false;
    std::int64_t FPosition = 0;
};

}  // namespace pixelsheet
