#include "Quorvane/shell/RecordingHUDView.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/shell/AudioWaveformView.h"
#include "Quorvane/shell/ClampedLabel.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/Theme.h"
#include "Quorvane/shell/WaveformSymbolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace quorvane {

namespace {

QLabel *symbolLabel(Theme::Symbol symbol, const QColor &colour, const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(RecordingHUDView::symbolSize, RecordingHUDView::symbolSize);
    label->setPixmap(Theme::symbolPixmap(symbol, colour, RecordingHUDView::symbolSize, label->devicePixelRatioF()));
    return label;
}

} // namespace

RecordingHUDView::RecordingHUDView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("recordingHUD"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(panelSize);
    setPalette(Theme::palette());

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(spacing);

    // The waveform gets the room its bars need at their tallest, so none is ever cut off.
    m_waveform = new AudioWaveformView(false, *m_deps.scheduler, *m_deps.clock, this);
    m_waveform->setObjectName(QStringLiteral("hudWaveform"));
    m_waveform->setTint(Theme::accent());
    m_waveform->setFixedSize(m_waveform->sizeHint());
    m_transcribing = new WaveformSymbolView(Theme::yellow(), *m_deps.scheduler, this);
    m_transcribing->setObjectName(QStringLiteral("hudTranscribing"));
    m_checkmark = symbolLabel(Theme::Symbol::Checkmark, Theme::green(), "hudCheckmark", this);
    m_warning = symbolLabel(Theme::Symbol::Warning, Theme::orange(), "hudWarning", this);
    m_label = new ClampedLabel(QString(), 1, this);
    m_label->setObjectName(QStringLiteral("hudLabel"));
    m_label->setFont(Theme::font(labelSize, QFont::Medium));
    m_label->setColor(Theme::primaryText());
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    for (QWidget *icon : { static_cast<QWidget *>(m_waveform), static_cast<QWidget *>(m_transcribing),
             static_cast<QWidget *>(m_checkmark), static_cast<QWidget *>(m_warning) })
        row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Overlaid on the bottom trailing corner, outside the row's layout.
    m_hint = new QLabel(QStringLiteral("esc to cancel"), this);
    m_hint->setObjectName(QStringLiteral("hudEscapeHint"));
    m_hint->setFont(Theme::font(hintSize, QFont::Medium));
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Theme::withAlpha(Qt::white, 0.4));
    m_hint->setPalette(hintPalette);
    m_hint->adjustSize();

    connect(m_deps.orchestrator, &DictationOrchestrator::stateChanged, this, &RecordingHUDView::refresh);
    connect(m_deps.orchestrator, &DictationOrchestrator::appendingCurrentChanged, this, &RecordingHUDView::refresh);
    connect(m_deps.levelMeter, &AudioLevelMeter::samplesChanged, this,
        [this]() { m_waveform->setSamples(m_deps.levelMeter->samples()); });
    m_waveform->setSamples(m_deps.levelMeter->samples());
    refresh();
}

QString RecordingHUDView::label() const
{
    return m_label->text();
}

bool RecordingHUDView::showsEscapeHint() const
{
    return !m_hint->isHidden();
}

void RecordingHUDView::refresh()
{
    using O = DictationOrchestrator;
    const O::State &state = m_deps.orchestrator->state();
    const bool saved = m_deps.savedToHistory && m_deps.savedToHistory();
    m_label->setText(DictationStatusText::hudLabel(state, m_deps.orchestrator->isAppendingCurrent(), saved));

    if (std::holds_alternative<O::Recording>(state))
        m_icon = Icon::Waveform;
    else if (std::holds_alternative<O::Transcribing>(state))
        m_icon = Icon::Transcribing;
    else if (std::holds_alternative<O::Idle>(state))
        m_icon = Icon::None;
    else
        m_icon
            = DictationStatusText::tone(state) == DictationStatusText::Tone::Success ? Icon::Checkmark : Icon::Warning;
    m_waveform->setVisible(m_icon == Icon::Waveform);
    m_transcribing->setVisible(m_icon == Icon::Transcribing);
    m_checkmark->setVisible(m_icon == Icon::Checkmark);
    m_warning->setVisible(m_icon == Icon::Warning);
    m_hint->setVisible(DictationStatusText::isInProgress(state));
}

void RecordingHUDView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::panelMaterial());
    painter.setPen(QPen(Theme::panelStroke(), 1.0));
    painter.drawPath(shape);
}

void RecordingHUDView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHint();
}

void RecordingHUDView::placeHint()
{
    m_hint->move(width() - hintTrailing - m_hint->width(), height() - hintBottom - m_hint->height());
}

} // namespace quorvane
