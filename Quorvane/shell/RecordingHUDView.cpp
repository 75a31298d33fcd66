/*
 * Builds the dictation HUD's content and paints its capsule. The constructor lays out a row of
 * icons and a one-line label inside the capsule, then subscribes to the orchestrator and the level
 * meter. On each of those signals, refresh recomputes the label, the one visible icon and the
 * Escape hint from the orchestrator's state. paintEvent draws the capsule in one of two ways: over
 * a cached shadow that renderShadow blurs with boxBlurPass, or opaque and without the shadow once
 * setShapedToCapsule(true) has masked the window. The hint sits outside the layout, and placeHint
 * moves it on every resize.
 */
#include "Quorvane/shell/RecordingHUDView.h"

#include "Quorvane/dictation/AudioLevelMeter.h"
#include "Quorvane/shell/AudioWaveformView.h"
#include "Quorvane/shell/ClampedLabel.h"
#include "Quorvane/shell/DictationStatusText.h"
#include "Quorvane/shell/Theme.h"
#include "Quorvane/shell/WaveformSymbolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvane {

namespace {

// The pixmap is drawn at the label's device pixel ratio as it is at creation, for an icon
// symbolSize points square.
QLabel *symbolLabel(Theme::Symbol symbol, const QColor &colour, const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(RecordingHUDView::symbolSize, RecordingHUDView::symbolSize);
    label->setPixmap(Theme::symbolPixmap(symbol, colour, RecordingHUDView::symbolSize, label->devicePixelRatioF()));
    return label;
}

// How far the shadow falls below the capsule, and the radius of each of the three box-blur passes
// that soften it (together close to a Gaussian). The blur reaches three radii past the offset
// capsule, which `shadowMargin` leaves room for, so the shadow fades out before the window's edge.
constexpr int shadowOffset = 3;
constexpr int shadowBlurRadius = 4;
constexpr int shadowBlurPasses = 3;
// With these values the shadow reaches 3 + 3 × 4 = 15 points past the capsule, one short of the
// 16-point margin; raising any of them past it fails the build.
static_assert(shadowOffset + shadowBlurPasses * shadowBlurRadius < RecordingHUDView::shadowMargin);

// One box-blur pass along the rows (or the columns) of a premultiplied 32-bit image, each channel
// on its own; pixels past the edges count as transparent.
void boxBlurPass(QImage &image, int radius, bool alongRows)
{
    // A line is one row when blurring along rows and one column otherwise; `step` is the byte
    // distance between neighbouring samples on it: 4 bytes per pixel along a row, one scan line
    // along a column.
    const int lines = alongRows ? image.height() : image.width();
    const int length = alongRows ? image.width() : image.height();
    const qsizetype step = alongRows ? 4 : image.bytesPerLine();
    const int window = 2 * radius + 1;
    uchar *bits = image.bits();
    // The samples of a line are copied out first because the results are written back in place,
    // and the running sum must read the unblurred values.
    std::vector<int> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        uchar *start = alongRows ? bits + l * image.bytesPerLine() : bits + 4 * l;
        for (int channel = 0; channel < 4; ++channel) {
            uchar *first = start + channel;
            for (int i = 0; i < length; ++i)
                line[size_t(i)] = first[i * step];
            // The sum starts with samples 0 to radius − 1, and the first iteration adds sample
            // `radius`, so at i = 0 it covers 0..radius; each later step slides the window by one,
            // adding the sample entering on the right and dropping the one leaving on the left.
            int sum = 0;
            for (int i = 0; i < std::min(radius, length); ++i)
                sum += line[size_t(i)];
            for (int i = 0; i < length; ++i) {
                if (i + radius < length)
                    sum += line[size_t(i + radius)];
                if (i - radius - 1 >= 0)
                    sum -= line[size_t(i - radius - 1)];
                // The divisor is always the full window, so near the edges the missing samples
                // count as zeros and the shadow fades out. Adding half the window rounds the
                // result: with radius 4 (window 9), a lone sample of 255 becomes (255 + 4) / 9 =
                // 28 in each of the nine places it reaches.
                first[i * step] = uchar((sum + window / 2) / window);
            }
        }
    }
}

QPainterPath capsulePath(const QRectF &rect)
{
    QPainterPath shape;
    shape.addRoundedRect(rect, RecordingHUDView::cornerRadius, RecordingHUDView::cornerRadius);
    return shape;
}

// The shadow for a view of `size` at `ratio` device pixels per point: the capsule's shape moved
// down, blurred, and cut out where the capsule itself lies, so the translucent capsule looks the
// same over the desktop as it would without a shadow.
QImage renderShadow(QSize size, qreal ratio)
{
    // The image is sized in device pixels, so a 312 × 92 view at ratio 2 gives a 624 × 184 image;
    // setting the ratio lets the painter below work in points.
    QImage image(
        QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    const QRectF capsule(RecordingHUDView::capsuleRect());
    {
        // The painter is scoped so that it ends before the blur writes to the bits directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(capsulePath(capsule.translated(0, shadowOffset)), Theme::panelShadow());
    }
    // The radius scales with density so the softness stays the same in points: 4 pixels at ratio 1
    // and 8 at ratio 2, and never less than one pixel. Each pass blurs rows and then columns.
    const int radius = std::max(1, qRound(shadowBlurRadius * ratio));
    for (int pass = 0; pass < shadowBlurPasses; ++pass) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // DestinationOut with an opaque fill erases the shadow's alpha wherever the capsule lies,
    // leaving shadow only around it.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(capsulePath(capsule), Qt::black);
    return image;
}

} // namespace

RecordingHUDView::RecordingHUDView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("recordingHUD"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The window is the capsule plus the margin on every side: 280 + 2 × 16 = 312 by 60 + 2 × 16 =
    // 92.
    setFixedSize(panelSize.grownBy(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin)));
    setPalette(Theme::palette());

    auto *row = new QHBoxLayout(this);
    // The content is inset by the shadow margin plus the padding, 30 points at the sides and 28
    // above and below, so it lies inside the capsule.
    row->setContentsMargins(shadowMargin + horizontalPadding, shadowMargin + verticalPadding,
        shadowMargin + horizontalPadding, shadowMargin + verticalPadding);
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

    // The layout gives hidden widgets no room, so whichever icon refresh shows takes the row's
    // leading place.
    for (QWidget *icon : { static_cast<QWidget *>(m_waveform), static_cast<QWidget *>(m_transcribing),
             static_cast<QWidget *>(m_checkmark), static_cast<QWidget *>(m_warning) })
        row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The stretch keeps the icon and label at the leading edge instead of spreading them across
    // the row.
    row->addStretch(1);

    // Overlaid on the bottom trailing corner, outside the row's layout.
    m_hint = new QLabel(QStringLiteral("esc to cancel"), this);
    m_hint->setObjectName(QStringLiteral("hudEscapeHint"));
    m_hint->setFont(Theme::font(hintSize, QFont::Medium));
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Theme::withAlpha(Qt::white, 0.4));
    m_hint->setPalette(hintPalette);
    // adjustSize fixes the hint's size, which placeHint needs to align it to the corner.
    m_hint->adjustSize();

    connect(m_deps.orchestrator, &DictationOrchestrator::stateChanged, this, &RecordingHUDView::refresh);
    connect(m_deps.orchestrator, &DictationOrchestrator::appendingCurrentChanged, this, &RecordingHUDView::refresh);
    connect(m_deps.levelMeter, &AudioLevelMeter::samplesChanged, this,
        [this]() { m_waveform->setSamples(m_deps.levelMeter->samples()); });
    // The waveform and the label are seeded from the current state, because the signals report
    // only later changes.
    m_waveform->setSamples(m_deps.levelMeter->samples());
    refresh();
}

QRect RecordingHUDView::capsuleRect()
{
    return { QPoint(shadowMargin, shadowMargin), panelSize };
}

QString RecordingHUDView::label() const
{
    return m_label->text();
}

bool RecordingHUDView::showsEscapeHint() const
{
    // isHidden reflects only what refresh set, so this answers as refresh decided even while the
    // window itself is hidden.
    return !m_hint->isHidden();
}

void RecordingHUDView::refresh()
{
    using O = DictationOrchestrator;
    const O::State &state = m_deps.orchestrator->state();
    // An empty savedToHistory counts as false.
    const bool saved = m_deps.savedToHistory && m_deps.savedToHistory();
    m_label->setText(DictationStatusText::hudLabel(state, m_deps.orchestrator->isAppendingCurrent(), saved));

    // Recording, Transcribing and Idle have icons of their own; any other state gets a checkmark
    // when its tone is Success and a warning otherwise.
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

const QImage &RecordingHUDView::shadow()
{
    const qreal ratio = devicePixelRatioF();
    // The cache is rebuilt when nothing has been rendered yet, when the density changes (a move to
    // another screen) or when the size changes; otherwise each paint reuses it.
    if (m_shadow.isNull() || m_shadow.devicePixelRatio() != ratio || m_shadow.deviceIndependentSize() != QSizeF(size()))
        m_shadow = renderShadow(size(), ratio);
    return m_shadow;
}

void RecordingHUDView::setShapedToCapsule(bool shaped)
{
    // An unchanged value returns early, so the mask is not reset and the view not repainted each
    // time the panel is shown again.
    if (shaped == m_shaped)
        return;
    m_shaped = shaped;
    if (shaped)
        setMask(QRegion(capsulePath(QRectF(capsuleRect())).toFillPolygon().toPolygon()));
    else
        clearMask();
    update();
}

void RecordingHUDView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor material = Theme::panelMaterial();
    // A masked window shows neither translucency nor the shadow, so the material is made opaque
    // and the shadow is left out.
    if (m_shaped)
        material.setAlpha(255);
    else
        painter.drawImage(QPointF(0, 0), shadow());
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-point stroke, centred on the path, inside the capsule's
    // bounds.
    const QPainterPath shape = capsulePath(QRectF(capsuleRect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillPath(shape, material);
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
    const QRect capsule = capsuleRect();
    // QRect's right() and bottom() are one less than the far edge, hence the + 1. With the capsule
    // at (16, 16) and 280 × 60 in size, the hint's right edge sits at 296 − 10 and its bottom edge
    // at 76 − 4.
    m_hint->move(
        capsule.right() + 1 - hintTrailing - m_hint->width(), capsule.bottom() + 1 - hintBottom - m_hint->height());
}

} // namespace quorvane
