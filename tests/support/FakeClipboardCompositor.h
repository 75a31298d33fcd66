#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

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
    /// Every change of the selection so far, in order: "client" (a client's source), "own" (the
    /// compositor's replacement) or "empty".
    [[nodiscard]] QStringList selectionChanges() const;
    /// The clients' sources that exist (not yet destroyed).
    [[nodiscard]] int liveSources() const;
    /// Stops answering any client until `thaw()`, as a compositor that is stuck.
    void freeze();
    void thaw();

private:
    class Server;
    QTemporaryDir m_runtime;
    std::unique_ptr<Server> m_server;
};

} // namespace quorvane::test
