/*
 * Checks which group the evdev source names as the one whose membership would let the app read
 * keyboards. Each node gives its open error, whether its group may read it, and its owning group.
 * The table expects a group only when a node was refused with EACCES or EPERM, its group may read
 * it, that group is not root, and no keyboard is already readable.
 */
#include "platform/linux/EvdevKeyEventSource.h"

#include <gtest/gtest.h>

#include <cerrno>

using quorvane::platform::EvdevKeyEventSource;
using Node = EvdevKeyEventSource::NodeOwnership;

TEST(EvdevAccessGroup, NamesTheGroupThatWouldGrantKeyboardAccess)
{
    const QString input = QStringLiteral("input");
    const struct {
        const char *name;
        std::vector<Node> keyboards;
        std::optional<QString> expected;
    } cases[] = {
        { "refused, group may read", { { EACCES, true, input } }, input },
        { "one keyboard readable", { { EACCES, true, input }, { 0, true, input } }, std::nullopt },
        { "group may not read", { { EACCES, false, input } }, std::nullopt },
        { "owned by root", { { EACCES, true, QStringLiteral("root") } }, std::nullopt },
        { "another error", { { ENODEV, true, input } }, std::nullopt },
        { "no keyboards", {}, std::nullopt },
        { "first granting group", { { EACCES, false, QStringLiteral("plugdev") }, { EPERM, true, input } }, input },
    };
    // Each case's name is streamed into the failure message, so a failing row names itself.
    for (const auto &c : cases)
        EXPECT_EQ(EvdevKeyEventSource::groupGrantingAccess(c.keyboards), c.expected) << c.name;
}
