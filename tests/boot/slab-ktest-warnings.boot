# Misuse that the slab reports and survives: destroying a cache with live objects (in a partial
# slab, or only in full slabs, which are on no list), freeing into
# the wrong cache or freeing what is not a slab object, and request flags naming impossible zones.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=slab_warn
timeout: 60
allow: WARNING:
expect-re: Unexpected gfp: 0x4 \(.*\)\. Fixing up to gfp: 0xcc0 \(.*\)\. Fix your code!
expect: cache_from_obj: Wrong slab cache. ktest_wrong_b but object is from ktest_wrong_a
expect: virt_to_cache: Object is not a Slab page!
expect: kmem_cache_destroy ktest_leaky_full: Slab cache still has objects when called from
expect: kmem_cache_destroy ktest_leaky: Slab cache still has objects when called from
expect-re: ktest: 4 passed, 0 failed
forbid: not ok
forbid: Bad page state
expect: Kernel panic - not syncing: No working init found.
