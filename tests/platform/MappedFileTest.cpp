#include "platform/linux/MappedFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

using quorvane::platform::MappedFile;

namespace {

std::atomic<int> faultsPassedOn { 0 };
std::atomic<int> lastCodePassedOn { 0 };

std::size_t pageSize()
{
    return std::size_t(::sysconf(_SC_PAGESIZE));
}

// Stands for a handler installed before the mapping (crash capture's): it mends a fault the way a
// real one cannot, so that the test goes on, and leaves a signal sent by a process alone.
void earlierHandler(int, siginfo_t *info, void *)
{
    ++faultsPassedOn;
    lastCodePassedOn = info->si_code;
    if (info->si_code <= 0)
        return;
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t(pageSize() - 1);
    ::mmap(reinterpret_cast<void *>(page), pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

struct sigaction handlerOf(void (*handler)(int), int flags = 0)
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    return action;
}

struct sigaction handlerOf(void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction action {
    };
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return action;
}

/// A mapping of someone else's, not watched: a page of a file of its own, at `at` when given
/// (which must be free).
class ForeignMapping
{
public:
    ForeignMapping(const QString &file, std::uintptr_t at = 0)
    {
        m_fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const QByteArray bytes(qsizetype(pageSize()), 'f');
        EXPECT_EQ(::write(m_fd, bytes.constData(), pageSize()), qsizetype(pageSize()));
        void *mapped = ::mmap(reinterpret_cast<void *>(at), pageSize(), PROT_READ,
            MAP_SHARED | (at != 0 ? MAP_FIXED_NOREPLACE : 0), m_fd, 0);
        if (mapped != MAP_FAILED && (at == 0 || reinterpret_cast<std::uintptr_t>(mapped) == at))
            m_data = static_cast<const volatile char *>(mapped);
        else if (mapped != MAP_FAILED)
            ::munmap(mapped, pageSize());
    }
    ~ForeignMapping()
    {
        if (m_data)
            ::munmap(const_cast<char *>(m_data), pageSize());
        ::close(m_fd);
    }
    ForeignMapping(const ForeignMapping &) = delete;
    ForeignMapping &operator=(const ForeignMapping &) = delete;

    [[nodiscard]] bool isMapped() const { return m_data != nullptr; }
    [[nodiscard]] std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(m_data); }
    /// Cuts the file to nothing and reads the mapping: a bus error at `address()`.
    char fault() const
    {
        EXPECT_EQ(::ftruncate(m_fd, 0), 0);
        return m_data[0];
    }

private:
    int m_fd = -1;
    const volatile char *m_data = nullptr;
};

class MappedFileTest : public quorvane::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        const struct sigaction action = handlerOf(earlierHandler);
        ASSERT_EQ(::sigaction(SIGBUS, &action, &m_saved), 0);
        faultsPassedOn = 0;
        lastCodePassedOn = 0;
        // A fault that nobody mends comes back for ever: the process ends by the alarm instead.
        ::alarm(60);
    }
    void TearDown() override
    {
        ::alarm(0);
        ::sigaction(SIGBUS, &m_saved, nullptr);
    }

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

class MappedFileDeathTest : public MappedFileTest
{
protected:
    void SetUp() override
    {
        MappedFileTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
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

// Only a fault at an address a watched mapping holds now is taken: not one in the page right after
// its end, not one in a mapping that took the place of one gone, not a signal a process sent that
// names an address inside one.
TEST_F(MappedFileTest, OnlyAFaultInsideAWatchedMappingIsTaken)
{
    const int fd = makeFile(QStringLiteral("history.json"), 1);
    // A mapping of someone else's in the very page after the watched one: mappings are placed
    // from the top down, so one made right after another usually ends where that one begins (a
    // few tries, the foreign pages kept, for a hole of one page somewhere above).
    std::vector<std::unique_ptr<ForeignMapping>> tried;
    std::unique_ptr<MappedFile> watched;
    for (int attempt = 0; attempt < 8 && !watched; ++attempt) {
        tried.push_back(std::make_unique<ForeignMapping>(filePath(QStringLiteral("after-%1").arg(attempt))));
        ASSERT_TRUE(tried.back()->isMapped());
        auto candidate = std::make_unique<MappedFile>(fd, pageSize());
        ASSERT_TRUE(candidate->isMapped());
        if (reinterpret_cast<std::uintptr_t>(candidate->bytes().data()) + pageSize() == tried.back()->address())
            watched = std::move(candidate);
    }
    ASSERT_TRUE(watched) << "no mapping of someone else's could be put right after the watched one";
    const auto start = reinterpret_cast<std::uintptr_t>(watched->bytes().data());

    {
        SCOPED_TRACE("a mapping right after the watched one");
        EXPECT_EQ(tried.back()->fault(), 0);
        EXPECT_EQ(faultsPassedOn, 1);
        EXPECT_FALSE(watched->lostPages());
    }
    {
        SCOPED_TRACE("a signal sent with a watched address");
        siginfo_t info {};
        info.si_signo = SIGBUS;
        info.si_code = SI_QUEUE;
        info.si_addr = const_cast<char *>(watched->bytes().data() + 8);
        ASSERT_EQ(::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info), 0);
        EXPECT_EQ(faultsPassedOn, 2);
        EXPECT_EQ(lastCodePassedOn, SI_QUEUE);
        EXPECT_FALSE(watched->lostPages());
        EXPECT_EQ(watched->bytes().at(8), 'x');
    }
    {
        SCOPED_TRACE("a mapping where a watched one was");
        watched.reset();
        const ForeignMapping successor(filePath(QStringLiteral("successor")), start);
        ASSERT_TRUE(successor.isMapped());
        EXPECT_EQ(successor.fault(), 0);
        EXPECT_EQ(faultsPassedOn, 3);
    }
    ::close(fd);
}

// The handler watches so many mappings at once; one more is not made (its reader reads the file
// instead) rather than made unwatched, and a place given back is taken again.
TEST_F(MappedFileTest, BeyondTheWatchedMappingsNothingIsMapped)
{
    const int fd = makeFile(QStringLiteral("history.json"), 1);
    std::vector<std::unique_ptr<MappedFile>> alive;
    for (std::size_t i = 0; i < MappedFile::maxWatched; ++i) {
        alive.push_back(std::make_unique<MappedFile>(fd, pageSize()));
        ASSERT_TRUE(alive.back()->isMapped()) << i;
    }
    EXPECT_FALSE(MappedFile(fd, pageSize()).isMapped());
    alive.erase(alive.begin() + 3);
    const MappedFile again(fd, pageSize());
    EXPECT_TRUE(again.isMapped());

    // Every one of them is watched.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(again.bytes().data()[0], 0);
    EXPECT_TRUE(again.lostPages());
    for (const auto &mapped : alive) {
        EXPECT_EQ(static_cast<const volatile char *>(mapped->bytes().data())[0], 0);
        EXPECT_TRUE(mapped->lostPages());
    }
    EXPECT_EQ(faultsPassedOn, 0);
    ::close(fd);
}

// --- What is not the handler's goes on as if it were not there -----------------------------------

namespace {

std::atomic<std::uintptr_t> expectedAddress { 0 };
std::atomic<bool> laterHandlerRan { false };
struct sigaction laterHandlersPredecessor {
};

void plainHandler(int)
{
    ::_exit(42);
}

void infoHandler(int signal, siginfo_t *info, void *)
{
    ::_exit(signal == SIGBUS && info->si_code == BUS_ADRERR
                && reinterpret_cast<std::uintptr_t>(info->si_addr) == expectedAddress
            ? 43
            : 44);
}

// The first one installed: it exits with 45 when it comes second, after the later handler.
void firstHandler(int, siginfo_t *info, void *)
{
    ::_exit(laterHandlerRan && reinterpret_cast<std::uintptr_t>(info->si_addr) == expectedAddress ? 45 : 46);
}

// Installed over the mapping's handler, as handlers that pass on what is not theirs are: it hands
// the signal to the handler it found.
void laterHandler(int signal, siginfo_t *info, void *context)
{
    if (laterHandlerRan.exchange(true))
        ::_exit(47); // handed back to itself: a loop
    laterHandlersPredecessor.sa_sigaction(signal, info, context);
}

} // namespace

// A bus error that is not a lost page of a watched mapping reaches what would have had it without
// the handler, as that would have had it: the default ends the process, a plain handler is called
// with the signal, an SA_SIGINFO one with the fault's details. A fault never loops.
TEST_F(MappedFileDeathTest, AFaultElsewhereGoesWhereItWouldHaveGone)
{
    const auto faultElsewhere = [this](const struct sigaction &predecessor) {
        ::alarm(10); // a fault that comes back for ever ends by the alarm, not by the signal
        ::sigaction(SIGBUS, &predecessor, nullptr);
        const int fd = makeFile(QStringLiteral("history.json"), 1);
        const MappedFile watched(fd, pageSize());
        const ForeignMapping foreign(filePath(QStringLiteral("other")));
        expectedAddress = foreign.address();
        (void)foreign.fault();
    };
    EXPECT_EXIT(faultElsewhere(handlerOf(SIG_DFL)), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(faultElsewhere(handlerOf(SIG_IGN)), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(faultElsewhere(handlerOf(plainHandler)), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(faultElsewhere(handlerOf(infoHandler)), ::testing::ExitedWithCode(43), "");
}

// A SIGBUS that a process sends is no fault: it is passed on, and by default ends the process.
TEST_F(MappedFileDeathTest, ASignalSentByAProcessIsNeverTaken)
{
    const auto sent = [this](bool toThisThread) {
        ::alarm(10);
        const struct sigaction fallback = handlerOf(SIG_DFL);
        ::sigaction(SIGBUS, &fallback, nullptr);
        const int fd = makeFile(QStringLiteral("history.json"), 1);
        const MappedFile watched(fd, pageSize());
        if (toThisThread)
            ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS);
        else
            ::kill(::getpid(), SIGBUS);
        // Still running: the signal was swallowed.
    };
    EXPECT_EXIT(sent(false), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(sent(true), ::testing::KilledBySignal(SIGBUS), "");
}

// Whatever the order of installing: a handler installed after a mapping was made (crash capture
// installed late) is put behind the handler by the next mapping, so the first mapping's lost pages
// are still taken, and every other fault reaches the later handler first and, when that one hands
// it on, the one installed before all of them.
TEST_F(MappedFileDeathTest, AHandlerInstalledLaterGoesFirstAndTheOneBeforeStillFollows)
{
    const auto scenario = [this]() {
        ::alarm(10);
        const struct sigaction first = handlerOf(firstHandler);
        ::sigaction(SIGBUS, &first, nullptr);
        const int fd = makeFile(QStringLiteral("history.json"), 1);
        const MappedFile early(fd, pageSize());

        const struct sigaction later = handlerOf(laterHandler);
        ::sigaction(SIGBUS, &later, &laterHandlersPredecessor);
        const int second = makeFile(QStringLiteral("second"), 1);
        const MappedFile late(second, pageSize());
        (void)::ftruncate(fd, 0);
        if (static_cast<const volatile char *>(early.bytes().data())[0] != 0 || !early.lostPages() || laterHandlerRan)
            ::_exit(48);

        const ForeignMapping foreign(filePath(QStringLiteral("other")));
        expectedAddress = foreign.address();
        (void)foreign.fault();
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(45), "");
}
