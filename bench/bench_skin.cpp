// The work of one refresh that changes the count: composing the widget
// picture and building the window outline and the see-through picture from
// it. Also the outline of large
// and intricate pictures, which bounds what a skin can cost.

#include <benchmark/benchmark.h>

#include <QImage>

#include "skin/count_renderer.h"
#include "skin/dxf_shaped_form.h"
#include "skin/picture_outline.h"
#include "skin/skin_package.h"

namespace {

using namespace moltbell;

void BM_RenderCount(benchmark::State& state) {
    TSkinPackage skin;  // the built-in Default artwork
    skin.LedX = 48;
    skin.LedY = 42;
    skin.CenterDigits = true;
    skin.DigitWidth = skin.ImaLED.width() / 10;
    skin.DigitHeight = skin.ImaLED.height();
    TCountRenderer renderer(skin);
    int count = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.Render(count, skin.ImaFull).constBits());
        count = count * 7 % 9973;
    }
}
BENCHMARK(BM_RenderCount);

void BM_OutlineOfDefaultPicture(benchmark::State& state) {
    TSkinPackage skin;
    for (auto _ : state) benchmark::DoNotOptimize(PictureOutline(skin.ImaFull, QPoint(0, 0)));
}
BENCHMARK(BM_OutlineOfDefaultPicture);

// The see-through pixels as alpha, made with every new picture beside the
// outline.
void BM_SeeThroughOfDefaultPicture(benchmark::State& state) {
    TSkinPackage skin;
    for (auto _ : state) benchmark::DoNotOptimize(SeeThroughPicture(skin.ImaFull).constBits());
}
BENCHMARK(BM_SeeThroughOfDefaultPicture);

// A disc: every row has a run of its own width, so bands rarely merge.
void BM_OutlineOfDisc(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    QImage disc(size, size, QImage::Format_RGB32);
    disc.fill(qRgb(255, 0, 255));
    const int r = size / 2 - 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((x - size / 2) * (x - size / 2) + (y - size / 2) * (y - size / 2) <= r * r)
                disc.setPixel(x, y, qRgb(40, 80, 120));
    for (auto _ : state) benchmark::DoNotOptimize(PictureOutline(disc, QPoint(0, 0)));
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_OutlineOfDisc)->Arg(128)->Arg(512)->Arg(2048);

// The worst case: a checkerboard, one run per two pixels, up to the table's
// capacity.
void BM_OutlineOfCheckerboard(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    QImage board(size, size, QImage::Format_RGB32);
    board.fill(qRgb(255, 0, 255));
    for (int y = 0; y < size; ++y)
        for (int x = 1 - (y & 1); x < size; x += 2) board.setPixel(x, y, qRgb(0, 0, 0));
    for (auto _ : state) {
        QRegion region = PictureOutline(board, QPoint(0, 0));
        benchmark::DoNotOptimize(region);
        state.counters["rects"] = region.rectCount();
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_OutlineOfCheckerboard)->Arg(256)->Arg(2048);

}  // namespace
