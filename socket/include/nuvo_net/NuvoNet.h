// Everything of NuvoNet in one include: the socket client and the socket server.
#pragma once

#include "nuvo_net/Export.h"
#include "nuvo_net/SocketClient.h"
#include "nuvo_net/SocketServer.h"
#include "nuvo_net/SocketTypes.h"
