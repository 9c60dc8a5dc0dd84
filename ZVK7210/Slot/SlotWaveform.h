#pragma once
// The outline of a row's loop, drawn behind its name: one vertical line per pixel column
// from the column's lowest to its highest sample, in the row's colour, and while the loop
// plays a playhead where it is. It takes no clicks or drops: those belong to the row.

#include "Wave/WavePeaks.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

class SlotWaveform : public QWidget {
    Q_OBJECT

public:
    explicit SlotWaveform(QWidget *parent = nullptr);

    // Nothing is drawn without peaks.
    const std::shared_ptr<const WavePeaks> &peaks() const { return peaks_; }
    void setPeaks(std::shared_ptr<const WavePeaks> peaks);
    // The row's colour; the outline takes a share of its opacity so the name stays legible.
    void setColour(const QColor &colour);
    QColor outlineColour() const;
    static QColor playheadColour();
    // Where playback is, from 0 (the start) to 1 (the end); nothing when not playing.
    void setPlayhead(std::optional<double> fraction);
    std::optional<double> playhead() const { return playhead_; }

    // The pixels of one column of a widget height pixels high: full scale reaches the top
    // and bottom rows, silence is the one middle row.
    static QRect columnRect(const WavePeaks::Column &column, int x, int height);
    // The column the playhead is drawn in.
    static int playheadColumn(double fraction, int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<const WavePeaks> peaks_;
    QColor colour_;
    std::optional<double> playhead_;
    // The columns for the current width, worked out once per width and outline.
    mutable std::vector<WavePeaks::Column> columns_;
};
