// The present step: a 1920 x 1080 display sheet stretched into the window's
// client image and put on the (offscreen) screen by the synchronous repaint,
// beside a plain copy of as many bytes as the client image holds.
#include <pixelsheet/PixelSheet.h>
#include <pixelsheet/forms/Forms.h>

#include <QByteArray>
#include <QTest>
#include <QtGlobal>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace pixelsheet;
using namespace pixelsheet::forms;

namespace {

class TBenchForm : public TForm {
public:
    TBenchForm(int Width, int Height)
    {
        SetPosition(0, 0);
        SetClientSize(Width, Height);
        Display = std::make_unique<TPixelSheet>();
        Display->SetSize(1920, 1080);
        for (int Y = 0; Y < 1080; ++Y) {
            auto* Row = static_cast<std::uint8_t*>(Display->ScanLine(Y));
            for (int X = 0; X < 3 * 1920; ++X)
                Row[X] = std::uint8_t(X * 7 + Y * 3);
        }
        Show();
        Exposed = QTest::qWaitForWindowExposed(Window());
    }
    void Present() { Canvas().CopyRect(Canvas().ClipRect(), Display->Canvas(), Display->Canvas().ClipRect()); }
    std::unique_ptr<TPixelSheet> Display;
    bool Exposed = false;
};

void BM_Present(benchmark::State& State)
{
    TBenchForm Form(int(State.range(0)), int(State.range(1)));
    if (!Form.Exposed || Form.ClientRect() != Rect(0, 0, int(State.range(0)), int(State.range(1)))) {
        State.SkipWithError("the window did not show at that size");
        return;
    }
    for (auto _ : State) {
        Form.Present();
        benchmark::ClobberMemory();
    }
}

// The floor: copying the bytes of a client image of that size once.
void BM_CopyClientBytes(benchmark::State& State)
{
    const std::size_t Bytes = std::size_t(State.range(0)) * std::size_t(State.range(1)) * 4;
    std::vector<std::uint8_t> From(Bytes, 1), To(Bytes, 0);
    for (auto _ : State) {
        std::memcpy(To.data(), From.data(), Bytes);
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_Present)->Args({441, 363})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CopyClientBytes)->Args({441, 363})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    TApplication App;
    rtl::SetMessageBoxHandler([](const std::string&, const std::string&) {});  // no credit boxes here
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
