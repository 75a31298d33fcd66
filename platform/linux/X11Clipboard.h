#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvane::platform {

/// The X11 clipboard (the CLIPBOARD selection) owned through a connection of this process's own,
/// not Qt's, so that it is served and read back while the main thread waits in a write: the text
/// is claimed with a timestamp fresh from the server (a claim with an older time than the last
/// owner's is silently ignored by the server) and read back through a second connection, as an
/// X11 program that pastes would read it. Nothing here blocks once open: the caller waits on the
/// two descriptors and calls `dispatch()`. Texts larger than one X request are refused to readers
/// (it serves no incremental transfers; dictations are far smaller), while the read-back takes
/// what other owners send in increments.
class X11Clipboard
{
public:
    /// Connects twice to `display`; null when it cannot be reached.
    [[nodiscard]] static std::unique_ptr<X11Clipboard> open(const QByteArray &display);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard &) = delete;
    X11Clipboard &operator=(const X11Clipboard &) = delete;

    /// The owner's and the reader's connection, to wait on for reading.
    [[nodiscard]] int ownerFd() const;
    [[nodiscard]] int readerFd() const;
    [[nodiscard]] bool broken() const;
    /// Whether a reply is awaited that may already sit in the connection's buffer, where waiting on
    /// the descriptor would not see it: the caller then checks back soon.
    [[nodiscard]] bool awaitsReply() const;

    /// Handles what both connections received: serves the text to readers, takes note of claims
    /// and read-backs, and moves a read-back on past an answer that did not come in time.
    void dispatch();

    /// Starts making `text` the clipboard (asks the server for its present time to claim it with);
    /// from now on readers get `text`.
    void claim(const QByteArray &text);
    /// The claim: absent while it is in progress, then whether this process owns the clipboard.
    [[nodiscard]] std::optional<bool> claimed() const;
    /// Asks the server again whether this process still owns the clipboard, making no new claim;
    /// `claimed()` is absent until the answer.
    void confirmClaim();
    /// The text claimed last.
    [[nodiscard]] const QByteArray &text() const;
    /// Whether another window has taken the clipboard from the claim made last, since this was
    /// last asked.
    [[nodiscard]] bool takeLoss();
    /// Asks which window owns the clipboard; `owner()` is absent until the answer (none: 0).
    void askOwner();
    [[nodiscard]] std::optional<uint32_t> owner() const;

    /// This process's window, the one that claims the clipboard.
    [[nodiscard]] uint32_t window() const;

    /// What a read-back found: what X11 programs that paste get from whichever window owns the
    /// clipboard.
    enum class Reading {
        /// Exactly the text claimed last, read in full: a held copy, whoever serves it (this
        /// process, a compositor's bridge, a clipboard manager that offers the same text again).
        ours,
        /// Another program's copy: another text (in one piece or in increments), or a type this
        /// process does not offer (an image, a file list, Latin-1 text): it is left alone.
        anotherCopy,
        /// Nothing: no owner; or one that answers neither the list of its types nor a read in
        /// time, or offers only the text types this process offers and gives nothing when read
        /// (a compositor's bridge that has lost its source).
        nothing,
    };
    /// How long a read-back waits for the owner. Time in which no answer could come (this process
    /// not running, the X server answering nobody) does not count.
    struct ReadLimits {
        /// The list of types not come by then, the text is asked for as well (as UTF-8); the list
        /// still counts when it comes later.
        std::chrono::milliseconds askTextAfter;
        /// How long the owner has to answer each question (and to send each piece of a text sent
        /// in increments), from when it was asked; an answer that comes later, while the read
        /// still waits for the other, counts too.
        std::chrono::milliseconds answerLimit;
        /// How long a read lasts at most, however the owner trickles its text.
        std::chrono::milliseconds readLimit;
    };
    /// Starts reading the clipboard back through the reader's connection: its list of types, and
    /// its text. No more of the text is read than one byte beyond the text claimed last: more can
    /// only be another copy.
    void startReadBack(const ReadLimits &limits);
    /// The read-back: absent while it is in progress.
    [[nodiscard]] std::optional<Reading> readBack() const;

private:
    class Connections;
    explicit X11Clipboard(std::unique_ptr<Connections> connections);
    std::unique_ptr<Connections> m_connections;
};

} // namespace quorvane::platform
