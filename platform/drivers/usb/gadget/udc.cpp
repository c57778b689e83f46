// SPDX-License-Identifier: GPL-2.0
/*
 * The fake USB device controller: endpoints keep queued requests until the
 * test's host completes them; disable gives every queued request back with
 * -ESHUTDOWN, as controller drivers do when the host deconfigures.
 */
#include <linux/usb/gadget.h>
#include <linux/slab.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/irqflags.h>
#include <linux/printk.h>
#include <sim/usb.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owns all storage behind one fake controller. The gadget is embedded so udc_destroy can get back
// here with container_of. Endpoints are held by pointer because list nodes and functions keep
// their addresses while the vector grows.
struct sim_udc {
	struct usb_gadget gadget;
	std::vector<std::unique_ptr<struct usb_ep>> eps;
	std::vector<std::string> names;
};

// Appends the name and the endpoint at the same index of their vectors; udc_create uses that
// pairing later to fill in ep->name. An endpoint that is neither bulk nor interrupt counts as
// control. Linking into the gadget's ep_list is left to the caller.
struct usb_ep *new_ep(sim_udc *u, const std::string &name, bool in, bool out, bool bulk, bool intr, unsigned maxp)
{
	auto ep = std::make_unique<struct usb_ep>();
	*ep = {};
	u->names.push_back(name);
	ep->name = nullptr;
	ep->caps.dir_in = in;
	ep->caps.dir_out = out;
	ep->caps.type_bulk = bulk;
	ep->caps.type_int = intr;
	ep->caps.type_control = !bulk && !intr;
	usb_ep_set_maxpacket_limit(ep.get(), maxp);
	INIT_LIST_HEAD(&ep->__queue);
	INIT_LIST_HEAD(&ep->ep_list);
	spin_lock_init(&ep->__lock);
	ep->__gadget = &u->gadget;
	u->eps.push_back(std::move(ep));
	return u->eps.back().get();
}

/* Takes the oldest queued request off the endpoint, or NULL. */
struct usb_request *take_head(struct usb_ep *ep)
{
	unsigned long flags;
	struct usb_request *req = NULL;

	spin_lock_irqsave(&ep->__lock, flags);
	if (!list_empty(&ep->__queue)) {
		req = list_first_entry(&ep->__queue, struct usb_request, __queue);
		list_del_init(&req->__queue);
		// Cleared before the completion runs, so the handler may queue the same request again.
		req->__queued = false;
	}
	spin_unlock_irqrestore(&ep->__lock, flags);
	return req;
}

/* Gives a request back to its function from "interrupt context". */
void giveback(struct usb_ep *ep, struct usb_request *req, int status)
{
	unsigned long flags;

	// The status must be in place before the handler looks at it. The handler may free or requeue
	// the request, so nothing touches req after the call, and callers must not hold the endpoint
	// lock.
	req->status = status;
	local_irq_save(flags);
	if (req->complete)
		req->complete(ep, req);
	local_irq_restore(flags);
}

} // namespace

int usb_ep_enable(struct usb_ep *ep)
{
	if (!ep || !ep->desc)
		return -EINVAL;
	// Enabling twice succeeds but keeps the first maxpacket; a new descriptor takes effect only
	// after a disable.
	if (ep->enabled)
		return 0;
	ep->maxpacket = (unsigned)usb_endpoint_maxp(ep->desc);
	// A zero size in the descriptor falls back to the endpoint's hardware limit.
	if (!ep->maxpacket)
		ep->maxpacket = ep->maxpacket_limit;
	ep->enabled = true;
	return 0;
}
EXPORT_SYMBOL(usb_ep_enable);

int usb_ep_disable(struct usb_ep *ep)
{
	if (!ep || !ep->enabled)
		return -EINVAL;
	// Cleared before draining, so on endpoints other than ep0 a handler that requeues gets
	// -ESHUTDOWN and the loop below can end.
	ep->enabled = false;
	struct usb_request *req;
	while ((req = take_head(ep)) != NULL)
		giveback(ep, req, -ESHUTDOWN);
	return 0;
}
EXPORT_SYMBOL(usb_ep_disable);

struct usb_request *usb_ep_alloc_request(struct usb_ep *ep, gfp_t gfp_flags)
{
	struct usb_request *req = (struct usb_request *)kzalloc(sizeof(*req), gfp_flags);

	if (!req)
		return NULL;
	INIT_LIST_HEAD(&req->list);
	INIT_LIST_HEAD(&req->__queue);
	return req;
}
EXPORT_SYMBOL(usb_ep_alloc_request);

void usb_ep_free_request(struct usb_ep *ep, struct usb_request *req)
{
	if (!req)
		return;
	// A request must be completed or dequeued before it is freed, as the endpoint's list would
	// otherwise still link to it.
	WARN_ON(req->__queued);
	kfree(req);
}
EXPORT_SYMBOL(usb_ep_free_request);

int usb_ep_queue(struct usb_ep *ep, struct usb_request *req, gfp_t gfp_flags)
{
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&ep->__lock, flags);
	// An injected error takes precedence over the real checks and is used up by one call, leaving
	// the request untouched.
	if (ep->__fail_next) {
		ret = ep->__fail_next;
		ep->__fail_next = 0;
	} else if (!ep->enabled && ep != ep->__gadget->ep0) {
		ret = -ESHUTDOWN;
	} else if (req->__queued) {
		ret = -EBUSY;
	} else {
		req->status = -EINPROGRESS;
		req->actual = 0;
		req->__queued = true;
		list_add_tail(&req->__queue, &ep->__queue);
		// Counts accepted requests over the endpoint's life and is not lowered on completion,
		// unlike the current depth from ep_queued.
		ep->__nqueued++;
	}
	spin_unlock_irqrestore(&ep->__lock, flags);
	return ret;
}
EXPORT_SYMBOL(usb_ep_queue);

// Unlinks the request under the lock, then completes it with -ECONNRESET after unlocking so the
// handler can use the endpoint. A request that is no longer queued gives -EINVAL and no second
// completion.
int usb_ep_dequeue(struct usb_ep *ep, struct usb_request *req)
{
	unsigned long flags;
	bool found = false;

	spin_lock_irqsave(&ep->__lock, flags);
	if (req->__queued) {
		list_del_init(&req->__queue);
		req->__queued = false;
		found = true;
	}
	spin_unlock_irqrestore(&ep->__lock, flags);
	if (!found)
		return -EINVAL;
	giveback(ep, req, -ECONNRESET);
	return 0;
}
EXPORT_SYMBOL(usb_ep_dequeue);

// Only checks that the endpoint is enabled; no halt state is kept, so queueing is unaffected.
int usb_ep_set_halt(struct usb_ep *ep) { return ep->enabled ? 0 : -EINVAL; }
EXPORT_SYMBOL(usb_ep_set_halt);
int usb_ep_clear_halt(struct usb_ep *ep) { return ep->enabled ? 0 : -EINVAL; }
EXPORT_SYMBOL(usb_ep_clear_halt);

// Requires an unclaimed endpoint with matching direction and type. Descriptors other than bulk and
// interrupt never match.
static bool ep_fits(const struct usb_ep *ep, const struct usb_endpoint_descriptor *desc)
{
	bool in = usb_endpoint_dir_in(desc);

	if (ep->claimed || (in ? !ep->caps.dir_in : !ep->caps.dir_out))
		return false;
	switch (usb_endpoint_type(desc)) {
	case USB_ENDPOINT_XFER_BULK:
		return ep->caps.type_bulk;
	case USB_ENDPOINT_XFER_INT:
		return ep->caps.type_int;
	default:
		return false;
	}
}

// Claims the first fitting endpoint in list order and writes its address into the caller's
// descriptor. ep0 is never offered, since it isn't on the list.
struct usb_ep *usb_ep_autoconfig_ss(struct usb_gadget *gadget, struct usb_endpoint_descriptor *desc,
				    struct usb_ss_ep_comp_descriptor *ep_comp)
{
	struct usb_ep *ep;

	list_for_each_entry(ep, &gadget->ep_list, ep_list) {
		if (!ep_fits(ep, desc))
			continue;
		// Keeps only the direction bit of the descriptor and adds the endpoint's number: an IN
		// descriptor on endpoint 1 becomes 0x80 | 1 = 0x81.
		desc->bEndpointAddress = (u8)((desc->bEndpointAddress & USB_DIR_IN) | ep->address);
		if (!desc->wMaxPacketSize) {
			/* Full-speed sizes: the per-speed tables carry their own. */
			unsigned maxp = usb_endpoint_type(desc) == USB_ENDPOINT_XFER_BULK ? 64 : ep->maxpacket_limit;
			// A bulk endpoint with a 512-byte limit still gets 64 here. A size the descriptor
			// already carries is left alone.
			desc->wMaxPacketSize = cpu_to_le16((u16)(maxp < ep->maxpacket_limit ? maxp : ep->maxpacket_limit));
		}
		ep->address = desc->bEndpointAddress;
		// With desc cleared, usb_ep_enable fails until the function assigns a descriptor.
		ep->desc = NULL;
		ep->comp_desc = NULL;
		ep->claimed = true;
		return ep;
	}
	return NULL;
}
EXPORT_SYMBOL(usb_ep_autoconfig_ss);

struct usb_ep *usb_ep_autoconfig(struct usb_gadget *gadget, struct usb_endpoint_descriptor *desc)
{
	return usb_ep_autoconfig_ss(gadget, desc, NULL);
}
EXPORT_SYMBOL(usb_ep_autoconfig);

void usb_ep_autoconfig_release(struct usb_ep *ep)
{
	ep->claimed = false;
	ep->driver_data = NULL;
}
EXPORT_SYMBOL(usb_ep_autoconfig_release);

void usb_ep_autoconfig_reset(struct usb_gadget *gadget)
{
	struct usb_ep *ep;

	list_for_each_entry(ep, &gadget->ep_list, ep_list) {
		ep->claimed = false;
		ep->driver_data = NULL;
	}
}
EXPORT_SYMBOL(usb_ep_autoconfig_reset);

namespace sim {

struct usb_gadget *udc_create(const udc_config &config)
{
	auto *u = new sim_udc();
	struct usb_gadget *g = &u->gadget;

	*g = {};
	INIT_LIST_HEAD(&g->ep_list);
	g->speed = config.speed;
	g->max_speed = config.max_speed;
	g->quirk_zlp_not_supp = config.zlp_not_supp;
	g->quirk_ep_out_aligned_size = config.ep_out_aligned_size;
	g->quirk_avoids_skb_reserve = config.avoids_skb_reserve;
	// Room for ep0, the other endpoints and the gadget's name: with 2 bulk in, 1 bulk out and 1
	// interrupt that is 2 + 4 = 6. A reallocation would move short strings and leave stale name
	// pointers.
	u->names.reserve(2 + config.n_bulk_in + config.n_bulk_out + config.n_int_in); /* c_str()s stay put */
	g->ep0 = new_ep(u, "ep0", true, true, false, false, 64);
	// Numbering runs on across the three loops, so that same setup yields ep1in, ep2in, ep3out and
	// ep4in-int.
	unsigned num = 1;
	unsigned bulk_maxp = config.speed >= USB_SPEED_SUPER ? 1024 : config.speed == USB_SPEED_HIGH ? 512 : 64;
	for (unsigned i = 0; i < config.n_bulk_in; i++, num++) {
		auto *ep = new_ep(u, "ep" + std::to_string(num) + "in", true, false, true, false, bulk_maxp);
		ep->address = (u8)num;
		list_add_tail(&ep->ep_list, &g->ep_list);
	}
	for (unsigned i = 0; i < config.n_bulk_out; i++, num++) {
		auto *ep = new_ep(u, "ep" + std::to_string(num) + "out", false, true, true, false, bulk_maxp);
		ep->address = (u8)num;
		list_add_tail(&ep->ep_list, &g->ep_list);
	}
	for (unsigned i = 0; i < config.n_int_in; i++, num++) {
		auto *ep = new_ep(u, "ep" + std::to_string(num) + "in-int", true, false, false, true, 64);
		ep->address = (u8)num;
		list_add_tail(&ep->ep_list, &g->ep_list);
	}
	for (size_t i = 0; i < u->eps.size(); i++)
		u->eps[i]->name = u->names[i].c_str();
	u->names.push_back(config.name);
	g->name = u->names.back().c_str();
	g->dev.init_name = g->name;
	return g;
}

// Endpoints and name strings go with the controller, so pointers to either are dead afterwards.
// NULL is accepted.
void udc_destroy(struct usb_gadget *gadget)
{
	if (!gadget)
		return;
	delete container_of(gadget, sim_udc, gadget);
}

size_t ep_queued(struct usb_ep *ep)
{
	unsigned long flags;
	size_t n = 0;
	struct usb_request *req;

	spin_lock_irqsave(&ep->__lock, flags);
	list_for_each_entry(req, &ep->__queue, __queue)
		n++;
	spin_unlock_irqrestore(&ep->__lock, flags);
	return n;
}

int ep_complete_in(struct usb_ep *ep, usb_xfer *out, int status)
{
	struct usb_request *req = take_head(ep);

	if (!req)
		return -ENOENT;
	// The payload is copied before giveback, because the completion handler may reuse or free the
	// buffer. It is captured even when status reports a failure.
	if (out) {
		const u8 *p = (const u8 *)req->buf;
		out->data.assign(p, p + (p ? req->length : 0));
		out->zero = req->zero;
		out->no_interrupt = req->no_interrupt;
	}
	req->actual = status ? 0 : req->length;
	giveback(ep, req, status);
	return 0;
}

int ep_complete_out(struct usb_ep *ep, const void *data, size_t len, int status)
{
	struct usb_request *req = take_head(ep);

	if (!req)
		return -ENOENT;
	size_t n = len < req->length ? len : req->length;
	if (!status && n)
		memcpy(req->buf, data, n);
	// Set before the overflow check changes status, so an overrun still reports what fitted: 100
	// bytes into a 64-byte request give actual = 64 with -EOVERFLOW.
	req->actual = status ? 0 : (unsigned)n;
	/* More bytes than the request holds: the controller reports babble. */
	if (!status && len > req->length)
		status = -EOVERFLOW;
	giveback(ep, req, status);
	return 0;
}

void ep_fail_next_queue(struct usb_ep *ep, int err) { ep->__fail_next = err; }
unsigned long ep_queue_count(struct usb_ep *ep) { return ep->__nqueued; }

} // namespace sim
