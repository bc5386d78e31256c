// Interrupt domains: the registry of domains, their names and synthetic firmware nodes, the
// reverse map from hardware numbers to interrupt data, flat mappings, and the allocation,
// trimming, freeing, push and pop of hierarchy levels with their activation.
#define pr_fmt(fmt) "irq: " fmt

#include <zorvo/irqdomain.h>
#include <zorvo/atomic.h>
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/lockdep.h>
#include <zorvo/mutex.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

// Every registered domain, newest first. Protected by irq_domain_registry_lock.
static LIST_HEAD(irq_domain_registry);
static DEFINE_MUTEX(irq_domain_registry_lock);
// The domain used when a caller names none. Set at boot by the platform.
static struct irq_domain *default_host_domain;
// Numbers the names of domains that have no usable firmware node.
static atomic_t unknown_domain_count = ATOMIC_INIT(0);

// The chip of a level that marks where the hierarchy is to be cut (the trim marker).
#define IRQ_CHIP_TRIM_MARKER ((struct irq_chip *)ERR_PTR(-ENOTCONN))

// ---- Synthetic firmware nodes -------------------------------------------------------------

extern "C" const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	const struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);

	return fwid->name;
}

extern "C" const struct fwnode_operations irqchip_fwnode_ops = {
	.get = nullptr,
	.put = nullptr,
	.get_name = irqchip_fwnode_get_name,
	.get_name_prefix = nullptr,
};

extern "C" struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name,
							    phys_addr_t *pa)
{
	struct irqchip_fwid *fwid = static_cast<struct irqchip_fwid *>(kzalloc(sizeof(*fwid), GFP_KERNEL));
	char *n;

	if (!fwid)
		return NULL;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!n) {
		kfree(fwid);
		return NULL;
	}

	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwid->fwnode.ops = &irqchip_fwnode_ops;
	return &fwid->fwnode;
}

extern "C" void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;

	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

// ---- Creating and removing domains --------------------------------------------------------

static int alloc_name(struct irq_domain *domain, const char *base, enum irq_domain_bus_token bus_token)
{
	if (bus_token == DOMAIN_BUS_ANY)
		domain->name = kasprintf(GFP_KERNEL, "%s", base);
	else
		domain->name = kasprintf(GFP_KERNEL, "%s-%d", base, (int)bus_token);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int alloc_fwnode_name(struct irq_domain *domain, const struct fwnode_handle *fwnode,
			     enum irq_domain_bus_token bus_token, const char *suffix)
{
	// Not built yet: the full path of a firmware node in names (ACPI and software nodes do not
	// exist yet); the node's own name stands in for it.
	const char *base = fwnode_get_name(fwnode);
	const char *sep = suffix ? "-" : "";
	const char *suf = suffix ? suffix : "";
	char *name;

	if (!base)
		base = "";
	if (bus_token == DOMAIN_BUS_ANY)
		name = kasprintf(GFP_KERNEL, "%s%s%s", base, sep, suf);
	else
		name = kasprintf(GFP_KERNEL, "%s%s%s-%d", base, sep, suf, (int)bus_token);
	if (!name)
		return -ENOMEM;

	// A path separator would make the name unusable as a file name.
	for (char *p = name; *p; p++)
		if (*p == '/')
			*p = ':';

	domain->name = name;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int alloc_unknown_name(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	int id = atomic_inc_return(&unknown_domain_count);

	if (bus_token == DOMAIN_BUS_ANY)
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", id);
	else
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d-%d", id, (int)bus_token);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int irq_domain_set_name(struct irq_domain *domain, const struct irq_domain_info *info)
{
	enum irq_domain_bus_token bus_token = info->bus_token;
	const struct fwnode_handle *fwnode = info->fwnode;

	if (is_fwnode_irqchip(fwnode)) {
		const struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);

		if (info->name_suffix)
			return -EINVAL;

		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			return alloc_name(domain, fwid->name, bus_token);
		default:
			if (bus_token != DOMAIN_BUS_ANY)
				return alloc_name(domain, fwid->name, bus_token);
			// The node lends its name; the domain does not own it.
			domain->name = fwid->name;
			break;
		}
	} else if (is_acpi_device_node(fwnode) || is_software_node(fwnode)) {
		return alloc_fwnode_name(domain, fwnode, bus_token, info->name_suffix);
	}

	if (domain->name)
		return 0;

	if (fwnode)
		pr_err("Invalid fwnode type for irqdomain\n");
	return alloc_unknown_name(domain, bus_token);
}

static void irq_domain_free(struct irq_domain *domain)
{
	fwnode_dev_initialized(domain->fwnode, false);
	fwnode_handle_put(domain->fwnode);
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

static struct irq_domain *__irq_domain_instantiate(const struct irq_domain_info *info, bool cond_alloc_descs,
						   bool force_associate)
{
	struct irq_domain *domain;
	int err;

	if (WARN_ON(info->direct_max))
		return static_cast<struct irq_domain *>(ERR_PTR(-EINVAL));
	if (info->dgc_info)
		return static_cast<struct irq_domain *>(ERR_PTR(-EINVAL));

	domain = static_cast<struct irq_domain *>(
		kzalloc(sizeof(*domain) + info->size * sizeof(domain->revmap[0]), GFP_KERNEL));
	if (!domain)
		return static_cast<struct irq_domain *>(ERR_PTR(-ENOMEM));

	err = irq_domain_set_name(domain, info);
	if (err) {
		kfree(domain);
		return static_cast<struct irq_domain *>(ERR_PTR(err));
	}

	domain->fwnode = fwnode_handle_get(info->fwnode);
	fwnode_dev_initialized(domain->fwnode, true);

	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	domain->ops = info->ops;
	domain->host_data = info->host_data;
	domain->bus_token = info->bus_token;
	domain->hwirq_max = info->hwirq_max;
	domain->revmap_size = info->size;
	mutex_init(&domain->mutex);
	domain->root = domain;

	if (domain->ops && domain->ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	domain->flags |= info->domain_flags;
	domain->exit = info->exit;

	if (info->parent) {
		domain->parent = info->parent;
		domain->root = info->parent->root;
	}

	if (info->init) {
		err = info->init(domain);
		if (err) {
			irq_domain_free(domain);
			return static_cast<struct irq_domain *>(ERR_PTR(err));
		}
	}

	mutex_lock(&irq_domain_registry_lock);
	list_add(&domain->link, &irq_domain_registry);
	mutex_unlock(&irq_domain_registry_lock);

	if (cond_alloc_descs && info->virq_base > 0) {
		int virq = irq_alloc_descs((int)info->virq_base, info->virq_base, info->size, NUMA_NO_NODE);

		if (virq < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", (int)info->virq_base);
	}

	if (force_associate || info->virq_base > 0)
		irq_domain_associate_many(domain, info->virq_base, info->hwirq_base,
					  (int)(info->size - info->hwirq_base));

	return domain;
}

extern "C" struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info)
{
	return __irq_domain_instantiate(info, false, false);
}

static struct irq_domain *domain_or_null(struct irq_domain *d)
{
	return IS_ERR(d) ? NULL : d;
}

extern "C" struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags,
							  unsigned int size, struct fwnode_handle *fwnode,
							  const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};

	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size ? size : ~0U;
	info.ops = ops;
	info.host_data = host_data;
	info.domain_flags = flags;
	info.parent = parent;
	return domain_or_null(irq_domain_instantiate(&info));
}

extern "C" struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq, const struct irq_domain_ops *ops,
						       void *host_data)
{
	struct irq_domain_info info = {};

	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	return domain_or_null(__irq_domain_instantiate(&info, true, false));
}

extern "C" struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq, irq_hw_number_t first_hwirq,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};

	info.fwnode = fwnode;
	info.size = (unsigned int)first_hwirq + size;
	info.hwirq_max = first_hwirq + size;
	info.hwirq_base = (unsigned int)first_hwirq;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;
	return domain_or_null(__irq_domain_instantiate(&info, false, true));
}

extern "C" struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size,
						    unsigned int first_irq, irq_hw_number_t first_hwirq,
						    const struct irq_domain_ops *ops, void *host_data)
{
	// Not built yet: device-tree nodes; no node has a firmware handle, so the domain gets none.
	(void)of_node;
	return irq_domain_create_legacy(NULL, size, first_irq, first_hwirq, ops, host_data);
}

extern "C" struct irq_domain *irq_domain_create_linear(struct fwnode_handle *fwnode, unsigned int size,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};

	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size;
	info.ops = ops;
	info.host_data = host_data;
	return domain_or_null(irq_domain_instantiate(&info));
}

extern "C" struct irq_domain *irq_domain_create_tree(struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
						     void *host_data)
{
	struct irq_domain_info info = {};

	info.fwnode = fwnode;
	info.hwirq_max = ~0U;
	info.ops = ops;
	info.host_data = host_data;
	return domain_or_null(irq_domain_instantiate(&info));
}

extern "C" void irq_domain_remove(struct irq_domain *domain)
{
	if (domain->exit)
		domain->exit(domain);

	mutex_lock(&irq_domain_registry_lock);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (default_host_domain == domain)
		default_host_domain = NULL;
	mutex_unlock(&irq_domain_registry_lock);

	irq_domain_free(domain);
}

extern "C" void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;

	mutex_lock(&irq_domain_registry_lock);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, (int)bus_token);
	if (name) {
		if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
			kfree(domain->name);
		else
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		domain->name = name;
	}
	mutex_unlock(&irq_domain_registry_lock);
}

extern "C" void irq_set_default_host(struct irq_domain *domain)
{
	default_host_domain = domain;
}

extern "C" struct irq_domain *irq_get_default_host(void)
{
	return default_host_domain;
}

// ---- Lookup -------------------------------------------------------------------------------

extern "C" struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec,
						       enum irq_domain_bus_token bus_token)
{
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct irq_domain *h, *found = NULL;

	mutex_lock(&irq_domain_registry_lock);
	list_for_each_entry(h, &irq_domain_registry, link) {
		bool match;

		if (h->ops && h->ops->select && bus_token != DOMAIN_BUS_ANY)
			match = h->ops->select(h, fwspec, bus_token);
		else if (h->ops && h->ops->match)
			match = h->ops->match(h, NULL, bus_token);
		else
			match = fwnode && h->fwnode == fwnode &&
				(bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (match) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_registry_lock);
	return found;
}

extern "C" struct irq_domain *irq_find_matching_fwnode(struct fwnode_handle *fwnode,
						       enum irq_domain_bus_token bus_token)
{
	struct irq_fwspec fwspec = {};

	fwspec.fwnode = fwnode;
	return irq_find_matching_fwspec(&fwspec, bus_token);
}

// Runs on every interrupt delivered through a domain: no lock, one array or tree lookup.
extern "C" struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq,
						  unsigned int *irq)
{
	struct irq_desc *desc = NULL;
	struct irq_data *data;

	if (!domain)
		domain = default_host_domain;
	if (!domain)
		return NULL;

	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = static_cast<struct irq_data *>(radix_tree_lookup(&domain->revmap_tree, hwirq));
	if (data) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

extern "C" struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data)
		if (d->domain == domain)
			return d;
	return NULL;
}

// ---- The reverse map ----------------------------------------------------------------------

static void irq_domain_set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	lockdep_assert_held(&domain->root->mutex);

	if (hwirq < domain->revmap_size) {
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
		return;
	}
	// The entry may already be there (a push redirects it): replace it in place.
	void __rcu **slot = radix_tree_lookup_slot(&domain->revmap_tree, hwirq);
	if (slot) {
		radix_tree_replace_slot(&domain->revmap_tree, slot, irq_data);
		return;
	}
	if (radix_tree_insert(&domain->revmap_tree, hwirq, irq_data))
		pr_err("%s: no memory for the reverse map of hwirq-0x%lx\n", domain->name, hwirq);
}

static void irq_domain_clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	lockdep_assert_held(&domain->root->mutex);

	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], (struct irq_data *)NULL);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

// ---- Flat mappings ------------------------------------------------------------------------

static int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	int ret;

	lockdep_assert_held(&domain->root->mutex);

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops && domain->ops->map) {
		ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			// -EPERM is a controller's quiet refusal of a line it keeps for itself.
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = NULL;
			irq_data->hwirq = 0;
			return ret;
		}
	}

	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

extern "C" int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

extern "C" void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base,
					  irq_hw_number_t hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		(void)irq_domain_associate(domain, irq_base + i, hwirq_base + i);
}

extern "C" int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
				      const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, NULL, affinity);

	// Start near the hardware number, so that numbers stay recognisable where they can; never 0.
	unsigned int hint = (unsigned int)(hwirq % (unsigned int)nr_irqs);
	if (hint == 0)
		hint++;
	virq = __irq_alloc_descs(-1, hint, cnt, node, NULL, affinity);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, NULL, affinity);
	return virq;
}

static unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, irq_hw_number_t hwirq,
						       const struct irq_affinity_desc *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, NUMA_NO_NODE, affinity);

	if (virq <= 0)
		return 0;
	if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
		irq_free_desc((unsigned int)virq);
		return 0;
	}
	return (unsigned int)virq;
}

extern "C" unsigned int irq_create_mapping_affinity(struct irq_domain *domain, irq_hw_number_t hwirq,
						    const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = default_host_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", __func__, hwirq);
		return 0;
	}

	mutex_lock(&domain->root->mutex);
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (!virq)
		virq = irq_create_mapping_affinity_locked(domain, hwirq, affinity);
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
				unsigned int *type)
{
	if (d->ops && d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops && d->ops->xlate)
		return d->ops->xlate(d, NULL, fwspec->param, (unsigned int)fwspec->param_count, hwirq, type);

	// With neither, the first cell is the hardware number.
	*hwirq = fwspec->param[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity);

extern "C" unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	struct irq_data *irq_data;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	unsigned int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = default_host_domain;
	}
	if (!domain) {
		pr_warn("no irq domain found for %s !\n", "<no-node>");
		return 0;
	}

	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&domain->root->mutex);

	virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		// Mapped already: fine when the trigger agrees or was never set, refused when it conflicts.
		if (type == IRQ_TYPE_NONE || type == irq_get_trigger_type(virq))
			goto out;
		if (irq_get_trigger_type(virq) == IRQ_TYPE_NONE) {
			irq_data = irq_get_irq_data(virq);
			if (!irq_data)
				virq = 0;
			else
				irqd_set_trigger_type(irq_data, type);
			goto out;
		}
		pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, "<no-node>");
		virq = 0;
		goto out;
	}

	if (irq_domain_is_hierarchy(domain)) {
		if (irq_domain_is_msi_device(domain)) {
			// Not built yet: per-device MSI domains and their wired-interrupt allocation; no such
			// domain can be created yet, so nothing is mapped through one.
			virq = 0;
			goto out;
		}
		int ret = irq_domain_alloc_irqs_locked(domain, -1, 1, NUMA_NO_NODE, fwspec, false, NULL);
		if (ret <= 0) {
			virq = 0;
			goto out;
		}
		virq = (unsigned int)ret;
	} else {
		virq = irq_create_mapping_affinity_locked(domain, hwirq, NULL);
		if (!virq)
			goto out;
	}

	irq_data = irq_get_irq_data(virq);
	if (WARN_ON(!irq_data)) {
		virq = 0;
		goto out;
	}
	irqd_set_trigger_type(irq_data, type);
out:
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, irq);

	if (WARN(!irq_data, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;

	irq_hw_number_t hwirq = irq_data->hwirq;

	mutex_lock(&domain->root->mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	// Detach the controller and wait for a handler still running on another CPU.
	irq_set_chip_and_handler(irq, NULL, NULL);
	synchronize_irq(irq);
	if (domain->ops && domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	irq_data->domain = NULL;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	mutex_unlock(&domain->root->mutex);
}

extern "C" void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = virq ? irq_get_irq_data(virq) : NULL;

	if (!irq_data)
		return;

	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(domain == NULL))
		return;

	if (irq_domain_is_hierarchy(domain)) {
		// Not built yet: the wired-interrupt release of per-device MSI domains (none exist yet).
		if (!irq_domain_is_msi_device(domain))
			irq_domain_free_irqs(virq, 1);
		return;
	}

	irq_domain_disassociate(domain, virq);
	irq_free_desc(virq);
}

// ---- Translation helpers for controllers --------------------------------------------------

extern "C" int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

extern "C" int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					   unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	(void)ctrlr;
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & (unsigned int)IRQ_TYPE_SENSE_MASK : (unsigned int)IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	(void)d;
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

// ---- Hierarchies --------------------------------------------------------------------------

// Chains one new, zeroed level for domain below child.
static struct irq_data *irq_domain_insert_irq_data(struct irq_domain *domain, struct irq_data *child)
{
	struct irq_data *irq_data = static_cast<struct irq_data *>(kzalloc(sizeof(*irq_data), GFP_KERNEL));

	if (irq_data) {
		child->parent_data = irq_data;
		irq_data->irq = child->irq;
		irq_data->common = child->common;
		irq_data->domain = domain;
	}
	return irq_data;
}

static void __irq_domain_free_hierarchy(struct irq_data *irq_data)
{
	while (irq_data) {
		struct irq_data *next = irq_data->parent_data;

		kfree(irq_data);
		irq_data = next;
	}
}

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *inner = irq_data->parent_data;

		irq_data->parent_data = NULL;
		irq_data->domain = NULL;
		__irq_domain_free_hierarchy(inner);
	}
}

static int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);

		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			irq_data = irq_domain_insert_irq_data(parent, irq_data);
			if (!irq_data) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
		}
	}
	return 0;
}

// Cuts the hierarchy of one IRQ at its trim marker, if it has one, after checking that every
// level has a chip down to the marker and none after it.
static int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *outer = irq_get_irq_data(virq);
	struct irq_data *before_marker = NULL;

	if (IS_ERR_OR_NULL(outer->chip))
		return -EINVAL;

	for (struct irq_data *prev = outer, *d = outer->parent_data; d; prev = d, d = d->parent_data) {
		if (d->chip && before_marker)
			return -EINVAL;
		if (!d->chip && !before_marker)
			return -EINVAL;
		if (IS_ERR(d->chip)) {
			if (d->chip != IRQ_CHIP_TRIM_MARKER)
				return -EINVAL;
			before_marker = prev;
		}
	}
	if (!before_marker)
		return 0;

	struct irq_data *cut = before_marker->parent_data;
	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, cut->domain->name);
	before_marker->parent_data = NULL;
	__irq_domain_free_hierarchy(cut);
	return 0;
}

// Makes an allocated IRQ visible: reverse-map entries at every level, then requestable.
static void irq_domain_insert_irq(unsigned int virq)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static void irq_domain_remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, NULL, NULL);
	synchronize_irq(virq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount--;
		irq_domain_clear_mapping(domain, data->hwirq);
	}
}

extern "C" int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					       unsigned int nr_irqs, void *arg)
{
	if (!domain->ops || !domain->ops->alloc)
		return -ENOSYS;
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

extern "C" int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

static void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					   unsigned int nr_irqs)
{
	if (!domain->ops || !domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	bool own_descs = !(realloc && irq_base >= 0);
	int i, ret, virq;

	lockdep_assert_held(&domain->root->mutex);

	if (own_descs) {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	} else {
		virq = irq_base;
	}

	if (irq_domain_alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}

	ret = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;

	for (i = 0; i < (int)nr_irqs; i++) {
		ret = irq_domain_trim_hierarchy((unsigned int)(virq + i));
		if (ret)
			goto out_free_irq_data;
	}

	for (i = 0; i < (int)nr_irqs; i++)
		irq_domain_insert_irq((unsigned int)(virq + i));
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data((unsigned int)virq, nr_irqs);
out_free_desc:
	// Descriptors the caller handed in for reuse are the caller's to keep.
	if (own_descs)
		irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

extern "C" int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
				       void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = default_host_domain;
	if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
		return -EINVAL;

	mutex_lock(&domain->root->mutex);
	int ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

extern "C" void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);

	if (WARN(!data || !data->domain || !data->domain->ops || !data->domain->ops->free,
		 "NULL pointer, cannot free irq\n"))
		return;

	struct irq_domain *domain = data->domain;

	mutex_lock(&domain->root->mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_remove_irq(virq + i);
	irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&domain->root->mutex);

	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

extern "C" void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

extern "C" void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = const_cast<struct irq_chip *>(&no_irq_chip);
	irq_data->chip_data = NULL;
}

extern "C" void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);

		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

extern "C" void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, NULL);
		irq_set_handler(virq + i, NULL);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

extern "C" int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
					     const struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (!irq_data)
		return -ENOENT;

	irq_data->hwirq = hwirq;
	irq_data->chip = const_cast<struct irq_chip *>(chip ? chip : &no_irq_chip);
	irq_data->chip_data = chip_data;
	return 0;
}

extern "C" void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				    const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler,
				    void *handler_data, const char *handler_name)
{
	(void)irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

extern "C" int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);

	if (!irqd)
		return -EINVAL;
	irqd->chip = IRQ_CHIP_TRIM_MARKER;
	return 0;
}

// ---- Push and pop of an outer level at run time -------------------------------------------

// The level's reverse-map entry moves with its data to a new address.
static void irq_domain_fix_revmap(struct irq_data *d)
{
	irq_domain_set_mapping(d->domain, d->hwirq, d);
}

extern "C" int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);
	struct irq_data *irq_data, *parent_irq_data;
	int rv;

	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;

	irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data)
		return -EINVAL;
	if (domain->parent != irq_data->domain)
		return -EINVAL;

	parent_irq_data = static_cast<struct irq_data *>(kzalloc(sizeof(*parent_irq_data), GFP_KERNEL));
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_lock(&domain->root->mutex);

	// The descriptor's embedded level becomes the new outermost one; its old contents move inwards.
	*parent_irq_data = *irq_data;
	irq_data->parent_data = parent_irq_data;
	irq_data->domain = domain;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = NULL;
	irq_data->chip_data = NULL;

	rv = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, 1, arg);
	if (rv) {
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		goto error;
	}

	irq_domain_fix_revmap(parent_irq_data);
	domain->mapcount++;
	irq_domain_set_mapping(domain, irq_data->hwirq, irq_data);
error:
	mutex_unlock(&domain->root->mutex);
	return rv;
}

extern "C" int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);
	struct irq_data *irq_data, *tmp_irq_data, *parent_irq_data;

	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;

	irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data)
		return -EINVAL;

	tmp_irq_data = irq_domain_get_irq_data(domain, (unsigned int)virq);
	// Only the outermost level can be popped, and only when a level remains below it.
	if (WARN_ON(irq_data != tmp_irq_data))
		return -EINVAL;
	if (WARN_ON(irq_data->domain != domain))
		return -EINVAL;
	parent_irq_data = irq_data->parent_data;
	if (WARN_ON(!parent_irq_data))
		return -EINVAL;

	mutex_lock(&domain->root->mutex);

	irq_data->parent_data = NULL;
	irq_domain_clear_mapping(domain, irq_data->hwirq);
	domain->mapcount--;
	irq_domain_free_irqs_hierarchy(domain, (unsigned int)virq, 1);

	*irq_data = *parent_irq_data;
	irq_domain_fix_revmap(irq_data);

	mutex_unlock(&domain->root->mutex);

	kfree(parent_irq_data);
	return 0;
}

// ---- Activation ---------------------------------------------------------------------------

static void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;

		if (domain->ops && domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

// Innermost first: a level can only be programmed once the levels inside it have their targets.
static int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;

	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;

		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

extern "C" int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;

	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set_activated(irq_data);
	return ret;
}

extern "C" void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clr_activated(irq_data);
	}
}
