// Everything of NuvoCore in one include.
#pragma once

#include "nuvo_base/Barrier.h"
#include "nuvo_base/Console.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"
#include "nuvo_base/Mutex.h"
#include "nuvo_base/SectionGuard.h"
#include "nuvo_base/Semaphore.h"
#include "nuvo_base/SharedMem.h"
#include "nuvo_base/StopWatch.h"
#include "nuvo_base/Thread.h"
#include "nuvo_base/TimeOfDay.h"
#include "nuvo_base/Timer.h"
#include "nuvo_base/WaitResult.h"
