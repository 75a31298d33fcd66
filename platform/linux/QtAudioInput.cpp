/*
 * Captures audio from the default input device on a thread of its own. QtAudioInput owns that
 * thread and a QtAudioCapture moved onto it. Its start and stop forward to the capture object as
 * blocking queued calls, so the caller waits for the result while the QAudioSource is created,
 * read and destroyed only on that thread. While capture runs, each readyRead drains the source
 * into the handler in chunks of framesPerBuffer frames, followed by one shorter tail.
 */
#include "platform/linux/QtAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>

namespace quorvane::platform {

namespace {

QAudioFormat::SampleFormat toQt(SampleFormat format)
{
    switch (format) {
    case SampleFormat::uint8:
        return QAudioFormat::UInt8;
    case SampleFormat::int16:
        return QAudioFormat::Int16;
    case SampleFormat::int32:
        return QAudioFormat::Int32;
    case SampleFormat::float32:
        return QAudioFormat::Float;
    case SampleFormat::unknown:
        break;
    }
    // SampleFormat::unknown, and any value outside the enum, maps to QAudioFormat::Unknown.
    return QAudioFormat::Unknown;
}

SampleFormat fromQt(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return SampleFormat::uint8;
    case QAudioFormat::Int16:
        return SampleFormat::int16;
    case QAudioFormat::Int32:
        return SampleFormat::int32;
    case QAudioFormat::Float:
        return SampleFormat::float32;
    default:
        return SampleFormat::unknown;
    }
}

// QAudio has no error texts of its own.
QString describe(QAudio::Error error)
{
    switch (error) {
    // NoError can reach here when start returned no device or a stopped source without setting an
    // error, so the text reports an unexpected stop rather than a cause.
    case QAudio::NoError:
        return QStringLiteral("The audio input stopped unexpectedly.");
    case QAudio::OpenError:
        return QStringLiteral("The audio input device could not be opened.");
    case QAudio::IOError:
        return QStringLiteral("The audio input device could not be read.");
    case QAudio::UnderrunError:
        return QStringLiteral("The audio input device is not delivering audio.");
    case QAudio::FatalError:
        return QStringLiteral("The audio input device failed.");
    }
    return QStringLiteral("The audio input device failed.");
}

} // namespace

/// The QAudioSource and its reader; every member runs on the capture thread.
class QtAudioCapture final : public QObject
{
public:
    AudioInput::StartResult start(const AudioFormat &format, int framesPerBuffer, AudioInput::BufferHandler handler)
    {
        // Starting again replaces a running capture, draining it into the old handler first.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            return { false, QStringLiteral("No audio input device available.") };
        QAudioFormat qtFormat;
        qtFormat.setSampleRate(format.sampleRate);
        qtFormat.setChannelCount(format.channelCount);
        qtFormat.setSampleFormat(toQt(format.sampleFormat));
        m_source = std::make_unique<QAudioSource>(device, qtFormat);
        // For example, with bytesPerFrame() of 4, 480 frames give 1920 bytes, used both as the
        // device buffer and as the chunk size that drain hands out.
        m_source->setBufferSize(qsizetype(framesPerBuffer) * format.bytesPerFrame());
        m_chunkBytes = qsizetype(framesPerBuffer) * format.bytesPerFrame();
        m_handler = std::move(handler);
        m_io = m_source->start();
        // A null device, a set error or a stopped state each count as failure. Everything made is
        // released, so a later stop() finds no source and returns at once.
        if (!m_io || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
            const QString reason = describe(m_source->error());
            m_io = nullptr;
            m_source.reset();
            m_handler = nullptr;
            return { false, reason };
        }
        connect(m_io, &QIODevice::readyRead, this, [this]() { drain(); });
        return { true, {} };
    }

    void stop()
    {
        if (!m_source)
            return;
        // Hand over the tail of the utterance before the device is closed.
        drain();
        // Disconnecting first keeps readyRead from reaching drain while the source is torn down.
        m_io->disconnect(this);
        m_source->stop();
        m_io = nullptr;
        m_source.reset();
        m_handler = nullptr;
    }

private:
    void drain()
    {
        if (!m_io || !m_handler)
            return;
        m_pending += m_io->readAll();
        // With no chunk size, all pending bytes form one chunk. For example, 4500 pending bytes
        // with 1920-byte chunks give two calls of 1920 and a tail of 660. The frameBytes > 0 test
        // stops the loop when frameBytes is 0.
        const qsizetype frameBytes = m_chunkBytes > 0 ? m_chunkBytes : m_pending.size();
        qsizetype offset = 0;
        while (m_pending.size() - offset >= frameBytes && frameBytes > 0) {
            m_handler(m_pending.constData() + offset, frameBytes);
            offset += frameBytes;
        }
        // Whatever is shorter than a full buffer goes out too: latency matters more than equal sizes.
        if (offset < m_pending.size())
            m_handler(m_pending.constData() + offset, m_pending.size() - offset);
        // Everything was handed over, so no bytes carry into the next drain.
        m_pending.clear();
    }

    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_io = nullptr;
    AudioInput::BufferHandler m_handler;
    QByteArray m_pending;
    qsizetype m_chunkBytes = 0;
};

QtAudioInput::QtAudioInput()
{
    m_thread.setObjectName(QStringLiteral("dev.trelvo.quorvane.audio"));
    // Created without a parent so it can move to the thread; it is deleted through deleteLater
    // when the thread finishes.
    m_capture = new QtAudioCapture;
    m_capture->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_capture, &QObject::deleteLater);
    m_thread.start();
}

QtAudioInput::~QtAudioInput()
{
    // stop must run before quit: a blocking queued call needs the thread's event loop running, or
    // it never returns.
    stop();
    m_thread.quit();
    m_thread.wait();
}

AudioFormat QtAudioInput::inputFormat()
{
    // With no default device, a default-constructed AudioFormat is returned.
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return {};
    const QAudioFormat preferred = device.preferredFormat();
    return { preferred.sampleRate(), preferred.channelCount(), fromQt(preferred.sampleFormat()) };
}

AudioInput::StartResult QtAudioInput::start(const AudioFormat &format, int framesPerBuffer, BufferHandler handler)
{
    StartResult result;
    // Capturing result, format and handler by reference relies on the blocking call finishing the
    // lambda before this returns. It must not be called from the capture thread itself, where a
    // blocking queued call deadlocks.
    QMetaObject::invokeMethod(
        m_capture, [&]() { result = m_capture->start(format, framesPerBuffer, std::move(handler)); },
        Qt::BlockingQueuedConnection);
    return result;
}

void QtAudioInput::stop()
{
    QMetaObject::invokeMethod(
        m_capture, [this]() { m_capture->stop(); }, Qt::BlockingQueuedConnection);
}

} // namespace quorvane::platform
