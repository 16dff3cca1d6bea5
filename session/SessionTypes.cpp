// Anchors the session library while its classes are header-only.
#include "UpdateView.h"
#include "WorkerStop.h"
