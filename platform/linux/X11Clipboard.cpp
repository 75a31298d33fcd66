#include "platform/linux/X11Clipboard.h"

#include "platform/linux/XcbPointer.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace quorvane::platform {

namespace {

// The text is offered as UTF-8 under the names X11 programs ask for first. Latin-1 "STRING" and
// "TEXT" are left out: serving UTF-8 under them would garble every non-ASCII letter, and a program
// that sees UTF8_STRING among the targets asks for it.
constexpr std::array atomNames { "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
    "text/plain", "ATOM", "INTEGER", "_QUORVANE_CLIPBOARD", "TEXT", "MULTIPLE", "SAVE_TARGETS", "INCR",
    "_QUORVANE_TARGETS" };
enum AtomIndex {
    clipboardAtom,
    targetsAtom,
    timestampAtom,
    utf8Atom,
    mimeUtf8Atom,
    mimePlainAtom,
    atomAtom,
    integerAtom,
    ownPropertyAtom,
    textAtom,
    multipleAtom,
    saveTargetsAtom,
    incrAtom,
    targetsPropertyAtom,
    atomCount
};

/// The text types this process offers on either side, as X11 names them: its own, and the one a
/// compositor's bridge makes of the Wayland "text/plain" it offers ("TEXT"). What a bridge that has
/// lost its source lists.
constexpr std::array ownTextTypes { utf8Atom, mimeUtf8Atom, mimePlainAtom, textAtom };
/// Names every owner may list that are no data of their own.
constexpr std::array metaTargets { targetsAtom, timestampAtom, multipleAtom, saveTargetsAtom };

using Clock = std::chrono::steady_clock;
static_assert(atomNames.size() == atomCount);

/// A connection with a window of its own, which receives the notes of its property changes.
struct Client {
    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_window_t root = XCB_WINDOW_NONE;

    bool open(const QByteArray &display)
    {
        int screenNumber = 0;
        connection = xcb_connect(display.constData(), &screenNumber);
        if (xcb_connection_has_error(connection) != 0)
            return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return false;
        root = screens.data->root;
        window = newWindow();
        return true;
    }

    /// A window of this connection's own, told of its property changes.
    xcb_window_t newWindow()
    {
        const xcb_window_t created = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, created, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return created;
    }

    ~Client()
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }
};

} // namespace

class X11Clipboard::Connections
{
public:
    using Reading = X11Clipboard::Reading;
    using ReadLimits = X11Clipboard::ReadLimits;

    bool open(const QByteArray &display)
    {
        if (!m_owner.open(display) || !m_reader.open(display))
            return false;
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies {};
        for (size_t i = 0; i < atomCount; ++i)
            cookies[i] = xcb_intern_atom(m_owner.connection, 0, uint16_t(std::strlen(atomNames[i])), atomNames[i]);
        for (size_t i = 0; i < atomCount; ++i) {
            const XcbPointer<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(m_owner.connection, cookies[i], nullptr));
            if (!reply)
                return false;
            m_atoms[i] = reply->atom;
        }
        // Larger properties would exceed what one request may carry.
        m_largestText = qsizetype(xcb_get_maximum_request_length(m_owner.connection)) * 4 - 64;
        xcb_flush(m_reader.connection);
        return xcb_flush(m_owner.connection) > 0;
    }

    [[nodiscard]] int ownerFd() const { return xcb_get_file_descriptor(m_owner.connection); }
    [[nodiscard]] int readerFd() const { return xcb_get_file_descriptor(m_reader.connection); }
    [[nodiscard]] bool broken() const
    {
        return xcb_connection_has_error(m_owner.connection) != 0 || xcb_connection_has_error(m_reader.connection) != 0;
    }
    [[nodiscard]] bool awaitsReply() const { return m_ownerCheck || m_ownerQuery || m_reading; }

    void dispatch()
    {
        // While an answer is awaited this runs at least every tenth of a second (the look's ticker,
        // a write's loop). A longer gap is time this process was not scheduled, on a machine too
        // loaded to run the owner either: it does not count against the owner's answer.
        const Clock::time_point now = Clock::now();
        if (m_reading && now - m_lastRun > unscheduledAfter) {
            m_discounted += now - m_lastRun;
            // Nor again as the server's late answer to a round trip asked before it.
            m_roundTripAskedAt = std::max(m_roundTripAskedAt, now);
        }
        m_lastRun = now;
        bool progress = true;
        while (progress) {
            progress = false;
            // What has come is taken in before any limit is looked at: an answer that came in time
            // but is read late (this process was not scheduled for a while) still counts.
            while (const XcbPointer<xcb_generic_event_t> event { xcb_poll_for_event(m_owner.connection) }) {
                handleOwnerEvent(*event);
                progress = true;
            }
            while (const XcbPointer<xcb_generic_event_t> event { xcb_poll_for_event(m_reader.connection) }) {
                handleReaderEvent(*event);
                progress = true;
            }
            // Both answers are looked for on every pass.
            const bool ownerAnswered = checkOwner();
            const bool queryAnswered = checkOwnerQuery();
            const bool readerAnswered = checkReadBack();
            progress = progress || ownerAnswered || queryAnswered || readerAnswered;
        }
        xcb_flush(m_owner.connection);
        xcb_flush(m_reader.connection);
    }

    void claim(const QByteArray &text)
    {
        // Until the claim is settled the clipboard is still this process's, if it was: readers get
        // the new text already.
        m_text = text;
        m_claimed.reset();
        m_claimAttempts = 0;
        m_lost = false;
        // The answer to a check given up on (the write's time ran out) is of no further use.
        if (m_ownerCheck)
            xcb_discard_reply(m_owner.connection, m_ownerCheck->sequence);
        m_ownerCheck.reset();
        askForTime();
    }
    [[nodiscard]] std::optional<bool> claimed() const { return m_claimed; }
    [[nodiscard]] const QByteArray &text() const { return m_text; }

    bool takeLoss() { return std::exchange(m_lost, false); }

    void askOwner()
    {
        m_queriedOwner = std::nullopt;
        askClipboardOwner(m_ownerQuery);
    }
    [[nodiscard]] std::optional<uint32_t> owner() const { return m_queriedOwner; }

    void confirmClaim()
    {
        m_claimed.reset();
        // The answer settles it: a lost claim is not made again here.
        m_claimAttempts = claimAttempts;
        askClipboardOwner(m_ownerCheck);
    }

    void startReadBack(const ReadLimits &limits)
    {
        endRead();
        newReadWindow();
        m_readBack.reset();
        m_limits = limits;
        m_reading = true;
        m_readStart = Clock::now();
        m_lastRun = m_readStart;
        m_discounted = {};
        ask(m_listQuestion, m_atoms[targetsAtom], m_atoms[targetsPropertyAtom]);
    }
    [[nodiscard]] std::optional<Reading> readBack() const { return m_readBack; }
    [[nodiscard]] uint32_t window() const { return m_owner.window; }

private:
    /// One question of a read-back: the owner is asked to convert the clipboard to `target` into a
    /// property of the read's window, which is then read (and deleted). The text may come in
    /// increments: the owner writes each piece into the property once the reader deleted the one
    /// before. A read asks for the list of types and for the text, each a question of its own, so
    /// that an answer to one is never taken for the other's, however late it comes.
    struct Question {
        enum class Step { none, asked, reading, awaitingPiece, readingPiece, done };
        Step step = Step::none;
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        /// Until when the answer (or the next piece) is waited for, in the read's own time.
        Clock::duration deadline {};
        std::optional<unsigned int> cookie;
        /// The next piece came before the answer that asks for it.
        bool pieceWaiting = false;

        [[nodiscard]] bool waiting() const { return step != Step::none && step != Step::done; }
    };
    /// What the text question found: nothing (refused, empty, no answer), the whole text (in
    /// `m_readData`), or a part of a text (more than the text claimed last, or cut off).
    enum class TextFound { nothing, whole, part };
    static constexpr int claimAttempts = 3;

    /// A zero-length append changes nothing, but its note carries the server's present time.
    void askForTime()
    {
        m_awaitingTime = true;
        xcb_change_property(m_owner.connection, XCB_PROP_MODE_APPEND, m_owner.window, m_atoms[ownPropertyAtom],
            m_atoms[atomAtom], 32, 0, nullptr);
        xcb_flush(m_owner.connection);
    }

    void handleOwnerEvent(const xcb_generic_event_t &event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto &note = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            if (m_awaitingTime && note.window == m_owner.window && note.atom == m_atoms[ownPropertyAtom]) {
                m_awaitingTime = false;
                m_claimTime = note.time;
                xcb_set_selection_owner(m_owner.connection, m_owner.window, m_atoms[clipboardAtom], m_claimTime);
                askClipboardOwner(m_ownerCheck);
            }
            break;
        }
        case XCB_SELECTION_CLEAR: {
            // Another window has taken the clipboard from the claim made last (a clear that comes
            // while a claim is under way is the note of an earlier owner's loss).
            const auto &clear = reinterpret_cast<const xcb_selection_clear_event_t &>(event);
            if (clear.owner == m_owner.window && clear.selection == m_atoms[clipboardAtom] && !m_awaitingTime
                && m_claimTime != 0 && clear.time >= m_claimTime)
                m_lost = true;
            break;
        }
        case XCB_SELECTION_REQUEST:
            serve(reinterpret_cast<const xcb_selection_request_event_t &>(event));
            break;
        default:
            // Errors of requests to windows that have gone since (a reader that quit) need nothing.
            break;
        }
    }

    /// Asks the server which window owns the clipboard; the answer awaited under `cookie` so far
    /// is dropped.
    void askClipboardOwner(std::optional<xcb_get_selection_owner_cookie_t> &cookie)
    {
        if (cookie)
            xcb_discard_reply(m_owner.connection, cookie->sequence);
        cookie = xcb_get_selection_owner(m_owner.connection, m_atoms[clipboardAtom]);
        xcb_flush(m_owner.connection);
    }

    /// The answer awaited under `cookie` once it is in (the owner; none on an error), which
    /// settles `cookie`; absent while it is awaited, or when nothing is.
    std::optional<xcb_window_t> clipboardOwnerAnswer(std::optional<xcb_get_selection_owner_cookie_t> &cookie)
    {
        if (!cookie)
            return std::nullopt;
        xcb_generic_error_t *error = nullptr;
        void *reply = nullptr;
        if (xcb_poll_for_reply(m_owner.connection, cookie->sequence, &reply, &error) == 0)
            return std::nullopt;
        cookie.reset();
        std::free(error);
        const XcbPointer<xcb_get_selection_owner_reply_t> owner(static_cast<xcb_get_selection_owner_reply_t *>(reply));
        return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    }

    bool checkOwner()
    {
        const std::optional<xcb_window_t> owner = clipboardOwnerAnswer(m_ownerCheck);
        if (!owner)
            return false;
        const bool owned = *owner == m_owner.window;
        if (owned || ++m_claimAttempts >= claimAttempts)
            m_claimed = owned;
        else
            askForTime(); // another claim was newer than the time asked for: ask again
        return true;
    }

    bool checkOwnerQuery()
    {
        const std::optional<xcb_window_t> owner = clipboardOwnerAnswer(m_ownerQuery);
        if (!owner)
            return false;
        m_queriedOwner = *owner;
        return true;
    }

    void serve(const xcb_selection_request_event_t &request)
    {
        // Obsolete readers name no property: the target then stands for it.
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        bool served = false;
        // The server hands this window only requests made while it owned the clipboard: each is
        // served, whatever time it names (programs that paste ask with the time of the last event
        // they saw, which may well come before the claim, whose time is fresh from the server) and
        // also when it arrives before the answer that confirms the claim.
        const bool current = m_claimTime != 0 && request.selection == m_atoms[clipboardAtom];
        if (current && request.target == m_atoms[targetsAtom]) {
            const xcb_atom_t targets[] = { m_atoms[targetsAtom], m_atoms[timestampAtom], m_atoms[utf8Atom],
                m_atoms[mimeUtf8Atom], m_atoms[mimePlainAtom] };
            xcb_change_property(m_owner.connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                m_atoms[atomAtom], 32, uint32_t(std::size(targets)), targets);
            served = true;
        } else if (current && request.target == m_atoms[timestampAtom]) {
            xcb_change_property(m_owner.connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                m_atoms[integerAtom], 32, 1, &m_claimTime);
            served = true;
        } else if (current
            && (request.target == m_atoms[utf8Atom] || request.target == m_atoms[mimeUtf8Atom]
                || request.target == m_atoms[mimePlainAtom])
            && m_text.size() <= m_largestText) {
            xcb_change_property(m_owner.connection, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                8, uint32_t(m_text.size()), m_text.constData());
            served = true;
        }
        xcb_selection_notify_event_t notify {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(
            m_owner.connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
        xcb_flush(m_owner.connection);
    }

    /// Each read asks through a window of its own. An owner may answer a question only after the
    /// read gave up on it, also once another program has taken the clipboard: on the window a
    /// newer read asks through, that answer would be taken for the new owner's (a list without
    /// the other program's types, and its copy taken for one that serves nothing). The windows of
    /// earlier reads stay a while, so that such a late answer still finds its window.
    void newReadWindow()
    {
        // The first read asks through the window the connection opened with.
        if (m_readWindow == XCB_WINDOW_NONE) {
            m_readWindow = m_reader.window;
            return;
        }
        const Clock::time_point now = Clock::now();
        m_formerReadWindows.emplace_back(m_readWindow, now);
        while (!m_formerReadWindows.empty()
            && (m_formerReadWindows.size() > maxFormerReadWindows
                || now - m_formerReadWindows.front().second > formerReadWindowsKept)) {
            xcb_destroy_window(m_reader.connection, m_formerReadWindows.front().first);
            m_formerReadWindows.pop_front();
        }
        m_readWindow = m_reader.newWindow();
    }

    /// Asks the owner to convert the clipboard to `target` into `property` of the read's window.
    void ask(Question &question, xcb_atom_t target, xcb_atom_t property)
    {
        question = Question {};
        question.step = Question::Step::asked;
        question.target = target;
        question.property = property;
        question.deadline = readTime() + m_limits.answerLimit;
        checkServer();
        xcb_convert_selection(
            m_reader.connection, m_readWindow, m_atoms[clipboardAtom], target, property, XCB_CURRENT_TIME);
        xcb_flush(m_reader.connection);
    }

    void askText(xcb_atom_t type)
    {
        m_askedTextTypes.push_back(type);
        m_textFound = TextFound::nothing;
        m_readData = QByteArray();
        ask(m_textQuestion, type, m_atoms[ownPropertyAtom]);
    }

    /// Reads (and deletes, which asks an owner that sends in increments for the next piece) the
    /// property the owner wrote. Of a text, no more than one byte beyond the text claimed last is
    /// asked for: more can only be another copy, however large it is.
    void getProperty(Question &question, Question::Step step, xcb_atom_t property)
    {
        question.step = step;
        question.property = property;
        qsizetype bytes = m_largestText;
        if (&question == &m_textQuestion)
            bytes = std::max<qsizetype>(m_text.size() - m_readData.size(), 0) + 1;
        question.cookie = xcb_get_property(
            m_reader.connection, 1, m_readWindow, property, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(bytes / 4 + 1))
                              .sequence;
        xcb_flush(m_reader.connection);
    }

    void handleReaderEvent(const xcb_generic_event_t &event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_SELECTION_NOTIFY: {
            const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
            // An answer to an earlier read is told apart by its window, the answer to one question
            // of this read from the other's by its target.
            if (!m_reading || notify.requestor != m_readWindow || notify.selection != m_atoms[clipboardAtom])
                return;
            for (Question *question : { &m_listQuestion, &m_textQuestion }) {
                if (question->step != Question::Step::asked || notify.target != question->target)
                    continue;
                if (notify.property == XCB_ATOM_NONE)
                    question->step = Question::Step::done; // refused
                else
                    getProperty(*question, Question::Step::reading, notify.property);
                return;
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &note = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            Question &text = m_textQuestion;
            if (note.window != m_readWindow || !text.waiting() || note.atom != text.property
                || note.state != XCB_PROPERTY_NEW_VALUE)
                break;
            if (text.step == Question::Step::awaitingPiece)
                getProperty(text, Question::Step::readingPiece, text.property);
            else if (text.step == Question::Step::reading || text.step == Question::Step::readingPiece)
                text.pieceWaiting = true; // read before the answer that asks for it
            break;
        }
        default:
            break;
        }
    }

    /// Takes in the answers that have come and moves the read on; true when anything changed.
    bool checkReadBack()
    {
        if (!m_reading)
            return false;
        checkServer();
        bool progress = takeReply(m_listQuestion);
        progress = takeReply(m_textQuestion) || progress;
        return moveReadOn() || progress;
    }

    /// Takes in the answer to a property read of `question`, once it has come.
    bool takeReply(Question &question)
    {
        if (!question.cookie)
            return false;
        xcb_generic_error_t *error = nullptr;
        void *reply = nullptr;
        if (xcb_poll_for_reply(m_reader.connection, *question.cookie, &reply, &error) == 0)
            return false;
        question.cookie.reset();
        std::free(error);
        const XcbPointer<xcb_get_property_reply_t> property(static_cast<xcb_get_property_reply_t *>(reply));
        const QByteArray value = property
            ? QByteArray(static_cast<const char *>(xcb_get_property_value(property.get())),
                xcb_get_property_value_length(property.get()))
            : QByteArray();
        if (&question == &m_listQuestion) {
            if (property && property->format == 32)
                takeTypes(value);
            question.step = Question::Step::done;
        } else {
            takeText(property.get(), value);
        }
        return true;
    }

    void takeText(const xcb_get_property_reply_t *property, const QByteArray &value)
    {
        const bool more = property != nullptr && property->bytes_after != 0;
        if (m_textQuestion.step == Question::Step::readingPiece) {
            if (value.isEmpty() && !more) {
                endText(TextFound::whole); // the last piece is an empty one
                return;
            }
            m_readData.append(value);
            if (more || m_readData.size() > m_text.size())
                endText(TextFound::part);
            else
                awaitPiece();
            return;
        }
        if (property != nullptr && property->type == m_atoms[incrAtom]) {
            // The text comes in pieces, from the deletion of this property on. Its size, a lower
            // bound, may tell at once that it is not the text claimed last.
            m_textFound = TextFound::part;
            uint32_t size = 0;
            if (value.size() >= qsizetype(sizeof size))
                std::memcpy(&size, value.constData(), sizeof size);
            if (qsizetype(size) > m_text.size())
                endText(TextFound::part);
            else
                awaitPiece();
            return;
        }
        m_readData = value;
        if (property != nullptr && property->format == 8 && !more)
            endText(TextFound::whole);
        else
            endText(value.isEmpty() && !more ? TextFound::nothing : TextFound::part);
    }

    void awaitPiece()
    {
        Question &text = m_textQuestion;
        text.step = Question::Step::awaitingPiece;
        text.deadline = readTime() + m_limits.answerLimit;
        if (std::exchange(text.pieceWaiting, false))
            getProperty(text, Question::Step::readingPiece, text.property);
    }

    void endText(TextFound found)
    {
        if (m_textQuestion.cookie)
            xcb_discard_reply(m_reader.connection, *m_textQuestion.cookie);
        m_textQuestion.cookie.reset();
        m_textQuestion.step = Question::Step::done;
        m_textFound = found;
    }

    /// Whether the answer to `question` has been waited for as long as it is given.
    [[nodiscard]] bool expired(const Question &question) const
    {
        return question.waiting() && readTime() >= question.deadline;
    }

    /// Takes the next step the answers so far allow; true when it took one. A window that gives any
    /// text, or lists any type besides this process's text types, has a copy; only one that lists
    /// nothing else and gives no text, or answers neither question in time, serves nothing.
    bool moveReadOn()
    {
        using Step = Question::Step;
        // No question is given up while the X server itself has not answered a round trip for a
        // while (another client holds it, or it is not scheduled): it may not have reached the owner.
        const Clock::time_point now = Clock::now();
        const bool serverSilent = m_roundTrip && now - m_roundTripAskedAt > unscheduledAfter
            && now - m_roundTripAskedAt < serverSilentAtMost;
        if (!serverSilent && readTime() >= m_limits.readLimit) {
            finishRead(); // with what has come: a part of a text is another copy
            return true;
        }
        const bool listAwaited = m_listQuestion.waiting() && (serverSilent || !expired(m_listQuestion));
        if (m_textQuestion.step == Step::none) {
            if (m_listQuestion.step == Step::done) {
                // No list: the text tells. A list without any of this process's text types: done.
                if (!m_typesListed)
                    askText(m_atoms[utf8Atom]);
                else if (const std::optional<xcb_atom_t> type = nextTextType())
                    askText(*type);
                else
                    finishRead();
                return true;
            }
            if (!serverSilent && (readTime() >= m_limits.askTextAfter || !listAwaited)) {
                askText(m_atoms[utf8Atom]);
                return true;
            }
            return false;
        }
        if (m_textQuestion.waiting()) {
            // A list that came late without the type asked for: the text will not come.
            const bool notListed = m_typesListed && m_otherTypeOffered
                && std::find(m_readTypes.begin(), m_readTypes.end(), m_textQuestion.target) == m_readTypes.end();
            if (!notListed && (serverSilent || !expired(m_textQuestion)))
                return false;
            endText(m_textFound); // a part of a text that came stays one
        }
        // The text question is over.
        const bool gaveText
            = m_textFound == TextFound::part || (m_textFound == TextFound::whole && !m_readData.isEmpty());
        const bool ours = m_textFound == TextFound::whole && m_readData == m_text;
        if (ours || gaveText || m_otherTypeOffered) {
            finishRead();
            return true;
        }
        // No text: a list that may still come tells, and so does another type it names.
        if (listAwaited)
            return false;
        if (const std::optional<xcb_atom_t> type = nextTextType())
            askText(*type);
        else
            finishRead();
        return true;
    }

    /// The type to ask for the text as: the first of this process's text types the owner lists,
    /// unless one it lists was asked for already (its answer stands for them all: a window that
    /// gives nothing as one gives nothing as the others, and is not asked for each in turn).
    [[nodiscard]] std::optional<xcb_atom_t> nextTextType() const
    {
        const auto listed = [this](xcb_atom_t type) {
            return std::find(m_readTypes.begin(), m_readTypes.end(), type) != m_readTypes.end();
        };
        if (std::any_of(m_askedTextTypes.begin(), m_askedTextTypes.end(), listed))
            return std::nullopt;
        for (const AtomIndex type : ownTextTypes) {
            if (listed(m_atoms[type]))
                return m_atoms[type];
        }
        return std::nullopt;
    }

    /// Time since the read started, less the time in which no answer could come.
    [[nodiscard]] Clock::duration readTime() const { return Clock::now() - m_readStart - m_discounted; }

    /// A round trip asked during a read tells nothing about the next one.
    void endRoundTrip()
    {
        if (m_roundTrip)
            xcb_discard_reply(m_reader.connection, *m_roundTrip);
        m_roundTrip.reset();
        m_roundTripAskedAt = {};
    }

    /// While a read waits, the X server is asked for a round trip now and then. Time it took the
    /// server to answer beyond a moment (another client held it, or it was not scheduled) does not
    /// count against the owner's answer: the owner could not answer then.
    void checkServer()
    {
        const Clock::time_point now = Clock::now();
        if (m_roundTrip) {
            xcb_generic_error_t *error = nullptr;
            void *reply = nullptr;
            if (xcb_poll_for_reply(m_reader.connection, *m_roundTrip, &reply, &error) == 0)
                return;
            std::free(reply);
            std::free(error);
            m_roundTrip.reset();
            if (m_reading && now - m_roundTripAskedAt > unscheduledAfter)
                m_discounted += now - m_roundTripAskedAt;
        }
        if (!m_reading || now - m_roundTripAskedAt < roundTripEvery)
            return;
        m_roundTrip = xcb_get_input_focus(m_reader.connection).sequence;
        m_roundTripAskedAt = now;
        xcb_flush(m_reader.connection);
    }

    /// Notes the owner's list of types: whether it offers any besides this process's own.
    void takeTypes(const QByteArray &list)
    {
        m_typesListed = true;
        const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
        for (qsizetype i = 0; i < count; ++i) {
            xcb_atom_t type = 0;
            std::memcpy(&type, list.constData() + i * qsizetype(sizeof type), sizeof type);
            const auto is = [this, type](AtomIndex known) { return m_atoms[known] == type; };
            if (std::any_of(ownTextTypes.begin(), ownTextTypes.end(), is))
                m_readTypes.push_back(type);
            else if (type != XCB_ATOM_NONE && std::none_of(metaTargets.begin(), metaTargets.end(), is))
                m_otherTypeOffered = true;
        }
    }

    /// Ends the read-back with what it found.
    void finishRead()
    {
        Reading reading = Reading::nothing;
        if (m_textFound == TextFound::whole && m_readData == m_text)
            reading = Reading::ours;
        else if (m_textFound == TextFound::part || (m_textFound == TextFound::whole && !m_readData.isEmpty())
            || m_otherTypeOffered)
            reading = Reading::anotherCopy;
        endRead();
        m_readBack = reading;
    }

    /// Lets go of what a read holds: the answers still to come, the text read so far.
    void endRead()
    {
        for (Question *question : { &m_listQuestion, &m_textQuestion }) {
            if (question->cookie)
                xcb_discard_reply(m_reader.connection, *question->cookie);
            *question = Question {};
        }
        endRoundTrip();
        m_reading = false;
        m_readTypes.clear();
        m_typesListed = false;
        m_otherTypeOffered = false;
        m_askedTextTypes.clear();
        m_textFound = TextFound::nothing;
        m_readData = QByteArray();
    }

    Client m_owner;
    Client m_reader;
    std::array<xcb_atom_t, atomCount> m_atoms {};
    qsizetype m_largestText = 0;

    QByteArray m_text;
    xcb_timestamp_t m_claimTime = 0;
    bool m_awaitingTime = false;
    bool m_lost = false;
    int m_claimAttempts = 0;
    std::optional<xcb_get_selection_owner_cookie_t> m_ownerCheck;
    std::optional<bool> m_claimed;
    std::optional<xcb_get_selection_owner_cookie_t> m_ownerQuery;
    std::optional<uint32_t> m_queriedOwner;

    bool m_reading = false;
    xcb_window_t m_readWindow = XCB_WINDOW_NONE;
    std::deque<std::pair<xcb_window_t, Clock::time_point>> m_formerReadWindows;
    static constexpr size_t maxFormerReadWindows = 64;
    static constexpr std::chrono::seconds formerReadWindowsKept { 60 };
    ReadLimits m_limits {};
    Clock::time_point m_readStart {};
    /// Time in which no answer could come since the read started.
    Clock::duration m_discounted {};
    Clock::time_point m_lastRun {};
    static constexpr std::chrono::milliseconds unscheduledAfter { 500 };
    std::optional<unsigned int> m_roundTrip;
    Clock::time_point m_roundTripAskedAt {};
    static constexpr std::chrono::milliseconds roundTripEvery { 100 };
    /// A server silent for longer is left to the owner's own limit.
    static constexpr std::chrono::seconds serverSilentAtMost { 30 };
    Question m_listQuestion;
    Question m_textQuestion;
    /// This process's text types the owner lists; whether it lists any other.
    std::vector<xcb_atom_t> m_readTypes;
    bool m_typesListed = false;
    bool m_otherTypeOffered = false;
    /// The text types asked for so far.
    std::vector<xcb_atom_t> m_askedTextTypes;
    TextFound m_textFound = TextFound::nothing;
    QByteArray m_readData;
    std::optional<Reading> m_readBack;
};

X11Clipboard::X11Clipboard(std::unique_ptr<Connections> connections)
    : m_connections(std::move(connections))
{ }

X11Clipboard::~X11Clipboard() = default;

std::unique_ptr<X11Clipboard> X11Clipboard::open(const QByteArray &display)
{
    if (display.isEmpty())
        return nullptr;
    auto connections = std::make_unique<Connections>();
    if (!connections->open(display))
        return nullptr;
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(connections)));
}

int X11Clipboard::ownerFd() const
{
    return m_connections->ownerFd();
}

int X11Clipboard::readerFd() const
{
    return m_connections->readerFd();
}

bool X11Clipboard::broken() const
{
    return m_connections->broken();
}

bool X11Clipboard::awaitsReply() const
{
    return m_connections->awaitsReply();
}

void X11Clipboard::dispatch()
{
    m_connections->dispatch();
}

void X11Clipboard::claim(const QByteArray &text)
{
    m_connections->claim(text);
}

std::optional<bool> X11Clipboard::claimed() const
{
    return m_connections->claimed();
}

const QByteArray &X11Clipboard::text() const
{
    return m_connections->text();
}

bool X11Clipboard::takeLoss()
{
    return m_connections->takeLoss();
}

void X11Clipboard::askOwner()
{
    m_connections->askOwner();
}

std::optional<uint32_t> X11Clipboard::owner() const
{
    return m_connections->owner();
}

void X11Clipboard::confirmClaim()
{
    m_connections->confirmClaim();
}

uint32_t X11Clipboard::window() const
{
    return m_connections->window();
}

void X11Clipboard::startReadBack(const ReadLimits &limits)
{
    m_connections->startReadBack(limits);
}

std::optional<X11Clipboard::Reading> X11Clipboard::readBack() const
{
    return m_connections->readBack();
}

} // namespace quorvane::platform
