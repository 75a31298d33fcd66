/*
 * Keeps the twelve-value rolling level window the recording views read. push shapes each level,
 * holds it against a decaying peak and shifts it into the window, signalling only when the window
 * changes; reset returns to the resting window.
 */
#include "Quorvane/dictation/AudioLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

AudioLevelMeter::AudioLevelMeter(QObject *parent)
    : QObject(parent)
    , m_samples(windowSize, restingLevel)
{ }

void AudioLevelMeter::push(double level)
{
    double x = level > 0.0 ? level : 0.0;
    x = std::min(x, 1.0);
    // The 0.7 power lifts quiet input, and the floor keeps bars visible: 0.01 gives about 0.04,
    // which is raised to 0.08.
    const double shaped = std::max(std::pow(x, 0.7), restingLevel);
    // A fall decays by a factor of 0.72 per push: from 1.0, silent pushes show 0.72, then about
    // 0.52.
    const double next = std::max(shaped, decay * m_displayedLevel);
    m_displayedLevel = next;
    QList<double> window = m_samples;
    window.removeFirst();
    window.append(next);
    setSamples(std::move(window));
}

void AudioLevelMeter::reset()
{
    m_displayedLevel = restingLevel;
    setSamples(QList<double>(windowSize, restingLevel));
}

void AudioLevelMeter::setSamples(QList<double> samples)
{
    if (samples == m_samples)
        return;
    m_samples = std::move(samples);
    Q_EMIT samplesChanged();
}

} // namespace quorvane
