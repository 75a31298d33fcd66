#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace quorvane::platform {

/// Replaces a file whole or not at all. The bytes go to a temporary file of this app's own naming
/// in the file's folder (see `isLeftoverName`); every write is checked, the bytes are flushed to
/// the disk, and only then is the temporary file renamed over the file. When any step fails
/// (open, write, flush, rename) the file is left exactly as it was and the temporary file is
/// removed: a full disk never leaves a file cut short or empty in place of the old one.
///
/// A file reached through a link is replaced where the link leads, and the link stays (see
/// `targetOf`).
class AtomicFile
{
public:
    /// Of what `path` names (`targetOf(path)`), written with `permissions`.
    AtomicFile(const QString &path, QFileDevice::Permissions permissions);
    /// Removes the temporary file unless `commit()` has put it in place.
    virtual ~AtomicFile();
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
    /// The file a save of `path` replaces, and beside which its temporary file goes: `path` in the
    /// real folder it names, or, when that is a link, what the kernel reaches through it: a
    /// relative link is read against the real folder the link is in (not against the way `path`
    /// spells it, which may pass through a linked folder), through every link of a chain. A link
    /// that leads to no file yet leads to where the save creates it, as an open through it would;
    /// when the folder it names is missing the save fails and the link stays. Nothing when the
    /// links go round in a loop, or more than the kernel follows (then the save fails too).
    [[nodiscard]] static std::optional<QString> targetOf(const QString &path);

protected:
    /// Flushes the written bytes of `descriptor` to the disk (`fdatasync`): 0, or -1 with `errno`
    /// set. A test stands a failing disk in its place.
    virtual int flushToDisk(int descriptor);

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
