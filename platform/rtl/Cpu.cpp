#include <pixelsheet/rtl/Cpu.h>

namespace pixelsheet::rtl {

namespace {

TCpuFeatures Detect()
{
    TCpuFeatures F;
#if defined(__x86_64__) && defined(__GNUC__)
    // Called from a static initialiser of another library, the check could run
    // before the run-time's own has filled in the processor's model: ask for it.
    __builtin_cpu_init();
    F.Avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("fma");
    F.Avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2");
#endif
    return F;
}

}  // namespace

const TCpuFeatures& CpuFeatures()
{
    static const TCpuFeatures Features = Detect();  // once, guarded for threads
    return Features;
}

}  // namespace pixelsheet::rtl
