#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace quorvane::test {

/// A Wayland compositor that offers a seat and the clipboard-tool protocol and nothing else, on a
/// socket of its own and served on a thread of its own: the selection's rules as real compositors
/// keep them (a new selection cancels the old source, destroying the selection's source empties
/// the clipboard, offers read from their own source), recorded for the tests, with a way to make
/// the clipboard hold another text than the one a client just set.
class FakeClipboardCompositor
{
public:
    FakeClipboardCompositor();
    ~FakeClipboardCompositor();
    FakeClipboardCompositor(const FakeClipboardCompositor &) = delete;
    FakeClipboardCompositor &operator=(const FakeClipboardCompositor &) = delete;

    /// Whether it listens (false when no socket could be made).
    [[nodiscard]] bool isRunning() const;
    /// The full path of its socket.
    [[nodiscard]] QByteArray socketPath() const;

    /// From now on, each selection a client sets is replaced at once by `text`, offered by the
    /// compositor itself (as a program that takes every new text over would do, only faster).
    void replaceEachSelectionWith(const QByteArray &text);
    /// From now on, each selection a client sets is replaced by `text`, offered by the compositor
    /// itself, as soon as a program asks to read it (as a clipboard manager that takes a copy
    /// over just then would do); the offer asked, made for the replaced selection, gives nothing,
    /// as sway's do.
    void replaceEachSelectionAsItIsReadWith(const QByteArray &text);
    /// Every change of the selection so far, in order: "client" (a client's source), "own" (the
    /// compositor's replacement) or "empty".
    [[nodiscard]] QStringList selectionChanges() const;
    /// The clients' sources that exist (not yet destroyed).
    [[nodiscard]] int liveSources() const;
    /// Stops answering any client until `thaw()`, as a compositor that is stuck.
    void freeze();
    void thaw();
    /// Stops answering any client, as `freeze()` does, right after it has handed the next read of
    /// the selection to the program that offers it.
    void freezeAfterNextRead();
    /// Whether it is stopped, or stops within `bound`.
    [[nodiscard]] bool awaitFrozen(std::chrono::milliseconds bound);
    /// While stopped after a read: whether the program that offers the selection sends something
    /// (a request left waiting), or does within `bound`.
    [[nodiscard]] bool awaitRequestWhileFrozen(std::chrono::milliseconds bound);

private:
    class Server;
    QTemporaryDir m_runtime;
    std::unique_ptr<Server> m_server;
};

} // namespace quorvane::test
