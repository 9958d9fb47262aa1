// What the local-server activation (localserver.cpp) and the remote calls (remote.cpp) share.
#pragma once

#include <memory>

#include "qel/com/com.h"
#include "runtime_internal.h"

namespace qel::detail {

class Connection;

// A client connection over a connected socket (adopted).
std::shared_ptr<Connection> makeConnection(int fd);
bool connectionBroken(const Connection& connection);
// Asks the server behind the connection for its class object and gives a proxy for riid.
HRESULT remoteClassObject(const std::shared_ptr<Connection>& connection, REFCLSID clsid,
                          REFIID riid, void** ppv);

// Serves an accepted socket (adopted) of the endpoint of clsid on its own thread; the calls run in
// apt (null: on that thread).
void serveConnection(int fd, REFCLSID clsid, std::shared_ptr<Apartment> apt);
// Owner thread, at the end of apt: cuts off its clients and releases what they held.
void endServerConnectionsOf(const Apartment* apt);

// Owner thread: the class object offered to other processes for clsid, queried for riid.
// REGDB_E_CLASSNOTREG when this process does not (or no longer) offer it.
HRESULT offeredLocalClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace qel::detail
