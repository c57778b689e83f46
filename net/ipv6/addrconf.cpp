// SPDX-License-Identifier: GPL-2.0
/*
 * IPv6 per-device state and duplicate-address detection. A new address
 * stays tentative while its DAD solicitations go out, one per RETRANS_TIME;
 * on the Wi-Fi Aware data interface one per RETRANS_TIME / 100, so the
 * address is usable within a few jiffies.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/err.h>
#include <linux/printk.h>
#include <linux/jiffies.h>
#include <net/addrconf.h>
#include <net/ndisc.h>
#include "net/core/aware.h"

// Runs the DAD work of every address, one item at a time.
static struct workqueue_struct *addrconf_wq;

// Takes no reference: the result is good only until addrconf_ifdown frees it.
struct inet6_dev *in6_dev_get(const struct net_device *dev)
{
	return dev ? READ_ONCE(dev->ip6_ptr) : NULL;
}

// Returns the existing state if the device has one, and NULL when memory runs out. No lock covers
// the check and the publication, so callers for one device must be serialised.
struct inet6_dev *ipv6_add_dev(struct net_device *dev)
{
	struct inet6_dev *idev = in6_dev_get(dev);

	if (idev)
		return idev;
	idev = (struct inet6_dev *)kzalloc(sizeof(*idev), GFP_KERNEL);
	if (!idev)
		return NULL;
	idev->nd_parms = (struct neigh_parms *)kzalloc(sizeof(*idev->nd_parms), GFP_KERNEL);
	if (!idev->nd_parms) {
		kfree(idev);
		return NULL;
	}
	struct neigh_parms *p = idev->nd_parms;
	p->dev = dev;
	/* The stack's neighbour-discovery defaults. */
	NEIGH_VAR_SET(p, MCAST_PROBES, 3);
	NEIGH_VAR_SET(p, UCAST_PROBES, 3);
	NEIGH_VAR_SET(p, APP_PROBES, 0);
	NEIGH_VAR_SET(p, MCAST_REPROBES, 0);
	// In jiffies. It paces both neighbour solicitations and DAD.
	NEIGH_VAR_SET(p, RETRANS_TIME, 1 * HZ);
	NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
	NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
	NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 212992);
	p->reachable_time = 30 * HZ;
	idev->dev = dev;
	idev->cnf.dad_transmits = 1;
	spin_lock_init(&idev->lock);
	INIT_LIST_HEAD(&idev->addr_list);
	// Published once all fields are set; the failure paths return earlier and leave the device
	// without IPv6 state.
	WRITE_ONCE(dev->ip6_ptr, idev);
	return idev;
}

// Called with ifp->lock held. After POSTDAD a further run of the work does nothing.
static void addrconf_dad_completed(struct inet6_ifaddr *ifp)
{
	ifp->flags &= ~IFA_F_TENTATIVE;
	ifp->state = INET6_IFADDR_STATE_POSTDAD;
}

// Each run sends one solicitation and queues the next run; the run that finds no probes left
// completes DAD. With dad_transmits 1, the first run sends and the second completes. At HZ 250
// that takes about 250 jiffies, or 250 / 100 = 2 on the Aware interface.
void addrconf_dad_work(struct work_struct *w)
{
	struct inet6_ifaddr *ifp = container_of(to_delayed_work(w), struct inet6_ifaddr, dad_work);
	struct inet6_dev *idev = ifp->idev;
	struct net_device *dev = idev->dev;
	unsigned long flags;

	spin_lock_irqsave(&ifp->lock, flags);
	if (ifp->state == INET6_IFADDR_STATE_PREDAD)
		ifp->state = INET6_IFADDR_STATE_DAD;
	// Also stops a run that started after addrconf_ifdown marked the address dead.
	if (ifp->state != INET6_IFADDR_STATE_DAD)
		goto out;
	// With dad_transmits 0 this is true on the first run, and the address is usable without any
	// solicitation.
	if (ifp->dad_probes == 0) {
		addrconf_dad_completed(ifp);
		goto out;
	}
	ifp->dad_probes--;

	{
		unsigned long retrans = (unsigned long)NEIGH_VAR(idev->nd_parms, RETRANS_TIME);
		unsigned long delay;

		if (dev_is_aware(dev)) {
			/* At least a jiffy: a RETRANS_TIME under 100 must not re-run the work at once. */
			delay = max(retrans / 100, 1UL);
			pr_info("IPv6: Reduce wating time from %lu to %lu (HZ=%lu) to send NS for quick transmission for %s\n",
				retrans, retrans / 100, (unsigned long)HZ, dev->name);
		} else {
			delay = max(retrans, (unsigned long)(HZ / 100));
		}
		// Queued under ifp->lock: addrconf_ifdown sets DEAD under the same lock, so it either
		// finds this work to cancel or the next run sees DEAD.
		mod_delayed_work(addrconf_wq, &ifp->dad_work, delay);
	}
	spin_unlock_irqrestore(&ifp->lock, flags);

	{
		static const struct in6_addr any = {};
		struct in6_addr mcaddr;

		// Sent without the lock; ifp stays valid because addrconf_ifdown waits for this work
		// before freeing it. The source is the unspecified address, since a tentative one may not
		// be used yet.
		addrconf_addr_solict_mult(&ifp->addr, &mcaddr);
		ndisc_send_ns(dev, &ifp->addr, &mcaddr, &any);
	}
	return;
out:
	spin_unlock_irqrestore(&ifp->lock, flags);
}

// Returns the new address still tentative, or ERR_PTR(-ENOBUFS). DAD goes on in the workqueue
// after the return.
struct inet6_ifaddr *ipv6_add_addr(struct inet6_dev *idev, const struct in6_addr *addr)
{
	struct inet6_ifaddr *ifp = (struct inet6_ifaddr *)kzalloc(sizeof(*ifp), GFP_KERNEL);
	unsigned long flags;

	if (!ifp)
		return (struct inet6_ifaddr *)ERR_PTR(-ENOBUFS);
	ifp->addr = *addr;
	ifp->idev = idev;
	ifp->flags = IFA_F_TENTATIVE;
	ifp->state = INET6_IFADDR_STATE_PREDAD;
	ifp->dad_probes = (u8)idev->cnf.dad_transmits;
	spin_lock_init(&ifp->lock);
	INIT_DELAYED_WORK(&ifp->dad_work, addrconf_dad_work);
	spin_lock_irqsave(&idev->lock, flags);
	list_add_tail(&ifp->if_list, &idev->addr_list);
	spin_unlock_irqrestore(&idev->lock, flags);
	/* DAD starts at once: virtual time has no start-up jitter to spread. */
	mod_delayed_work(addrconf_wq, &ifp->dad_work, 0);
	return ifp;
}

// The order matters. DAD work and neighbour timers read nd_parms, so both are stopped before it is
// freed, and ip6_ptr is cleared before idev goes.
void addrconf_ifdown(struct net_device *dev)
{
	struct inet6_dev *idev = in6_dev_get(dev);
	struct inet6_ifaddr *ifp, *tmp;
	unsigned long flags;
	LIST_HEAD(gone);

	if (!idev)
		return;
	spin_lock_irqsave(&idev->lock, flags);
	// Detached first, because cancelling the work below can sleep and must not happen under a
	// spinlock.
	list_splice_init(&idev->addr_list, &gone);
	spin_unlock_irqrestore(&idev->lock, flags);
	list_for_each_entry_safe(ifp, tmp, &gone, if_list) {
		spin_lock_irqsave(&ifp->lock, flags);
		ifp->state = INET6_IFADDR_STATE_DEAD;
		spin_unlock_irqrestore(&ifp->lock, flags);
		// Outside ifp->lock, which the work takes: waiting for it with the lock held would
		// deadlock.
		cancel_delayed_work_sync(&ifp->dad_work);
		list_del(&ifp->if_list);
		kfree(ifp);
	}
	neigh_ifdown(&nd_tbl, dev);
	WRITE_ONCE(dev->ip6_ptr, NULL);
	kfree(idev->nd_parms);
	kfree(idev);
}

static int __init addrconf_init(void)
{
	// The queue must exist before the first ipv6_add_addr, which queues work on it at once.
	addrconf_wq = alloc_ordered_workqueue("%s", 0, "ipv6_addrconf");
	return addrconf_wq ? 0 : -ENOMEM;
}
subsys_initcall(addrconf_init);
