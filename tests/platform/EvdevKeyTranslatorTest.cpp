/*
 * Tests the evdev path in two layers. The translator turns raw input records, tagged with a device
 * number, into modifier-flag changes and Escape presses, keeping per-device held keys and
 * resyncing from a query callback after an overflow. The source side is checked apart from it:
 * access is classified from node probes, sysfs key-capability masks are parsed, and hold-to-talk
 * keys are judged against a fake /dev/input and sysfs tree built in a temporary directory. A
 * directory watch is expected to signal keyboards being plugged in and out.
 */
#include "platform/linux/EvdevKeyTranslator.h"
#include "platform/linux/EvdevKeyEventSource.h"
#include "tests/support/RunTask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

using namespace quorvane::platform;
namespace F = KeyFlags;

namespace {

// Builds an EV_KEY record; by Linux input convention value 1 is a press, 2 an autorepeat and 0 a
// release.
input_event key(int code, int value)
{
    input_event e {};
    e.type = EV_KEY;
    e.code = static_cast<quint16>(code);
    e.value = value;
    return e;
}

// SYN_REPORT closes a batch of records; SYN_DROPPED tells that the kernel buffer overflowed and
// records were lost.
input_event syn(int code = SYN_REPORT)
{
    input_event e {};
    e.type = EV_SYN;
    e.code = static_cast<quint16>(code);
    return e;
}

// Expected event after a modifier change: it carries the whole modifier set then held, with key
// code 0.
KeyEvent flags(quint64 f)
{
    return { KeyEvent::Type::flagsChanged, f, 0 };
}

// An Escape key-down carries the modifiers held at that moment.
KeyEvent escape(quint64 f = 0)
{
    return { KeyEvent::Type::keyDown, f, escapeKeyCode };
}

// The device number lets the translator keep held keys apart per keyboard.
struct Step {
    int device;
    input_event record;
};

// Output of every feed call is concatenated in input order, so a case compares the whole timeline
// at once.
std::vector<KeyEvent> run(EvdevKeyTranslator &translator, const std::vector<Step> &steps)
{
    std::vector<KeyEvent> out;
    for (const Step &s : steps) {
        for (const KeyEvent &e : translator.feed(s.device, s.record))
            out.push_back(e);
    }
    return out;
}

} // namespace

// Right-side keys set both the side-neutral flag and the right-side one; a repeat or an unchanged
// set emits nothing.
TEST(EvdevKeyTranslator, KeyTimelines)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<KeyEvent> expected;
    } cases[] = {
        { "fn press, repeat, release",
            { { 1, key(KEY_FN, 1) }, { 1, syn() }, { 1, key(KEY_FN, 2) }, { 1, key(KEY_FN, 0) }, { 1, syn() } },
            { flags(F::secondaryFn), flags(0) } },
        { "right-side keys set their device bits",
            { { 1, key(KEY_RIGHTALT, 1) }, { 1, key(KEY_RIGHTSHIFT, 1) }, { 1, key(KEY_RIGHTMETA, 1) },
                { 1, key(KEY_RIGHTCTRL, 1) } },
            { flags(F::option | F::rightOption), flags(F::option | F::rightOption | F::shift | F::rightShift),
                flags(F::option | F::rightOption | F::shift | F::rightShift | F::command | F::rightCommand),
                flags(F::option | F::rightOption | F::shift | F::rightShift | F::command | F::rightCommand | F::control
                    | F::rightControl) } },
        { "command held then right alt (append)",
            { { 1, key(KEY_LEFTMETA, 1) }, { 1, key(KEY_RIGHTALT, 1) }, { 1, key(KEY_RIGHTALT, 0) } },
            { flags(F::command | F::leftCommand), flags(F::command | F::leftCommand | F::option | F::rightOption),
                flags(F::command | F::leftCommand) } },
        { "escape press and repeats cancel, release does not; flags ride along",
            { { 1, key(KEY_LEFTSHIFT, 1) }, { 1, key(KEY_ESC, 1) }, { 1, key(KEY_ESC, 2) }, { 1, key(KEY_ESC, 0) } },
            { flags(F::shift | F::leftShift), escape(F::shift | F::leftShift), escape(F::shift | F::leftShift) } },
        { "ordinary keys are ignored", { { 1, key(KEY_A, 1) }, { 1, key(KEY_A, 0) }, { 1, key(KEY_SPACE, 2) } }, {} },
        { "same key on two keyboards: released only when both let go",
            { { 1, key(KEY_RIGHTALT, 1) }, { 2, key(KEY_RIGHTALT, 1) }, { 1, key(KEY_RIGHTALT, 0) },
                { 2, key(KEY_RIGHTALT, 0) } },
            { flags(F::option | F::rightOption), flags(0) } },
    };
    for (const auto &c : cases) {
        // A fresh translator per case, so keys held at the end of one case do not leak into the
        // next.
        EvdevKeyTranslator translator;
        EXPECT_EQ(run(translator, c.steps), c.expected) << c.name;
    }
}

TEST(EvdevKeyTranslator, SynDroppedResyncsFromTheDeviceSoALostReleaseIsNotStuck)
{
    std::map<int, std::vector<int>> deviceState;
    int queries = 0;
    // The callback stands in for asking the device which keys are down; operator[] yields an empty
    // list for a device never set.
    EvdevKeyTranslator translator([&](int device) {
        ++queries;
        return deviceState[device];
    });

    deviceState[1] = { KEY_FN };
    EXPECT_EQ(
        run(translator, { { 1, key(KEY_FN, 1) }, { 1, syn() } }), std::vector<KeyEvent> { flags(F::secondaryFn) });

    // The release is lost in the overflow; what arrives before the next report is not trusted.
    deviceState[1] = { KEY_LEFTSHIFT };
    // Between SYN_DROPPED and the next SYN_REPORT, records are discarded and the device is not yet
    // queried.
    EXPECT_TRUE(run(translator, { { 1, syn(SYN_DROPPED) }, { 1, key(KEY_FN, 1) }, { 1, key(KEY_ESC, 1) } }).empty());
    EXPECT_EQ(queries, 0);
    // At the report the device is queried once and its answer replaces the held set: Fn is gone
    // and left Shift is held, giving one flags event.
    EXPECT_EQ(run(translator, { { 1, syn() } }), std::vector<KeyEvent> { flags(F::shift | F::leftShift) });
    EXPECT_EQ(queries, 1);

    // Afterwards the stream is read normally again, and a resync that finds nothing new is silent.
    EXPECT_EQ(run(translator, { { 1, key(KEY_LEFTSHIFT, 0) } }), std::vector<KeyEvent> { flags(0) });
    deviceState[1] = {};
    // Nothing is held and the device reports nothing, so the resync changes no flags and emits no
    // event.
    EXPECT_TRUE(run(translator, { { 1, syn(SYN_DROPPED) }, { 1, syn() } }).empty());
}

TEST(EvdevKeyTranslator, UnplugReleasesWhatTheKeyboardHeld)
{
    EvdevKeyTranslator translator;
    // Fn is held on device 1 and left Meta on device 2.
    run(translator, { { 1, key(KEY_FN, 1) }, { 2, key(KEY_LEFTMETA, 1) } });
    // Dropping device 1 releases its Fn, and the new flags keep the Command held on device 2.
    EXPECT_EQ(translator.removeDevice(1), std::vector<KeyEvent> { flags(F::command | F::leftCommand) });
    // Removing a device already removed changes nothing.
    EXPECT_TRUE(translator.removeDevice(1).empty());
    EXPECT_EQ(translator.removeDevice(2), std::vector<KeyEvent> { flags(0) });
}

TEST(EvdevKeyEventSource, AccessClassification)
{
    using A = EvdevKeyEventSource::Access;
    using P = EvdevKeyEventSource::NodeProbe;
    // No probes is unknown; one readable node is enough for granted; refusals by EACCES or EPERM
    // alone are denied; an ENODEV alone is unknown.
    EXPECT_EQ(EvdevKeyEventSource::classifyAccess({}), A::unknown);
    EXPECT_EQ(EvdevKeyEventSource::classifyAccess({ P { "a", EACCES }, P { "b", 0 } }), A::granted);
    EXPECT_EQ(EvdevKeyEventSource::classifyAccess({ P { "a", EACCES }, P { "b", EPERM } }), A::denied);
    EXPECT_EQ(EvdevKeyEventSource::classifyAccess({ P { "a", ENODEV } }), A::unknown);
}

TEST(EvdevKeyEventSource, CapabilityMaskBits)
{
    // A typical keyboard: words are most significant first; KEY_ESC is bit 1 of the last word.
    const QByteArray keyboard = "120013 0 0 0 0 0 0 0 1000000000000 ff800000000007ff febeffdfffefffff fffffffffffffffe";
    // The mask is space-separated hex words, most significant first; code c sits in word c/64
    // counted from the right, at bit c%64.
    EXPECT_TRUE(EvdevKeyEventSource::capabilityMaskHas(keyboard, KEY_ESC));
    EXPECT_TRUE(EvdevKeyEventSource::capabilityMaskHas(keyboard, KEY_LEFTSHIFT));
    EXPECT_TRUE(EvdevKeyEventSource::capabilityMaskHas(keyboard, KEY_RIGHTMETA));
    // A power button: only KEY_POWER (116).
    const QByteArray power = "10000000000000 0";
    // KEY_POWER 116 is word 1 from the right at bit 52, and 1 followed by thirteen hex zeros is
    // exactly 1<<52.
    EXPECT_TRUE(EvdevKeyEventSource::capabilityMaskHas(power, KEY_POWER));
    EXPECT_FALSE(EvdevKeyEventSource::capabilityMaskHas(power, KEY_ESC));
    EXPECT_FALSE(EvdevKeyEventSource::capabilityMaskHas("0", KEY_FN));
    // An empty mask holds no code.
    EXPECT_FALSE(EvdevKeyEventSource::capabilityMaskHas("", KEY_ESC));
}

class EvdevKeyEventSourceDirs : public quorvane::test::TempDirTest
{
};

TEST_F(EvdevKeyEventSourceDirs, NoKeyboardNodesIsUnknownAndStillGivesAListeningTap)
{
    // Neither directory exists, so there are no nodes to probe.
    EvdevKeyEventSource source(filePath(QStringLiteral("dev-input")), filePath(QStringLiteral("sys")));
    EXPECT_EQ(source.checkAccess(), EvdevKeyEventSource::Access::unknown);
    EXPECT_FALSE(source.canConsumeEvents());
    // A tap is still made and enabled even though no keyboard events can be read.
    auto tap = source.createTap(KeyEventSource::TapMode::filtering, [](const KeyEvent &) { return true; });
    ASSERT_NE(tap, nullptr);
    EXPECT_TRUE(tap->isEnabled());
}

namespace {

// A sysfs key-capability list (64-bit words, most significant first) holding `codes`.
QByteArray capabilities(const std::vector<int> &codes)
{
    // Eight words cover codes below 512; each code sets bit code%64 of word code/64.
    std::vector<quint64> words(8, 0);
    for (int code : codes)
        words[std::size_t(code / 64)] |= quint64(1) << (code % 64);
    QByteArrayList text;
    // Walked from the last word, so the text puts the most significant word first, in the hex form
    // without leading zeros that the parser reads.
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        text.append(QByteArray::number(*it, 16));
    return text.join(' ');
}

} // namespace

TEST_F(EvdevKeyEventSourceDirs, TellsWhichHoldToTalkKeysTheKeyboardsSend)
{
    const QString devices = filePath(QStringLiteral("dev-input"));
    const QString sysfs = filePath(QStringLiteral("sys"));
    // Creates an empty node file; with a capability list it also writes
    // sysfs/<name>/device/capabilities/key, and without one it leaves no key list for that node.
    auto addNode = [&](const QString &name, const std::optional<QByteArray> &caps) {
        QDir().mkpath(devices);
        QFile node(devices + QLatin1Char('/') + name);
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        if (!caps)
            return;
        const QString dir = sysfs + QLatin1Char('/') + name + QStringLiteral("/device/capabilities");
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/key"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*caps + '\n');
    };
    EvdevKeyEventSource source(devices, sysfs);
    // With no node at all, no key is reported.
    EXPECT_FALSE(source.keyboardsReport(F::rightOption)) << "no keyboard at all";

    // A PC keyboard without Fn, and a power button.
    addNode(QStringLiteral("event0"), capabilities({ KEY_ESC, KEY_RIGHTALT, KEY_RIGHTCTRL, KEY_RIGHTSHIFT }));
    addNode(QStringLiteral("event1"), capabilities({ KEY_POWER }));
    // event0 sends right Alt, so right Option is reported; the power button adds nothing.
    EXPECT_TRUE(source.keyboardsReport(F::rightOption));
    EXPECT_TRUE(source.keyboardsReport(F::rightControl));
    EXPECT_TRUE(source.keyboardsReport(F::rightShift));
    EXPECT_FALSE(source.keyboardsReport(F::rightCommand));
    EXPECT_FALSE(source.keyboardsReport(F::secondaryFn));
    // Side-neutral Option is false even though right Alt is present, since it maps to no key code.
    EXPECT_FALSE(source.keyboardsReport(F::option)) << "a side-neutral mask names no key";

    // A laptop keyboard that sends Fn.
    addNode(QStringLiteral("event2"), capabilities({ KEY_ESC, KEY_FN, KEY_RIGHTMETA }));
    // event2 adds Fn and right Meta, so both now report true beside event0.
    EXPECT_TRUE(source.keyboardsReport(F::secondaryFn));
    EXPECT_TRUE(source.keyboardsReport(F::rightCommand));

    // A node whose key list cannot be read: nothing is claimed.
    EvdevKeyEventSource unreadable(devices, filePath(QStringLiteral("no-sys")));
    // The sysfs root is missing, so no key list can rule the key out and the test expects true.
    EXPECT_TRUE(unreadable.keyboardsReport(F::rightCommand));
}

TEST_F(EvdevKeyEventSourceDirs, AnnouncesKeyboardsPluggedInAndOut)
{
    const QString devices = filePath(QStringLiteral("dev-input"));
    ASSERT_TRUE(QDir().mkpath(devices));
    EvdevKeyEventSource source(devices, filePath(QStringLiteral("sys")));
    int changes = 0;
    // Counts each keyboardsChanged emission.
    QObject::connect(&source, &KeyboardKeys::keyboardsChanged, [&changes]() { ++changes; });

    const QString node = devices + QStringLiteral("/event4");
    QFile plugged(node);
    ASSERT_TRUE(plugged.open(QIODevice::WriteOnly));
    plugged.close();
    ASSERT_TRUE(quorvane::test::waitUntil([&]() { return changes >= 1; }));
    // Snapshot so the next wait needs a strictly later emission, not the one already seen.
    const int atOnce = changes;
    // Again once udev has set the new node up (its owner, its access, its key list).
    ASSERT_TRUE(quorvane::test::waitUntil([&]() { return changes > atOnce; }));

    const int beforeRemoval = changes;
    ASSERT_TRUE(QFile::remove(node));
    // Deleting the node must raise a further change.
    ASSERT_TRUE(quorvane::test::waitUntil([&]() { return changes > beforeRemoval; }));
}
