#pragma once
#include "release/ReleaseDigests.h"

#include <mutex>

// The digests the latest run read from the release: the run's thread keeps
// them, the face's thread reads them.
class LatestDigests
{
public:
    void Keep(const ReleaseDigests &digests)
    {
        std::lock_guard guard(m_lock);
        m_digests = digests;
    }
    ReleaseDigests Get() const
    {
        std::lock_guard guard(m_lock);
        return m_digests;
    }

private:
    mutable std::mutex m_lock;
    ReleaseDigests m_digests;
};
