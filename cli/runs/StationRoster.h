#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

// Which instruments a station starts, and when: the bookkeeping of the keys
// (a serial port, an address) as looks at what is present come and go. No I/O.
//
// A key that is present in a look and not known is new: it is queued. A
// queued key starts when there is room (Take). A running key's presence is
// not looked at: an instrument reboots during its update, and its port or
// address goes away and comes back. After its update a key is handled until
// a look that began after that end finds it absent; then it is forgotten,
// and when it is present again it is new again.
class StationRoster
{
public:
    enum class State { Unknown, Queued, Running, Handled };

    // A look begins (a poll of the ports, a scan of the subnets): its number,
    // for Observe. Looks may overlap with the ends of updates.
    int BeginLook() { return ++m_looksBegun; }
    // What the look found present, in the order found: the keys new to the
    // roster, now queued, in that order.
    QStringList Observe(int look, const QStringList &present);
    // Up to room queued keys, first queued first; they are running now.
    QStringList Take(int room);
    // A running key's update ended.
    void Ended(const QString &key);

    State StateOf(const QString &key) const;
    int Queued() const { return int(m_queue.size()); }
    int Running() const;
    // Keys whose presence the looks need not ask about (a LAN scan leaves
    // them out: an instrument in the middle of its update hears nothing more).
    QStringList RunningKeys() const;

private:
    struct Entry
    {
        State state = State::Unknown;
        int endedAfterLook = 0; // Handled: the looks begun when the update ended
    };

    QHash<QString, Entry> m_entries;
    QStringList m_queue;
    int m_looksBegun = 0;
};
