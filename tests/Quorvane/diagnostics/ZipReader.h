#pragma once

#include "tests/support/EndsWithTheTest.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>

#include <optional>

namespace quorvane::test {

/// One entry as an independent ZIP reader (Python's zipfile) sees it.
struct ZipListing {
    QByteArray rawName; // the name's bytes as stored
    int method = -1;
    quint32 crc = 0;
    QByteArray data;
};

/// Opens `archive` with Python's zipfile, which checks every CRC (`testzip`) while reading.
/// Nothing when the reader refuses the archive; `error` then holds its complaint.
inline std::optional<QList<ZipListing>> readZipIndependently(const QByteArray &archive, QString *error = nullptr)
{
    QTemporaryFile file;
    if (!file.open() || file.write(archive) != archive.size() || !file.flush())
        return std::nullopt;
    // Names without the UTF-8 flag are decoded as CP437 by the reader; encode back to get the bytes.
    static const char *script = R"PY(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC in " + bad)
    out = []
    for info in z.infolist():
        raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        out.append({"name": base64.b64encode(raw).decode(), "method": info.compress_type,
                    "crc": info.CRC, "data": base64.b64encode(z.read(info)).decode()})
    print(json.dumps(out))
)PY";
    QProcess python;
    endWithTheTest(python);
    python.start(
        QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QString::fromUtf8(script), file.fileName() });
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(python.readAllStandardError());
        return std::nullopt;
    }
    QList<ZipListing> listings;
    for (const QJsonValue &value : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        const QJsonObject o = value.toObject();
        listings.append({ QByteArray::fromBase64(o.value(QStringLiteral("name")).toString().toLatin1()),
            o.value(QStringLiteral("method")).toInt(), static_cast<quint32>(o.value(QStringLiteral("crc")).toDouble()),
            QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1()) });
    }
    return listings;
}

/// Exit code of `unzip -t` on `archive` (0 when every entry tests OK).
inline int unzipTestExitCode(const QByteArray &archive)
{
    QTemporaryFile file(QStringLiteral("XXXXXX.zip"));
    if (!file.open() || file.write(archive) != archive.size() || !file.flush())
        return -1;
    QProcess unzip;
    endWithTheTest(unzip);
    unzip.start(QStringLiteral("/usr/bin/unzip"), { QStringLiteral("-t"), file.fileName() });
    if (!unzip.waitForFinished(30000) || unzip.exitStatus() != QProcess::NormalExit)
        return -1;
    return unzip.exitCode();
}

} // namespace quorvane::test
