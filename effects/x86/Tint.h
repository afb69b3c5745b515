#pragma once
// The tint on registers of any width V, Blocks blocks of three registers a step,
// the drops found the plan's way (see TintPlan.h). The step's bytes are Blue,
// Green, Red, ... from its first: byte B has the target 255 where B % 3 == 1.
// Include inside the file's target region, after TintPlan.h and Runs.h (see
// Targets.h).

#include "x86/Arithmetic.h"

#include <cstdint>

namespace pixelsheet::effects::x86 {
namespace {

template <typename V>
struct TTintConstants {
    using TReg = typename V::TReg;
    TReg Weights, T[3];
    // Remainder: the magic numbers of each word, for the words the unpacks of
    // register J leave in their low and high halves.
    TReg Magic[3][2];
    // Lookup: the drop masks (TTintPlan::Masks), each 16-byte half in every
    // 128-bit lane, and all ones on the green channels.
    TReg Pale[2], Full[2], G[3];
    // Compare: Count values for each byte, and all ones on the channels whose
    // target has values that drop (needed unless both targets have them).
    int Count = 0;
    bool Everywhere = false;
    TReg Value[MostCompared][3], Has[3];
};

// Byte S >> 3 of a 32-byte mask, looked up with two byte shuffles (halves
// chosen by the top bit of S).
template <typename V>
inline typename V::TReg MaskBits(const typename V::TReg (&Mask)[2], typename V::TReg Index, typename V::TReg S)
{
    return V::Blend8(V::Shuffle8(Mask[0], Index), V::Shuffle8(Mask[1], Index), S);
}

template <typename V, TTintDrops Drops>
inline void TintBlock(const TPixel24* In, TPixel24* Out, const TTintConstants<V>& K)
{
    using TReg = typename V::TReg;
    alignas(16) static constexpr std::uint8_t Bits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const TReg BitOf = V::Table16(Bits), Five = V::Set8(0x1F), Seven = V::Set8(7);
    for (int J = 0; J < 3; ++J) {
        const TReg S = V::Load(Bytes(In) + V::Bytes * J);
        const TReg Nlo = V::MulAdd8(V::UnpackLo8(S, K.T[J]), K.Weights);
        const TReg Nhi = V::MulAdd8(V::UnpackHi8(S, K.T[J]), K.Weights);
        if constexpr (Drops == TTintDrops::Remainder) {
            // The floor and its drop from one multiply (TintDropMagic).
            const TReg Lo = V::template ShiftRight16<TintMagicShift>(V::MulHigh16(Nlo, K.Magic[J][0]));
            const TReg Hi = V::template ShiftRight16<TintMagicShift>(V::MulHigh16(Nhi, K.Magic[J][1]));
            V::Store(Bytes(Out) + V::Bytes * J, V::PackU16(Lo, Hi));
            continue;
        }
        TReg Mixed = V::PackU16(Div100<V>(Nlo), Div100<V>(Nhi));
        // Adding all ones where a byte drops subtracts the drop.
        if constexpr (Drops == TTintDrops::Compare) {
            TReg Hit = V::Equal8(S, K.Value[0][J]);
            for (int I = 1; I < K.Count; ++I)
                Hit = V::Or(Hit, V::Equal8(S, K.Value[I][J]));
            if (!K.Everywhere)
                Hit = V::And(Hit, K.Has[J]);
            Mixed = V::Add8(Mixed, Hit);
        } else if constexpr (Drops == TTintDrops::Lookup) {
            const TReg Index = V::And(V::template ShiftRight16<3>(S), Five);
            const TReg Mask = V::Blend8(MaskBits<V>(K.Pale, Index, S), MaskBits<V>(K.Full, Index, S), K.G[J]);
            const TReg Bit = V::Shuffle8(BitOf, V::And(S, Seven));
            Mixed = V::Add8(Mixed, V::Equal8(V::And(Mask, Bit), Bit));
        }
        V::Store(Bytes(Out) + V::Bytes * J, Mixed);
    }
}

template <typename V, int Blocks, TTintDrops Drops>
void TintWith(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows,
              const TTintConstants<V>& K)
{
    TintRows<Blocks * V::Bytes>(
        Display, Landscape, W, Rows, [&](const TPixel24* S, TPixel24* Out) __attribute__((always_inline)) {
            for (int B = 0; B < Blocks; ++B)
                TintBlock<V, Drops>(S + V::Bytes * B, Out + V::Bytes * B, K);
        });
}

template <typename V, int Blocks>
void Tint(TPixelSheet& Display, const TPixelSheet& Landscape, std::int32_t W, TRows Rows, const TMix& Mix)
{
    // Each byte of a block as a register's worth: From(I) gives byte I's value.
    auto Registers = [](typename V::TReg(&To)[3], auto&& From) {
        alignas(64) std::uint8_t Byte[3 * V::Bytes];
        for (int I = 0; I < 3 * V::Bytes; ++I)
            Byte[I] = std::uint8_t(From(I));
        for (int J = 0; J < 3; ++J)
            To[J] = V::Load(Byte + V::Bytes * J);
    };
    TTintConstants<V> K;
    K.Weights = V::Set16(Mix.Weights());
    Registers(K.T, [](int I) { return TTintPlan::TargetOf(I) ? TintGreen : TintBlue; });
    const TTintPlan Plan = TintPlan(Mix);
    switch (Plan.Drops) {
    case TTintDrops::None: return TintWith<V, Blocks, TTintDrops::None>(Display, Landscape, W, Rows, K);
    case TTintDrops::Remainder: {
        // Word I of half Half of register J (the unpacks take bytes 0-7 of each
        // 128-bit lane into the low half, 8-15 into the high one) is byte
        // Bytes J + 16 (I / 8) + 8 Half + I % 8 of the block.
        alignas(64) std::uint16_t Magic[V::Bytes / 2];
        for (int J = 0; J < 3; ++J)
            for (int Half = 0; Half < 2; ++Half) {
                for (int I = 0; I < V::Bytes / 2; ++I)
                    Magic[I] = Plan.Has(V::Bytes * J + 16 * (I / 8) + 8 * Half + I % 8) ? TintDropMagic : TintKeepMagic;
                K.Magic[J][Half] = V::Load(Magic);
            }
        return TintWith<V, Blocks, TTintDrops::Remainder>(Display, Landscape, W, Rows, K);
    }
    case TTintDrops::Compare:
        K.Everywhere = Plan.Everywhere();
        Registers(K.Has, [&](int B) { return Plan.Has(B) ? 0xFF : 0; });
        K.Count = Plan.Most;
        for (int I = 0; I < Plan.Most; ++I)
            Registers(K.Value[I], [&](int B) { return Plan.Value(I, B); });
        return TintWith<V, Blocks, TTintDrops::Compare>(Display, Landscape, W, Rows, K);
    case TTintDrops::Lookup:
        for (int Half = 0; Half < 2; ++Half) {
            K.Pale[Half] = V::Table16(Plan.Masks[0] + 16 * Half);
            K.Full[Half] = V::Table16(Plan.Masks[1] + 16 * Half);
        }
        Registers(K.G, [](int B) { return TTintPlan::TargetOf(B) ? 0xFF : 0; });
        return TintWith<V, Blocks, TTintDrops::Lookup>(Display, Landscape, W, Rows, K);
    }
}

}  // namespace
}  // namespace pixelsheet::effects::x86
