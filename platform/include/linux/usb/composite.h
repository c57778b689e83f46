/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The composite gadget layer: function drivers registered by name, their
 * instances (with a configfs group) and functions, configurations with
 * interface ids, descriptor sets per speed, string ids and the ep0
 * request. Control requests reach a function's setup() through
 * sim::usb_host_control() (sim/usb.h), which plays the host.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/configfs.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadget.h>

#define USB_COMP_EP0_BUFSIZ 4096
#define MAX_CONFIG_INTERFACES 16

struct usb_composite_dev;
struct usb_configuration;
struct usb_function_instance;

struct usb_os_desc {
	char *ext_compat_id;
	struct list_head ext_prop;
	int ext_prop_len;
	int ext_prop_count;
	struct mutex *opts_mutex;
	struct config_group group;
	struct module *owner;
};

struct usb_os_desc_table {
	int if_id;
	struct usb_os_desc *os_desc;
};

struct usb_function {
	const char *name;
	struct usb_gadget_strings **strings;
	struct usb_descriptor_header **fs_descriptors;
	struct usb_descriptor_header **hs_descriptors;
	struct usb_descriptor_header **ss_descriptors;
	struct usb_descriptor_header **ssp_descriptors;
	struct usb_configuration *config;
	struct usb_os_desc_table *os_desc_table;
	unsigned os_desc_n;
	int (*bind)(struct usb_configuration *, struct usb_function *);
	void (*unbind)(struct usb_configuration *, struct usb_function *);
	void (*free_func)(struct usb_function *f);
	struct module *mod;
	int (*set_alt)(struct usb_function *, unsigned interface, unsigned alt);
	int (*get_alt)(struct usb_function *, unsigned interface);
	void (*disable)(struct usb_function *);
	int (*setup)(struct usb_function *, const struct usb_ctrlrequest *);
	bool (*req_match)(struct usb_function *, const struct usb_ctrlrequest *, bool config0_req);
	void (*suspend)(struct usb_function *);
	void (*resume)(struct usb_function *);
	struct list_head list;
	struct usb_function_instance *fi;
	unsigned int bind_deactivated : 1;
};

struct usb_configuration {
	const char *label;
	struct usb_composite_dev *cdev;
	u8 bConfigurationValue;
	struct list_head functions;
	unsigned next_interface_id : 5;
	struct usb_function *interface[MAX_CONFIG_INTERFACES];
};

struct usb_composite_dev {
	struct usb_gadget *gadget;
	struct usb_request *req; /* the ep0 request, USB_COMP_EP0_BUFSIZ bytes */
	struct usb_configuration *config;
	unsigned next_string_id;
	spinlock_t lock;
};

struct usb_function_driver {
	const char *name;
	struct module *mod;
	struct list_head list;
	struct usb_function_instance *(*alloc_inst)(void);
	struct usb_function *(*alloc_func)(struct usb_function_instance *inst);
};

struct usb_function_instance {
	struct config_group group;
	struct list_head cfs_list;
	struct usb_function_driver *fd;
	int (*set_inst_name)(struct usb_function_instance *inst, const char *name);
	void (*free_func_inst)(struct usb_function_instance *inst);
};

/* 0, or -EEXIST when a driver of that name is registered. */
int usb_function_register(struct usb_function_driver *newf);
void usb_function_unregister(struct usb_function_driver *fd);
/* The driver's new instance, ERR_PTR(-ENOENT) for an unknown name, or alloc_inst's error. */
struct usb_function_instance *usb_get_function_instance(const char *name);
void usb_put_function_instance(struct usb_function_instance *fi);
struct usb_function *usb_get_function(struct usb_function_instance *fi);
void usb_put_function(struct usb_function *f);

/* Adds f to the configuration and runs its bind; on failure f is removed again. */
int usb_add_function(struct usb_configuration *config, struct usb_function *function);
void usb_remove_function(struct usb_configuration *c, struct usb_function *f);
/* The next interface number of the configuration, or -ENODEV past the limit. */
int usb_interface_id(struct usb_configuration *config, struct usb_function *function);
/* Assigns ids to a NULL-terminated table of strings; the first id or -ENODEV. */
int usb_string_ids_tab(struct usb_composite_dev *c, struct usb_string *str);
struct usb_string *usb_gstrings_attach(struct usb_composite_dev *cdev, struct usb_gadget_strings **sp, unsigned n_strings);
/* Copies the descriptor tables of each speed; -ENOMEM. */
int usb_assign_descriptors(struct usb_function *f, struct usb_descriptor_header **fs,
			   struct usb_descriptor_header **hs, struct usb_descriptor_header **ss,
			   struct usb_descriptor_header **ssp);
void usb_free_all_descriptors(struct usb_function *f);
/* Points _ep->desc (and comp_desc) at f's descriptor of that endpoint for the gadget's speed; -EIO when none. */
int config_ep_by_speed(struct usb_gadget *g, struct usb_function *f, struct usb_ep *_ep);

#define DBG(d, fmt, args...) pr_debug(fmt, ##args)
#define VDBG(d, fmt, args...) pr_debug(fmt, ##args)
#define ERROR(d, fmt, args...) pr_err(fmt, ##args)
#define WARNING(d, fmt, args...) pr_warn(fmt, ##args)
#define INFO(d, fmt, args...) pr_info(fmt, ##args)
