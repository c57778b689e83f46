/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Tracepoints: hook sites that probes attach to at run time.
 *
 * DECLARE_TRACE(name, TP_PROTO(...), TP_ARGS(...)) in a header declares the
 * tracepoint and its inline functions: trace_<name>(args) calls every
 * registered probe as probe(data, args); register_trace_<name>(probe, data)
 * and unregister_trace_<name>(probe, data) attach and detach a probe;
 * trace_<name>_enabled() says whether any is attached. DEFINE_TRACE(name) in
 * one .cpp defines it (an events header with CREATE_TRACE_POINTS does that).
 *
 * With no probe attached trace_<name>() costs one load and one branch and
 * runs nothing else. Its arguments are ordinary C++ arguments: an argument
 * with side effects is evaluated even then, as in the kernel, so an emitter
 * that computes a value only for the trace guards it with
 * trace_<name>_enabled().
 *
 * The include guard covers the first part only: the TRACE_EVENT family at the
 * end is defined again after an events header with CREATE_TRACE_POINTS has
 * redefined and then dropped it (trace/define_trace.h).
 */
#ifndef _LINUX_TRACEPOINT_H
#define _LINUX_TRACEPOINT_H

#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/export.h>
#include <atomic>

#define TRACEPOINT_DEFAULT_PRIO 10

struct tracepoint_func {
	void *func;
	void *data;
	int prio;
};

struct tracepoint {
	const char *name;
	std::atomic<bool> key;                     /* any probe attached */
	std::atomic<struct tracepoint_func *> funcs; /* NULL-terminated, immutable once published */
};

/* Attaches probe(data, ...) in priority order (higher first); -EEXIST if that pair is attached. */
int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data);
int tracepoint_probe_register_prio(struct tracepoint *tp, void *probe, void *data, int prio);
/* Detaches; -ENOENT if that pair is not attached. */
int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data);
/* Calls fct for every tracepoint of the image and of loaded modules. */
void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv);
/*
 * Returns once no probe call that began before it is still running, so the
 * data of a detached probe may be freed. (Arrays of detached probes are never
 * freed, so a racing caller never reads a freed array.)
 */
void tracepoint_synchronize_unregister(void);

/* Adds a defined tracepoint to the registry (static registration of DEFINE_TRACE). */
void tracepoint_add(struct tracepoint *tp);
void tracepoint_remove(struct tracepoint *tp);
/*
 * Probe calls in flight, counted only on the enabled path, in two phases:
 * tracepoint_synchronize_unregister() flips the phase and waits for the old
 * one to drain, so a steady stream of new calls never holds it up.
 */
extern std::atomic<unsigned long> __tracepoint_sync_phase;
extern std::atomic<long> __tracepoint_sync_readers[2];

static inline unsigned int __tracepoint_read_begin(void)
{
	for (;;) {
		unsigned int p = __tracepoint_sync_phase.load() & 1;
		__tracepoint_sync_readers[p].fetch_add(1);
		if ((__tracepoint_sync_phase.load() & 1) == p)
			return p;
		__tracepoint_sync_readers[p].fetch_sub(1);
	}
}

static inline void __tracepoint_read_end(unsigned int p)
{
	__tracepoint_sync_readers[p].fetch_sub(1, std::memory_order_release);
}

struct __tracepoint_registration {
	struct tracepoint *tp;
	explicit __tracepoint_registration(struct tracepoint *t) : tp(t) { tracepoint_add(t); }
};
struct __tracepoint_module_registration {
	struct tracepoint *tp;
	explicit __tracepoint_module_registration(struct tracepoint *t) : tp(t) { tracepoint_add(t); }
	~__tracepoint_module_registration() { tracepoint_remove(tp); }
};
#ifdef MODULE
#define __TRACEPOINT_REGISTRATION __tracepoint_module_registration
#else
#define __TRACEPOINT_REGISTRATION __tracepoint_registration
#endif

#define PARAMS(args...) args
#define TP_PROTO(args...) args
#define TP_ARGS(args...) args
#define TP_CONDITION(args...) args

#define __DO_TRACE(tp, proto, args)                                                       \
	do {                                                                                \
		unsigned int __phase = __tracepoint_read_begin();                           \
		struct tracepoint_func *__it = (tp)->funcs.load(std::memory_order_acquire); \
		for (; __it && __it->func; __it++) {                                        \
			void *__data = __it->data;                                          \
			((void (*)(proto))(__it->func))(args);                              \
		}                                                                           \
		__tracepoint_read_end(__phase);                                             \
	} while (0)

#define __DECLARE_TRACE(name, proto, args, data_proto, data_args)                           \
	extern struct tracepoint __tracepoint_##name;                                        \
	static inline void trace_##name(proto)                                               \
	{                                                                                    \
		if (unlikely(__tracepoint_##name.key.load(std::memory_order_relaxed)))       \
			__DO_TRACE(&__tracepoint_##name, PARAMS(data_proto), PARAMS(data_args)); \
	}                                                                                    \
	static inline void trace_##name##_rcuidle(proto)                                     \
	{                                                                                    \
		trace_##name(args);                                                          \
	}                                                                                    \
	static inline int register_trace_##name(void (*probe)(data_proto), void *data)       \
	{                                                                                    \
		return tracepoint_probe_register(&__tracepoint_##name, (void *)probe, data); \
	}                                                                                    \
	static inline int register_trace_prio_##name(void (*probe)(data_proto), void *data,  \
						     int prio)                               \
	{                                                                                    \
		return tracepoint_probe_register_prio(&__tracepoint_##name, (void *)probe,   \
						      data, prio);                           \
	}                                                                                    \
	static inline int unregister_trace_##name(void (*probe)(data_proto), void *data)     \
	{                                                                                    \
		return tracepoint_probe_unregister(&__tracepoint_##name, (void *)probe, data); \
	}                                                                                    \
	static inline void check_trace_callback_type_##name(void (*cb)(data_proto))          \
	{                                                                                    \
	}                                                                                    \
	static inline bool trace_##name##_enabled(void)                                      \
	{                                                                                    \
		return unlikely(__tracepoint_##name.key.load(std::memory_order_relaxed));    \
	}

#define DEFINE_TRACE(name)                                                                 \
	struct tracepoint __tracepoint_##name = {#name, {false}, {nullptr}};                \
	static __TRACEPOINT_REGISTRATION __tracepoint_registration_##name(&__tracepoint_##name)

#define EXPORT_TRACEPOINT_SYMBOL_GPL(name) EXPORT_SYMBOL_GPL(__tracepoint_##name)
#define EXPORT_TRACEPOINT_SYMBOL(name) EXPORT_SYMBOL(__tracepoint_##name)

#define DECLARE_TRACE(name, proto, args) \
	__DECLARE_TRACE(name, PARAMS(proto), PARAMS(args), PARAMS(void *__data, proto), PARAMS(__data, args))

#endif /* _LINUX_TRACEPOINT_H */

/*
 * Outside the guard: an events header outside CREATE_TRACE_POINTS declares
 * only the tracepoints of its events.
 */
#ifndef TRACE_EVENT
#define DECLARE_EVENT_CLASS(name, proto, args, tstruct, assign, print)
#define DEFINE_EVENT(template, name, proto, args) DECLARE_TRACE(name, PARAMS(proto), PARAMS(args))
#define DEFINE_EVENT_PRINT(template, name, proto, args, print) \
	DECLARE_TRACE(name, PARAMS(proto), PARAMS(args))
#define TRACE_EVENT(name, proto, args, struct, assign, print) \
	DECLARE_TRACE(name, PARAMS(proto), PARAMS(args))
#define TRACE_EVENT_FLAGS(event, flag)
#define TRACE_EVENT_PERF_PERM(event, expr...)
#define TRACE_DEFINE_ENUM(a)
#define TRACE_DEFINE_SIZEOF(a)
#endif
