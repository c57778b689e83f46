// Probes on the platform's PELT and overutilisation tracepoints: none are
// hung until the extension's trace systems exist.
#include "tarn.h"

void hook_init(void)
{
}
