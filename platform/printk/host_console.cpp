// SPDX-License-Identifier: GPL-2.0
/* The console driver of the simulated machine: standard error of the process. */
#include "printk_internal.h"

/* Called by console_unlock with the console lock held, logbuf_lock released. */
void console_write_locked_out(const char *text, size_t len)
{
	fwrite(text, 1, len, stderr);
}

void console_flush_host(void)
{
	fflush(stderr);
}
