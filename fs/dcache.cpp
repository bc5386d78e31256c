// The directory-entry and inode caches.
#include <zorvo/init.h>
#include <zorvo/dcache.h>

// Not built yet: the dentry and inode hash tables.
extern "C" void __init vfs_caches_init_early(void)
{
}

// Not built yet: the VFS caches.
extern "C" void __init vfs_caches_init(void)
{
}
