// The energy_step governor before it registers: no policy runs it, so the
// selection policies fall back to their own capacity estimate.
#include "tarn.h"

int esgov_pre_init(void)
{
	return 0;
}

int get_gov_next_cap(int cpu, int dst_cpu, struct placement_env *env)
{
	return -ENODEV;
}
