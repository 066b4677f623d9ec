// Everything of NuvoCore's synchronisation, thread and timer classes in one include.
#pragma once

#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/Semaphore.h"
#include "nuvo_base/Thread.h"
#include "nuvo_base/Timer.h"
#include "nuvo_base/WaitResult.h"
