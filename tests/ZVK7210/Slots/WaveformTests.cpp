// A row's outline as it appears on screen, against a picture drawn by the test from the
// peaks the signal must have.
#include "SlotTest.h"

#include "Slot/SlotWaveform.h"
#include "Style/Palette.h"

#include <QImage>
#include <QPainter>

namespace {

constexpr int32_t FullScale = 8388607;

// Converter-style samples: silence for the first half of the frames, then a full-scale
// square, so every left column is silent and every right one reaches both edges.
std::shared_ptr<const WavePeaks> silenceThenSquare(uint64_t frames)
{
    std::vector<int32_t> samples;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        const int32_t value = frame < frames / 2 ? 0 : (frame % 2 ? -FullScale - 1 : FullScale);
        samples.insert(samples.end(), 2, int32_t(uint32_t(value) << 8));
    }
    auto peaks = std::make_shared<WavePeaks>();
    peaks->addSamples(samples, 2);
    return peaks;
}

QImage rendered(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

size_t differingPixels(const QImage &a, const QImage &b)
{
    size_t differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
}

} // namespace

class WaveformTest : public SlotTest {};

TEST_F(WaveformTest, PlannedFileIsDrawnColumnByColumnWithItsPlayhead)
{
    Slot &row = exportSlot(2);
    row.setExporting(QUrl::fromLocalFile("/music/Drum Groove.aif"));
    SlotWaveform &waveform = *row.waveform();
    // Its width in frames, a power of two: every column boundary falls on a whole stretch.
    const int width = waveform.width(), height = waveform.height();
    waveform.setPeaks(silenceThenSquare(uint64_t(width) * 512));
    row.sync();
    waveform.setPlayhead(0.25);
    const int playhead = width / 4;

    QImage expected(waveform.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    {
        QPainter painter(&expected);
        for (int x = 0; x < width; ++x) {
            // A silent column is the one middle row; a full-scale one the whole height.
            const QRect column = x < width / 2 ? QRect(x, height / 2, 1, 1) : QRect(x, 0, 1, height);
            painter.fillRect(column, waveform.outlineColour());
        }
        painter.fillRect(QRect(playhead, 0, 1, height), SlotWaveform::playheadColour());
    }
    const QImage shown = rendered(waveform);
    EXPECT_EQ(differingPixels(shown, expected), 0u);

    // The outline is white on a planned empty slot, yellow on one that replaces a loop.
    EXPECT_EQ(waveform.outlineColour().rgb(), ZVKWhite().rgb());
    occupy(row);
    row.sync();
    EXPECT_EQ(waveform.outlineColour().rgb(), ZVKYellow().rgb());
    EXPECT_GT(waveform.outlineColour().alpha(), 0);
    EXPECT_LT(waveform.outlineColour().alpha(), 255);

    // Without a plan there is nothing to draw.
    row.setExporting(QUrl());
    EXPECT_FALSE(waveform.peaks());
    EXPECT_EQ(differingPixels(rendered(waveform),
                              [&] {
                                  QImage black(waveform.size(), QImage::Format_ARGB32_Premultiplied);
                                  black.fill(Qt::black);
                                  return black;
                              }()),
              0u);
}
