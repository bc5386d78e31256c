# Misuse that vmalloc reports and survives: freeing what it never handed out, an ioremap request
# that does not cover its area, vmap flags that are refused or dropped.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 ktest=vmalloc_warn
timeout: 60
allow: WARNING:
expect-re: ioremap request \[([0-9a-f]+),[0-9a-f]+\) doesn't match vm_area \[\1, [0-9a-f]+\)$
expect-re: vm_area at addr [0-9a-f]+ is not marked as VM_IOREMAP$
expect: Trying to vfree() bad address
expect: Trying to vfree() nonexistent vm area
expect: Trying to vunmap() nonexistent vm area
expect: Trying to vrealloc() nonexistent vm area
expect: ktest: 3 passed, 0 failed
forbid: not ok
forbid: Oops
expect: Kernel panic - not syncing: No working init found.
