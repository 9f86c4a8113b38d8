#ifndef MOXPREPAREDFILES_P_H
#define MOXPREPAREDFILES_P_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

/**
 * Values worked out ahead for a list of distinct files (one listing), each used once, by
 * file name: what a build's threads prepared until the build asks for it.
 *
 * The build asks in the order of the list, now and then passing a file over, so the
 * next few files are tried first; only a file asked out of turn makes an index by name
 * (once). Looked up like a hash: constFind() is cend() for a file not prepared or
 * already erased.
 */
template<typename T>
class MoxPreparedFiles
{
public:
    using const_iterator = const T *;

    /// Replaces the contents: @p values[i] for @p files[i].
    void assign(const QStringList &files, QList<T> values)
    {
        clear();
        if (files.size() != values.size()) {
            return;
        }
        m_files = files;
        m_values = std::move(values);
        m_taken.assign(size_t(m_files.size()), false);
        m_left = m_files.size();
    }

    void clear()
    {
        m_files = QStringList();
        m_values = QList<T>();
        m_taken = std::vector<char>();
        m_index = QHash<QString, qsizetype>();
        m_indexed = false;
        m_next = 0;
        m_left = 0;
    }

    bool isEmpty() const { return m_left == 0; }

    const_iterator cend() const { return nullptr; }

    const_iterator constFind(const QString &file) const
    {
        if (m_left == 0) {
            return cend();
        }
        const qsizetype end = std::min(m_files.size(), m_next + LookAhead);
        for (qsizetype i = m_next; i < end; ++i) {
            if (!m_taken[size_t(i)] && m_files.at(i) == file) {
                m_next = i;
                return m_values.constData() + i;
            }
        }
        if (!m_indexed) {
            m_indexed = true;
            m_index.reserve(m_left);
            for (qsizetype i = 0; i < m_files.size(); ++i) {
                if (!m_taken[size_t(i)]) {
                    m_index.insert(m_files.at(i), i);
                }
            }
        }
        const auto found = m_index.constFind(file);
        return found == m_index.cend() ? cend() : m_values.constData() + *found;
    }

    /// Marks the value @p it (from constFind()) used: it is not found again.
    void erase(const_iterator it)
    {
        if (it == cend()) {
            return;
        }
        const qsizetype i = it - m_values.constData();
        if (i < 0 || i >= m_values.size() || m_taken[size_t(i)]) {
            return;
        }
        m_taken[size_t(i)] = true;
        --m_left;
        m_next = i + 1;
        if (m_indexed) {
            m_index.remove(m_files.at(i));
        }
    }

private:
    // The files the build passes over between two it asks for: a handful.
    static constexpr qsizetype LookAhead = 8;

    QStringList m_files;
    QList<T> m_values;
    // Written for every file used: a plain vector has no sharing to check each time.
    std::vector<char> m_taken;
    mutable QHash<QString, qsizetype> m_index;
    mutable bool m_indexed = false;
    mutable qsizetype m_next = 0;
    qsizetype m_left = 0;
};

#endif
