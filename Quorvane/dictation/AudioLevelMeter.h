#pragma once

#include <QList>
#include <QObject>

namespace quorvane {

/// The smoothed rolling window of twelve input levels the recording views draw. Main thread only.
class AudioLevelMeter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<double> samples READ samples NOTIFY samplesChanged)
public:
    static constexpr int windowSize = 12;
    static constexpr double restingLevel = 0.08;
    static constexpr double decay = 0.72;

    explicit AudioLevelMeter(QObject *parent = nullptr);

    /// Oldest first; always twelve values between 0.08 and 1.
    [[nodiscard]] const QList<double> &samples() const { return m_samples; }
    /// Folds one published level (0...1) into the display: a rise shows at once, a fall decays.
    void push(double level);
    /// Back to the resting window.
    void reset();

Q_SIGNALS:
    void samplesChanged();

private:
    void setSamples(QList<double> samples);

    QList<double> m_samples;
    double m_displayedLevel = restingLevel;
};

} // namespace quorvane
