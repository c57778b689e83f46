// The extension's trace events: records, output and tracefs entries. The
// assignments read the extension's and the run queues' state, so tarn.h
// (which declares the events through trace.h) comes first.
#include "tarn.h"

#define CREATE_TRACE_POINTS
#include "trace_tarn.h"
#include "trace_tarn_debug.h"
