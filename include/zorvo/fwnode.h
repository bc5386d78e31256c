/*
 * Firmware nodes: the handle by which a device or an interrupt controller refers to its firmware
 * description. Only what the interrupt domains need is here: the operations table, reference
 * counting through it, the node's name and the initialised flag.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/bitops.h>

struct fwnode_handle;
struct device;

struct fwnode_operations {
	struct fwnode_handle *(*get)(struct fwnode_handle *fwnode);
	void (*put)(struct fwnode_handle *fwnode);
	const char *(*get_name)(const struct fwnode_handle *fwnode);
	const char *(*get_name_prefix)(const struct fwnode_handle *fwnode);
};

/* The node's device has been set up (its provider is ready): set and cleared atomically. */
#define FWNODE_FLAG_INITIALIZED 2

struct fwnode_handle {
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
	struct device *dev;
	unsigned long flags;
};

static inline struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->get)
		return fwnode->ops->get(fwnode);
	return fwnode;
}

static inline void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->put)
		fwnode->ops->put(fwnode);
}

static inline const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->get_name)
		return fwnode->ops->get_name(fwnode);
	return NULL;
}

static inline void fwnode_dev_initialized(struct fwnode_handle *fwnode, bool initialized)
{
	if (!fwnode)
		return;
	if (initialized)
		set_bit(FWNODE_FLAG_INITIALIZED, &fwnode->flags);
	else
		clear_bit(FWNODE_FLAG_INITIALIZED, &fwnode->flags);
}

/* Not built yet: software nodes and ACPI device nodes; no firmware node is either kind. */
static inline bool is_software_node(const struct fwnode_handle *fwnode) { return (void)fwnode, false; }
static inline bool is_acpi_device_node(const struct fwnode_handle *fwnode) { return (void)fwnode, false; }
