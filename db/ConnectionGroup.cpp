/*
 * Holds weak references to a command's extra connections under one mutex, so a cancel from another
 * thread either finds a connection in the list or makes its add throw.
 */
#include "db/ConnectionGroup.h"

#include "db/DatabaseError.h"
#include "db/TADOConnection.h"

void ConnectionGroup::add(const std::shared_ptr<TADOConnection> &connection)
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        throw EDatabaseError(QStringLiteral("The work was cancelled"));
    std::erase_if(m_connections, [](const std::weak_ptr<TADOConnection> &c) { return c.expired(); });
    m_connections.push_back(connection);
}

void ConnectionGroup::cancel()
{
    std::vector<std::weak_ptr<TADOConnection>> connections;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        // Taking the list out under the lock lets the cancels below run without it, so add and
        // cancelled need not wait for them.
        connections.swap(m_connections);
    }
    for (const auto &weak : connections) {
        if (const auto connection = weak.lock()) {
            try {
                connection->cancel();
            } catch (const EDatabaseError &) {
                // The statement will end by itself; the command it worked for is over anyway.
            }
        }
    }
}

bool ConnectionGroup::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}
