#pragma once

#include <memory>
#include <mutex>
#include <vector>

class TADOConnection;

// The extra connections that one command opens besides its main connection (Show reads a list
// in parts over several at once). When the command is cancelled, the statement running on each
// of them is stopped too, from any thread. The group only points at the connections and keeps
// none of them open.
class ConnectionGroup
{
public:
    // Adds a connection just opened for the command. Throws EDatabaseError when the group has
    // been cancelled already, so that no more work starts for a cancelled command.
    void add(const std::shared_ptr<TADOConnection> &connection);
    // Stops the statement running on every connection added so far (KILL QUERY, through
    // TADOConnection::cancel) and refuses any connection added later. Where the KILL cannot be
    // sent, that connection's statement is left to end by itself.
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<TADOConnection>> m_connections;
    bool m_cancelled = false;
};
