#pragma once

#include <memory>
#include <mutex>
#include <vector>

class TADOConnection;

// The connections that work for one command beside its own, so that the command's cancel can
// stop the statements of all of them, from any thread. It holds none of them open.
class ConnectionGroup
{
public:
    // A connection opened for the work. Throws EDatabaseError when the group was cancelled
    // already: nothing more is to run for it.
    void add(const std::shared_ptr<TADOConnection> &connection);
    // Stops what runs on every connection added (KILL QUERY, TADOConnection::cancel), and
    // refuses those added later. A connection whose cancel fails is left to end its statement.
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<TADOConnection>> m_connections;
    bool m_cancelled = false;
};
