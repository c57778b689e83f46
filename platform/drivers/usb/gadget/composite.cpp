// SPDX-License-Identifier: GPL-2.0
/*
 * The composite layer: function drivers by name, instances, functions in
 * one configuration, interface and string ids, descriptor copies per
 * speed, and the host's control requests dispatched to the function that
 * owns the interface.
 */
#include <linux/usb/composite.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/err.h>
#include <linux/export.h>
#include <linux/irqflags.h>
#include <linux/printk.h>
#include <sim/usb.h>

// Finds function drivers by name, builds instances and functions from them and wires the functions
// into a configuration. The order is register, usb_get_function_instance(), usb_get_function(),
// usb_add_function(); the helpers for ids and descriptors come after that, from the function's
// bind. usb_interface_id() fills the configuration's interface table, and the sim host calls look
// there for the function to receive a control request or an alternate setting. func_lock guards
// the driver list only.
static LIST_HEAD(func_list);
static DEFINE_MUTEX(func_lock);

int usb_function_register(struct usb_function_driver *newf)
{
	struct usb_function_driver *fd;
	int ret = 0;

	mutex_lock(&func_lock);
	// Names must be unique, since lookups go by name alone. The driver struct itself is linked in,
	// so it has to stay in place until it is unregistered.
	list_for_each_entry(fd, &func_list, list) {
		if (!strcmp(fd->name, newf->name)) {
			ret = -EEXIST;
			break;
		}
	}
	if (!ret)
		list_add_tail(&newf->list, &func_list);
	mutex_unlock(&func_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(usb_function_register);

void usb_function_unregister(struct usb_function_driver *fd)
{
	mutex_lock(&func_lock);
	list_del(&fd->list);
	mutex_unlock(&func_lock);
}
EXPORT_SYMBOL_GPL(usb_function_unregister);

struct usb_function_instance *usb_get_function_instance(const char *name)
{
	struct usb_function_driver *fd;
	struct usb_function_instance *fi = (struct usb_function_instance *)ERR_PTR(-ENOENT);

	mutex_lock(&func_lock);
	list_for_each_entry(fd, &func_list, list) {
		if (strcmp(name, fd->name))
			continue;
		// Called with func_lock held: alloc_inst must not register, unregister or look up a
		// function driver, or it would deadlock.
		fi = fd->alloc_inst();
		// A failed alloc_inst returns an error pointer, which must not be written through and is
		// passed on to the caller.
		if (!IS_ERR(fi))
			fi->fd = fd;
		break;
	}
	mutex_unlock(&func_lock);
	return fi;
}
EXPORT_SYMBOL_GPL(usb_get_function_instance);

void usb_put_function_instance(struct usb_function_instance *fi)
{
	if (!fi)
		return;
	fi->free_func_inst(fi);
}
EXPORT_SYMBOL_GPL(usb_put_function_instance);

struct usb_function *usb_get_function(struct usb_function_instance *fi)
{
	// Needs fi->fd, which usb_get_function_instance() fills in.
	struct usb_function *f = fi->fd->alloc_func(fi);

	if (IS_ERR(f))
		return f;
	f->fi = fi;
	return f;
}
EXPORT_SYMBOL_GPL(usb_get_function);

void usb_put_function(struct usb_function *f)
{
	if (!f)
		return;
	f->free_func(f);
}
EXPORT_SYMBOL_GPL(usb_put_function);

int usb_add_function(struct usb_configuration *config, struct usb_function *function)
{
	// Config and list entry are set before bind, because helpers such as usb_assign_descriptors()
	// reach the gadget through f->config. A failing bind has both undone.
	function->config = config;
	list_add_tail(&function->list, &config->functions);
	int ret = function->bind ? function->bind(config, function) : 0;
	if (ret) {
		list_del(&function->list);
		function->config = NULL;
	}
	return ret;
}
EXPORT_SYMBOL_GPL(usb_add_function);

void usb_remove_function(struct usb_configuration *c, struct usb_function *f)
{
	// The function is stopped first, then loses its interfaces so host requests no longer reach
	// it, and only then is unbound. next_interface_id is not lowered, so its interface numbers are
	// not handed out again.
	if (f->disable)
		f->disable(f);
	for (unsigned i = 0; i < MAX_CONFIG_INTERFACES; i++)
		if (c->interface[i] == f)
			c->interface[i] = NULL;
	list_del(&f->list);
	if (f->unbind)
		f->unbind(c, f);
	f->config = NULL;
}
EXPORT_SYMBOL_GPL(usb_remove_function);

int usb_interface_id(struct usb_configuration *config, struct usb_function *function)
{
	unsigned id = config->next_interface_id;

	if (id >= MAX_CONFIG_INTERFACES)
		return -ENODEV;
	// A function calling this twice on a new configuration gets 0 and 1, and both slots point to
	// it.
	config->interface[id] = function;
	config->next_interface_id = id + 1;
	return (int)id;
}
EXPORT_SYMBOL_GPL(usb_interface_id);

int usb_string_ids_tab(struct usb_composite_dev *cdev, struct usb_string *str)
{
	int first = -ENODEV;

	// The table ends at the entry whose s is NULL. An empty table returns -ENODEV, as no first id
	// was given.
	for (; str->s; str++) {
		if (cdev->next_string_id >= 254)
			return -ENODEV;
		// Incremented before use, so ids start at 1, index 0 being reserved in USB for the
		// language list. The last one given is 254.
		str->id = (u8)++cdev->next_string_id;
		if (first < 0)
			first = str->id;
	}
	return first;
}
EXPORT_SYMBOL_GPL(usb_string_ids_tab);

/* Ids for the first table's strings; returns that table (the stand-in keeps no copies). */
struct usb_string *usb_gstrings_attach(struct usb_composite_dev *cdev, struct usb_gadget_strings **sp, unsigned n_strings)
{
	if (!sp || !sp[0])
		return (struct usb_string *)ERR_PTR(-EINVAL);
	struct usb_string *s = sp[0]->strings;
	// All strings are checked before any id is taken, so a bad table uses none up. A count larger
	// than the table hits its closing NULL entry.
	for (unsigned i = 0; i < n_strings; i++)
		if (!s[i].s)
			return (struct usb_string *)ERR_PTR(-EINVAL);
	for (unsigned i = 0; i < n_strings; i++) {
		if (cdev->next_string_id >= 254)
			return (struct usb_string *)ERR_PTR(-ENODEV);
		s[i].id = (u8)++cdev->next_string_id;
	}
	return s;
}
EXPORT_SYMBOL_GPL(usb_gstrings_attach);

/* usb_copy_descriptors(): one block holding the pointer array and the descriptors. */
static struct usb_descriptor_header **copy_descriptors(struct usb_descriptor_header **src)
{
	size_t bytes = 0, n = 0;

	for (auto **p = src; *p; p++, n++)
		bytes += (*p)->bLength;
	// One slot more than there are descriptors, for the closing NULL. Three descriptors of 9, 7
	// and 7 bytes with 8-byte pointers take 32 + 23 = 55 bytes, and a single kfree() releases them
	// all.
	size_t table = (n + 1) * sizeof(*src);
	u8 *mem = (u8 *)kmalloc(table + bytes, GFP_KERNEL);
	if (!mem)
		return NULL;
	auto **dst = (struct usb_descriptor_header **)mem;
	u8 *at = mem + table;
	for (size_t i = 0; i < n; i++) {
		memcpy(at, src[i], src[i]->bLength);
		dst[i] = (struct usb_descriptor_header *)at;
		at += src[i]->bLength;
	}
	dst[n] = NULL;
	return dst;
}

int usb_assign_descriptors(struct usb_function *f, struct usb_descriptor_header **fs,
			   struct usb_descriptor_header **hs, struct usb_descriptor_header **ss,
			   struct usb_descriptor_header **ssp)
{
	struct usb_gadget *g = f->config->cdev->gadget;

	// Full speed is copied for any gadget, the faster sets only if the gadget can reach that
	// speed. A skipped set leaves its field as it was.
	if (fs && !(f->fs_descriptors = copy_descriptors(fs)))
		goto err;
	if (hs && gadget_is_dualspeed(g) && !(f->hs_descriptors = copy_descriptors(hs)))
		goto err;
	if (ss && gadget_is_superspeed(g) && !(f->ss_descriptors = copy_descriptors(ss)))
		goto err;
	if (ssp && gadget_is_superspeed_plus(g) && !(f->ssp_descriptors = copy_descriptors(ssp)))
		goto err;
	return 0;
err:
	// Frees the sets copied so far. It passes all four fields to kfree(), so each must be NULL or
	// a copy made here.
	usb_free_all_descriptors(f);
	return -ENOMEM;
}
EXPORT_SYMBOL_GPL(usb_assign_descriptors);

void usb_free_all_descriptors(struct usb_function *f)
{
	kfree(f->fs_descriptors);
	kfree(f->hs_descriptors);
	kfree(f->ss_descriptors);
	kfree(f->ssp_descriptors);
	// Cleared so that a second call frees nothing and config_ep_by_speed() does not pick up a
	// freed set.
	f->fs_descriptors = f->hs_descriptors = f->ss_descriptors = f->ssp_descriptors = NULL;
}
EXPORT_SYMBOL_GPL(usb_free_all_descriptors);

int config_ep_by_speed(struct usb_gadget *g, struct usb_function *f, struct usb_ep *_ep)
{
	struct usb_descriptor_header **speed_desc = NULL;

	if (!g || !f || !_ep)
		return -EIO;
	// Starts at the current speed and falls back to the next slower set when the function has
	// none, ending at full speed.
	switch (g->speed) {
	case USB_SPEED_SUPER_PLUS:
		if (f->ssp_descriptors) {
			speed_desc = f->ssp_descriptors;
			break;
		}
		fallthrough;
	case USB_SPEED_SUPER:
		if (f->ss_descriptors) {
			speed_desc = f->ss_descriptors;
			break;
		}
		fallthrough;
	case USB_SPEED_HIGH:
		if (f->hs_descriptors) {
			speed_desc = f->hs_descriptors;
			break;
		}
		fallthrough;
	default:
		speed_desc = f->fs_descriptors;
	}
	if (!speed_desc)
		return -EIO;
	for (auto **d = speed_desc; *d; d++) {
		if ((*d)->bDescriptorType != USB_DT_ENDPOINT)
			continue;
		auto *ep = (struct usb_endpoint_descriptor *)*d;
		// The whole address is compared, direction bit included, so _ep->address must be set
		// beforehand.
		if (ep->bEndpointAddress != _ep->address)
			continue;
		// Points into the function's descriptor copies, so it is valid only until
		// usb_free_all_descriptors().
		_ep->desc = ep;
		_ep->comp_desc = NULL;
		// A companion descriptor comes directly after its endpoint. d[1] is the closing NULL when
		// the endpoint is the last entry, hence the test before reading its type.
		if (g->speed >= USB_SPEED_SUPER && d[1] && d[1]->bDescriptorType == USB_DT_SS_ENDPOINT_COMP)
			_ep->comp_desc = (struct usb_ss_ep_comp_descriptor *)d[1];
		return 0;
	}
	return -EIO;
}
EXPORT_SYMBOL_GPL(config_ep_by_speed);

namespace sim {

namespace {
// Keeps the device and its only configuration in one allocation, so composite_destroy() can get
// from cdev back to the whole and delete it at once.
struct sim_cdev {
	struct usb_composite_dev cdev;
	struct usb_configuration config;
};
} // namespace

struct usb_composite_dev *composite_create(struct usb_gadget *gadget)
{
	// The parentheses zero the struct, which starts the interface and string counters at 0 and
	// leaves the interface table empty.
	auto *s = new sim_cdev();
	struct usb_composite_dev *cdev = &s->cdev;

	cdev->gadget = gadget;
	spin_lock_init(&cdev->lock);
	cdev->req = usb_ep_alloc_request(gadget->ep0, GFP_KERNEL);
	cdev->req->buf = kmalloc(USB_COMP_EP0_BUFSIZ, GFP_KERNEL);
	s->config.label = "sim";
	s->config.cdev = cdev;
	s->config.bConfigurationValue = 1;
	INIT_LIST_HEAD(&s->config.functions);
	cdev->config = &s->config;
	return cdev;
}

struct usb_configuration *composite_config(struct usb_composite_dev *cdev) { return cdev->config; }

void composite_destroy(struct usb_composite_dev *cdev)
{
	auto *s = container_of(cdev, sim_cdev, cdev);

	// usb_remove_function() unlinks the entry, so the loop ends. It runs before ep0's request is
	// freed, so each unbind still finds cdev complete.
	while (!list_empty(&s->config.functions)) {
		auto *f = list_first_entry(&s->config.functions, struct usb_function, list);
		usb_remove_function(&s->config, f);
	}
	/* A request still on ep0 goes back first. */
	struct usb_request *req = cdev->req;
	if (req->__queued)
		usb_ep_dequeue(cdev->gadget->ep0, req);
	kfree(req->buf);
	usb_ep_free_request(cdev->gadget->ep0, req);
	delete s;
}

static void composite_setup_complete(struct usb_ep *ep, struct usb_request *req)
{
	if (req->status || req->actual != req->length)
		pr_debug("setup complete --> %d, %d/%d\n", req->status, req->actual, req->length);
}

static struct usb_function *owner_of(struct usb_composite_dev *cdev, unsigned intf)
{
	if (intf >= MAX_CONFIG_INTERFACES)
		return NULL;
	return cdev->config->interface[intf];
}

int usb_host_control(struct usb_composite_dev *cdev, const struct usb_ctrlrequest &ctrl, const void *out, size_t out_len,
		     std::vector<u8> *in)
{
	struct usb_function *f = NULL;
	unsigned long flags;

	// The interface number is the low byte of wIndex: 0x0102 means interface 2. Requests to other
	// recipients have no owner here.
	if ((ctrl.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE)
		f = owner_of(cdev, le16_to_cpu(ctrl.wIndex) & 0xff);
	if (!f || !f->setup)
		return -EOPNOTSUPP;
	/* As composite_setup(): a function that queues ep0 without a completion of its own gets this one. */
	struct usb_request *req = cdev->req;
	// The same request serves each control transfer, so what the last one left in these fields is
	// reset first.
	req->zero = 0;
	req->context = cdev;
	req->complete = composite_setup_complete;
	req->length = 0;
	// setup runs with interrupts off, as it would when called from a controller's interrupt
	// handler, so it must not sleep.
	local_irq_save(flags);
	int ret = f->setup(f, &ctrl);
	local_irq_restore(flags);
	if (ret < 0)
		return ret;
	struct usb_ep *ep0 = cdev->gadget->ep0;
	// The function accepted the request but queued nothing, so there is no data stage to play.
	if (!ep_queued(ep0))
		return ret;
	u16 w_length = le16_to_cpu(ctrl.wLength);
	if (ctrl.bRequestType & USB_DIR_IN) {
		usb_xfer x;
		ep_complete_in(ep0, &x, 0);
		/* Handed over whole: a function answering more than wLength is a fault tests see. */
		if (in)
			*in = std::move(x.data);
	} else {
		// The host sends no more than it announced: 7 bytes with a wLength of 5 go out as 5.
		size_t n = out_len < w_length ? out_len : w_length;
		ep_complete_out(ep0, out, n, 0);
	}
	return ret;
}

int usb_host_set_alt(struct usb_composite_dev *cdev, unsigned intf, unsigned alt)
{
	struct usb_function *f = owner_of(cdev, intf);
	unsigned long flags;

	if (!f || !f->set_alt)
		return -EINVAL;
	local_irq_save(flags);
	int ret = f->set_alt(f, intf, alt);
	local_irq_restore(flags);
	return ret;
}

void usb_host_disconnect(struct usb_composite_dev *cdev)
{
	struct usb_function *f;
	unsigned long flags;

	local_irq_save(flags);
	// Functions are disabled but stay linked and keep their interfaces, so usb_host_set_alt() can
	// start them again. The plain list walk means disable must not unlink its function.
	list_for_each_entry(f, &cdev->config->functions, list)
		if (f->disable)
			f->disable(f);
	local_irq_restore(flags);
}

} // namespace sim
