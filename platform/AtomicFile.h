#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

namespace quorvane::platform {

/// Replaces a file whole or not at all. The bytes go to a temporary file of this app's own naming
/// in the file's folder (see `isLeftoverName`); every write is checked, the bytes are flushed to
/// the disk, and only then is the temporary file renamed over the file. When any step fails
/// (open, write, flush, rename) the file is left exactly as it was and the temporary file is
/// removed: a full disk never leaves a file cut short or empty in place of the old one.
class AtomicFile
{
public:
    /// Of what `path` names (the file a link points to, when it is a link), written with
    /// `permissions`.
    AtomicFile(const QString &path, QFileDevice::Permissions permissions);
    /// Removes the temporary file unless `commit()` has put it in place.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Creates the temporary file beside the file.
    [[nodiscard]] bool open();
    /// Appends `bytes` to the temporary file, all of them or a failure.
    [[nodiscard]] bool write(QByteArrayView bytes);
    /// Flushes the temporary file to the disk and renames it over the file; false when this or
    /// an earlier step failed, and then the file is as it was.
    [[nodiscard]] bool commit();
    /// What the first failed step said.
    [[nodiscard]] const QString &errorString() const { return m_error; }

    /// Whether `name` is the name of a temporary file this class made for the file named
    /// `fileName` (in the same folder): the only names of that folder it may ever remove.
    [[nodiscard]] static bool isLeftoverName(const QString &name, const QString &fileName);

private:
    bool fail(const QString &step, int error);
    void discard();

    QString m_path;
    QString m_temporaryPath;
    QFileDevice::Permissions m_permissions;
    int m_descriptor = -1;
    bool m_failed = false;
    bool m_committed = false;
    QString m_error;
};

} // namespace quorvane::platform
