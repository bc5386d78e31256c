# The slab order settings of the command line reach the start-up summary.
image: boot-image
memory: 256M
append: earlyprintk=serial,ttyS0,115200 slab_min_order=1 slub_max_order=2 slab_min_objects=7
timeout: 60
expect: SLUB: HWalign=64, Order=1-2, MinObjects=7, CPUs=4, Nodes=1
forbid: Unknown kernel command line parameters
expect: Kernel panic - not syncing: No working init found.
