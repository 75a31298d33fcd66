#include "platform/linux/MappedFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using quorvane::platform::MappedFile;

namespace {

std::atomic<int> faultsPassedOn { 0 };

// Stands for a handler installed before the first mapping (crash capture's): it mends the fault
// the way a real one cannot, so that the test goes on.
void earlierHandler(int, siginfo_t *info, void *)
{
    ++faultsPassedOn;
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t(::sysconf(_SC_PAGESIZE) - 1);
    ::mmap(reinterpret_cast<void *>(page), std::size_t(::sysconf(_SC_PAGESIZE)), PROT_READ,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

class MappedFileTest : public quorvane::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        struct sigaction action {
        };
        action.sa_sigaction = earlierHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGBUS, &action, &m_saved), 0);
        faultsPassedOn = 0;
    }
    void TearDown() override { ::sigaction(SIGBUS, &m_saved, nullptr); }

    /// A file of `pages` pages of 'x', open for reading and writing.
    int makeFile(const QString &name, int pages)
    {
        const int fd = ::open(QFile::encodeName(filePath(name)).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const QByteArray bytes(pages * ::sysconf(_SC_PAGESIZE), 'x');
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        return fd;
    }

    struct sigaction m_saved {
    };
};

} // namespace

// A file cut shorter while mapped (another program rewriting it in place) reads as zeros where it
// lost its pages, instead of ending the process; every other bus error still reaches the handler
// installed before.
TEST_F(MappedFileTest, PagesLostToATruncationReadAsZerosAndOtherFaultsPassOn)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const int fd = makeFile(QStringLiteral("history.json"), 4);
    {
        const MappedFile mapped(fd, 4 * page);
        ASSERT_TRUE(mapped.isMapped());
        EXPECT_EQ(mapped.bytes().at(3 * page), 'x');
        EXPECT_FALSE(mapped.lostPages());

        ASSERT_EQ(::ftruncate(fd, 0), 0);
        const volatile char *bytes = mapped.bytes().data();
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[3 * page + 7], 0);
        EXPECT_TRUE(mapped.lostPages());
        EXPECT_EQ(faultsPassedOn, 0);
    }
    ::close(fd);

    // A mapping of someone else's: its fault is not this one's to mend.
    const int third = makeFile(QStringLiteral("third"), 1);
    const MappedFile alive(third, page);
    ::close(third);
    const int other = makeFile(QStringLiteral("other"), 1);
    auto *foreign = static_cast<const volatile char *>(::mmap(nullptr, page, PROT_READ, MAP_SHARED, other, 0));
    ASSERT_NE(foreign, MAP_FAILED);
    ASSERT_EQ(::ftruncate(other, 0), 0);
    EXPECT_EQ(foreign[0], 0);
    EXPECT_EQ(faultsPassedOn, 1);
    EXPECT_FALSE(alive.lostPages());
    ::munmap(const_cast<char *>(foreign), page);
    ::close(other);
}
