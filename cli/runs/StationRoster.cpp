/*
 * Keeps each key's state in a hash and the start order in a separate list: Observe adds a new key
 * to both, Take removes it from the list and marks it running. A key without an entry is what
 * Unknown means.
 */
#include "cli/runs/StationRoster.h"

#include <QSet>

QStringList StationRoster::Observe(int look, const QStringList &present)
{
    const QSet<QString> here(present.cbegin(), present.cend());
    // Handled keys gone since their end are forgotten.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const Entry &entry = it.value();
        // An update that ended after look 3 began stores 3, so look 3 cannot forget its key even
        // if it missed a rebooting port; look 4 can.
        if (entry.state == State::Handled && look > entry.endedAfterLook && !here.contains(it.key()))
            it = m_entries.erase(it);
        else
            ++it;
    }
    QStringList appeared;
    for (const QString &key : present) {
        if (m_entries.contains(key))
            continue;
        // Inserted at once, so a key listed twice in present is queued once.
        m_entries.insert(key, Entry{State::Queued, 0});
        m_queue << key;
        appeared << key;
    }
    return appeared;
}

QStringList StationRoster::Take(int room)
{
    QStringList taken;
    while (room-- > 0 && !m_queue.isEmpty()) {
        const QString key = m_queue.takeFirst();
        m_entries[key].state = State::Running;
        taken << key;
    }
    return taken;
}

void StationRoster::Ended(const QString &key)
{
    auto it = m_entries.find(key);
    // A repeated call changes nothing: the look number of the first end stays.
    if (it == m_entries.end() || it->state != State::Running)
        return;
    it->state = State::Handled;
    it->endedAfterLook = m_looksBegun;
}

StationRoster::State StationRoster::StateOf(const QString &key) const
{
    return m_entries.value(key).state;
}

int StationRoster::Running() const
{
    return int(RunningKeys().size());
}

QStringList StationRoster::RunningKeys() const
{
    QStringList keys;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it->state == State::Running)
            keys << it.key();
    return keys;
}
