#pragma once
// The kernels this processor offers, for the effects' tests that run once per
// kernel, and each run's name.

#include <pixelsheet/effects/EffectKernels.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixelsheet::wintest {

inline std::vector<effects::kernels::TKernel> AvailableKernels()
{
    std::vector<effects::kernels::TKernel> Out;
    for (effects::kernels::TKernel K : effects::kernels::AllKernels)
        if (effects::kernels::Available(K))
            Out.push_back(K);
    return Out;
}

inline std::string KernelName(const testing::TestParamInfo<effects::kernels::TKernel>& Info)
{
    return effects::kernels::Name(Info.param);
}

}  // namespace pixelsheet::wintest
