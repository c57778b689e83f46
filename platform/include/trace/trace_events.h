/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The generating passes over an events header (included by
 * trace/define_trace.h only, once per events header; no include guard).
 *
 * For an event class `call` with TP_STRUCT__entry fields it produces:
 *   struct trace_event_raw_<call>         the record: common header, fields
 *                                         at natural alignment, then the
 *                                         data of dynamic arrays and strings
 *   struct trace_event_data_offsets_<call>
 *   trace_raw_output_<call>()             "name: " + TP_printk text + "\n"
 *   trace_event_define_fields_<call>()    the field list of the format file
 *   print_fmt_<call>[]                    "\"fmt\", REC->a, REC->b"
 *   trace_event_raw_event_<call>()        the probe that records the event
 *   event_class_<call>, event_<name>      the registered event
 * A dynamic array or string field holds a __data_loc word: the data's
 * offset from the record start in the low 16 bits, its length above.
 */

#include <linux/trace_events.h>

#undef TRACE_EVENT
/* A lone event is a class and a single event of the same name, so the passes below need to
   redefine DECLARE_EVENT_CLASS and the DEFINE_EVENT forms but not TRACE_EVENT itself. PARAMS keeps
   the commas inside an argument from splitting it when it is handed on. */
#define TRACE_EVENT(name, proto, args, tstruct, assign, print)                              \
	DECLARE_EVENT_CLASS(name, PARAMS(proto), PARAMS(args), PARAMS(tstruct), PARAMS(assign), \
			    PARAMS(print));                                                   \
	DEFINE_EVENT(name, name, PARAMS(proto), PARAMS(args));

#undef TP_STRUCT__entry
/* Unwraps the field list. The same list becomes struct members, function calls or assignments,
   depending on what __field and its relatives mean in the current pass. */
#define TP_STRUCT__entry(args...) args
#undef TP_fast_assign
/* Unwraps the assignments in the same way; the recorder of pass 7 is where they are pasted in. */
#define TP_fast_assign(args...) args

/* ---- Pass 1: the record layout ---- */
#undef __field
#define __field(type, item) type item;
#undef __field_ext
#define __field_ext(type, item, filter_type) type item;
#undef __array
#define __array(type, item, len) type item[len];
#undef __dynamic_array
/* The record itself gets just the 32-bit locator. The element type and the length matter when the
   data is measured in pass 4. */
#define __dynamic_array(type, item, len) u32 __data_loc_##item;
#undef __string
/* The -1 is a placeholder: passes 1 to 3 ignore the length of a dynamic field. Pass 4 redefines
   __string with the real one. */
#define __string(item, src) __dynamic_array(char, item, -1)

#undef DECLARE_EVENT_CLASS
/* The zero-length __data marks where dynamic data starts and adds nothing to the size. It has byte
   alignment, so it sits directly behind the last field, while sizeof the struct may also include
   tail padding. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print) \
	struct trace_event_raw_##call {                                 \
		struct trace_entry ent;                                 \
		tstruct char __data[0];                                 \
	};
#undef DEFINE_EVENT
/* Stays empty until pass 8. An event defined from a class has no layout, output function or
   recorder of its own; it borrows those of the class. */
#define DEFINE_EVENT(template, name, proto, args)
#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, name, proto, args, print)

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 2: the field descriptions of the format file ---- */
#undef __field
/* Expands to statements inside the function generated below and relies on its names: event_call,
   __raw_t and ret. The first field that cannot be added ends the function with that error. */
#define __field(type, item)                                                                   \
	ret = trace_define_field(event_call, #type, #item, offsetof(__raw_t, item),           \
				 sizeof(((__raw_t *)0)->item), __trace_is_signed_type(type), \
				 FILTER_OTHER);                                               \
	if (ret)                                                                              \
		return ret;
#undef __field_ext
/* Same as __field, except that the filter type chosen by the events header is passed on instead of
   FILTER_OTHER. */
#define __field_ext(type, item, filter_type)                                                  \
	ret = trace_define_field(event_call, #type, #item, offsetof(__raw_t, item),           \
				 sizeof(((__raw_t *)0)->item), __trace_is_signed_type(type), \
				 filter_type);                                                \
	if (ret)                                                                              \
		return ret;
#undef __array
/* The type text carries the length: __array(char, comm, 16) is described as "char[16]". The size
   is that of the whole array, the signedness that of one element. */
#define __array(type, item, len)                                                          \
	ret = trace_define_field(event_call, #type "[" __stringify(len) "]", #item,       \
				 offsetof(__raw_t, item), sizeof(((__raw_t *)0)->item),   \
				 __trace_is_signed_type(type), FILTER_OTHER);             \
	if (ret)                                                                          \
		return ret;
#undef __dynamic_array
/* Describes the locator word, not the data it points to: offset and size are those of
   __data_loc_<item>, while the name is the plain item. A char field gets the type text "__data_loc
   char[]". */
#define __dynamic_array(type, item, len)                                                       \
	ret = trace_define_field(event_call, "__data_loc " #type "[]", #item,                  \
				 offsetof(__raw_t, __data_loc_##item),                         \
				 sizeof(((__raw_t *)0)->__data_loc_##item),                    \
				 __trace_is_signed_type(type), FILTER_OTHER);                  \
	if (ret)                                                                               \
		return ret;

#undef DECLARE_EVENT_CLASS
/* The pasted tstruct is a run of trace_define_field calls, so fields are described in the order in
   which they are declared. With an empty field list __raw_t goes unused, hence the __maybe_unused,
   and the function returns 0. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print)            \
	static int trace_event_define_fields_##call(struct trace_event_call *event_call) \
	{                                                                          \
		typedef struct trace_event_raw_##call __raw_t __maybe_unused;                     \
		int ret = 0;                                                       \
		tstruct;                                                           \
		return ret;                                                        \
	}
#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, name, proto, args, print)

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 3: where the dynamic data of one record goes ---- */
/* From here on the fixed-size fields generate nothing. */
#undef __field
#define __field(type, item)
#undef __field_ext
#define __field_ext(type, item, filter_type)
#undef __array
#define __array(type, item, len)
#undef __dynamic_array
/* One offset word for each dynamic field, named like the field itself. Pass 4 fills it and pass 7
   copies it into the record. */
#define __dynamic_array(type, item, len) u32 item;

#undef DECLARE_EVENT_CLASS
/* A class with nothing but fixed-size fields gets an empty struct here, so the later passes can
   name the type without a special case. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print) \
	struct trace_event_data_offsets_##call {                        \
		tstruct                                                 \
	};

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 4: how much dynamic data one record has, and where it goes ---- */
#undef __dynamic_array
/* Packs the length and the offset of one item, then moves __data_size past it. If __data is at
   offset 24 and the first item is the string "abc", its length is 4 and its word is 0x00040018;
   the next item then starts at 28. Offset and length have 16 bits each, so both must stay below
   65536. */
#define __dynamic_array(type, item, len)                                                  \
	__item_length = (len) * sizeof(type);                                             \
	__data_offsets->item = __data_size + offsetof(__raw_t, __data);                   \
	__data_offsets->item |= (u32)__item_length << 16;                                 \
	__data_size += __item_length;
#undef __string
/* Counts the terminating NUL, and gives a null pointer the room for "(null)", 7 bytes.
   __assign_str evaluates src again and copies up to its NUL, so both must see the same string. */
#define __string(item, src) __dynamic_array(char, item, strlen((src) ? (const char *)(src) : "(null)") + 1)

#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, name, proto, args, print)
#undef DECLARE_EVENT_CLASS
/* Takes the tracepoint's own parameters because the length and source expressions of the fields
   refer to them by name. Returns the total of dynamic bytes, which the recorder needs before it
   can reserve the record. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print)                     \
	static inline int trace_event_get_offsets_##call(                                  \
		struct trace_event_data_offsets_##call __maybe_unused *__data_offsets, proto) \
	{                                                                                  \
		typedef struct trace_event_raw_##call __raw_t __maybe_unused;                             \
		int __data_size = 0;                                                       \
		int __maybe_unused __item_length;                                          \
		tstruct;                                                                   \
		return __data_size;                                                        \
	}

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 5: the output functions ---- */
#undef __entry
/* The field pointer of the output function below; it is const, so print expressions can read the
   record but not change it. */
#define __entry field
#undef __get_dynamic_array
/* The low half of the locator counts from the start of the record, not from __data or from the
   locator. */
#define __get_dynamic_array(f) ((const char *)__entry + (__entry->__data_loc_##f & 0xffff))
#undef __get_dynamic_array_len
/* The upper half is a length in bytes: an array of three u32 gives 12. */
#define __get_dynamic_array_len(f) ((__entry->__data_loc_##f >> 16) & 0xffff)
#undef __get_str
#define __get_str(f) ((const char *)__get_dynamic_array(f))
#undef TP_printk
/* Becomes the argument list of the print call, with the newline joined to the format. __VA_OPT__
   drops the comma when the format has no arguments. */
#define TP_printk(fmt, ...) fmt "\n" __VA_OPT__(, ) __VA_ARGS__

/* The output of event @call over a record laid out as @template's. */
#define __TRACE_RAW_OUTPUT(template, call, ...)                                                    \
	static void trace_raw_output_##call(struct trace_seq *s, const struct trace_event_call *event, \
					    const void *rec)                                         \
	{                                                                                          \
		const struct trace_event_raw_##template __maybe_unused *field =                    \
			(const struct trace_event_raw_##template *)rec;                            \
		trace_seq_printf(s, "%s: ", trace_event_name(event));                              \
		__trace_seq_printf_event(s, __VA_ARGS__);                                          \
	}
#undef DECLARE_EVENT_CLASS
/* One output function serves all events that use the class's own print. It still prints the right
   name, since that is taken from the event passed in at run time. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print) __TRACE_RAW_OUTPUT(call, call, print)
#undef DEFINE_EVENT_PRINT
/* An event with its own print gets its own function, but still reads the record through the
   template's layout. */
#define DEFINE_EVENT_PRINT(template, call, proto, args, print) __TRACE_RAW_OUTPUT(template, call, print)

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 6: the print format text (REC-> for __entry->, helpers left as written) ---- */
#undef __entry
/* Applied before the arguments are turned into text, so __entry->a appears as REC->a. The __get_*
   helpers are undefined below for the opposite reason: with no macro to expand, they stay in the
   text by name. */
#define __entry REC
#undef __get_dynamic_array
#undef __get_dynamic_array_len
#undef __get_str
#undef TP_printk
/* TP_printk("a=%d", __entry->a) yields the text "a=%d", REC->a with the quotes included. Without
   arguments just the quoted format remains. */
#define TP_printk(fmt, ...) "\"" fmt "\"" __VA_OPT__(", " __stringify(__VA_ARGS__))

#undef DECLARE_EVENT_CLASS
/* The adjacent string literals made by TP_printk join into one array initialiser, so formats must
   be literals. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print) \
	static const char print_fmt_##call[] = print;
#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, call, proto, args, print) \
	static const char print_fmt_##call[] = print;

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 7: the recorders ---- */
#undef __entry
/* Now the writable record that the recorder has just reserved under the local name entry. */
#define __entry entry
#undef __dynamic_array
/* Stores the word worked out in pass 4; the length argument is ignored, which is why __string can
   pass -1 again. */
#define __dynamic_array(type, item, len) __entry->__data_loc_##item = __data_offsets.item;
#undef __string
#define __string(item, src) __dynamic_array(char, item, -1)
#undef __get_dynamic_array
/* Reads the locator from the record, so it is valid once the field statements have run. Unlike the
   version of pass 5 it gives a writable pointer. */
#define __get_dynamic_array(f) ((char *)__entry + (__entry->__data_loc_##f & 0xffff))
#undef __get_dynamic_array_len
#define __get_dynamic_array_len(f) ((__entry->__data_loc_##f >> 16) & 0xffff)
#undef __get_str
#define __get_str(f) ((char *)__get_dynamic_array(f))
#undef __assign_str
/* Copies the string with its NUL into the room measured by __string in pass 4, with the same
   "(null)" replacement for a null source. */
#define __assign_str(dst, src) strcpy(__get_str(dst), (src) ? (const char *)(src) : "(null)")

#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, name, proto, args, print)
#undef DECLARE_EVENT_CLASS
/* The order matters: the dynamic data is measured first, because the reservation needs the full
   size; then tstruct stores the locators; then the assignments use them to find their room. If no
   record can be reserved, the event is dropped before any assignment runs. __data is the event
   this probe was registered for, so all events of a class can share the function. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print)                           \
	static void trace_event_raw_event_##call(void *__data, proto)                            \
	{                                                                                        \
		struct trace_event_call *__call = (struct trace_event_call *)__data;             \
		struct trace_event_data_offsets_##call __maybe_unused __data_offsets;            \
		struct trace_event_buffer __fbuffer;                                             \
		int __data_size = trace_event_get_offsets_##call(&__data_offsets, args);         \
		struct trace_event_raw_##call *entry = (struct trace_event_raw_##call *)         \
			trace_event_buffer_reserve(&__fbuffer, __call, sizeof(*entry) + __data_size); \
		if (!entry)                                                                      \
			return;                                                                  \
		tstruct { assign; }                                                              \
		trace_event_buffer_commit(&__fbuffer);                                           \
	}

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* ---- Pass 8: the events and their registration ---- */
#undef __entry
#undef __get_dynamic_array
#undef __get_dynamic_array_len
#undef __get_str
#undef __assign_str

#undef DECLARE_EVENT_CLASS
/* Ties the recorder and the field description of a class together. The extra expansion in
   __stringify makes the system name the value of TRACE_SYSTEM rather than the macro's name. */
#define DECLARE_EVENT_CLASS(call, proto, args, tstruct, assign, print)                      \
	static struct trace_event_class event_class_##call = {                              \
		__stringify(TRACE_SYSTEM), (void *)trace_event_raw_event_##call,            \
		trace_event_define_fields_##call};
#undef DEFINE_EVENT
/* The initialisers are positional and must follow the member order of trace_event_call. Format
   text and output function come from the template; name and tracepoint are the event's own. The
   static registration object receives the event's address through its constructor. */
#define DEFINE_EVENT(template, call, proto, args)                                              \
	static struct trace_event_call event_##call = {&event_class_##template, #call,         \
						       &__tracepoint_##call, print_fmt_##template, \
						       trace_raw_output_##template, {0}, 0, nullptr}; \
	static __TRACE_EVENT_REGISTRATION __trace_event_registration_##call(&event_##call);
#undef DEFINE_EVENT_PRINT
/* Differs from DEFINE_EVENT in using the format text and output function generated for this event
   in passes 5 and 6. Recorder and layout are still the template's. */
#define DEFINE_EVENT_PRINT(template, call, proto, args, print)                                \
	static struct trace_event_call event_##call = {&event_class_##template, #call,        \
						       &__tracepoint_##call, print_fmt_##call,    \
						       trace_raw_output_##call, {0}, 0, nullptr}; \
	static __TRACE_EVENT_REGISTRATION __trace_event_registration_##call(&event_##call);

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

#undef __field
#undef __field_ext
#undef __array
#undef __dynamic_array
#undef __string
#undef TP_STRUCT__entry
#undef TP_fast_assign
#undef TP_printk
