#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

/// A list of values kept in blocks that copies of the list share: a copy costs one pointer per
/// block, and a change copies only the block it touches (a few hundred values), never the whole
/// list. So a writer thread may hold a snapshot of a long list while the list keeps changing.
///
/// A `QList` becomes one without a copy: its blocks are slices of that list, read only; a block is
/// copied into storage of its own the first time it changes. Reading is by position (a search
/// among the blocks) or by iterator (block by block). A value is changed through `modify`, which
/// copies its block first where a copy of the list (or another slice) shares it.
///
/// Like `QList`, one list may be read on several threads at once, and changed on one while no
/// other reads that same list object; copies are separate lists.
template <typename T> class SharedBlockList
{
public:
    /// The most values a block takes before a new one is begun in front of it, and half the most a
    /// block holds before an insertion splits it.
    static constexpr qsizetype blockSize = 256;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;

        reference operator*() const { return *m_at; }
        pointer operator->() const { return m_at; }
        reference operator[](difference_type n) const { return *(*this + n); }

        const_iterator &operator++()
        {
            ++m_index;
            if (++m_at == m_blockEnd)
                enterBlock(m_block + 1);
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator &operator--() { return *this -= 1; }
        const_iterator operator--(int)
        {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator &operator+=(difference_type n)
        {
            if (n != 0)
                *this = m_list->iteratorAt(m_index + n);
            return *this;
        }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index - b.m_index;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_index <=> b.m_index; }

        /// The position in the list.
        [[nodiscard]] qsizetype index() const { return m_index; }

    private:
        friend class SharedBlockList;

        const_iterator(const SharedBlockList *list, qsizetype block, qsizetype offset)
            : m_list(list)
        {
            if (block >= qsizetype(list->m_blocks.size())) {
                m_index = list->size();
                m_block = block;
                return;
            }
            m_index = list->blockStart(block) + offset;
            m_block = block;
            const Block &b = list->m_blocks[std::size_t(block)];
            m_at = b.data() + offset;
            m_blockEnd = b.data() + b.size;
        }
        void enterBlock(qsizetype block)
        {
            m_block = block;
            if (block >= qsizetype(m_list->m_blocks.size())) {
                m_at = m_blockEnd = nullptr;
                return;
            }
            const Block &b = m_list->m_blocks[std::size_t(block)];
            m_at = b.data();
            m_blockEnd = m_at + b.size;
        }

        const SharedBlockList *m_list = nullptr;
        qsizetype m_index = 0;
        qsizetype m_block = 0;
        const T *m_at = nullptr;
        const T *m_blockEnd = nullptr;
    };
    using iterator = const_iterator;
    using value_type = T;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using reference = const T &;
    using const_reference = const T &;

    SharedBlockList() = default;
    /// Takes `list` as it is, without copying a value: its slices become the blocks.
    SharedBlockList(QList<T> list) { adopt(std::move(list)); } // NOLINT: as cheap as a copy of `list`
    SharedBlockList(std::initializer_list<T> values)
        : SharedBlockList(QList<T>(values))
    { }

    [[nodiscard]] qsizetype size() const { return m_size; }
    [[nodiscard]] qsizetype count() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }
    [[nodiscard]] bool empty() const { return m_size == 0; }

    [[nodiscard]] const T &operator[](qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < m_size);
        const auto [block, offset] = locate(i);
        return m_blocks[std::size_t(block)].data()[offset];
    }
    [[nodiscard]] const T &at(qsizetype i) const { return (*this)[i]; }
    [[nodiscard]] const T &first() const { return (*this)[0]; }
    [[nodiscard]] const T &front() const { return first(); }
    [[nodiscard]] const T &last() const { return (*this)[m_size - 1]; }
    [[nodiscard]] const T &back() const { return last(); }

    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, qsizetype(m_blocks.size()), 0); }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }
    [[nodiscard]] const_iterator constBegin() const { return begin(); }
    [[nodiscard]] const_iterator constEnd() const { return end(); }
    /// The iterator at position `i` (`end()` at `size()`).
    [[nodiscard]] const_iterator iteratorAt(qsizetype i) const
    {
        if (i >= m_size)
            return end();
        const auto [block, offset] = locate(i);
        return const_iterator(this, block, offset);
    }

    [[nodiscard]] bool contains(const T &value) const { return std::find(begin(), end(), value) != end(); }
    /// The values as one `QList` (a copy of each).
    [[nodiscard]] QList<T> toList() const
    {
        QList<T> list;
        list.reserve(m_size);
        for (const Block &block : m_blocks)
            appendValues(list, block.data(), block.size);
        return list;
    }

    friend bool operator==(const SharedBlockList &a, const SharedBlockList &b)
    {
        return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const SharedBlockList &a, const QList<T> &b)
    {
        return a.m_size == b.size() && std::equal(a.begin(), a.end(), b.cbegin());
    }

    /// Puts `value` in front; copies at most the first block.
    void prepend(T value)
    {
        if (m_blocks.empty() || m_blocks.front().size >= blockSize) {
            insertBlock(0, std::make_shared<QList<T>>());
            m_blocks.front().storage->reserve(blockSize);
        } else {
            own(0);
        }
        Block &front = m_blocks.front();
        front.storage->prepend(std::move(value));
        ++front.size;
        ++m_size;
        for (qsizetype &end : m_ends)
            ++end;
    }
    void append(T value) { insert(m_size, std::move(value)); }
    /// Puts `value` at position `i` (0 to `size()`); copies at most the block it goes into.
    void insert(qsizetype i, T value)
    {
        Q_ASSERT(i >= 0 && i <= m_size);
        if (i == 0) {
            prepend(std::move(value));
            return;
        }
        // Into the block holding the value before it: at its end, rather than in front of the next.
        const auto [block, offset] = locate(i - 1);
        own(block);
        Block &b = m_blocks[std::size_t(block)];
        b.storage->insert(offset + 1, std::move(value));
        ++b.size;
        ++m_size;
        for (std::size_t k = std::size_t(block); k < m_ends.size(); ++k)
            ++m_ends[k];
        if (b.size > 2 * blockSize)
            split(block);
    }
    /// The value at `i`, to change; where a copy of the list shares its block, the block is
    /// copied first (the copy keeps the value as it was).
    [[nodiscard]] T &modify(qsizetype i)
    {
        Q_ASSERT(i >= 0 && i < m_size);
        const auto [block, offset] = locate(i);
        own(block);
        return (*m_blocks[std::size_t(block)].storage)[offset];
    }
    /// Removes every value for which `predicate` holds; blocks without one stay shared. The number
    /// of values removed.
    template <typename Predicate> qsizetype removeIf(Predicate predicate)
    {
        std::vector<Block> kept;
        kept.reserve(m_blocks.size());
        qsizetype removed = 0;
        for (const Block &block : m_blocks) {
            const T *values = block.data();
            const T *hit = std::find_if(values, values + block.size, predicate);
            if (hit == values + block.size) {
                kept.push_back(block);
                continue;
            }
            auto storage = std::make_shared<QList<T>>();
            storage->reserve(block.size - 1);
            appendValues(*storage, values, hit - values);
            for (const T *value = hit; value != values + block.size; ++value) {
                if (predicate(*value))
                    ++removed;
                else
                    storage->append(*value);
            }
            if (!storage->isEmpty())
                kept.push_back(Block { storage, 0, storage->size(), true });
        }
        if (removed == 0)
            return 0;
        m_blocks = std::move(kept);
        m_size -= removed;
        // Many small blocks left by removals are gathered again, so that finding a position stays
        // a short search.
        if (qsizetype(m_blocks.size()) > 2 * (m_size / blockSize + 1))
            adopt(toList());
        else
            recount();
        return removed;
    }
    void clear()
    {
        m_blocks.clear();
        m_ends.clear();
        m_size = 0;
    }

    /// How many blocks hold the values (for tests and measurements).
    [[nodiscard]] qsizetype blockCount() const { return qsizetype(m_blocks.size()); }

private:
    struct Block {
        // The storage of the block's values, from `offset` on: a list of its own (`owned`), or a
        // list taken whole and shared by every block sliced from it (only ever read).
        std::shared_ptr<QList<T>> storage;
        qsizetype offset = 0;
        qsizetype size = 0;
        bool owned = false;

        [[nodiscard]] const T *data() const { return std::as_const(*storage).constData() + offset; }
    };

    static void appendValues(QList<T> &list, const T *values, qsizetype count)
    {
        list.reserve(list.size() + count);
        std::copy(values, values + count, std::back_inserter(list));
    }
    void adopt(QList<T> list)
    {
        clear();
        m_size = list.size();
        if (list.isEmpty())
            return;
        auto storage = std::make_shared<QList<T>>(std::move(list));
        for (qsizetype at = 0; at < m_size; at += blockSize)
            m_blocks.push_back(Block { storage, at, std::min(blockSize, m_size - at), false });
        if (m_blocks.size() == 1)
            m_blocks.front().owned = true;
        recount();
    }
    void recount()
    {
        m_ends.resize(m_blocks.size());
        qsizetype end = 0;
        for (std::size_t k = 0; k < m_blocks.size(); ++k)
            m_ends[k] = end += m_blocks[k].size;
    }
    [[nodiscard]] qsizetype blockStart(qsizetype block) const
    {
        return block == 0 ? 0 : m_ends[std::size_t(block - 1)];
    }
    /// The block holding position `i`, and the position in it.
    [[nodiscard]] std::pair<qsizetype, qsizetype> locate(qsizetype i) const
    {
        // The newest values, in front, are read the most.
        if (i < m_ends.front())
            return { 0, i };
        const auto block = qsizetype(std::upper_bound(m_ends.begin(), m_ends.end(), i) - m_ends.begin());
        return { block, i - m_ends[std::size_t(block - 1)] };
    }
    /// Gives block `block` storage of its own that nothing else shares, copying its values where
    /// another list or block shares theirs.
    void own(qsizetype block)
    {
        Block &b = m_blocks[std::size_t(block)];
        if (b.owned && b.storage.use_count() == 1)
            return;
        auto storage = std::make_shared<QList<T>>();
        storage->reserve(std::max(b.size + 1, blockSize));
        appendValues(*storage, b.data(), b.size);
        b = Block { std::move(storage), 0, b.size, true };
    }
    void insertBlock(qsizetype at, std::shared_ptr<QList<T>> storage)
    {
        const qsizetype size = storage->size();
        m_blocks.insert(m_blocks.begin() + at, Block { std::move(storage), 0, size, true });
        const qsizetype start = blockStart(at);
        m_ends.insert(m_ends.begin() + at, start + size);
    }
    void split(qsizetype block)
    {
        const Block whole = m_blocks[std::size_t(block)];
        const qsizetype half = whole.size / 2;
        auto second = std::make_shared<QList<T>>();
        second->reserve(blockSize * 2);
        appendValues(*second, whole.data() + half, whole.size - half);
        whole.storage->resize(half);
        m_blocks[std::size_t(block)].size = half;
        m_blocks.insert(m_blocks.begin() + block + 1, Block { second, 0, second->size(), true });
        recount();
    }

    std::vector<Block> m_blocks;
    // Where each block ends: one past its last position.
    std::vector<qsizetype> m_ends;
    qsizetype m_size = 0;
};

} // namespace quorvane
