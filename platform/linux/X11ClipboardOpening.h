#pragma once

#include "platform/linux/X11Clipboard.h"

#include <QByteArray>

#include <memory>

namespace quorvane::platform {

/// Opens an `X11Clipboard` on a thread of its own. Connecting to the X server and its first
/// answers (the names of the clipboard's atoms) wait on the server, which may be held by another
/// client, stopped, or starting again (XWayland restarts): the main thread must not wait with it.
/// A server that never answers keeps only that thread, which ends on its own once it does (or with
/// the process), also after this object has gone.
class X11ClipboardOpening
{
public:
    /// Starts opening `display` at once.
    explicit X11ClipboardOpening(const QByteArray &display);
    ~X11ClipboardOpening();
    X11ClipboardOpening(const X11ClipboardOpening &) = delete;
    X11ClipboardOpening &operator=(const X11ClipboardOpening &) = delete;

    /// Readable once the opening is over, to wait on.
    [[nodiscard]] int fd() const;
    [[nodiscard]] bool done() const;
    /// Once done: the clipboard, or null when the display could not be reached.
    [[nodiscard]] std::unique_ptr<X11Clipboard> take();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quorvane::platform
