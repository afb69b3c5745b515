#pragma once
// The stretching copy's plain copy (cmSrcCopy) between surfaces that do not share
// memory: the source byte of every destination column is worked out once per
// clip part, then each row is built by byte shuffles of source windows where the
// pixels lie close enough, a row that repeats the one above it is copied from it,
// and large areas are split into bands of rows over a team of threads.

#include <pixelsheet/graphics/Graphics.h>

#include <cstdint>
#include <vector>

namespace pixelsheet::stretch {

// Source coordinate under the centre of destination pixel I of N, for a source
// span of M pixels starting at From: From + floor((I + 0.5) * M / N).
inline std::int64_t MapCentre(std::int64_t From, std::int64_t I, std::int64_t M, std::int64_t N)
{
    return From + ((2 * I + 1) * M) / (2 * N);
}

// One clip part's columns: the destination pixels 0 .. Count - 1 of the span,
// each taken from the source byte Offset[I] of a source row of RowBytes readable
// bytes. Groups of Group pixels from the start are done by the vector rows where
// Kind[G] says so; the pixels of Plain, pairs of first and end, one by one after
// them.
struct TColumns {
    int DestBpp = 4, SourceBpp = 3;
    std::int32_t Count = 0;
    std::int32_t RowBytes = 0;
    std::vector<std::int32_t> Offset;
    int Group = 0;
    std::int32_t Groups = 0;
    // Per group: its kind (TKind), the source byte where its window starts and the
    // window's byte under each of the group's output bytes (Stride bytes a group).
    std::vector<std::uint8_t> Kind;
    std::vector<std::int32_t> Load;
    std::vector<std::uint8_t> Pick;
    int Stride = 0;
    bool Pairs = false;  // whether any group is a pair
    std::vector<std::int32_t> Plain;
    // Every pixel of the span from the next source pixel: a row is one copy.
    bool Straight = false;
};

enum TKind : std::uint8_t {
    kPlain = 0,   // pixel by pixel
    kWindow = 1,  // one vector of the source row, shuffled
    kPair = 2,    // two vectors side by side, shuffled
};

// Which vector rows the columns are laid out for.
enum class TRows { Portable, Avx512 };

void PlanColumns(TColumns& C, TRows Rows);
// One destination row from one source row.
void BuildRow(const TColumns& C, TRows Rows, std::uint8_t* D, const std::uint8_t* S);

// The plain copy of Source's SourceRect into DestRect of Dest, inside each part of
// Clip. Dest and Source must not share memory, and both must be 3 or 4 bytes a
// pixel.
void Copy(const TPixelSurface& Dest, const TRect& DestRect, const std::vector<TRect>& Clip, const TPixelSurface& Source,
          const TRect& SourceRect);

// For the tests: the least destination pixels a thread is given (0 restores the
// library's own), and whether the AVX-512 rows may be chosen where the processor
// has them.
void SetMinPixelsPerThread(std::int64_t Pixels);
void AllowWideRows(bool Allow);

}  // namespace pixelsheet::stretch
